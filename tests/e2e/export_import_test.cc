// The sysop's list transfer: -E writes single lists or all of them to .BBS files, -I puts such
// files back in place of a list, the lists after it moved and the index written last.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

CallerRecord Call(const std::string& name, uint16_t log_on) {
  return tools::MakeCaller(3, name, "Alias " + name, "Hometown", 28800, log_on,
                           static_cast<uint16_t>(log_on + 10), 0x09);
}

std::vector<CallerRecord> Calls(const std::string& prefix, int count) {
  std::vector<CallerRecord> calls;
  for (int i = 0; i < count; ++i) {
    calls.push_back(Call(prefix + " " + std::to_string(i), static_cast<uint16_t>(900 + i)));
  }
  return calls;
}

// An installed database: yesterday's and the best day's list from YESTER.BBS (5 calls, one of
// them without a log-on time), today's from TODAY.BBS (3), the older lists empty.
class ListTransferTest : public ::testing::TestWithParam<RecordForm> {
 protected:
  ListTransferTest() : bbs_(GetParam()) {}
  void SetUp() override {
    tools::ConfigOptions options;
    options.in_use_timeout = 2;
    bbs_.Standard(options, 5, 3);
    yester_ = Calls("Yester", 5);
    yester_[2].LogOn = 0;
    today_ = Calls("Today", 3);
    bbs_.WriteRecords("YESTER.BBS", yester_);
    bbs_.WriteRecords("TODAY.BBS", today_);
    bbs_.SetDateRelative("YESTER.BBS", 0);
    bbs_.SetDateRelative("TODAY.BBS", 0);
    const RunResult r = bbs_.Run({"-S"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  RunResult Transfer(std::vector<std::string> args) {
    RunResult r = bbs_.Run(std::move(args));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r;
  }
  std::string Database() const {
    return bbs_.Read("KORVELIN.DAT") + "|" + bbs_.Read("KORVELIN.IDX");
  }

  Installation bbs_;
  std::vector<CallerRecord> yester_, today_;
};

TEST_P(ListTransferTest, ExportOneListWithoutTheCallsThatHaveNoLogOnTime) {
  const std::string before = Database();
  const RunResult r = Transfer({"-E1"});
  EXPECT_TRUE(Contains(
      r.output, ShownText("\n\xFE Exporting the Caller List from 1 Day Ago......... "
                          "KRVDAY1.BBS\n\xFE Export Complete.\n\nKorvelin v1.00 Finished.\n")))
      << r.output;
  std::vector<CallerRecord> expected = yester_;
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(bbs_.Read("KRVDAY1.BBS"), tools::RecordsBytes(expected, bbs_.form()));
  EXPECT_EQ(Database(), before);

  // Another form of the option, and a value that is no number: today's list.
  Transfer({"/ex"});
  EXPECT_EQ(bbs_.Read("KRVTODAY.BBS"), tools::RecordsBytes(today_, bbs_.form()));
}

TEST_P(ListTransferTest, ExportAllListsEmptyOnesIncluded) {
  const RunResult r = Transfer({"-Eall"});
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE Exporting the Caller List from Best Ever Day..... "
                                           "KRVBEST.BBS\n\n\xFE Exports Complete.\n\n")))
      << r.output;
  for (int n = 0; n <= 10; ++n) {
    const std::string file = ListBaseName(ListSlot(n)) + ".BBS";
    ASSERT_TRUE(bbs_.Exists(file)) << file;
    const size_t expected = n == 0 ? 3 : (n == 1 || n == 10) ? 4 : 0;
    EXPECT_EQ(bbs_.Read(file).size(), expected * RecordSize(bbs_.form())) << file;
  }
}

TEST_P(ListTransferTest, ExportFileThatCannotBeWrittenEndsWith33) {
  fs::create_directory(bbs_.Path("KRVDAY1.BBS"));  // a directory in the way
  const RunResult r = bbs_.Run({"-EALL"});
  EXPECT_EQ(r.exit_code, 33) << r.output;
  EXPECT_TRUE(
      Contains(r.output, "KRVDAY1.BBS\n\nError #33: Error Writing Caller List Export File\n"))
      << r.output;
  // The files exported before it stay.
  EXPECT_EQ(bbs_.Read("KRVTODAY.BBS"), tools::RecordsBytes(today_, bbs_.form()));
  EXPECT_FALSE(bbs_.Exists("KRVDAY2.BBS"));
}

