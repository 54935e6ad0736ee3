#include "database/export_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/backup.h"
#include "database/main_job_test_support.h"
#include "support/dates.h"
#include "support/text.h"

namespace korvelin {
namespace {

using testing::Caller;
using testing::ErrorCodeOf;
using testing::MakeDatabase;

TEST(ParseExportValueTest, Forms) {
  const struct {
    const char* value;
    bool all;
    int list;
    bool valid;
    bool no_number;  // read as today's list, which the run notes
  } cases[] = {
      {"ALL", true, 0, true, false},
      {"all", true, 0, true, false},
      {"ALLES", true, 0, true, false},
      {"3", false, 3, true, false},
      {"10", false, 10, true, false},
      {"0", false, 0, true, false},
      {"11", false, 0, false, false},
      {"-1", false, 0, false, false},
      {"65536", false, 0, false, false},
      {"99999999999", false, 0, false, false},
      // A text that is not a number is today's list.
      {"X", false, 0, true, true},
      {"", false, 0, true, false},
      {"AL", false, 0, true, true},
      {"3X", false, 0, true, true},
  };
  for (const auto& c : cases) {
    const ExportChoice choice = ParseExportValue(c.value);
    EXPECT_EQ(choice.All, c.all) << c.value;
    EXPECT_EQ(choice.Valid, c.valid) << c.value;
    EXPECT_EQ(choice.NoNumber, c.no_number) << c.value;
    if (c.valid && !c.all) {
      EXPECT_EQ(choice.ListNumber, c.list) << c.value;
    }
  }
}

TEST(ParseImportValueTest, Forms) {
  const struct {
    const char* value;
    bool all;
    int list;
    const char* file;
    bool valid;
  } cases[] = {
      {"ALL", true, 0, "", true},
      {"all", true, 0, "", true},
      {"ALLX", false, 0, "", false},
      {"", false, 0, "", false},
      {"X3", false, 0, "", false},
      {"KRVDAY3.BBS", false, 0, "", false},
      {"3KRVDAY3.BBS", false, 3, "KRVDAY3.BBS", true},
      {"10old.bbs", false, 10, "OLD.BBS", true},
      {"10KRVBEST.BBS", false, 10, "KRVBEST.BBS", true},
      {"1old.bbs", false, 1, "OLD.BBS", true},
      // A name starting with 0 cannot follow list 1: "1" then "0" is the best day.
      {"10ld.bbs", false, 10, "LD.BBS", true},
      {"1", false, 1, "", true},
      {"10", false, 10, "", true},
      {"0today.bbs", false, 0, "TODAY.BBS", true},
      {"9averylongfilename.bbs", false, 9, "AVERYLONGFIL", true},
      {"2sub\\x.bbs", false, 2, "SUB\\X.BBS", true},
  };
  for (const auto& c : cases) {
    const ImportChoice choice = ParseImportValue(c.value);
    EXPECT_EQ(choice.Valid, c.valid) << c.value;
    EXPECT_EQ(choice.All, c.all) << c.value;
    if (c.valid && !c.all) {
      EXPECT_EQ(choice.ListNumber, c.list) << c.value;
      EXPECT_EQ(choice.FileName, c.file) << c.value;
    }
  }
}

TEST(ListLabelTest, ExportAndImportLabels) {
  const char* export_labels[] = {"Today...........", "1 Day Ago.......", "2 Days Ago......",
                                 "3 Days Ago......", "4 Days Ago......", "5 Days Ago......",
                                 "6 Days Ago......", "7 Days Ago......", "8 Days Ago......",
                                 "9 Days Ago......", "Best Ever Day..."};
  const char* import_labels[] = {"Today",      "1 Day Ago",  "2 Days Ago",       "3 Days Ago",
                                 "4 Days Ago", "5 Days Ago", "6 Days Ago",       "7 Days Ago",
                                 "8 Days Ago", "9 Days Ago", "the Best Ever Day"};
  for (int n = 0; n <= 10; ++n) {
    EXPECT_EQ(ExportLabel(n), export_labels[n]);
    EXPECT_EQ(ExportLabel(n).size(), 16u);
    EXPECT_EQ(ImportLabel(n), import_labels[n]);
  }
}

class TransferTest : public testing::MainJobTest {
 protected:
  void SetUp() override {
    MainJobTest::SetUp();
    db_ = MakeDatabase({0, 1, 0, 2, 0, 0, 3, 0, 4, 5, 6});
    StoreDatabase(db_);
    BackUp();
  }
  void TearDown() override {
    SetParameters({});
    MainJobTest::TearDown();
  }
  // The database files as they are now, to compare after a failure.
  std::string Database() const {
    return ReadBytes("KORVELIN.DAT") + "|" + ReadBytes("KORVELIN.IDX");
  }
  // The invariants of the lists in KORVELIN.IDX against KORVELIN.DAT.
  void ExpectConsistent() const {
    const ListIndex index = StoredIndex();
    const std::vector<CallerRecord> records = ReadRecords("KORVELIN.DAT");
    for (int slot = 0; slot < kListSlots; ++slot) {
      ASSERT_GE(index[slot].FirstRecord, 1) << slot;
      const CallerRecord& marker = records.at(index[slot].FirstRecord - 1u);
      EXPECT_TRUE(IsMarker(marker)) << slot;
      EXPECT_EQ(marker.Name.Text(), "Database Position #" + std::to_string(slot));
      EXPECT_EQ(marker.Alias.Text(), "Date: " + ShortDate(EntryDate(index[slot]))) << slot;
      if (slot < kTodaySlot) {
        EXPECT_EQ(index[slot + 1].FirstRecord, index[slot].FirstRecord + index[slot].Count + 1)
            << slot;
      }
    }
    EXPECT_EQ(index[kTodaySlot].FirstRecord + index[kTodaySlot].Count, records.size());
  }
  testing::SmallDatabase db_;
};

TEST_F(TransferTest, ExportOneListLeavesOutCallsWithoutLogOn) {
  // Slot 6 (3 days ago) gets a call with log-on time 0.
  std::string bytes = db_.bytes;
  const size_t at = (db_.index[6].FirstRecord + 1u) * kRecordSize102;
  bytes.replace(at, kRecordSize102, testing::Bytes(Caller("No Log-on", 0)));
  WriteBytes("KORVELIN.DAT", bytes);

  SetParameters({"-e3"});
  ExportLists();
  EXPECT_EQ(Names(ReadRecords("KRVDAY3.BBS")),
            (std::vector<std::string>{"Caller 6.0", "Caller 6.2"}));
  EXPECT_EQ(ReadBytes("KRVDAY3.BBS").size(), 2 * kRecordSize102);
  EXPECT_EQ(Screen(),
            "\n# Exporting the Caller List from 3 Days Ago........ KRVDAY3.BBS\n"
            "# Export Complete.\n\n");
}

TEST_F(TransferTest, ExportChoosesTheList) {
  const struct {
    const char* parameter;
    const char* file;
    int slot;
  } cases[] = {
      {"-E0", "KRVTODAY.BBS", 10}, {"/E10", "KRVBEST.BBS", 9}, {"-E1", "KRVDAY1.BBS", 8},
      {"-EX", "KRVTODAY.BBS", 10}, {"-E", "KRVTODAY.BBS", 10},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(c.file);
    SetParameters({c.parameter});
    ExportLists();
    EXPECT_EQ(Names(ReadRecords(c.file)), Names(SlotCalls(c.slot, db_.index[c.slot].Count)))
        << c.parameter;
  }
}

TEST_F(TransferTest, ExportAll) {
  for (const char* parameter : {"-EALL", "-eAlles"}) {
    for (int n = 0; n <= 10; ++n) {
      std::filesystem::remove(ListBaseName(ListSlot(n)) + ".BBS");
    }
    console_.output.clear();
    SetParameters({parameter});
    ExportLists();
    for (int n = 0; n <= 10; ++n) {
      const int slot = ListSlot(n);
      EXPECT_EQ(Names(ReadRecords(ListBaseName(slot) + ".BBS")),
                Names(SlotCalls(slot, db_.index[slot].Count)))
          << parameter << " " << n;
    }
    const std::string screen = Screen();
    EXPECT_EQ(screen.rfind("\n# Exporting the Caller List from Today............. KRVTODAY.BBS\n"
                           "# Exporting the Caller List from 1 Day Ago......... KRVDAY1.BBS\n",
                           0),
              0u)
        << screen;
    EXPECT_NE(screen.find("# Exporting the Caller List from Best Ever Day..... KRVBEST.BBS\n"
                          "\n# Exports Complete.\n\n"),
              std::string::npos)
        << screen;
  }
}

TEST_F(TransferTest, InvalidListNumbersEndWith34BeforeAnythingIsWritten) {
  for (const char* parameter : {"-E11", "-E-1", "/E99"}) {
    SetParameters({parameter});
    EXPECT_EQ(ErrorCodeOf([] { ExportLists(); }), 34) << parameter;
  }
  for (const char* parameter : {"-IALLX", "-I", "-IX3", "/Ikrvday3.bbs"}) {
    SetParameters({parameter});
    EXPECT_EQ(ErrorCodeOf([] { ImportLists(); }), 34) << parameter;
  }
  EXPECT_EQ(Screen(), "");
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().extension(), ".BBS") << entry.path();
  }
}

