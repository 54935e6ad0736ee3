// The caller list database seen from outside: a new installation's database created from the
// BBS's today and yesterday files, the date reset, the reindex, and a lost index rebuilt from
// the database instead of starting over.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

std::string IndexBytes(const ListIndex& index) {
  std::string bytes(110, '\0');
  for (int slot = 0; slot < kListSlots; ++slot) {
    EncodeListIndexEntry(index[slot], reinterpret_cast<uint8_t*>(bytes.data()) + slot * 10);
  }
  return bytes;
}

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n % 100); }

// The date text of a marker: "Date: dd/mm/yy".
std::string DateText(int year, int month, int day) {
  return "Date: " + TwoDigits(day) + "/" + TwoDigits(month) + "/" + TwoDigits(year);
}
std::string DateText(const YMD& d) { return DateText(d.year, d.month, d.day); }

void ExpectEntryDate(const ListIndexEntry& e, int year, int month, int day, const char* what) {
  EXPECT_EQ(e.Year, year) << what;
  EXPECT_EQ(e.Month, month) << what;
  EXPECT_EQ(e.Day, day) << what;
}

// A standard installation with YESTER.BBS of 5 callers and TODAY.BBS of 3, one of which carries
// a Name length byte of 255, and YESTER.BBS dated 3 January 1994.
class DatabaseTest : public ::testing::TestWithParam<RecordForm> {
 protected:
  DatabaseTest() : bbs_(GetParam()) {}
  void SetUp() override {
    tools::ConfigOptions options;
    options.in_use_timeout = 2;
    bbs_.Standard(options, 5, 3);
    yester_ = tools::SampleCallers(5, 11);
    today_ = tools::SampleCallers(3, 12);
    bbs_.WriteRecords("YESTER.BBS", yester_);
    // In the 128-byte form the BBS's free space holds bytes of its own, kept as they are.
    if (GetParam() == RecordForm::Ezycom110) {
      for (CallerRecord& r : today_) r.FreeSpace.fill(0xA5);
    }
    std::string today_bytes = tools::RecordsBytes(today_, GetParam());
    today_bytes[RecordSize(GetParam()) + 1] = static_cast<char>(255);
    tools::WriteHostFile(bbs_.Path("TODAY.BBS"), today_bytes);
    today_bytes_ = today_bytes;
    bbs_.SetDate("YESTER.BBS", 1994, 1, 3);
    bbs_.SetDateRelative("TODAY.BBS", 0);
  }

