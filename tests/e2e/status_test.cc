// `korvelin --status` on good, locked and damaged installations: what it says, its exit code,
// and that nothing on disk changes (no lock, no log entry, no database created).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/list_index.h"
#include "display/display_test_support.h"
#include "driver/in_use_lock.h"
#include "platform/lock_file.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

// Every file under the installation with its bytes and its date.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(
    const Installation& bbs) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(bbs.root())) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().string()] = {tools::ReadHostFile(entry.path().string()),
                                    entry.last_write_time()};
  }
  return files;
}

// --status, checked to leave every file as it was.
RunResult Status(const Installation& bbs, std::vector<std::string> args = {},
                 std::map<std::string, std::optional<std::string>> env = {}) {
  const auto before = Snapshot(bbs);
  args.insert(args.begin(), "--status");
  RunOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  const RunResult result = bbs.Run(std::move(options));
  EXPECT_TRUE(Snapshot(bbs) == before) << "--status changed a file";
  return result;
}

// A text with paths in it as the status report shows them on this host: on Windows, where
// names are found without regard to case, the system directory keeps the program's upper case
// and every separator is "\\".
std::string AsShown(std::string text) {
#ifdef _WIN32
  for (char& c : text) c = c == '/' ? '\\' : static_cast<char>(std::toupper(c));
#endif
  return text;
}

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(bbs_); }
  static void Make(Installation& bbs) {
    bbs.Standard({}, 5, 3);
    ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  }
  RunResult Status(std::vector<std::string> args = {}) { return e2e::Status(bbs_, args); }
  // The report of a run that keeps the lock's short periods (ShortLockPeriods): its looks at a
  // lock whose life only its counter can show are as short.
  RunResult ShortStatus(std::vector<std::string> args = {}) {
    std::map<std::string, std::optional<std::string>> env;
    UseShortLockPeriods(env);
    return e2e::Status(bbs_, args, env);
  }
  // The quiet period as the report says it.
  static std::string QuietText() {
    char text[32];
    std::snprintf(text, sizeof text, "%g", ShortLockPeriods().quiet);
    return text;
  }

  Installation bbs_;
};