// The best day's list runs beyond a database cut off inside it, today's marker with the rest:
// no index can be recovered from what is left, and no export file is written.
TEST_F(TransferTest, ExportOfAListBeyondTheFileEndsWith21) {
  db_.index[kBestSlot].Count = 500;
  WriteBytes("KORVELIN.IDX", testing::IndexBytes(db_.index));
  WriteBytes("KORVELIN.DAT",
             db_.bytes.substr(0, (db_.index[kBestSlot].FirstRecord + 2u) * kRecordSize102));
  const std::string before = Database();
  SetParameters({"-E10"});
  EXPECT_EQ(ErrorCodeOf([] { ExportLists(); }), 21);
  EXPECT_FALSE(Exists("KRVBEST.BBS"));
  EXPECT_EQ(Database(), before);
}

// Beside a sound database, an index that places a list beyond the file is repaired from the
// markers before anything is exported: the export holds the list the database holds.
TEST_F(TransferTest, ExportThroughAnIndexTheMarkersContradictRepairsItFirst) {
  const ListIndex sound = db_.index;
  db_.index[kBestSlot].Count = 500;
  WriteBytes("KORVELIN.IDX", testing::IndexBytes(db_.index));
  SetParameters({"-E10"});
  ExportLists();
  EXPECT_EQ(Names(ReadRecords("KRVBEST.BBS")), Names(SlotCalls(kBestSlot, sound[kBestSlot].Count)));
  EXPECT_EQ(StoredIndex()[kBestSlot].Count, sound[kBestSlot].Count);
  ExpectConsistent();
}