TEST_P(ListTransferTest, InvalidListNumbersEndWith34) {
  const std::string before = Database();
  for (const char* arg : {"-E11", "-E-1", "-IALLX", "-Iold.bbs", "-I"}) {
    const RunResult r = bbs_.Run({arg});
    EXPECT_EQ(r.exit_code, 34) << arg << "\n" << r.output;
    EXPECT_TRUE(Contains(
        r.output, "Error #34: Invalid Caller List (Choose a Caller List Between 0 and 10)\n"))
        << r.output;
    EXPECT_FALSE(Contains(r.output, "Exporting")) << arg;
  }
  EXPECT_EQ(Database(), before);
  EXPECT_FALSE(bbs_.Exists("KRVTODAY.BBS"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
}

TEST_P(ListTransferTest, ImportOneListMovesTheListsAfterIt) {
  const ListIndex before = ReadIndex(bbs_);
  const std::vector<CallerRecord> calls = Calls("Imported", 4);
  bbs_.WriteRecords("old.bbs", calls);
  bbs_.SetDate("old.bbs", 2025, 6, 7);
  const RunResult r = Transfer({"-I3old.bbs"});
  EXPECT_TRUE(Contains(
      r.output, ShownText("\n\xFE Importing the Caller List for 3 Days Ago from File 'OLD.BBS'\n"
                          "\xFE Updating the Caller List Database Index.\n"
                          "\xFE Import Complete.\n\nKorvelin v1.00 Finished.\n")))
      << r.output;
  const ListIndex index = ReadIndex(bbs_);
  EXPECT_EQ(ListNames(bbs_, 6), Names(calls));
  EXPECT_EQ(index[6].Year, 2025);
  EXPECT_EQ(index[6].Month, 6);
  EXPECT_EQ(index[6].Day, 7);
  EXPECT_EQ(bbs_.ReadRecords("KORVELIN.DAT")[index[6].FirstRecord - 1u].Alias.Text(),
            "Date: 07/06/25");
  EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(yester_));
  EXPECT_EQ(ListNames(bbs_, kBestSlot), Names(yester_));
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(today_));
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (slot != 6) {
      EXPECT_EQ(index[slot].Day, before[slot].Day) << slot;
    }
  }
  ExpectConsistent(bbs_);
}

TEST_P(ListTransferTest, ImportTheBestDayAndToday) {
  const struct {
    const char* arg;
    const char* file;
    int count;
    int slot;
  } cases[] = {
      {"-I10KRVBEST.BBS", "KRVBEST.BBS", 7, kBestSlot},
      {"/I0NEWTODAY.BBS", "NEWTODAY.BBS", 2, kTodaySlot},
  };
  for (const auto& c : cases) {
    const std::vector<CallerRecord> calls = Calls(c.file, c.count);
    bbs_.WriteRecords(c.file, calls);
    Transfer({c.arg});
    EXPECT_EQ(ListNames(bbs_, c.slot), Names(calls)) << c.arg;
    ExpectConsistent(bbs_);
  }
  // Today's list is still last.
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(Calls("NEWTODAY.BBS", 2)));
  EXPECT_EQ(ListNames(bbs_, kBestSlot), Names(Calls("KRVBEST.BBS", 7)));
}

TEST_P(ListTransferTest, ImportAllListsAfterExportingThem) {
  Transfer({"-EALL"});
  // The sysop edits two of the files.
  bbs_.WriteRecords("KRVDAY5.BBS", Calls("Five", 2));
  bbs_.WriteRecords("KRVBEST.BBS", Calls("Best", 6));
  const RunResult r = Transfer({"-IALL"});
  EXPECT_TRUE(
      Contains(r.output, ShownText("'KRVBEST.BBS'\n\xFE Updating the Caller List Database Index.\n"
                                   "\xFE Imports Complete.\n\n")))
      << r.output;
  std::vector<CallerRecord> yester_logged = yester_;
  yester_logged.erase(yester_logged.begin() + 2);
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(today_));
  EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(yester_logged));
  EXPECT_EQ(ListNames(bbs_, ListSlot(5)), Names(Calls("Five", 2)));
  EXPECT_EQ(ListNames(bbs_, kBestSlot), Names(Calls("Best", 6)));
  const YMD today = LocalDate(0);
  for (const ListIndexEntry& entry : ReadIndex(bbs_)) {
    EXPECT_EQ(entry.Day, today.day) << "every list dated by its file, written today";
  }
  ExpectConsistent(bbs_);
}