  RunResult Initialise() {
    RunResult r = bbs_.Run({"-S"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r;
  }

  Installation bbs_;
  std::vector<CallerRecord> yester_, today_;
  std::string today_bytes_;
};

TEST_P(DatabaseTest, InitialisationLayoutAndDates) {
  const RunResult r = Initialise();
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE Korvelin v1.00 Initialisation\n")));
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE Creating the Caller List Database.\n")));
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE Updating the Caller List Database Index.\n")));
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE Reseting the Caller List Dates.\n")));
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE Caller List Dates Reset.\n")));
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE Korvelin v1.00 Initialisation Complete.\n\n\n")));

  const std::string dat = bbs_.Read("KORVELIN.DAT");
  ASSERT_EQ(dat.size(), 24u * RecordSize(bbs_.form()));
  const std::vector<CallerRecord> records = tools::ParseRecords(dat, bbs_.form());
  const std::string yester_bytes = tools::RecordsBytes(yester_, bbs_.form());
  // Markers of slots 0 to 8 at records 0 to 8, marker 9 at 14, marker 10 at 20.
  const int marker_at[kListSlots] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 20};
  for (int slot = 0; slot < kListSlots; ++slot) {
    const CallerRecord& m = records[static_cast<size_t>(marker_at[slot])];
    EXPECT_TRUE(IsMarker(m)) << slot;
    EXPECT_EQ(m.Name.Text(), "Database Position #" + std::to_string(slot));
  }
  // The callers byte for byte, the wild length byte included.
  EXPECT_EQ(dat.substr(9 * RecordSize(bbs_.form()), 5 * RecordSize(bbs_.form())), yester_bytes);
  EXPECT_EQ(dat.substr(15 * RecordSize(bbs_.form()), 5 * RecordSize(bbs_.form())), yester_bytes);
  EXPECT_EQ(dat.substr(21 * RecordSize(bbs_.form())), today_bytes_);

  const ListIndex index = ReadIndex(bbs_);
  for (int slot = 0; slot < 8; ++slot) {
    EXPECT_EQ(index[slot].FirstRecord, slot + 1);
    EXPECT_EQ(index[slot].Count, 0);
  }
  EXPECT_EQ(index[8].FirstRecord, 9);
  EXPECT_EQ(index[8].Count, 5);
  EXPECT_EQ(index[9].FirstRecord, 15);
  EXPECT_EQ(index[9].Count, 5);
  EXPECT_EQ(index[10].FirstRecord, 21);
  EXPECT_EQ(index[10].Count, 3);

  // Slots 0 to 8: nine days ago to yesterday; 9: YESTER.BBS's date less a day; 10: today.
  for (int slot = 0; slot <= 8; ++slot) {
    const YMD d = LocalDate(slot - 9);
    ExpectEntryDate(index[slot], d.year, d.month, d.day, "day list");
    EXPECT_EQ(records[static_cast<size_t>(marker_at[slot])].Alias.Text(), DateText(d)) << slot;
  }
  ExpectEntryDate(index[9], 94, 1, 2, "best day");
  EXPECT_EQ(records[14].Alias.Text(), "Date: 02/01/94");
  const YMD today = LocalDate(0);
  ExpectEntryDate(index[10], today.year, today.month, today.day, "today");
  EXPECT_EQ(records[20].Alias.Text(), DateText(today));

  // All display files were written.
  for (const char* base : {"KRVTODAY", "KRVDAY1", "KRVDAY9", "KRVBEST"}) {
    EXPECT_TRUE(fs::exists(bbs_.DisplayFile(std::string(base) + ".ASC"))) << base;
    EXPECT_TRUE(fs::exists(bbs_.DisplayFile(std::string(base) + ".ASL"))) << base;
  }
}

TEST_P(DatabaseTest, BestDayOfALeapYearAndOfThisCentury) {
  bbs_.SetDate("YESTER.BBS", 1992, 3, 1);
  Initialise();
  ExpectEntryDate(ReadIndex(bbs_)[kBestSlot], 92, 2, 29, "1 March 1992 less a day");
  EXPECT_EQ(bbs_.ReadRecords("KORVELIN.DAT")[14].Alias.Text(), "Date: 29/02/92");

  // A year of this century is kept whole: the year less 1900 would read 126.
  Installation other;
  other.Standard({}, 2, 1);
  other.SetDate("YESTER.BBS", 2026, 1, 1);
  ASSERT_EQ(other.Run({"-S"}).exit_code, 0);
  ExpectEntryDate(ReadIndex(other)[kBestSlot], 2025, 12, 31, "1 January 2026 less a day");
  // Two callers in YESTER.BBS: the best day's marker is record 11.
  EXPECT_EQ(other.ReadRecords("KORVELIN.DAT")[11].Alias.Text(), "Date: 31/12/25");
}

TEST_P(DatabaseTest, EmptyTodayFileEndsWith26AndLeavesNoIndex) {
  tools::WriteHostFile(bbs_.Path("TODAY.BBS"), "");
  const RunResult r = bbs_.Run({"-S"});
  EXPECT_EQ(r.exit_code, 26) << r.output;
  EXPECT_TRUE(Contains(r.output, "Error #26: Error Reading TODAY.BBS"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.IDX"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.DAT"));
  // The next run, with calls in TODAY.BBS, initialises again.
  bbs_.WriteRecords("TODAY.BBS", today_);
  EXPECT_EQ(bbs_.Run({"-S"}).exit_code, 0);
  EXPECT_EQ(ReadIndex(bbs_)[kTodaySlot].Count, 3);
}

TEST_P(DatabaseTest, EmptyOrMissingYesterdayFileEndsWith30) {
  tools::WriteHostFile(bbs_.Path("YESTER.BBS"), std::string(50, 'x'));  // no whole record
  RunResult r = bbs_.Run({"-S"});
  EXPECT_EQ(r.exit_code, 30) << r.output;
  EXPECT_TRUE(Contains(r.output, "Error #30: Error Reading YESTER.BBS"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.IDX"));
  fs::remove(bbs_.Path("YESTER.BBS"));
  r = bbs_.Run({"-S"});
  EXPECT_EQ(r.exit_code, 30) << r.output;
  EXPECT_FALSE(bbs_.Exists("KORVELIN.IDX"));
}

TEST_P(DatabaseTest, FailedInitialisationLeavesTheOldDatabaseFile) {
  const std::string old_dat = "not a database";
  tools::WriteHostFile(bbs_.Path("KORVELIN.DAT"), old_dat);
  tools::WriteHostFile(bbs_.Path("TODAY.BBS"), "");
  EXPECT_EQ(bbs_.Run({"-S"}).exit_code, 26);
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), old_dat);
  EXPECT_FALSE(bbs_.Exists("KORVELIN.IDX"));
}

// 11 markers + 2 x 32,000 + 1,600 records would pass the index's 65,535 record numbers.
TEST_P(DatabaseTest, InitialisationThatWouldPassTheRecordNumbersIsRefusedWith27) {
  bbs_.WriteRecords("YESTER.BBS", tools::SampleCallers(32000, 5));
  bbs_.WriteRecords("TODAY.BBS", tools::SampleCallers(1600, 6));
  const RunResult r = bbs_.Run({"-S"});
  EXPECT_EQ(r.exit_code, 27) << r.output.substr(0, 2000);
  EXPECT_FALSE(bbs_.Exists("KORVELIN.DAT"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.IDX"));
  // Just within the limit: 11 + 2 x 32,000 + 1,524 = 65,535 records.
  bbs_.WriteRecords("TODAY.BBS", tools::SampleCallers(1524, 6));
  ASSERT_EQ(bbs_.Run({"-S"}).exit_code, 0);
  const ListIndex index = ReadIndex(bbs_);
  EXPECT_EQ(index[kTodaySlot].FirstRecord, 64011);
  EXPECT_EQ(index[kTodaySlot].Count, 1524);
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT").size(), 65535u * RecordSize(bbs_.form()));
}

TEST_P(DatabaseTest, ShortIndexEndsTheDateResetWith22) {
  Initialise();
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  tools::WriteHostFile(bbs_.Path("KORVELIN.IDX"), bbs_.Read("KORVELIN.IDX").substr(0, 100));
  const RunResult r = bbs_.Run({"-D251293"});
  EXPECT_EQ(r.exit_code, 22) << r.output;
  EXPECT_TRUE(Contains(r.output, "Error #22: Error Reading KORVELIN.IDX"));
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat);
}

TEST_P(DatabaseTest, DateResetForms) {
  Initialise();
  const ListIndex before = ReadIndex(bbs_);
  const struct {
    std::vector<std::string> args;
    bool best_set;
  } cases[] = {
      {{"-D251293"}, true},         {{"-D25/12/93"}, true}, {{"/d25-12-93"}, true},
      {{"-d25.12.93", "-B"}, true}, {{"-D311393"}, false},  // month 13
      {{"-D300293"}, false},                                // 30 February
      {{"-D", "251293"}, false},    {{"-D2512933"}, false}, {{"-D"}, false},
  };
  for (const auto& c : cases) {
    // Start each case from a best day of 2 January 1994.
    bbs_.Run({"-D020194"});
    const RunResult r = bbs_.Run(c.args);
    ASSERT_EQ(r.exit_code, 0) << c.args[0] << "\n" << r.output;
    EXPECT_TRUE(Contains(r.output, ShownText("\xFE Reseting the Caller List Dates.\n")));
    EXPECT_TRUE(Contains(r.output, ShownText("\xFE Caller List Dates Reset.\n")));
    const ListIndex index = ReadIndex(bbs_);
    const std::vector<CallerRecord> records = bbs_.ReadRecords("KORVELIN.DAT");
    if (c.best_set) {
      ExpectEntryDate(index[kBestSlot], 93, 12, 25, c.args[0].c_str());
      EXPECT_EQ(records[14].Alias.Text(), "Date: 25/12/93") << c.args[0];
    } else {
      ExpectEntryDate(index[kBestSlot], 94, 1, 2, c.args[0].c_str());
      EXPECT_EQ(records[14].Alias.Text(), "Date: 02/01/94") << c.args[0];
    }
    for (int slot = 0; slot < kListSlots; ++slot) {
      EXPECT_EQ(index[slot].FirstRecord, before[slot].FirstRecord);
      EXPECT_EQ(index[slot].Count, before[slot].Count);
    }
    const YMD yesterday = LocalDate(-1);
    ExpectEntryDate(index[8], yesterday.year, yesterday.month, yesterday.day, "yesterday");
  }
  // -D290200: the year 0 is a Julian leap year, so the date is taken, year as typed.
  ASSERT_EQ(bbs_.Run({"-D290200"}).exit_code, 0);
  ExpectEntryDate(ReadIndex(bbs_)[kBestSlot], 0, 2, 29, "-D290200");
  EXPECT_EQ(bbs_.ReadRecords("KORVELIN.DAT")[14].Alias.Text(), "Date: 29/02/0");
}

TEST_P(DatabaseTest, DateResetKeepsCallsAppendedByARunThatWasCutOff) {
  Initialise();
  // Two calls reached today's list; the run that appended them died before its index write.
  tools::AppendHostFile(bbs_.Path("KORVELIN.DAT"),
                        tools::RecordsBytes(tools::SampleCallers(2, 99), bbs_.form()));
  const RunResult r = bbs_.Run({"-D"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "Repairing the Caller List Database Index"));
  const ListIndex index = ReadIndex(bbs_);
  EXPECT_EQ(index[kTodaySlot].FirstRecord, 21);
  EXPECT_EQ(index[kTodaySlot].Count, 5);
}

TEST_P(DatabaseTest, ReindexOfAnInitialisedDatabase) {
  Initialise();
  ListIndex expected = ReadIndex(bbs_);
  // Every year comes back whole from the two digits of its marker text (80..99 the 1900s, the
  // rest the 2000s).
  for (ListIndexEntry& e : expected) {
    const int yy = e.Year % 100;
    e.Year = static_cast<uint16_t>(yy >= 80 ? 1900 + yy : 2000 + yy);
  }
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  tools::WriteHostFile(bbs_.Path("KORVELIN.IDX"), std::string(110, '\x55'));
  const RunResult r = bbs_.Run({"-R"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, ShownText("\n\xFE ReIndexing the Caller List Database.\n"
                                           "\xFE Updating the Caller List Database Index.\n"
                                           "\xFE Caller List Database ReIndexed.\n\n")));
  EXPECT_EQ(bbs_.Read("KORVELIN.IDX"), IndexBytes(expected));
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat);
}

TEST_P(DatabaseTest, ReindexExamples) {
  Initialise();
  auto marker = [](const std::string& name, const std::string& alias,
                   const std::string& location = std::string(kMarkerLocation)) {
    return tools::MakeCaller(0, name, alias, location, 0, 0, 0, 0);
  };
  // 11 markers and 290 callers, slot 10's marker at record 280; #x names slot 0; a short date
  // text keeps the placeholder date; a lower-case marker text is an ordinary caller.
  std::vector<CallerRecord> db;
  db.push_back(marker("Database Position #x", "Date: 05/01/94"));
  for (int slot = 1; slot <= 9; ++slot) {
    db.push_back(marker("Database Position #" + std::to_string(slot),
                        slot == 3 ? "Date: 5/1/94" : "Date: 0" + std::to_string(slot) + "/02/00"));
  }
  for (const CallerRecord& c : tools::SampleCallers(269, 3)) db.push_back(c);
  db.push_back(marker("Database Position #7", "x", "list beginning marker"));
  ASSERT_EQ(db.size(), 280u);
  db.push_back(marker("Database Position #10", "Date: 05/01/94"));
  for (const CallerRecord& c : tools::SampleCallers(20, 4)) db.push_back(c);
  bbs_.WriteRecords("KORVELIN.DAT", db);

  RunResult r = bbs_.Run({"-R"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const ListIndex index = ReadIndex(bbs_);
  ExpectEntryDate(index[0], 1994, 1, 5, "#x");
  EXPECT_EQ(index[0].FirstRecord, 1);
  ExpectEntryDate(index[3], 1990, 1, 4, "short date text");
  ExpectEntryDate(index[2], 2000, 2, 2, "year 00");
  EXPECT_EQ(index[9].FirstRecord, 10);
  EXPECT_EQ(index[9].Count, 270);
  EXPECT_EQ(index[10].FirstRecord, 281);
  EXPECT_EQ(index[10].Count, 20);

  // #11 ends the run with 37 and leaves the index as it was.
  const std::string good_index = bbs_.Read("KORVELIN.IDX");
  db.push_back(marker("Database Position #11", "Date: 05/01/94"));
  bbs_.WriteRecords("KORVELIN.DAT", db);
  r = bbs_.Run({"-R"});
  EXPECT_EQ(r.exit_code, 37) << r.output;
  EXPECT_TRUE(Contains(r.output, "Error #37: Error ReIndexing Caller List Database"));
  EXPECT_EQ(bbs_.Read("KORVELIN.IDX"), good_index);

  // An empty database gives the eleven placeholders.
  tools::WriteHostFile(bbs_.Path("KORVELIN.DAT"), "");
  r = bbs_.Run({"-R"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const ListIndex empty = ReadIndex(bbs_);
  for (int slot = 0; slot < kListSlots; ++slot) {
    ExpectEntryDate(empty[slot], 1990, 1, slot + 1, "placeholder");
    EXPECT_EQ(empty[slot].FirstRecord, slot + 1);
    EXPECT_EQ(empty[slot].Count, 0);
  }
}

// What two roll-overs that ran at once leave: the markers of slots 7, 8 and 9 a second time at
// the end of the file, their lists written again, one of them with a call the first copy lacks.
// -R mends it into a database that --status accepts and -U updates, every call kept once; a
// repeated marker with another date, or calls before the first marker, cannot be placed without
// a guess: -R ends with 42 and leaves KORVELIN.DAT as it was.
TEST_P(DatabaseTest, ReindexMendsListsWrittenTwiceOrSaysWhatTheDatabaseNeeds) {
  Initialise();
  const ListIndex index = ReadIndex(bbs_);
  const std::vector<CallerRecord> records = bbs_.ReadRecords("KORVELIN.DAT");
  const auto list = [&](int slot) {
    return std::vector<CallerRecord>(records.begin() + index[slot].FirstRecord - 1,
                                     records.begin() + index[slot].FirstRecord + index[slot].Count);
  };
  ASSERT_GT(index[kYesterdaySlot].Count, 1);
  const CallerRecord extra =
      tools::MakeCaller(2, "Only In The Copy", "Alias", "Here", 2400, 1300, 1310, 0);
  auto interleaved = [&](const std::string& slot8_date) {
    std::vector<CallerRecord> db = records;
    for (int slot : {7, 8, 9}) {
      std::vector<CallerRecord> copy = list(slot);
      if (slot == kYesterdaySlot) {
        copy.resize(2);  // the marker and the first call
        copy.push_back(extra);
        if (!slot8_date.empty()) copy[0].Alias.Set(slot8_date);
      }
      db.insert(db.end(), copy.begin(), copy.end());
    }
    return db;
  };

  bbs_.WriteRecords("KORVELIN.DAT", interleaved(""));
  RunResult r = bbs_.Run({"-R"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "Mending the Caller List Database")) << r.output;
  const ListIndex mended = ReadIndex(bbs_);
  for (int slot = 0; slot < kListSlots; ++slot) {
    std::vector<std::string> expected = ListNames(bbs_, slot);  // read through the new index
    std::vector<CallerRecord> old_list = list(slot);
    old_list.erase(old_list.begin());
    if (slot == kYesterdaySlot) old_list.push_back(extra);
    EXPECT_EQ(expected, Names(old_list)) << "slot " << slot;
    EXPECT_EQ(ShortDate(EntryDate(mended[slot])), ShortDate(EntryDate(index[slot])))
        << "slot " << slot;
  }
  ExpectConsistent(bbs_);
  const RunResult status = bbs_.Run({"--status"});
  EXPECT_TRUE(Contains(status.output, "index and markers agree")) << status.output;
  tools::AppendHostFile(bbs_.Path("TODAY.BBS"),
                        tools::RecordsBytes(tools::SampleCallers(1, 77), GetParam()));
  bbs_.SetDateRelative("TODAY.BBS", 0);
  r = bbs_.Run({"-U"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ReadIndex(bbs_)[kTodaySlot].Count, mended[kTodaySlot].Count + 1);

  const struct {
    const char* what;
    std::vector<CallerRecord> db;
  } faults[] = {
      {"a repeated marker of another date", interleaved("Date: 01/01/95")},
      {"calls before the first marker",
       [&] {
         std::vector<CallerRecord> db = records;
         db.insert(db.begin(), extra);
         return db;
       }()},
  };
  for (const auto& fault : faults) {
    bbs_.WriteRecords("KORVELIN.DAT", fault.db);
    const std::string dat = bbs_.Read("KORVELIN.DAT");
    r = bbs_.Run({"-R"});
    EXPECT_EQ(r.exit_code, 42) << fault.what << "\n" << r.output;
    EXPECT_TRUE(Contains(r.output,
                         "Error #42: Caller List Database Needs the Backups or an "
                         "Import"))
        << fault.what << "\n"
        << r.output;
    EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat) << fault.what;
  }
}

TEST_P(DatabaseTest, LostIndexBesideAGoodDatabaseIsRebuiltNotStartedOver) {
  Initialise();
  // Shape today's list so that a new initialisation would be told apart: one more call.
  tools::AppendHostFile(bbs_.Path("KORVELIN.DAT"),
                        tools::RecordsBytes(tools::SampleCallers(1, 42), bbs_.form()));
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  fs::remove(bbs_.Path("KORVELIN.IDX"));
  const RunResult r = bbs_.Run({"-S"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "Repairing the Caller List Database Index from its Markers"));
  EXPECT_FALSE(Contains(r.output, "Initialisation"));
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat);
  const ListIndex index = ReadIndex(bbs_);
  EXPECT_EQ(index[kTodaySlot].FirstRecord, 21);
  EXPECT_EQ(index[kTodaySlot].Count, 4);
  EXPECT_EQ(index[kBestSlot].FirstRecord, 15);
  EXPECT_EQ(index[kBestSlot].Count, 5);
  ExpectEntryDate(index[kBestSlot], 1994, 1, 2, "best day from its marker");

  // A database that lacks a list's marker is started over.
  std::vector<CallerRecord> records = bbs_.ReadRecords("KORVELIN.DAT");
  records[3].Location.Set("Nowhere");
  bbs_.WriteRecords("KORVELIN.DAT", records);
  fs::remove(bbs_.Path("KORVELIN.IDX"));
  const RunResult again = bbs_.Run({"-S"});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_TRUE(Contains(again.output, "Korvelin v1.00 Initialisation"));
  EXPECT_EQ(ReadIndex(bbs_)[kTodaySlot].Count, 3);
}

// Every file of a directory and its bytes.
std::map<std::string, std::string> FilesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().filename().string()] = tools::ReadHostFile(entry.path().string());
    }
  }
  return files;
}

