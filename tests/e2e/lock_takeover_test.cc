// A run killed while it holds KORVELIN.NOW (kill -9, a power loss) leaves the file behind with
// its line but without its holder: the next run says so, takes the lock over at once and goes
// on, and of many nodes racing for such a lock one takes it over and the others take their
// turns after it.  A KORVELIN.NOW of any other origin is waited for and ends with 32.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "display/display_test_support.h"
#include "driver/in_use_lock.h"
#include "platform/lock_file.h"
#include "platform/poll_test_support.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/unprivileged_user.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifndef _WIN32
// A run is killed with SIGKILL: POSIX hosts only.
constexpr const char* kTakenOver =
    "\n\xFE KORVELIN.NOW Was Left by a Run That Died - Taken Over.\n";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class LockTakeoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools::ConfigOptions options;
    options.in_use_timeout = 30;  // a run that waited for the lock would take this long
    bbs_.Standard(options, 5, 3);
    ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  }

  void AddToday(const std::vector<CallerRecord>& calls) {
    for (const CallerRecord& call : calls) {
      tools::AppendHostFile(bbs_.Path("TODAY.BBS"), tools::RecordBytes(call));
    }
    bbs_.SetDateRelative("TODAY.BBS", 0);
  }

  // Starts `korvelin -U` with a new call and kills it with SIGKILL once it holds the lock and
  // has stored the call: it is then waiting for today's display file, which a node holds.
  void KillARunThatHoldsTheLock(const std::string& caller) {
    AddToday({tools::MakeCaller(3, caller, "Alias", "Somewhere", 2400, 1200, 1210, 0)});
    display_test::FileLockHolder node(bbs_.DisplayFile("KRVTODAY.ASC"));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      if (chdir(bbs_.system_dir().c_str()) != 0) _exit(127);
      setenv("EZY", bbs_.system_dir().c_str(), 1);
      execl(ProgramPath(), ProgramPath(), "-U", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string output;
    char buffer[4096];
    const auto give_up = Clock::now() + std::chrono::seconds(25);
    while (output.find("Updating Today's ASL/ASC Caller List Files") == std::string::npos &&
           Clock::now() < give_up) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<size_t>(n));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << output;
    ASSERT_TRUE(bbs_.Exists("KORVELIN.NOW")) << output;
    EXPECT_TRUE(std::regex_match(
        bbs_.Read("KORVELIN.NOW"),
        std::regex(R"(Korvelin v1\.00 Now in Use on \d\d/\d\d/\d\d at \d\d:\d\d:\d\d\r\n)"
                   R"(Holder: \S+ \S+ \d+ \d+\r\nToken: [0-9a-f]{16}\r\nLife: \d{10}\r\n)")));
  }

  std::string TodaysListBytes() const { return korvelin::e2e::TodaysListBytes(bbs_); }

  Installation bbs_;
};