TEST_P(ListTransferTest, MissingImportFileEndsWith35AndChangesNothing) {
  const std::string before = Database();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-I3NOTHERE.BBS"}, std::vector<std::string>{"-IALL", "-B"}}) {
    const RunResult r = bbs_.Run(args);
    EXPECT_EQ(r.exit_code, 35) << r.output;
    EXPECT_TRUE(Contains(r.output, "Error #35: Error Reading Caller List Import File\n"))
        << r.output;
    EXPECT_EQ(Database(), before) << args[0];
    // The file is looked at before the backups are made: a mistyped name leaves none, -B or
    // not.
    EXPECT_FALSE(bbs_.Exists("KORVELIN.DA2"));
    EXPECT_FALSE(bbs_.Exists("KORVELIN.ID2"));
    EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
  }
  // All files there but one: the import of all stops before the first list.
  Transfer({"-EALL"});
  fs::remove(bbs_.Path("KRVDAY7.BBS"));
  bbs_.WriteRecords("KRVTODAY.BBS", Calls("Changed", 1));
  const RunResult r = bbs_.Run({"-IALL"});
  EXPECT_EQ(r.exit_code, 35) << r.output;
  EXPECT_TRUE(Contains(r.output, "from File 'KRVDAY7.BBS'\n")) << r.output;
  EXPECT_EQ(Database(), before);
}

// A file that is not whole records, holds no record or holds a list's marker replaces no list:
// the run ends 35 with a line that names the file and its fault, nothing changed and no backup
// left.
TEST_P(ListTransferTest, ImportFileThatIsNoListIsRefused) {
  const size_t record = GetParam() == RecordForm::Ezycom110 ? 128 : 106;
  bbs_.WriteRecords("ONE.BBS", Calls("One", 1));
  bbs_.WriteRecords("MARKED.BBS", {Call("A", 900), MarkerFor(3, Date{1, 1, 2026})});
  const struct {
    const char* label;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"one record and 72 stray bytes", bbs_.Read("ONE.BBS") + std::string(72, 'x'),
       "not whole records: " + std::to_string(record + 72) + " bytes, 1 record of " +
           std::to_string(record) + " and 72 bytes more"},
      {"no record", "", "no record in it"},
      {"a list's marker", bbs_.Read("MARKED.BBS"), "record 2 is a list's marker, not a call"},
  };
  const std::string before = Database();
  for (const auto& c : cases) {
    tools::WriteHostFile(bbs_.Path("BAD.BBS"), c.bytes);
    const RunResult r = bbs_.Run({"-I1BAD.BBS", "-B"});
    EXPECT_EQ(r.exit_code, 35) << c.label << r.output;
    EXPECT_TRUE(Contains(r.output,
                         "from File 'BAD.BBS'\n\nError #35: Error Reading Caller List "
                         "Import File\nDetail         : "))
        << c.label << r.output;
    // The host path as the host spells it, and why.
    EXPECT_TRUE(Contains(r.output, "BAD.BBS (by EZY): " + c.reason + "\n")) << r.output;
    EXPECT_FALSE(Contains(r.output, "Import Complete")) << r.output;
    EXPECT_EQ(Database(), before) << c.label;
    EXPECT_FALSE(bbs_.Exists("KORVELIN.DA2")) << c.label;
    EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(yester_)) << c.label;
  }
}

// Exported and imported back: the list keeps its calls except those without a log-on time and
// takes the export file's date.
TEST_P(ListTransferTest, ExportThenImportOfTheSameList) {
  Transfer({"-E10"});
  bbs_.SetDate("KRVBEST.BBS", 2024, 2, 29);
  Transfer({"-I10krvbest.bbs"});
  std::vector<CallerRecord> expected = yester_;
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(ListNames(bbs_, kBestSlot), Names(expected));
  const ListIndex index = ReadIndex(bbs_);
  EXPECT_EQ(index[kBestSlot].Year, 2024);
  EXPECT_EQ(index[kBestSlot].Month, 2);
  EXPECT_EQ(index[kBestSlot].Day, 29);
  ExpectConsistent(bbs_);
  // The display files show the imported list after the next rebuild.
  Transfer({"-S"});
  EXPECT_TRUE(Contains(bbs_.Read("DISPLAY/KRVBEST.ASC"), "29th February 2024"));
}

INSTANTIATE_TEST_SUITE_P(BothRecordForms, ListTransferTest,
                         ::testing::Values(RecordForm::Ezycom102, RecordForm::Ezycom110),
                         [](const ::testing::TestParamInfo<RecordForm>& tested) {
                           return tested.param == RecordForm::Ezycom110 ? "Ezycom148" : "Ezycom102";
                         });

}  // namespace
}  // namespace korvelin::e2e