// KORVELIN.DAT overwritten with zeros of its own size beside a good index: its markers are gone,
// so no list can be read from it.  Every run that reads the lists ends with 21, as the update
// does, and writes nothing: no display file of blank callers, no export file, no change to the
// database.
TEST_P(DatabaseTest, ZeroedDatabaseEndsEveryRunThatReadsTheListsWith21) {
  Initialise();
  const std::string zeros(bbs_.Read("KORVELIN.DAT").size(), '\0');
  tools::WriteHostFile(bbs_.Path("KORVELIN.DAT"), zeros);
  const std::string idx = bbs_.Read("KORVELIN.IDX");
  const std::map<std::string, std::string> display = FilesOf(bbs_.display_dir());
  struct Case {
    std::vector<std::string> args;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {{"-S"}, ""},    {{"-S", "-A"}, ""}, {{"-E0"}, ""}, {{"-E10"}, ""},
      {{"-EALL"}, ""}, {{"-U"}, ""},       {{"-D"}, ""},  {{"-L"}, "0"},
  };
  for (const Case& c : cases) {
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    RunOptions options;
    options.args = c.args;
    options.stdin_text = c.keys;
    const RunResult r = bbs_.Run(options);
    EXPECT_EQ(r.exit_code, 21) << what << "\n" << r.output;
    EXPECT_TRUE(Contains(r.output, "Error #21: Error Reading KORVELIN.DAT")) << what;
    EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), zeros) << what;
    EXPECT_EQ(bbs_.Read("KORVELIN.IDX"), idx) << what;
    EXPECT_EQ(FilesOf(bbs_.display_dir()), display) << what;
    for (const char* exported : {"KRVTODAY.BBS", "KRVBEST.BBS", "KRVDAY1.BBS"}) {
      EXPECT_FALSE(bbs_.Exists(exported)) << what << " " << exported;
    }
  }
}

