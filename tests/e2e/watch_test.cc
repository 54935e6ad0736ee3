// The watcher (`korvelin --watch`) beside a BBS that cannot start host programs: the real
// program with the real clock, a BBS played by the test writing TODAY.BBS as Ezycom does, and
// SIGTERM or SIGINT to end it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/unprivileged_user.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

// Long enough for a loaded machine; the watcher itself starts an update within 2 seconds.
constexpr int kLineSeconds = 20;

std::vector<CallerRecord> Calls(const std::string& prefix, int count, uint16_t first_log_on) {
  std::vector<CallerRecord> calls;
  for (int i = 0; i < count; ++i) {
    const auto log_on = static_cast<uint16_t>(first_log_on + i);
    calls.push_back(tools::MakeCaller(1, prefix + " " + std::to_string(i), "Alias", "Hometown",
                                      14400, log_on, static_cast<uint16_t>(log_on + 5), 0x08));
  }
  return calls;
}

// The text after "<date> <time> Node <n>: ".
std::string Outcome(const std::string& line) {
  const size_t colon = line.find(": ");
  return colon == std::string::npos ? line : line.substr(colon + 2);
}

// Who runs the watcher over whose installation: the tests' own user over its own, or root (a
// watcher started as root) over one of the BBS's unprivileged user, which the watcher must then
// work in with that user's rights alone.
enum class Watcher { kItsOwner, kRootOverTheBbsUsers };

class WatchTest : public ::testing::TestWithParam<Watcher> {
 protected:
  void SetUp() override {
    tools::ConfigOptions options;
    options.in_use_timeout = 1;
    bbs_.Standard(options, 4, 2);
    if (GetParam() == Watcher::kRootOverTheBbsUsers) {
      std::string reason;
      owner_ = UnprivilegedUser(&reason);
      if (!owner_) GTEST_SKIP() << reason;
      GiveToUser(bbs_, *owner_);
    }
  }
  void TearDown() override {
    // What the watcher and its updates made is the BBS's, never root's.
    if (!owner_ || IsSkipped()) return;
    for (const char* name : {"KORVELIN.DAT", "KORVELIN.IDX"}) {
      if (bbs_.Exists(name)) {
        EXPECT_EQ(NotOwnedBy(bbs_.Path(name), owner_->uid), std::vector<std::string>{});
      }
    }
    EXPECT_EQ(NotOwnedBy(bbs_.display_dir(), owner_->uid), std::vector<std::string>{});
  }

