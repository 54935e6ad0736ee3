// `korvelin --status` as a health check: it ends non-zero, naming the cause and what to do, when
// the updates fail or the BBS's calls do not reach the lists, and 0 when all is well, for each
// way a BBS left alone goes wrong: no YESTER.BBS, a read-only system directory, a display
// directory the BBS's user cannot write, a full disk, lists dated ahead of the clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "display/display_test_support.h"
#include "support/text.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/unprivileged_user.h"
#include "tools/bbs_files.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

// The host's own reason for a file that is not there, as the line of where and why gives it.
#ifdef _WIN32
constexpr std::string_view kNoSuchFile = "File not found";
#else
constexpr std::string_view kNoSuchFile = "No such file or directory";
#endif

// Calls the BBS adds to TODAY.BBS after its calls, `seed` making them differ.
void AddCalls(const Installation& bbs, int count, uint32_t seed) {
  tools::AppendHostFile(
      bbs.Path("TODAY.BBS"),
      tools::RecordsBytes(tools::SampleCallers(count, seed, bbs.form()), bbs.form()));
}

// TODAY.BBS written `minutes` and a half ago: the report's whole minutes are `minutes` however
// the second turns between this and the report's clock (time(), which may lag the file's clock).
void WrittenAgo(const Installation& bbs, int minutes) {
  fs::last_write_time(
      bbs.Path("TODAY.BBS"),
      fs::file_time_type::clock::now() - std::chrono::minutes(minutes) - std::chrono::seconds(30));
}

RunResult Status(const Installation& bbs, std::optional<HostUser> user = std::nullopt) {
  RunOptions options;
  options.args = {"--status"};
  options.as_user = user;
  return bbs.Run(options);
}

// The report needs the sysop: exit 1, every text of `says` in it, and `needs` among the things
// its closing line names.
void ExpectNeedsSysop(const RunResult& result, const std::vector<std::string>& says,
                      const std::string& needs) {
  EXPECT_EQ(result.exit_code, 1) << result.output;
  for (const std::string& text : says) {
    EXPECT_TRUE(Contains(result.output, text)) << text << "\n" << result.output;
  }
  const size_t closing = result.output.find("Needs the sysop: ");
  ASSERT_NE(closing, std::string::npos) << result.output;
  EXPECT_TRUE(Contains(result.output.substr(closing), needs)) << needs << "\n" << result.output;
  EXPECT_FALSE(Contains(result.output, "All is well.")) << result.output;
}

void ExpectWell(const RunResult& result) {
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(Contains(result.output, "All is well.\n")) << result.output;
}

class HealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bbs_.Standard({}, 5, 3);
    ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  }
  Installation bbs_;
};

TEST_F(HealthTest, AGoodUpdateIsRecordedAndAllIsWell) {
  AddCalls(bbs_, 2, 11);
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  const RunResult result = Status(bbs_);
  ExpectWell(result);
  EXPECT_TRUE(Contains(result.output, "Last run:           korvelin -U on ")) << result.output;
  EXPECT_TRUE(Contains(result.output, ", ended well, 2 calls added\n")) << result.output;
  EXPECT_TRUE(Contains(result.output, "Last good update:   ")) << result.output;
  EXPECT_EQ(bbs_.Read("KORVELIN.RUN").size(), 512u);
}

// Without YESTER.BBS no database can be made: every update ends 30.
TEST_F(HealthTest, UpdatesThatEndWithoutYesterBbs) {
  fs::remove(bbs_.Path("KORVELIN.DAT"));
  fs::remove(bbs_.Path("KORVELIN.IDX"));
  fs::remove(bbs_.Path("YESTER.BBS"));
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 30);
  RunResult result = Status(bbs_);
  ExpectNeedsSysop(
      result,
      {"Last run:           korvelin -U failed on ",
       // Windows names the path in the case it finds it in.
       ", Error #30: Error Reading YESTER.BBS (", "YESTER.BBS: " + std::string(kNoSuchFile) + ")\n",
       "  What to do:       a new database is made from YESTER.BBS and TODAY.BBS"},
      "the failing runs");
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 30);
  result = Status(bbs_);
  EXPECT_TRUE(Contains(result.output, std::string(kNoSuchFile) + "), the last 2 runs in a row\n"))
      << result.output;

  // Put right, the next update clears it.
  fs::copy_file(bbs_.Path("TODAY.BBS"), bbs_.Path("YESTER.BBS"));
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  ExpectWell(Status(bbs_));
}