TEST_F(TransferTest, ImportReplacesOneListAndMovesTheOthers) {
  WriteRecords("NEW.BBS",
               {Caller("N1", 100), Caller("N2", 0), Caller("N3", 300), Caller("N4", 400)});
  SetFileDate("NEW.BBS", 2026, 1, 20);
  SetParameters({"-I3new.bbs"});
  ImportLists();

  const ListIndex index = StoredIndex();
  EXPECT_EQ(ListNames(6), (std::vector<std::string>{"N1", "N2", "N3", "N4"}));
  EXPECT_EQ(index[6].Day, 20);
  EXPECT_EQ(index[6].Month, 1);
  EXPECT_EQ(index[6].Year, 2026);
  EXPECT_EQ(index[6].FirstRecord, db_.index[6].FirstRecord);
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (slot == 6) continue;
    EXPECT_EQ(ListNames(slot), Names(SlotCalls(slot, db_.index[slot].Count))) << slot;
    EXPECT_EQ(index[slot].Day, db_.index[slot].Day) << slot;
  }
  ExpectConsistent();
  EXPECT_EQ(Screen(),
            "\n# Importing the Caller List for 3 Days Ago from File 'NEW.BBS'\n"
            "# Updating the Caller List Database Index.\n"
            "# Import Complete.\n\n");
}