TEST_F(LockTakeoverTest, NextRunTakesTheLockOfAKilledRunOverAtOnce) {
  KillARunThatHoldsTheLock("Killed Run Caller");
  const auto start = Clock::now();
  const RunResult next = bbs_.Run({"-U"});
  const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_LT(seconds, 15.0) << "waited for a lock that nobody held";
  EXPECT_TRUE(Contains(next.output, ShownText(kTakenOver))) << next.output;
  EXPECT_FALSE(Contains(next.output, "in use Elsewhere")) << next.output;
  const std::string log = bbs_.Read("KORVELIN.ERR");
  EXPECT_TRUE(std::regex_search(
      log, std::regex("Korvelin v1\\.00 Note on \\d\\d/\\d\\d/\\d\\d At \\d\\d:\\d\\d:\\d\\d\r\n"
                      " \r\nNote           : KORVELIN\\.NOW Left by a Run That Died Taken Over "
                      "\\(Korvelin v1\\.00 Now in Use on [0-9/]{8} at [0-9:]{8}\\)\r\n \r\n-{76}"
                      "\r\n \r\n")))
      << log;
  // The killed run's call is stored once and shown: the display files it owed are written.
  EXPECT_EQ(TodaysListBytes(), bbs_.Read("TODAY.BBS"));
  EXPECT_TRUE(Contains(bbs_.Read("DISPLAY/KRVTODAY.ASC"), "Killed Run Caller"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
  ExpectConsistent(bbs_);
}

TEST_F(LockTakeoverTest, EightNodesRacingOverALeftOverLockTakeItOverOnceAndStoreEveryCallOnce) {
  KillARunThatHoldsTheLock("Killed Run Caller");
  AddToday(tools::SampleCallers(8, 14));
  constexpr int kNodes = 8;
  std::vector<RunResult> results(kNodes);
  std::latch ready(kNodes);
  std::vector<std::thread> nodes;
  const auto start = Clock::now();
  for (int i = 0; i < kNodes; ++i) {
    nodes.emplace_back([&, i] {
      RunOptions run;
      run.args = {"-U"};
      run.env["TASK"] = std::to_string(i + 1);
      ready.arrive_and_wait();  // all at the same moment
      results[static_cast<size_t>(i)] = bbs_.Run(run);
    });
  }
  for (std::thread& node : nodes) node.join();
  const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();

  int takeovers = 0;
  for (const RunResult& r : results) {
    EXPECT_EQ(r.exit_code, 0) << r.output;
    takeovers += Contains(r.output, ShownText(kTakenOver)) ? 1 : 0;
  }
  EXPECT_EQ(takeovers, 1);
  EXPECT_EQ(Count(bbs_.Read("KORVELIN.ERR"), " Note on "), 1u);
  EXPECT_LT(seconds, 25.0) << "a node waited out its time-out";
  EXPECT_EQ(TodaysListBytes(), bbs_.Read("TODAY.BBS"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));
  ExpectConsistent(bbs_);
}

// Where /proc hides other users' processes (hidepid, the unit's ProtectProc=invisible), a dead
// holder whose process id another user's process has since been given looks neither gone
// (kill() says EPERM) nor another process (no start time can be read): it is judged by its life
// counter, as another machine's lock is, and taken over once that has stood still for ten
// seconds.  The nodes run as the BBS's user in a process name space of their own whose /proc
// hides root's processes; the dead holder's file names the name space's first process, root's.
class HiddenProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"/usr/bin/unshare", "/usr/bin/nsenter"}) {
      if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
    }
    // The name space's first process says its process id as this test sees it (read from the
    // /proc of this name space, before it mounts its own), then waits to be killed.
    space_ = std::make_unique<BackgroundRun>(
        std::vector<std::string>{
            "/usr/bin/unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation",
            "private", "/bin/sh", "-c",
            "read -r outer rest < /proc/self/stat && "
            "{ mount -t proc -o hidepid=invisible proc /proc 2>/dev/null || "
            "mount -t proc -o hidepid=2 proc /proc; } && echo \"$outer\" && exec sleep 100000"},
        RunOptions{});
    if (!space_->WaitForLines(1, 20)) {
      GTEST_SKIP() << "no process name space with a /proc of its own: " << space_->errors();
    }
    target_ = space_->lines()[0];
  }

  // `argv` run in the name space, with `user`'s rights when given, in `cwd`.
  RunResult InSpace(const std::vector<std::string>& argv, const std::optional<HostUser>& user,
                    const std::string& cwd,
                    std::map<std::string, std::optional<std::string>> env = {}) const {
    std::vector<std::string> command = {"/usr/bin/nsenter", "--target",   target_, "--pid",
                                        "--mount",          "--wd=" + cwd};
    if (user) {
      command.insert(command.end(), {"--setgid", std::to_string(user->gid), "--setuid",
                                     std::to_string(user->uid)});
    }
    command.insert(command.end(), argv.begin(), argv.end());
    RunOptions run;
    run.env = std::move(env);
    run.timeout_seconds = 90;
    return RunProgram(command, run);
  }

  std::unique_ptr<BackgroundRun> space_;
  std::string target_;
};