// A roll-over by a TODAY.BBS dated two days ahead (a simulator that played days ahead of the
// clock) dates today's list after today.
TEST_F(HealthTest, AListDatedAfterToday) {
  AddCalls(bbs_, 1, 12);
  bbs_.SetDateRelative("TODAY.BBS", 2);
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  const YMD ahead = LocalDate(2);
  char date[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", ahead.day, ahead.month, ahead.year % 100);
  ExpectNeedsSysop(
      Status(bbs_),
      {"List dates:         list 0 is dated " + std::string(date) + ", after today", "korvelin -D"},
      "the list dates");
}

// Calls in TODAY.BBS that no update takes in: nothing while the update after the call may be
// on its way or at work, a problem once they have waited longer.
TEST_F(HealthTest, CallsThatDoNotReachTheLists) {
  AddCalls(bbs_, 1, 13);
  ExpectWell(Status(bbs_));  // just written: the update after the call is on its way
  WrittenAgo(bbs_, 10);
  ExpectNeedsSysop(Status(bbs_),
                   {"Calls not in lists: TODAY.BBS holds 1 call that the lists lack, written 10 "
                    "min ago",
                    "korvelin --watch"},
                   "calls not in the lists");
  {
    // A run at work holds the lock: the calls are going in right now.
    tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"), "Korvelin v1.00 Now in Use\r\n");
    display_test::FileLockHolder run(bbs_.Path("KORVELIN.NOW"));
    ExpectWell(Status(bbs_));
  }
  fs::remove(bbs_.Path("KORVELIN.NOW"));
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  ExpectWell(Status(bbs_));

  // A new day before its first update: today's list is yesterday's, TODAY.BBS still the file
  // it was taken from: nothing is missing.
  DateTodayListBack(bbs_);
  WrittenAgo(bbs_, 10);
  ExpectWell(Status(bbs_));
  // The BBS's first call of the new day in a new TODAY.BBS, never taken in.
  bbs_.WriteRecords("TODAY.BBS", tools::SampleCallers(2, 14, bbs_.form()));
  WrittenAgo(bbs_, 10);
  ExpectNeedsSysop(Status(bbs_), {"TODAY.BBS holds 2 calls that the lists lack"},
                   "calls not in the lists");
}

TEST_F(HealthTest, DisplayFilesOwedNeedTheSysop) {
  tools::WriteHostFile(bbs_.Path("KORVELIN.OWE"), "KRVDWHAT\r\nKRVTODAY\r\n");
  ExpectNeedsSysop(
      Status(bbs_),
      {"Display files:      2 files the callers see behind the database\n", "korvelin -S"},
      "the display files");
  ASSERT_EQ(bbs_.Run({"-S"}).exit_code, 0);
  ExpectWell(Status(bbs_));
}

// Backups that no run holds and that no -B kept are a failed run's.
TEST_F(HealthTest, BackupsLeftByAFailedRun) {
  tools::WriteHostFile(bbs_.Path("KORVELIN.DA2"), bbs_.Read("KORVELIN.DAT"));
  ExpectNeedsSysop(Status(bbs_), {"Backups left:       KORVELIN.DA2 and KORVELIN.ID2 hold"},
                   "the backups");
  ASSERT_EQ(bbs_.Run({"-U", "-B"}).exit_code, 0);
  const RunResult result = Status(bbs_);
  ExpectWell(result);
  EXPECT_TRUE(Contains(result.output, "(kept by -B, or left by a run that failed)"))
      << result.output;
}

// An error logged after the last run that changed the database: a later run that ended well
// without a change does not clear it, the next update that adds a call does.
TEST_F(HealthTest, AnErrorLoggedAfterTheLastChange) {
  ASSERT_EQ(bbs_.Run({"-E11"}).exit_code, 34);
  ExpectNeedsSysop(Status(bbs_), {"korvelin -E failed on ", "Error #34: "}, "the failing runs");
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);  // nothing to add
  ExpectNeedsSysop(Status(bbs_),
                   {"Error logged:       Error #34: ",
                    "1 run failed since the last run that changed the database"},
                   "the error log");
  AddCalls(bbs_, 1, 15);
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  ExpectWell(Status(bbs_));
}