TEST_F(StatusTest, GoodInstallationIsWell) {
  const RunResult result = Status();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const YMD today = LocalDate();
  char date[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", today.day, today.month, today.year % 100);
  for (const std::string& line :
       {std::string("Korvelin v1.00 Status\n"), "System directory:   " + bbs_.system_dir() + "\n",
        std::string("Node:               1\n"),
        "Settings:           " + bbs_.system_dir() + "/KORVELIN.CFG, in-use time-out 30 s\n",
        "BBS configuration:  " + bbs_.system_dir() + "/CONFIG.EZY\n",
        "Display directory:  " + bbs_.display_dir() + "\n",
        "   0 KRVTODAY Today         " + std::string(date) + "      3 calls\n",
        std::string("   1 KRVDAY1  Yesterday     "), std::string("  10 KRVBEST  Best Day Ever "),
        std::string("Records:            24 in KORVELIN.DAT (13 calls and 11 list markers), "
                    "index and markers agree\n"),
        std::string("Display files owed: none\n"), std::string("In-use lock:        free\n"),
        std::string("Backups:            none\n"),
        std::string("Last run:           korvelin -U on "), std::string("Last good update:   "),
        std::string("All is well.\n")}) {
    EXPECT_TRUE(Contains(AsShown(result.output), AsShown(line))) << line << "\n" << result.output;
  }
}

TEST_F(StatusTest, NoDatabaseYetIsNoProblemAndIsNotCreated) {
  fs::remove(bbs_.Path("KORVELIN.DAT"));
  fs::remove(bbs_.Path("KORVELIN.IDX"));
  const RunResult result = Status({"-N2"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(Contains(result.output, "Node:               2\n")) << result.output;
  EXPECT_TRUE(Contains(result.output, "Caller lists:       none yet")) << result.output;
  EXPECT_FALSE(bbs_.Exists("KORVELIN.DAT"));
}

// Display files a run could not write are shown.  The next maintaining run writes them, but
// the callers see lists behind the database until then, and a run that could not write them
// is likely to fail again: the sysop is told.
TEST_F(StatusTest, DisplayFilesOwedAreShown) {
  tools::WriteHostFile(bbs_.Path("KORVELIN.OWE"), "KRVDWHAT\r\nkrvday1\r\nKRVTODAY\r\n");
  const RunResult result = Status();
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_TRUE(Contains(result.output,
                       "Display files owed: KRVTODAY, KRVDAY1, KRVDWHAT (the next "
                       "update, export or import writes them first; -S now)\n"))
      << result.output;
}

// A run at work holds the lock for moments; one whose run died is taken over by the next run;
// one of another origin is one that every waiting run gives up on.
TEST_F(StatusTest, LockHeldLeftOverOrOfAnotherOrigin) {
  const std::string line = "Korvelin v1.00 Now in Use on 22/12/26 at 07:15:03";
  tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"), line + "\r\n");
  tools::WriteHostFile(bbs_.Path("KORVELIN.DA2"), bbs_.Read("KORVELIN.DAT"));
  RunResult result;
  {
    // The lock of the file's own that a run holds while it works.
    display_test::FileLockHolder run(bbs_.Path("KORVELIN.NOW"));
    result = Status();
  }
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(Contains(result.output, "In-use lock:        held: KORVELIN.NOW \"" + line + "\"\n"))
      << result.output;
  EXPECT_TRUE(Contains(result.output, "(of the run at work)")) << result.output;

  // The old one-line form shows no life: after a look of some life periods, one that the next
  // run takes over once it has shown none for the quiet time.
  result = ShortStatus();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(Contains(result.output, "In-use lock:        no sign of life: KORVELIN.NOW \"" +
                                          line +
                                          "\" (the next maintaining run takes it over "
                                          "after " +
                                          QuietText() + " s without one)\n"))
      << result.output;
  EXPECT_TRUE(Contains(result.output, "(kept by -B, or left by a run that failed)"))
      << result.output;

  // Named by its holder, of this machine: a process that is gone left it, one that lives holds
  // it although its byte-range lock does not reach this run (here it never took one).
  const platform::ProcessIdentity& self = platform::ThisProcess();
  platform::ProcessIdentity dead = self;
  ++dead.start;
  tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"),
                       InUseFileContents(line, dead, "0123456789abcdef", 0));
  result = Status();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const std::string holder_line =
      "In-use holder:      " + self.machine + " process " + std::to_string(self.pid) + "\n";
  EXPECT_TRUE(Contains(result.output, holder_line)) << result.output;
  EXPECT_TRUE(Contains(result.output,
                       "In-use lock:        left over by a run that died: "
                       "KORVELIN.NOW \"" +
                           line +
                           "\" (the next maintaining run "
                           "takes it over at once)\n"))
      << result.output;
  tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"),
                       InUseFileContents(line, self, "0123456789abcdef", 0));
  result = Status();
  EXPECT_EQ(result.exit_code, 1) << result.output;
  // Every word of it, however long the machine's name: no line is cut short.
  EXPECT_TRUE(Contains(result.output, holder_line)) << result.output;
  EXPECT_TRUE(Contains(result.output, "In-use lock:        held: KORVELIN.NOW \"" + line +
                                          "\", a live run, yet its byte-range lock does not "
                                          "reach this machine (SMB with nobrl, FUSE, NFS without "
                                          "locks): see --check-locks in the sysop guide\n"))
      << result.output;
  EXPECT_TRUE(Contains(result.output, "Needs the sysop: byte-range locks.\n")) << result.output;

  tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"), "held by hand\r\n");
  result = Status();
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_TRUE(Contains(result.output, "KORVELIN.NOW \"held by hand\" is not this program's"))
      << result.output;
  EXPECT_TRUE(Contains(result.output, "Needs the sysop: the in-use lock.\n")) << result.output;
}

// The looking side of --check-locks, which the sysop runs on a second machine while the first
// holds the lock: a byte-range lock that reaches it, a life counter that moves without one, or
// neither.
TEST_F(StatusTest, CheckLocksSaysWhatReachesThisMachine) {
  const std::string line = "Korvelin v1.00 Now in Use on 22/12/26 at 07:15:03";
  const platform::ProcessIdentity elsewhere{"othermachine/0123/pid:[1]", "boot", 4242, 77};
  const auto lock_file = [&](uint32_t life) {
    return InUseFileContents(line, elsewhere, "0123456789abcdef", life);
  };
  tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"), lock_file(0));
  RunResult result;
  {
    display_test::FileLockHolder run(bbs_.Path("KORVELIN.NOW"));
    result = Status({"--check-locks"});
  }
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(Contains(result.output, "its byte-range lock reaches this machine")) << result.output;

  result = ShortStatus({"--check-locks"});
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_TRUE(Contains(result.output, "shows this machine no sign of life")) << result.output;

  std::atomic<bool> stop{false};
  std::thread holder([&] {
    for (uint32_t life = 1; !stop; ++life) {
      // The other machine's holder, whose counter moves a few times in the check's look.
      std::this_thread::sleep_for(std::chrono::duration<double>(ShortLockPeriods().life / 3));
      const std::string next = bbs_.Path("KORVELIN.NOW.NEW");
      tools::WriteHostFile(next, lock_file(life));
      // A reader that has the file open may refuse the rename (Windows): the next one goes.
      std::error_code busy;
      std::filesystem::rename(next, bbs_.Path("KORVELIN.NOW"), busy);
    }
  });
  RunOptions looker;
  looker.args = {"--status", "--check-locks"};
  UseShortLockPeriods(looker.env);
  result = bbs_.Run(looker);
  stop = true;
  holder.join();
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_TRUE(Contains(result.output,
                       "Lock holder:        othermachine/0123/pid:[1] process "
                       "4242\n"))
      << result.output;
  EXPECT_TRUE(Contains(result.output,
                       "lives, but its byte-range lock does not reach this machine"
                       ": runs are kept apart by the lock file's contents, and a "
                       "run that dies on another machine holds the others up for " +
                           QuietText() + " s\n"))
      << result.output;
  EXPECT_TRUE(Contains(result.output, "Needs the sysop: byte-range locks.\n")) << result.output;
}

TEST_F(StatusTest, DamagedInstallationsNeedTheSysop) {
  struct Case {
    const char* what;
    std::function<void(Installation&)> damage;
    std::string says, needs;
  };
  const std::vector<Case> cases = {
      {"short index",
       [](Installation& bbs) {
         tools::WriteHostFile(bbs.Path("KORVELIN.IDX"), bbs.Read("KORVELIN.IDX").substr(0, 100));
       },
       "Caller lists:       Error #22: Error Reading KORVELIN.IDX", "the list index"},
      {"index that does not match",
       [](Installation& bbs) {
         std::string index = bbs.Read("KORVELIN.IDX");
         index[kTodaySlot * 10 + 8] = 7;  // today's count
         tools::WriteHostFile(bbs.Path("KORVELIN.IDX"), index);
       },
       "but the index does not match the list markers", "the list index"},
      {"database cut short",
       [](Installation& bbs) {
         tools::WriteHostFile(bbs.Path("KORVELIN.DAT"), bbs.Read("KORVELIN.DAT").substr(0, 1000));
       },
       "Records:            9 in KORVELIN.DAT, where the index counts ", "the list index"},
      {"lost index", [](Installation& bbs) { fs::remove(bbs.Path("KORVELIN.IDX")); },
       "KORVELIN.IDX is missing: the next run rebuilds it", "the list index"},
      {"lost database", [](Installation& bbs) { fs::remove(bbs.Path("KORVELIN.DAT")); },
       "KORVELIN.DAT is missing", "the database"},
      {"no settings", [](Installation& bbs) { fs::remove(bbs.Path("KORVELIN.CFG")); },
       "KORVELIN.CFG is in neither", "KORVELIN.CFG"},
      {"no CONSTANT.EZY", [](Installation& bbs) { fs::remove(bbs.Path("CONSTANT.EZY")); },
       "BBS configuration:  Error #7: Cannot Find CONSTANT.EZY", "the BBS configuration"},
      {"no display directory", [](Installation& bbs) { fs::remove_all(bbs.display_dir()); },
       "does not exist", "the display directory"},
  };
  for (const Case& c : cases) {
    Installation bbs;
    Make(bbs);
    c.damage(bbs);
    const RunResult result = e2e::Status(bbs);
    EXPECT_EQ(result.exit_code, 1) << c.what << "\n" << result.output;
    EXPECT_TRUE(Contains(result.output, c.says)) << c.what << "\n" << result.output;
    EXPECT_TRUE(Contains(result.output, "Needs the sysop: " + c.needs + ".\n")) << c.what << "\n"
                                                                                << result.output;
    EXPECT_FALSE(bbs.Exists("KORVELIN.ERR")) << c.what;
  }
}

TEST_F(StatusTest, NoInstallationAndUnknownOptions) {
  RunOptions options;
  options.args = {"--status"};
  options.env["EZY"] = bbs_.root() + "/NOWHERE";
  options.cwd = bbs_.root();
  RunResult result = bbs_.Run(options);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_TRUE(Contains(result.output, "Error #5: Invalid Ezycom System Path")) << result.output;
  EXPECT_FALSE(fs::exists(bbs_.root() + "/KORVELIN.ERR"));

  result = Status({"-U"});
  EXPECT_EQ(result.exit_code, 2) << result.output;
  EXPECT_TRUE(Contains(result.output, "korvelin --status: unknown option \"-U\"")) << result.output;
}

}  // namespace
}  // namespace korvelin::e2e