  std::unique_ptr<BackgroundRun> StartWatcher(std::vector<std::string> args = {}) {
    RunOptions options;
    options.args = {"--watch"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return bbs_.Start(options);
  }

  // Waits for the watcher's next line and returns what it says.
  std::string NextOutcome(BackgroundRun& watcher) {
    const size_t seen = watcher.lines().size();
    if (!watcher.WaitForLines(seen + 1, kLineSeconds)) {
      ADD_FAILURE() << "no line from the watcher; its errors: " << watcher.errors();
      return "";
    }
    return Outcome(watcher.lines()[seen]);
  }

  void Append(const std::vector<CallerRecord>& calls) {
    tools::AppendHostFile(bbs_.Path("TODAY.BBS"), tools::RecordsBytes(calls));
  }

  Installation bbs_;
  std::optional<HostUser> owner_;
};

INSTANTIATE_TEST_SUITE_P(Owners, WatchTest,
                         ::testing::Values(Watcher::kItsOwner, Watcher::kRootOverTheBbsUsers),
                         [](const ::testing::TestParamInfo<Watcher>& info) {
                           return info.param == Watcher::kItsOwner ? "ItsOwner"
                                                                   : "RootOverTheBbsUsers";
                         });

// The BBS's day seen through the watcher, on a database made yesterday: a call of yesterday's
// renamed into place, the day change as Ezycom makes it (YESTER.BBS deleted, TODAY.BBS
// renamed to YESTER.BBS, a new TODAY.BBS created), a TODAY.BBS renamed into place and a burst of
// calls each give one update, and the program's own writes (a -S run beside it rewrites every
// display file and backs the database up) give none.
TEST_P(WatchTest, UpdatesAfterEachChangeOfTodayAndOnlyThen) {
  std::vector<CallerRecord> yesterday = Calls("Yesterday", 2, 900);
  bbs_.WriteRecords("TODAY.BBS", yesterday);
  bbs_.SetDateRelative("TODAY.BBS", -1);
  bbs_.SetDateRelative("YESTER.BBS", -1);
  const YMD day = LocalDate(-1);
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  DateTodayListBack(bbs_);
  auto watcher = StartWatcher();
  EXPECT_EQ(NextOutcome(*watcher), "No Callers Added");

  // The day before ends with one more call (written, then dated back as that day's).
  const std::string staged = bbs_.Path("TODAY.NEW");
  yesterday.push_back(Calls("Late", 1, 2300)[0]);
  tools::WriteHostFile(staged, tools::RecordsBytes(yesterday));
  tools::SetFileTime(staged, day.year, day.month, day.day);
  fs::rename(staged, bbs_.Path("TODAY.BBS"));
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");

  // The day change, step by step as the BBS makes it.
  fs::remove(bbs_.Path("YESTER.BBS"));
  fs::rename(bbs_.Path("TODAY.BBS"), bbs_.Path("YESTER.BBS"));
  std::vector<CallerRecord> today = Calls("Today", 1, 10);
  bbs_.WriteRecords("TODAY.BBS", today);
  EXPECT_EQ(NextOutcome(*watcher), "New Day, 1 Caller Added");

  const std::vector<CallerRecord> more = Calls("More", 1, 100);
  Append(more);
  today.insert(today.end(), more.begin(), more.end());
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");

  // A burst: three calls written one after the other give one update after them.
  const std::vector<CallerRecord> burst = Calls("Burst", 3, 200);
  for (const CallerRecord& call : burst) Append({call});
  today.insert(today.end(), burst.begin(), burst.end());
  EXPECT_EQ(NextOutcome(*watcher), "3 Callers Added");

  const RunResult rebuild = bbs_.Run({"-S", "-B"});
  ASSERT_EQ(rebuild.exit_code, 0) << rebuild.output;
  watcher->Watch(2500);
  EXPECT_EQ(watcher->lines().size(), 5u) << "an update nobody asked for: "
                                          << watcher->lines().back();

  EXPECT_EQ(watcher->Stop(SIGTERM, kLineSeconds), 0) << watcher->errors();
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(today));
  EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(yesterday));
  ExpectConsistent(bbs_);
  for (const std::string& line : watcher->lines()) {
    // "22/12/26 07:15:03 Node 1: ..."
    EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 1), "// ") << line;
    EXPECT_EQ(line.substr(17, 9), " Node 1: ") << line;
  }
}

// A writer that change notification cannot see (here through a second name of TODAY.BBS in
// another directory, as a writer on another machine of a network file system is not seen): the
// poll of TODAY.BBS's size and date finds the call, and only the poll does.
TEST_P(WatchTest, PollFindsChangesThatNotificationMisses) {
  const std::string elsewhere = bbs_.root() + "/ELSEWHERE";
  fs::create_directory(elsewhere);
  fs::create_hard_link(bbs_.Path("TODAY.BBS"), elsewhere + "/TODAY.BBS");
  auto watcher = StartWatcher({"--interval=5"});
  EXPECT_EQ(NextOutcome(*watcher), "Database Created, No Callers Added");
  tools::AppendHostFile(elsewhere + "/TODAY.BBS", tools::RecordsBytes(Calls("Remote", 2, 30)));
  watcher->Watch(2000);  // notification has not seen it; the first poll is 5 s after the start
  EXPECT_EQ(watcher->lines().size(), 1u);
  EXPECT_EQ(NextOutcome(*watcher), "2 Callers Added");
  EXPECT_EQ(watcher->Stop(SIGTERM, kLineSeconds), 0);
  EXPECT_EQ(ListNames(bbs_, kTodaySlot).size(), 4u);
}