TEST_F(TransferTest, ImportIntoTheBestDayAndToday) {
  const struct {
    const char* parameter;
    const char* file;
    std::vector<CallerRecord> calls;
    int slot;
  } cases[] = {
      {"-I10KRVBEST.BBS", "KRVBEST.BBS", {Caller("Best 1"), Caller("Best 2")}, kBestSlot},
      {"-I0in.bbs", "IN.BBS", {Caller("T1"), Caller("T2"), Caller("T3")}, kTodaySlot},
  };
  for (const auto& c : cases) {
    StoreDatabase(db_);
    BackUp();
    WriteRecords(c.file, c.calls);
    SetParameters({c.parameter});
    ImportLists();
    EXPECT_EQ(ListNames(c.slot), Names(c.calls)) << c.parameter;
    ExpectConsistent();
    const std::vector<CallerRecord> records = ReadRecords("KORVELIN.DAT");
    EXPECT_EQ(records.size(),
              db_.bytes.size() / kRecordSize102 - db_.index[c.slot].Count + c.calls.size())
        << c.parameter;
  }
}

TEST_F(TransferTest, ImportFileNameIsCutToTwelveCharacters) {
  WriteRecords("ABCDEFGH.BBS", {Caller("Long Name")});
  SetParameters({"-I2abcdefgh.bbsxyz"});
  ImportLists();
  EXPECT_EQ(ListNames(7), (std::vector<std::string>{"Long Name"}));
  EXPECT_NE(Screen().find("from File 'ABCDEFGH.BBS'"), std::string::npos);
}

// A file that the directory search does not show (hidden) takes today's date.
TEST_F(TransferTest, HiddenImportFileTakesTheSystemDate) {
  WriteRecords(".hidden", {Caller("Hidden")});
  SetFileDate(".hidden", 2001, 2, 3);
  SetParameters({"-I4.hidden"});
  ImportLists();
  const Date today = SystemDate();
  const ListIndex index = StoredIndex();
  EXPECT_EQ(ListNames(5), (std::vector<std::string>{"Hidden"}));
  EXPECT_EQ(index[5].Day, today.day);
  EXPECT_EQ(index[5].Month, today.month);
  EXPECT_EQ(index[5].Year, today.year);
}

TEST_F(TransferTest, FailedImportsLeaveTheDatabase) {
  WriteRecords("HUGE.BBS", std::vector<CallerRecord>(65520, Caller("Many")));
  const struct {
    const char* parameter;
    int code;
  } cases[] = {
      {"-I3MISSING.BBS", 35},
      {"-I3", 35},
      // 65,520 calls and the other lists' 30 records would pass the 16-bit record numbers.
      {"-I3HUGE.BBS", 27},
  };
  const std::string before = Database();
  for (const auto& c : cases) {
    SetParameters({c.parameter});
    EXPECT_EQ(ErrorCodeOf([] { ImportLists(); }), c.code) << c.parameter;
    EXPECT_EQ(Database(), before) << c.parameter;
  }
  std::filesystem::remove("KORVELIN.DA2");
  WriteRecords("NEW.BBS", {Caller("N")});
  SetParameters({"-I3NEW.BBS"});
  EXPECT_EQ(ErrorCodeOf([] { ImportLists(); }), 21);
  EXPECT_EQ(Database(), before);
}