// A health record torn, foreign or planted as a link is judged as no record, and never
// written through.
TEST_F(HealthTest, ADamagedHealthRecord) {
  tools::WriteHostFile(bbs_.Path("KORVELIN.RUN"), std::string(512, 'x'));
  ExpectNeedsSysop(Status(bbs_), {"Health record:      KORVELIN.RUN is damaged"},
                   "the health record");
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  ExpectWell(Status(bbs_));
#ifndef _WIN32
  const std::string target = bbs_.root() + "/ELSEWHERE";
  tools::WriteHostFile(target, "the sysop's own file");
  fs::remove(bbs_.Path("KORVELIN.RUN"));
  fs::create_symlink(target, bbs_.Path("KORVELIN.RUN"));
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  EXPECT_EQ(tools::ReadHostFile(target), "the sysop's own file");
  ExpectNeedsSysop(Status(bbs_), {"KORVELIN.RUN is damaged"}, "the health record");
#endif
}

// The monitoring plugin's one line and exit code, and the Prometheus file beside it, for a
// healthy installation and for failing updates; an unknown word stays refused.
TEST_F(HealthTest, MonitoringOutputs) {
  const std::string prom = bbs_.root() + "/korvelin.prom";
  RunOptions plugin;
  plugin.args = {"--status", "--monitoring-plugin", "--prometheus=" + prom};
  RunResult result = bbs_.Run(plugin);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(
      result.output.starts_with("KORVELIN OK - all is well, 3 calls today | calls_today=3 "))
      << result.output;
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
  std::string text = tools::ReadHostFile(prom);
  // The label holds the system directory as the status names it (on Windows in upper case, as
  // DOS names it), a backslash written as two.
#ifdef _WIN32
  std::string directory;
  for (const char c : UpperCaseText(bbs_.system_dir())) {
    directory += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
#else
  const std::string directory = bbs_.system_dir();
#endif
  EXPECT_TRUE(Contains(text, "# TYPE korvelin_health gauge\nkorvelin_health{system_directory=\"" +
                                 directory + "\"} 0\n"))
      << text;
  EXPECT_TRUE(Contains(text, "korvelin_calls_today 3\n")) << text;

  fs::remove(bbs_.Path("KORVELIN.DAT"));
  fs::remove(bbs_.Path("KORVELIN.IDX"));
  fs::remove(bbs_.Path("YESTER.BBS"));
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 30);
  result = bbs_.Run(plugin);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_TRUE(result.output.starts_with("KORVELIN WARNING - needs the sysop: the failing runs"))
      << result.output;
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 30);
  result = bbs_.Run(plugin);
  EXPECT_EQ(result.exit_code, 2) << result.output;
  EXPECT_TRUE(result.output.starts_with("KORVELIN CRITICAL - ")) << result.output;
  EXPECT_TRUE(Contains(result.output, " failed_runs=2 ")) << result.output;
  text = tools::ReadHostFile(prom);
  EXPECT_TRUE(Contains(text, "korvelin_problem{check=\"last_run_failed\"} 1\n")) << text;
  EXPECT_TRUE(Contains(text, "korvelin_last_run_exit_code 30\n")) << text;
  // Written under another name and renamed: nothing else is left beside it.
  for (const fs::directory_entry& entry : fs::directory_iterator(bbs_.root())) {
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }

  // The report and the file alone, as cron would run it.
  RunOptions report;
  report.args = {"--status", "--prometheus=" + prom};
  result = bbs_.Run(report);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_TRUE(Contains(result.output, "Needs the sysop: the failing runs")) << result.output;

  // A file that cannot be written: the report still comes, the notice says why.
  const std::string in_place_of_a_directory = bbs_.root();
  for (const bool plugin_too : {false, true}) {
    RunOptions unwritable;
    unwritable.args = {"--status", "--prometheus=" + in_place_of_a_directory};
    if (plugin_too) unwritable.args.insert(unwritable.args.begin() + 1, "--monitoring-plugin");
    result = bbs_.Run(unwritable);
    EXPECT_EQ(result.exit_code, plugin_too ? 2 : 1) << result.output;
    EXPECT_TRUE(Contains(result.output,
                         "korvelin --status: cannot write " + in_place_of_a_directory + ": "))
        << result.output;
#ifndef _WIN32
    EXPECT_TRUE(Contains(result.output, ": Is a directory\n")) << result.output;
#endif
    EXPECT_TRUE(Contains(result.output, plugin_too ? "KORVELIN CRITICAL" : "Needs the sysop"))
        << result.output;
  }

  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"--status", "--nagios"},
        std::vector<std::string>{"--status", "--prometheus="},
        std::vector<std::string>{"--status", "--check-locks", "--monitoring-plugin"}}) {
    result = bbs_.Run(refused);
    EXPECT_EQ(result.exit_code, 2) << refused.back() << "\n" << result.output;
  }
}

#ifndef _WIN32