// An index that no longer matches a sound database (today's count lost) is repaired from the
// markers by the rebuild and the export before they read a list, as by the update.
TEST_P(DatabaseTest, RebuildAndExportRepairAnIndexTheMarkersContradict) {
  Initialise();
  const std::string idx = bbs_.Read("KORVELIN.IDX");
  const ListIndex sound = ReadIndex(bbs_);
  std::string stale = idx;
  stale[kTodaySlot * kListIndexEntrySize + 8] = 0;
  stale[kTodaySlot * kListIndexEntrySize + 9] = 0;
  for (const char* mode : {"-S", "-E0"}) {
    tools::WriteHostFile(bbs_.Path("KORVELIN.IDX"), stale);
    const RunResult r = bbs_.Run({mode});
    ASSERT_EQ(r.exit_code, 0) << mode << "\n" << r.output;
    EXPECT_TRUE(Contains(r.output, "Repairing the Caller List Database Index from its Markers."))
        << mode << "\n"
        << r.output;
    // The same lists, each year as its marker gives it.
    const ListIndex repaired = ReadIndex(bbs_);
    for (int slot = 0; slot < kListSlots; ++slot) {
      EXPECT_EQ(repaired[slot].FirstRecord, sound[slot].FirstRecord) << mode << " " << slot;
      EXPECT_EQ(repaired[slot].Count, sound[slot].Count) << mode << " " << slot;
      EXPECT_EQ(ShortDate(EntryDate(repaired[slot])), ShortDate(EntryDate(sound[slot])))
          << mode << " " << slot;
    }
  }
  EXPECT_EQ(bbs_.ReadRecords("KRVTODAY.BBS").size(), today_.size());
  // The rebuild's line is written again after the repair's, and ends with its full stop.
  tools::WriteHostFile(bbs_.Path("KORVELIN.IDX"), stale);
  const RunResult r = bbs_.Run({"-S"});
  EXPECT_TRUE(Contains(r.output, "Updating the Caller List Database Index.")) << r.output;
  const size_t repaired = r.output.find("Updating the Caller List Database Index.");
  EXPECT_NE(r.output.find(" Rebuilding ASL/ASC Caller List Files (Real Names).", repaired),
            std::string::npos)
      << r.output;
  const std::string shown = tools::ReadHostFile(bbs_.DisplayFile("KRVTODAY.ASC"));
  EXPECT_TRUE(Contains(shown, std::string(today_[2].Name.Text()))) << shown;
}

