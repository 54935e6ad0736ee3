// Every file the program reads has a bound, and a read stops there: a huge file under any of its
// names (a sparse one is one truncate away for anyone who can write the system directory) ends
// in its own error or note as fast as a small bad one, instead of holding every node for as
// long as it takes to read it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/in_use_lock.h"
#include "platform/lock_file.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kHugeBytes = 100ull << 30;  // 100 GB, of which nothing is on the disk
// Far above what a bounded run takes (well under a second), far below what reading 100 GB
// takes (about a second a gigabyte).
constexpr auto kBound = std::chrono::seconds(15);

// A KORVELIN.NOW left by a run of this machine that has died (a start time that no live
// process of its id has).
std::string DeadLock() {
  platform::ProcessIdentity dead = platform::ThisProcess();
  ++dead.start;
  return InUseFileContents("Korvelin v1.00 Now in Use on 01/01/27 at 10:00:00", dead,
                           "0123456789abcdef", 0);
}

struct Case {
  const char* name;  // the file made huge
  std::vector<std::string> args;
  int exit_code;           // the file's own error or note
  const char* shown = "";  // a line of the output that says so, where the run says it
  // `huge` is planted where the case's file is not in the system directory under its name.
  void (*before)(Installation& bbs, std::string* huge) = nullptr;
};

void NoDatabase(Installation& bbs, std::string*) {
  fs::remove(bbs.Path("KORVELIN.DAT"));
  fs::remove(bbs.Path("KORVELIN.IDX"));
}
void ClaimOnADeadLock(Installation& bbs, std::string* huge) {
  const std::string dead = DeadLock();
  tools::WriteHostFile(bbs.Path("KORVELIN.NOW"), dead);
  *huge = bbs.Path(ClaimFileName(dead));
}

const Case kCases[] = {
    {"KORVELIN.EXC", {"--status"}, 1, "KORVELIN.EXC disregarded, it is larger than 328000 bytes"},
    {"KORVELIN.EXC", {"-U"}, 0},
    {"KORVELIN.OWE", {"-U"}, 0, "Rebuilding ASL/ASC Caller List Files"},  // owes everything
    {"KORVELIN.CFG", {"-U"}, 28},
    {"KORVELIN.CFG", {"-S"}, 28, "KORVELIN.CFG (by EZY): larger than 65536 bytes: not read"},
    {"KORVELIN.CFG", {"--status"}, 1, "KORVELIN.CFG is larger than 65536 bytes"},
    {"KORVELIN.NOW", {"--status"}, 1, "Needs the sysop: the in-use lock."},
    // Waited for, as a small claim of no run's is, until the in-use time-out.
    {"claim on a dead run's KORVELIN.NOW", {"-U"}, 32, "", ClaimOnADeadLock},
    {"KORVELIN.JNL", {"-U"}, 0},  // damaged: deleted, the index checked
    {"KORVELIN.ERR", {"--status"}, 0},
    {"LANGUAGE.EZY", {"-U"}, 38},
    {"CONFIG.EZY", {"-U"}, 0},
    {"CONSTANT.EZY", {"-U"}, 0},
    {"TODAY.BBS", {"-U"}, 26},
    {"YESTER.BBS", {"-U"}, 30, "", NoDatabase},  // read when a database is made
    // More calls than the database can hold: refused before a backup is made.
    {"IMPORT.BBS", {"-I1IMPORT.BBS"}, 27, "more records than the 65535 the database can hold"},
    // No marker in more records than the database can hold: no index can describe it.
    {"KORVELIN.DAT", {"-U"}, 37, "Error #37: Error ReIndexing Caller List Database"},
    {"KORVELIN.DAT", {"--status"}, 1},
    {"KORVELIN.DAT", {"-L"}, 21, "Error #21: Error Reading KORVELIN.DAT"},
};

TEST(BoundedReadsTest, AHugeFileOfEachNameCostsNoMoreThanASmallOne) {
#ifdef _WIN32
  // NTFS makes a file sparse only when asked; a plain 100 GB file would fill the disk.
  GTEST_SKIP() << "no sparse files without FSCTL_SET_SPARSE";
#endif
  for (const Case& c : kCases) {
    Installation bbs(RecordForm::Ezycom110);
    tools::ConfigOptions options;
    options.in_use_timeout = 1;
    bbs.Standard(options);
    ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0) << c.name;
    std::string huge = bbs.Path(c.name);
    if (c.before != nullptr) c.before(bbs, &huge);
    {
      tools::WriteHostFile(huge, "");
      fs::resize_file(huge, kHugeBytes);
    }
    const auto start = std::chrono::steady_clock::now();
    RunOptions run;
    run.args = c.args;
    const RunResult result = bbs.Run(run);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kBound) << c.name << " " << c.args[0];
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << " " << c.args[0] << "\n" << result.output;
    EXPECT_TRUE(Contains(result.output, c.shown)) << c.name << "\n" << result.output;
    if (c.args[0].starts_with("-I")) {
      EXPECT_FALSE(fs::exists(bbs.Path("KORVELIN.DA2"))) << c.name;
      EXPECT_FALSE(fs::exists(bbs.Path("KORVELIN.ID2"))) << c.name;
    }
    if (fs::exists(huge)) fs::remove(huge);
  }
}

}  // namespace
}  // namespace korvelin::e2e