// An installation of the BBS's own user, made by the user's first update, for the tests that
// run as root.
class HealthAsUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = UnprivilegedUser(&skip_reason_);
    if (!user_) GTEST_SKIP() << skip_reason_;
    bbs_.Standard();
    GiveToUser(bbs_, *user_);
    own_.args = {"-U"};
    own_.as_user = *user_;
    ASSERT_EQ(bbs_.Run(own_).exit_code, 0);
    ExpectWell(Status(bbs_, *user_));
  }
  // Calls the BBS adds as its own user.
  void AddCallsAsUser(int count, uint32_t seed) {
    ASSERT_TRUE(AsUser(*user_, [&] {
      AddCalls(bbs_, count, seed);
      return true;
    }));
  }

  std::string skip_reason_;
  std::optional<HostUser> user_;
  Installation bbs_;
  RunOptions own_;  // the user's own update
};

// The BBS's own user whose system directory is read-only: every update ends 31.
TEST_F(HealthAsUserTest, AReadOnlySystemDirectory) {
  AddCallsAsUser(1, 21);
  fs::permissions(bbs_.system_dir(), static_cast<fs::perms>(0555), fs::perm_options::replace);
  const RunResult update = bbs_.Run(own_);
  const RunResult status = Status(bbs_, *user_);
  fs::permissions(bbs_.system_dir(), static_cast<fs::perms>(0755), fs::perm_options::replace);
  ASSERT_EQ(update.exit_code, 31) << update.output;
  ExpectNeedsSysop(status, {"Error #31: Error Writing In Use File (KORVELIN.NOW)", "not read-only"},
                   "the failing runs");
}

// A display directory that the BBS's user cannot write: the update adds its calls and ends 24,
// the display files owed.
TEST_F(HealthAsUserTest, ADisplayDirectoryTheBbsUserCannotWrite) {
  ASSERT_EQ(lchown(bbs_.display_dir().c_str(), 0, 0), 0);
  fs::permissions(bbs_.display_dir(), static_cast<fs::perms>(0755), fs::perm_options::replace);
  AddCallsAsUser(1, 22);
  const RunResult update = bbs_.Run(own_);
  ASSERT_EQ(update.exit_code, 24) << update.output;
  ExpectNeedsSysop(
      Status(bbs_, *user_),
      {"Error #24: Error Writing the ASL/ASC Display Files",
       "see that the display directory is writable by the BBS's user", "Display files:      "},
      "the failing runs, the display files");
}

// A file system of its own for the system directory, mounted over it with what it held, and
// unmounted at the end however the test ends.
class SmallFileSystem {
 public:
  SmallFileSystem(const Installation& bbs, const std::string& size) : bbs_(bbs) {
    const std::string held = bbs.root() + "/HELD";
    fs::copy(bbs.system_dir(), held, fs::copy_options::recursive);
    mounted_ = mount("tmpfs", bbs.system_dir().c_str(), "tmpfs", 0,
                     ("size=" + size + ",mode=0755").c_str()) == 0;
    if (!mounted_) return;
    fs::copy(held, bbs.system_dir(), fs::copy_options::recursive);
    fs::remove_all(held);
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(bbs_.system_dir().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills what is left with one file, to the last byte.
  void Fill() const {
    std::FILE* filler = std::fopen(bbs_.Path("FILLER").c_str(), "wb");
    if (filler == nullptr) return;
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
    filler = std::fopen(bbs_.Path("FILLER2").c_str(), "wb");
    if (filler == nullptr) return;
    while (std::fputc('f', filler) != EOF && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }

 private:
  const Installation& bbs_;
  bool mounted_ = false;
};

// The disk full: the update fails and KORVELIN.ERR cannot take its entry, but the health record,
// rewritten in place, keeps the failure, and the free space tells the rest.
TEST(HealthFullDiskTest, AFullDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  Installation bbs;
  bbs.Standard();
  const SmallFileSystem disk(bbs, "1m");
  if (!disk.mounted()) GTEST_SKIP() << "this host does not let the tests mount a tmpfs";
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  ExpectWell(Status(bbs));
  AddCalls(bbs, 3, 31);
  disk.Fill();
  const RunResult update = bbs.Run({"-U"});
  ASSERT_NE(update.exit_code, 0) << update.output;
  ExpectNeedsSysop(Status(bbs),
                   {"korvelin -U failed on ", " free in " + bbs.system_dir() + ", less than the ",
                    "make room on that disk", "Needs the sysop: the failing runs, "},
                   "disk space");
}

#endif

}  // namespace
}  // namespace korvelin::e2e