TEST_F(HiddenProcessesTest, ADeadHolderWhoseProcessIdAnotherUserHasIsTakenOverOnceQuiet) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  // The BBS's user cannot see the name space's root processes, the first one among them.
  if (InSpace({"/bin/sh", "-c", "test ! -e /proc/1/stat && ! kill -0 1"}, user, "/").exit_code !=
      0) {
    GTEST_SKIP() << "this kernel's hidepid does not hide root's processes from other users";
  }
  Installation bbs;
  tools::ConfigOptions options;
  options.in_use_timeout = 40;  // a run that found the holder alive would end 32 after this
  bbs.Standard(options, 5, 3);
  GiveToUser(bbs, *user);
  const std::map<std::string, std::optional<std::string>> env = {{"EZY", bbs.system_dir()}};
  ASSERT_EQ(InSpace({ProgramPath(), "-U"}, user, bbs.system_dir(), env).exit_code, 0);

  // A run of the BBS's user that holds the lock, waiting for a display file that a node holds,
  // killed there: its file names it as the name space's processes are named.
  tools::AppendHostFile(bbs.Path("TODAY.BBS"),
                        tools::RecordBytes(tools::MakeCaller(3, "Killed Run Caller", "Alias",
                                                             "Somewhere", 2400, 1200, 1210, 0)));
  bbs.SetDateRelative("TODAY.BBS", 0);
  std::optional<InUseHolder> killed;
  {
    display_test::FileLockHolder node(bbs.DisplayFile("KRVTODAY.ASC"));
    RunResult held;
    std::thread run([&] { held = InSpace({ProgramPath(), "-U"}, user, bbs.system_dir(), env); });
    const bool holds = korvelin::testing::PollUntil([&] {
      killed = bbs.Exists("KORVELIN.NOW") ? ReadInUseFile(bbs.Read("KORVELIN.NOW")) : std::nullopt;
      return killed && killed->named;
    });
    if (holds) {
      EXPECT_EQ(
          InSpace({"/bin/kill", "-KILL", std::to_string(killed->process.pid)}, std::nullopt, "/")
              .exit_code,
          0);
    }
    node.Release();
    run.join();
    ASSERT_TRUE(holds) << held.output;
    ASSERT_NE(held.exit_code, 0) << held.output;
  }
  // Its process id is root's first process now, started at another time.
  ASSERT_NE(killed->process.pid, 1u);
  platform::ProcessIdentity reused = killed->process;
  reused.pid = 1;
  const std::string dead = InUseFileContents(killed->line, reused, killed->token, 0);
  tools::WriteHostFile(bbs.Path("KORVELIN.NOW"), dead);
  ASSERT_EQ(chown(bbs.Path("KORVELIN.NOW").c_str(), user->uid, user->gid), 0);

  std::map<std::string, std::optional<std::string>> short_periods = env;
  UseShortLockPeriods(short_periods);
  const double quiet = ShortLockPeriods().quiet;
  const auto start = Clock::now();
  const RunResult next = InSpace({ProgramPath(), "-U"}, user, bbs.system_dir(), short_periods);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_TRUE(Contains(next.output, ShownText(kTakenOver))) << next.output;
  EXPECT_GE(seconds, quiet) << "a holder that could not be looked at was judged dead";
  EXPECT_LT(seconds, quiet + 5.0) << next.output;
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
  EXPECT_EQ(TodaysListBytes(bbs), bbs.Read("TODAY.BBS"));
  EXPECT_TRUE(Contains(bbs.Read("DISPLAY/KRVTODAY.ASC"), "Killed Run Caller"));
  ExpectConsistent(bbs);
}

#endif  // _WIN32