// An update that fails (another node's lock outlasts the time-out: 32) is reported and logged as
// usual and the watcher goes on; a TODAY.BBS that is gone for a moment starts no update; SIGINT
// ends the watcher like SIGTERM.
TEST_P(WatchTest, FailingUpdateDoesNotEndTheWatcher) {
  auto watcher = StartWatcher({"-N3"});
  EXPECT_EQ(NextOutcome(*watcher), "Database Created, No Callers Added");
  EXPECT_NE(watcher->lines()[0].find(" Node 3: "), std::string::npos) << watcher->lines()[0];

  tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"), "held by hand\r\n");
  Append(Calls("Waiting", 1, 40));
  EXPECT_EQ(NextOutcome(*watcher),
            "Error #32: Korvelin in Use (Check if KORVELIN.NOW incorrectly Exists)");
  EXPECT_TRUE(bbs_.Exists("KORVELIN.NOW"));
  EXPECT_TRUE(Contains(bbs_.Read("KORVELIN.ERR"), "Error #32: "));

  fs::remove(bbs_.Path("KORVELIN.NOW"));
  const std::string today = bbs_.Read("TODAY.BBS");
  fs::remove(bbs_.Path("TODAY.BBS"));
  watcher->Watch(1500);
  EXPECT_EQ(watcher->lines().size(), 2u);
  tools::WriteHostFile(bbs_.Path("TODAY.BBS"), today);
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");

  EXPECT_EQ(watcher->Stop(SIGINT, kLineSeconds), 0);
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
}

// A stop while an update waits for another node's lock: the update is given a few seconds to
// finish, then asked to stop too; nothing of the watcher's is left behind.
TEST_P(WatchTest, StopDuringAnUpdateLeavesNoLock) {
  tools::ConfigOptions options;
  options.in_use_timeout = 60;
  bbs_.WriteProgramConfig(options);
  auto watcher = StartWatcher();
  EXPECT_EQ(NextOutcome(*watcher), "Database Created, No Callers Added");
  tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"), "held by hand\r\n");
  Append(Calls("Waiting", 1, 40));
  watcher->Watch(1500);  // the update is now waiting for the lock
  EXPECT_EQ(watcher->Stop(SIGTERM, kLineSeconds), 0) << watcher->errors();
  ASSERT_EQ(watcher->lines().size(), 2u);
  EXPECT_EQ(Outcome(watcher->lines()[1]), "Update Ended by Signal 15");
  EXPECT_EQ(bbs_.Read("KORVELIN.NOW"), "held by hand\r\n");
  EXPECT_FALSE(bbs_.Exists("KORVELIN.DA2"));
}

// The installation as a sysop names it: an EZY relative to where the watcher is started
// reaches every update (which runs in the system directory); an EZY naming a directory that is
// not there ends the watcher with 5, logged, also when the directory it is started in holds a
// CONFIG.EZY (where a run would go on with that file and fail later).
TEST_P(WatchTest, FindsTheSystemDirectoryAsEveryRunDoes) {
  RunOptions relative;
  relative.args = {"--watch"};
  relative.env["EZY"] = "BBS";
  relative.cwd = bbs_.root();
  auto watcher = bbs_.Start(relative);
  EXPECT_EQ(NextOutcome(*watcher), "Database Created, No Callers Added");
  Append(Calls("Relative", 1, 50));
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");
  EXPECT_EQ(watcher->Stop(SIGTERM, kLineSeconds), 0) << watcher->errors();
  EXPECT_FALSE(fs::exists(bbs_.root() + "/BBS/BBS"));

  RunOptions missing;
  missing.args = {"--watch"};
  missing.env["EZY"] = bbs_.root() + "/NOWHERE";
  const RunResult result = bbs_.Run(missing);  // started in the system directory
  EXPECT_EQ(result.exit_code, 5) << result.output;
  EXPECT_TRUE(Contains(result.output,
                       "Error #5: Invalid Ezycom System Path (Check EZY Environment Variable)"))
      << result.output;
  EXPECT_TRUE(Contains(bbs_.Read("KORVELIN.ERR"), "Error #5: ")) << bbs_.Read("KORVELIN.ERR");
}

TEST_P(WatchTest, RefusesOptionsItDoesNotKnow) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-P"},
                                             {"-U"},
                                             {"--interval=0"},
                                             {"--interval=3601"},
                                             {"--interval=1x"},
                                             {"--interval"},
                                             {"-A", "extra"}}) {
    RunOptions options;
    options.args = {"--watch"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    const RunResult result = bbs_.Run(options);
    EXPECT_EQ(result.exit_code, 2) << args[0] << ": " << result.output;
    EXPECT_TRUE(Contains(result.output, "korvelin --watch: ")) << result.output;
  }
  EXPECT_FALSE(bbs_.Exists("KORVELIN.DAT"));
}

}  // namespace
}  // namespace korvelin::e2e