// A caller who gives the marker's text as Location (callers type their own) is stored by the
// update as any call.  The reindex and the repair of a lost index find the lists' own markers
// only: -R keeps the database as it is, and a lost index is rebuilt rather than a new database
// started in place of the lists.
TEST_P(DatabaseTest, CallerWithTheMarkerTextAsLocationIsNeverTakenForAMarker) {
  Initialise();
  std::vector<CallerRecord> odd = tools::SampleCallers(2, 77);
  odd[0].Location.Set(kMarkerLocation);
  odd[1].Location.Set(kMarkerLocation);
  odd[1].Name.Set("Database Position #3");
  odd[1].Alias.Set("Date: 01/01/94");
  tools::AppendHostFile(bbs_.Path("TODAY.BBS"), tools::RecordsBytes(odd, bbs_.form()));
  bbs_.SetDateRelative("TODAY.BBS", 0);
  const RunResult update = bbs_.Run({"-U"});
  ASSERT_EQ(update.exit_code, 0) << update.output;
  ASSERT_TRUE(Contains(update.output, " 2 Callers Added")) << update.output;
  const std::vector<std::string> today = ListNames(bbs_, kTodaySlot);
  ASSERT_EQ(today.size(), today_.size() + 2);
  const std::string dat = bbs_.Read("KORVELIN.DAT");

  const RunResult reindex = bbs_.Run({"-R"});
  ASSERT_EQ(reindex.exit_code, 0) << reindex.output;
  EXPECT_FALSE(Contains(reindex.output, "Mending")) << reindex.output;
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat);
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), today);
  ExpectConsistent(bbs_);

  fs::remove(bbs_.Path("KORVELIN.IDX"));
  const RunResult lost = bbs_.Run({"-U"});
  ASSERT_EQ(lost.exit_code, 0) << lost.output;
  EXPECT_TRUE(Contains(lost.output, "Repairing the Caller List Database Index from its Markers"))
      << lost.output;
  EXPECT_FALSE(Contains(lost.output, "Initialisation")) << lost.output;
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat);
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), today);
  ExpectConsistent(bbs_);
}

