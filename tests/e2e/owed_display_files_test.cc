// Display files that a run could not write are owed, on disk in KORVELIN.OWE, and the next
// maintaining run writes them whatever it has to do itself: a file the BBS held while calls
// were added, a list skipped at the day change, the list an import replaced.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "display/display_test_support.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

CallerRecord Call(const std::string& name, uint16_t log_on) {
  return tools::MakeCaller(2, name, "Alias " + name, "Anywhere", 9600, log_on,
                           static_cast<uint16_t>(log_on + 3), 0x08);
}

class OwedDisplayFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools::ConfigOptions options;
    options.in_use_timeout = 1;  // a held display file is skipped after a second
    bbs_.Standard(options, 5, 3);
    Run({"-U"});
  }

  RunResult Run(std::vector<std::string> args) {
    RunResult r = bbs_.Run(std::move(args));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r;
  }
  void AddToday(const CallerRecord& call) {
    tools::AppendHostFile(bbs_.Path("TODAY.BBS"), tools::RecordBytes(call));
    bbs_.SetDateRelative("TODAY.BBS", 0);
  }
  std::string Display(const std::string& name) const { return bbs_.Read("DISPLAY/" + name); }
  // Every display file of the lists, by name.
  std::map<std::string, std::string> DisplayFiles() const {
    std::map<std::string, std::string> files;
    for (int slot = 0; slot < kListSlots; ++slot) {
      for (const char* ext : {".ASC", ".ASL"}) {
        files[ListBaseName(slot) + ext] = Display(ListBaseName(slot) + ext);
      }
    }
    return files;
  }
  // The display files are those a rebuild writes from the database as it is now.
  void ExpectDisplayFilesUpToDate() {
    const std::map<std::string, std::string> before = DisplayFiles();
    Run({"-S"});
    EXPECT_EQ(before, DisplayFiles());
  }

  Installation bbs_;
};

TEST_F(OwedDisplayFilesTest, HeldFileSkippedIsWrittenByARunWithNothingToAdd) {
  AddToday(Call("Owed Caller", 1500));
  {
    display_test::FileLockHolder node(bbs_.DisplayFile("KRVTODAY.ASC"));
    const RunResult held = Run({"-U"});
    EXPECT_TRUE(Contains(held.output, ShownText("\xFE KRVTODAY.ASC File is Currently in Use.\n"
                                                "\xFE Skipping Update of KRVTODAY.ASC.\n")))
        << held.output;
  }
  EXPECT_FALSE(Contains(Display("KRVTODAY.ASC"), "Owed Caller"));
  EXPECT_EQ(bbs_.Read("KORVELIN.OWE"), "KRVTODAY\r\n");

  const RunResult next = Run({"-U"});
  EXPECT_TRUE(
      Contains(next.output, ShownText("\n\xFE Updating Today's ASL/ASC Caller List Files "
                                      "(Real Names).\n\n\xFE The Caller List Database is Fully up "
                                      "to Date - No Callers Added.\n")))
      << next.output;
  EXPECT_TRUE(Contains(Display("KRVTODAY.ASC"), "Owed Caller"));
  EXPECT_TRUE(Contains(Display("KRVTODAY.ASL"), "Owed Caller"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));
  ExpectDisplayFilesUpToDate();
}

TEST_F(OwedDisplayFilesTest, ListSkippedAtTheDayChangeIsWrittenByTheNextMaintainingRun) {
  // The BBS's day change: TODAY.BBS becomes YESTER.BBS, the first call of the new day.
  fs::rename(bbs_.Path("TODAY.BBS"), bbs_.Path("YESTER.BBS"));
  bbs_.WriteRecords("TODAY.BBS", {Call("Morning Caller", 700)});
  bbs_.SetDateRelative("YESTER.BBS", 1);
  bbs_.SetDateRelative("TODAY.BBS", 1);
  const std::string old_yesterday = Display("KRVDAY1.ASC");
  {
    display_test::FileLockHolder node(bbs_.DisplayFile("KRVDAY1.ASC"));
    const RunResult rolled = Run({"-U"});
    EXPECT_TRUE(Contains(rolled.output, "Skipping Update of KRVDAY1.ASC")) << rolled.output;
  }
  EXPECT_EQ(Display("KRVDAY1.ASC"), old_yesterday);
  EXPECT_EQ(bbs_.Read("KORVELIN.OWE"), "KRVDAY1\r\n");

  // An export has nothing of its own to write to the display files, but pays the debt first.
  const RunResult next = Run({"-E5"});
  EXPECT_TRUE(Contains(next.output,
                       ShownText("\n\xFE Rebuilding ASL/ASC Caller List Files (Real Names).\n")))
      << next.output;
  EXPECT_NE(Display("KRVDAY1.ASC"), old_yesterday);
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));
  ExpectDisplayFilesUpToDate();
}

TEST_F(OwedDisplayFilesTest, AnImportOwesItsListAndADamagedRecordOwesEveryList) {
  bbs_.WriteRecords("IMPORT.BBS", {Call("Imported One", 800), Call("Imported Two", 900)});
  const std::string old_list = Display("KRVDAY3.ASC");
  Run({"-I3IMPORT.BBS"});
  EXPECT_EQ(Display("KRVDAY3.ASC"), old_list);
  EXPECT_EQ(bbs_.Read("KORVELIN.OWE"), "KRVDAY3\r\n");
  Run({"-U"});
  EXPECT_TRUE(Contains(Display("KRVDAY3.ASL"), "Imported Two"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));

  // A record that names no list costs a rewrite of all of them, never a list left stale.
  tools::WriteHostFile(bbs_.DisplayFile("KRVDAY6.ASC"), "stale\r\n");
  tools::WriteHostFile(bbs_.Path("KORVELIN.OWE"), "KRVTODAY\r\n\x01\x02 damaged\r\n");
  Run({"-U"});
  EXPECT_NE(Display("KRVDAY6.ASC"), "stale\r\n");
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));
  ExpectDisplayFilesUpToDate();

  // The rebuild pays every debt.
  tools::WriteHostFile(bbs_.Path("KORVELIN.OWE"), "KRVDAY2\r\n");
  Run({"-S"});
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));
}

}  // namespace
}  // namespace korvelin::e2e