// A lock of another machine, where a free byte-range lock proves nothing: taken over only when
// its life counter has not moved for the quiet period on this run's clock, never while it moves
// (the run waits it out, ends with 32 and notes that byte-range locks do not reach it).  The
// runs keep short periods where the build lets them.
TEST(LockOfAnotherMachineTest, IsTakenOverOnceQuietForItsPeriodAndNeverWhileItShowsLife) {
  const InUsePeriods periods = ShortLockPeriods();
  Installation bbs;
  tools::ConfigOptions options;
  // Several quiet periods of life waited out, in whole seconds.
  options.in_use_timeout = static_cast<int>(std::ceil(periods.quiet * 1.4));
  bbs.Standard(options, 5, 3);
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  const platform::ProcessIdentity elsewhere{"othermachine/0123/pid:[1]", "boot", 4242, 77};
  const std::string line = "Korvelin v1.00 Now in Use on 22/12/26 at 07:00:00";
  RunOptions run;
  run.args = {"-U"};
  UseShortLockPeriods(run.env);

  // Alive: the counter moves every half a life period of the runs'.
  tools::WriteHostFile(bbs.Path("KORVELIN.NOW"),
                       InUseFileContents(line, elsewhere, "0123456789abcdef", 0));
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    for (uint32_t life = 1; !stop; ++life) {
      // The other machine's holder, whose counter moves as often as it does there.
      std::this_thread::sleep_for(std::chrono::duration<double>(periods.life / 2));
      const std::string next = bbs.Path("KORVELIN.NOW.NEW");
      tools::WriteHostFile(next, InUseFileContents(line, elsewhere, "0123456789abcdef", life));
      // A reader that has the file open may refuse the rename (Windows): the next one goes.
      std::error_code busy;
      fs::rename(next, bbs.Path("KORVELIN.NOW"), busy);
    }
  });
  const std::string dat = bbs.Read("KORVELIN.DAT");
  RunResult r = bbs.Run(run);
  stop = true;
  holder.join();
  EXPECT_EQ(r.exit_code, 32) << r.output;
  EXPECT_FALSE(Contains(r.output, "Taken Over")) << r.output;
  EXPECT_EQ(bbs.Read("KORVELIN.DAT"), dat);
  EXPECT_TRUE(Contains(bbs.Read("KORVELIN.ERR"),
                       "Note           : Byte-Range Locks do not Reach this Machine (KORVELIN.NOW "
                       "of othermachine/0123/pid:[1] process 4242 Looked Free)"))
      << bbs.Read("KORVELIN.ERR");

  // Quiet: taken over after the quiet period.
  const auto start = Clock::now();
  r = bbs.Run(run);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "KORVELIN.NOW Was Left by a Run That Died - Taken Over."))
      << r.output;
  EXPECT_GE(seconds, periods.quiet);
  EXPECT_LT(seconds, periods.quiet + 3.5);
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
  ExpectConsistent(bbs);
}

TEST(LockOfOtherOriginTest, IsWaitedForAndEndsWith32Untouched) {
  Installation bbs;
  tools::ConfigOptions options;
  options.in_use_timeout = 1;
  bbs.Standard(options, 5, 3);
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  const std::string dat = bbs.Read("KORVELIN.DAT");
  // Written by hand or by another program: no line of this program's, whatever it resembles.
  for (const std::string& contents :
       {std::string("held by the sysop\r\n"), std::string(),
        std::string("Korvelin v1.00 Now in Use on 22/12/26 at 07:00\r\n"),
        std::string("Korvelin v1.00 Now in Use on 22/12/26 at 07:00:00\r\nmore\r\n")}) {
    tools::WriteHostFile(bbs.Path("KORVELIN.NOW"), contents);
    const RunResult r = bbs.Run({"-U"});
    EXPECT_EQ(r.exit_code, 32) << r.output;
    EXPECT_TRUE(Contains(r.output, "Korvelin is in use Elsewhere - Please Wait")) << r.output;
    EXPECT_FALSE(Contains(r.output, "Taken Over")) << r.output;
    EXPECT_EQ(bbs.Read("KORVELIN.NOW"), contents);
  }
  EXPECT_EQ(bbs.Read("KORVELIN.DAT"), dat);
}

}  // namespace
}  // namespace korvelin::e2e