// A file that is no list is refused with 35 before anything is changed, by the check the
// driver makes before the backups and by the import itself, the detail saying what is wrong.
TEST_F(TransferTest, FilesThatAreNoListAreRefused) {
  WriteRecords("ONE.BBS", {Caller("One")});
  const std::string one = ReadBytes("ONE.BBS");
  WriteRecords("TWO.BBS", {Caller("Two"), Caller("Three")});
  const std::string two = ReadBytes("TWO.BBS");
  WriteRecords("MARKED.BBS", {Caller("Call"), MarkerFor(4, Date{1, 1, 1994}), Caller("After")});
  const struct {
    const char* label;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"one record and 72 stray bytes", one + std::string(72, 'x'),
       "not whole records: 178 bytes, 1 record of 106 and 72 bytes more"},
      {"a piece of a record", one.substr(0, 10),
       "not whole records: 10 bytes, 0 records of 106 "
       "and 10 bytes more"},
      {"no record", "", "no record in it"},
      {"a list's marker among the calls", ReadBytes("MARKED.BBS"),
       "record 2 is a list's marker, not a call"},
  };
  const std::string before = Database();
  for (const auto& c : cases) {
    WriteBytes("BAD.BBS", c.bytes);
    SetParameters({"-I4BAD.BBS"});
    for (void (*run)() : {CheckImportFiles, ImportLists}) {
      try {
        run();
        ADD_FAILURE() << c.label << ": imported";
      } catch (const RunEnded& ended) {
        EXPECT_EQ(ended.code, 35) << c.label;
        EXPECT_EQ(ended.detail.Reason, c.reason) << c.label;
        EXPECT_TRUE(ended.detail.HostPath.ends_with("BAD.BBS")) << ended.detail.HostPath;
      }
      EXPECT_EQ(Database(), before) << c.label;
    }
  }
  // Whole records of the other form are a list to import (converted on the way in); a file of
  // whole records is one however it was made.
  WriteBytes("BAD.BBS", two);
  SetParameters({"-I4BAD.BBS"});
  CheckImportFiles();
  ImportLists();
  EXPECT_EQ(ListNames(ListSlot(4)), (std::vector<std::string>{"Two", "Three"}));
}

// A caller whose Location is the marker's text is a call (its Line is its node): an export of
// the list that holds it is imported back whole, and the lists around it stay as they were.
TEST_F(TransferTest, CallerWithTheMarkerTextIsImportedAsACall) {
  CallerRecord odd = Caller("Odd Location");
  odd.Location.Set(kMarkerLocation);
  WriteRecords("ODD.BBS", {Caller("Before"), odd, Caller("After")});
  SetParameters({"-I4ODD.BBS"});
  CheckImportFiles();
  ImportLists();
  EXPECT_EQ(ListNames(ListSlot(4)), (std::vector<std::string>{"Before", "Odd Location", "After"}));
  ExpectConsistent();
  SetParameters({"-E4"});
  ExportLists();
  EXPECT_EQ(ReadBytes("KRVDAY4.BBS"), ReadBytes("ODD.BBS"));
}

// The import of all lists takes an empty file as an empty list, as the export writes one.
TEST_F(TransferTest, ImportOfAllListsTakesAnEmptyFileAsAnEmptyList) {
  for (int n = 0; n <= 10; ++n) {
    WriteRecords(ListBaseName(ListSlot(n)) + ".BBS",
                 n == 3 ? std::vector<CallerRecord>{} : std::vector<CallerRecord>{Caller("X")});
  }
  SetParameters({"-IALL"});
  CheckImportFiles();
  ImportLists();
  EXPECT_EQ(ListNames(ListSlot(3)), std::vector<std::string>{});
  EXPECT_EQ(ListNames(ListSlot(4)), std::vector<std::string>{"X"});
  ExpectConsistent();
  // A file of stray bytes is refused there too.
  WriteBytes("KRVDAY6.BBS", std::string(50, 'x'));
  const std::string before = Database();
  EXPECT_EQ(ErrorCodeOf([] { CheckImportFiles(); }), 35);
  EXPECT_EQ(ErrorCodeOf([] { ImportLists(); }), 35);
  EXPECT_EQ(Database(), before);
}

TEST_F(TransferTest, ImportOfAListBeyondTheBackupEndsWith21) {
  WriteRecords("NEW.BBS", {Caller("N")});
  const std::string before = Database();
  for (int slot : {2, 9}) {
    ListIndex index = db_.index;
    index[slot].Count = 900;
    EXPECT_EQ(ErrorCodeOf([&index] { ImportList(index, "NEW.BBS", 1); }), 21) << slot;
    EXPECT_EQ(Database(), before);
  }
}