TEST_P(DatabaseTest, KeptBackupsAreCopiesOfTheDatabaseBeforeTheRun) {
  Initialise();
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  const std::string idx = bbs_.Read("KORVELIN.IDX");
  tools::WriteHostFile(bbs_.Path("KORVELIN.DA2"), std::string(3000, 'S'));
  ASSERT_EQ(bbs_.Run({"-D251293", "-B"}).exit_code, 0);
  EXPECT_EQ(bbs_.Read("KORVELIN.DA2"), dat);
  EXPECT_EQ(bbs_.Read("KORVELIN.ID2"), idx);
  EXPECT_NE(bbs_.Read("KORVELIN.IDX"), idx);
}

// Overwrites a few bytes of a file where it lies, as another tool or a disk fault would: the
// file keeps its name, its inode and its size.
void ChangeInPlace(const std::string& path) {
  const auto links = fs::hard_link_count(path);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open()) << path;
  file.seekp(1);
  file.write("CHANGED", 7);
  file.close();
  ASSERT_EQ(fs::hard_link_count(path), links);
}

// Whatever the run does to the database, the backups it keeps with -B are copies of their own:
// a change made to KORVELIN.DAT and KORVELIN.IDX in place afterwards leaves them holding the
// database as it was before the run.
TEST_P(DatabaseTest, KeptBackupsAreIndependentOfTheDatabaseInEveryMode) {
  Initialise();
  ASSERT_EQ(bbs_.Run({"-EALL"}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    const char* shows;  // the line that tells the run did its work
    std::function<void()> before;
  };
  const std::vector<Case> cases = {
      {{"-S", "-B"}, "Rebuilding", [] {}},
      {{"-E3", "-B"}, "KRVDAY3.BBS", [] {}},
      {{"-R", "-B"}, "Index", [] {}},
      {{"-D251293", "-B"}, "Caller List Dates Reset.", [] {}},
      {{"-I1KRVTODAY.BBS", "-B"}, "KRVTODAY.BBS", [] {}},
      {{"-IALL", "-B"}, "KRVBEST.BBS", [] {}},
      {{"-U", "-B"},
       " 2 Callers Added",
       [this] {
         tools::AppendHostFile(bbs_.Path("TODAY.BBS"),
                               tools::RecordsBytes(tools::SampleCallers(2, 40), bbs_.form()));
         bbs_.SetDateRelative("TODAY.BBS", 0);
       }},
      {{"/U", "/B"},
       "Maintenance Completed.",
       [this] {
         // The first call of a new day: the lists roll over.
         bbs_.WriteRecords("TODAY.BBS", tools::SampleCallers(1, 41));
         bbs_.SetDateRelative("TODAY.BBS", 1);
       }},
  };
  for (const Case& c : cases) {
    const std::string what = c.args[0];
    c.before();
    const std::string dat = bbs_.Read("KORVELIN.DAT");
    const std::string idx = bbs_.Read("KORVELIN.IDX");
    const RunResult r = bbs_.Run(c.args);
    ASSERT_EQ(r.exit_code, 0) << what << "\n" << r.output;
    EXPECT_TRUE(Contains(r.output, c.shows)) << what << "\n" << r.output;
    EXPECT_EQ(fs::hard_link_count(bbs_.Path("KORVELIN.DA2")), 1u) << what;
    EXPECT_EQ(fs::hard_link_count(bbs_.Path("KORVELIN.ID2")), 1u) << what;
    const std::string after_dat = bbs_.Read("KORVELIN.DAT");
    const std::string after_idx = bbs_.Read("KORVELIN.IDX");
    ChangeInPlace(bbs_.Path("KORVELIN.DAT"));
    ChangeInPlace(bbs_.Path("KORVELIN.IDX"));
    EXPECT_EQ(bbs_.Read("KORVELIN.DA2"), dat) << what;
    EXPECT_EQ(bbs_.Read("KORVELIN.ID2"), idx) << what;
    // The database as the run left it, for the next case.
    tools::WriteHostFile(bbs_.Path("KORVELIN.DAT"), after_dat);
    tools::WriteHostFile(bbs_.Path("KORVELIN.IDX"), after_idx);
  }
}

INSTANTIATE_TEST_SUITE_P(BothRecordForms, DatabaseTest,
                         ::testing::Values(RecordForm::Ezycom102, RecordForm::Ezycom110),
                         [](const ::testing::TestParamInfo<RecordForm>& tested) {
                           return tested.param == RecordForm::Ezycom110 ? "Ezycom148" : "Ezycom102";
                         });

}  // namespace
}  // namespace korvelin::e2e