TEST_F(TransferTest, ImportAll) {
  for (int n = 0; n <= 10; ++n) {
    std::vector<CallerRecord> calls;
    for (int i = 0; i < n % 4; ++i) {
      calls.push_back(Caller("List " + std::to_string(n) + " call " + std::to_string(i)));
    }
    const std::string file = ListBaseName(ListSlot(n)) + ".BBS";
    WriteRecords(file, calls);
    SetFileDate(file, 2025, 3, n + 1);
  }
  SetParameters({"/Iall"});
  ImportLists();
  const ListIndex index = StoredIndex();
  for (int n = 0; n <= 10; ++n) {
    const int slot = ListSlot(n);
    EXPECT_EQ(ListNames(slot).size(), static_cast<size_t>(n % 4)) << n;
    EXPECT_EQ(index[slot].Day, n + 1) << n;
    EXPECT_EQ(index[slot].Month, 3) << n;
  }
  ExpectConsistent();
  const std::string screen = Screen();
  EXPECT_NE(screen.find("# Importing the Caller List for Today from File 'KRVTODAY.BBS'\n"
                        "# Importing the Caller List for 1 Day Ago from File 'KRVDAY1.BBS'\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("# Importing the Caller List for the Best Ever Day from File "
                        "'KRVBEST.BBS'\n# Updating the Caller List Database Index.\n"
                        "# Imports Complete.\n\n"),
            std::string::npos)
      << screen;
}

// The import of all lists writes one new KORVELIN.DAT in one pass; it is, byte for byte, the
// database and index that importing the lists one after another gives (each from the file that
// the import before it left behind).
TEST_F(TransferTest, ImportAllIsTheImportOfEachListInTurn) {
  for (int n = 0; n <= 10; ++n) {
    std::vector<CallerRecord> calls;
    for (int i = 0; i < (n * 7) % 5; ++i) {
      calls.push_back(Caller("List " + std::to_string(n) + " call " + std::to_string(i),
                             static_cast<uint16_t>(900 + i)));
    }
    const std::string file = ListBaseName(ListSlot(n)) + ".BBS";
    WriteRecords(file, calls);
    SetFileDate(file, 2024 + n % 2, 1 + n, 28 - n);
  }
  const std::string before = Database();

  ListIndex index = ReadListIndex();
  for (int n = 0; n <= 10; ++n) {
    BackupDatabase();
    index = ImportList(index, ListBaseName(ListSlot(n)) + ".BBS", n, EmptyImportFile::kEmptyList);
  }
  WriteListIndex(index);
  const std::string one_by_one = Database();
  ASSERT_NE(one_by_one, before);

  StoreDatabase(db_);
  BackUp();
  ASSERT_EQ(Database(), before);
  SetParameters({"-IALL"});
  ImportLists();
  EXPECT_EQ(Database(), one_by_one);
  ExpectConsistent();
}

TEST_F(TransferTest, ImportAllWithAFileMissingChangesNothing) {
  for (int n = 0; n <= 10; ++n) {
    if (n != 5) WriteRecords(ListBaseName(ListSlot(n)) + ".BBS", {Caller("X")});
  }
  const std::string before = Database();
  SetParameters({"-IALL"});
  EXPECT_EQ(ErrorCodeOf([] { ImportLists(); }), 35);
  EXPECT_EQ(Database(), before);
  // The missing file is named; nothing was imported before it.
  EXPECT_EQ(Screen(), "\n# Importing the Caller List for 5 Days Ago from File 'KRVDAY5.BBS'\n");
}

TEST_F(TransferTest, ExportThenImportKeepsTheCallsWithALogOnTime) {
  std::string bytes = db_.bytes;
  const size_t at = db_.index[kBestSlot].FirstRecord * kRecordSize102;
  bytes.replace(at, kRecordSize102, testing::Bytes(Caller("Zero", 0)));
  WriteBytes("KORVELIN.DAT", bytes);
  BackUp();
  SetParameters({"-E10"});
  ExportLists();
  SetFileDate("KRVBEST.BBS", 2024, 7, 9);
  SetParameters({"-I10KRVBEST.BBS"});
  ImportLists();
  std::vector<std::string> expected = Names(SlotCalls(kBestSlot, 5));
  expected.erase(expected.begin());
  EXPECT_EQ(ListNames(kBestSlot), expected);
  EXPECT_EQ(StoredIndex()[kBestSlot].Day, 9);
  EXPECT_EQ(StoredIndex()[kBestSlot].Year, 2024);
  ExpectConsistent();
}

}  // namespace
}  // namespace korvelin
