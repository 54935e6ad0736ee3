// The run that the BBS starts after every call: new calls of TODAY.BBS go into today's list,
// the first call of a new day moves the lists on and picks the best day, and a run that was cut
// off before its index write is repaired by the next one.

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

CallerRecord Call(const std::string& name, uint16_t log_on, uint8_t line = 1) {
  return tools::MakeCaller(line, name, "Alias " + name, "Hometown", 14400, log_on,
                           static_cast<uint16_t>(log_on + 7), 0x0C);
}

std::vector<CallerRecord> Calls(const std::string& prefix, int count, uint16_t first_log_on = 800) {
  std::vector<CallerRecord> calls;
  for (int i = 0; i < count; ++i) {
    calls.push_back(
        Call(prefix + " " + std::to_string(i), static_cast<uint16_t>(first_log_on + i)));
  }
  return calls;
}

void ExpectDate(const ListIndexEntry& e, const YMD& d, const char* what) {
  EXPECT_EQ(e.Year % 100, d.year % 100) << what;
  EXPECT_EQ(e.Month, d.month) << what;
  EXPECT_EQ(e.Day, d.day) << what;
}

// An installation whose database the first update creates: YESTER.BBS of 5 calls, TODAY.BBS of
// 3, both written today; by an Ezycom 1.02 (106-byte records) and by a 1.48 (128-byte records).
class UpdateTest : public ::testing::TestWithParam<RecordForm> {
 protected:
  UpdateTest() : bbs_(GetParam()) {}
  void SetUp() override {
    tools::ConfigOptions options;
    options.in_use_timeout = 2;
    bbs_.Standard(options, 5, 3);
    yester_ = Calls("Yester", 5, 900);
    today_ = Calls("Today", 3, 1000);
    bbs_.WriteRecords("YESTER.BBS", yester_);
    WriteToday(today_, 0);
  }

  void WriteToday(const std::vector<CallerRecord>& calls, int days_from_today) {
    bbs_.WriteRecords("TODAY.BBS", calls);
    bbs_.SetDateRelative("TODAY.BBS", days_from_today);
  }
  RunResult Update(std::vector<std::string> args = {"-U"}) {
    RunResult r = bbs_.Run(std::move(args));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r;
  }
  // The first update: the database is created from the BBS's files.
  void Initialise() {
    const RunResult r = Update();
    ASSERT_TRUE(Contains(r.output, "Initialisation Complete.")) << r.output;
  }

  Installation bbs_;
  std::vector<CallerRecord> yester_, today_;
};

TEST_P(UpdateTest, InitialisationThenUpdateInTheSameRunAddsNobody) {
  const RunResult r = Update();
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE Korvelin v1.00 Initialisation Complete.\n\n\n")));
  EXPECT_TRUE(Contains(
      r.output,
      ShownText("\xFE The Caller List Database is Fully up to Date - No Callers Added.\n\n")))
      << r.output;
  EXPECT_FALSE(Contains(r.output, "Maintenance"));
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(today_));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.DA2"));
}

// TODAY.BBS not written today: the new today list was still made from it in this run.
TEST_P(UpdateTest, InitialisationFromAnOldTodayFileAddsNobodyTwice) {
  WriteToday(today_, -1);
  const RunResult r = Update();
  EXPECT_TRUE(Contains(r.output, "Fully up to Date - No Callers Added.")) << r.output;
  EXPECT_FALSE(Contains(r.output, "Maintenance"));
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(today_));
  ExpectConsistent(bbs_);
}

TEST_P(UpdateTest, OneNewCallOnTheSameDay) {
  Initialise();
  std::vector<CallerRecord> calls = today_;
  calls.push_back(Call("Jane Newcomer", 1430, 2));
  WriteToday(calls, 0);
  const RunResult r = Update({"-N2"});
  EXPECT_TRUE(Contains(r.output,
                       ShownText("\n\xFE Updating the Caller List Database.\n\n"
                                 "\xFE Adding Jane Newcomer of Hometown.\n"
                                 "\xFE Updating the Caller List Database Index.\n"
                                 "\xFE Updating Today's ASL/ASC Caller List Files (Real Names).\n\n"
                                 "\xFE 1 Caller Added to the Caller List Database.\n\n"
                                 "Korvelin v1.00 Finished.\n")))
      << r.output;
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(calls));
  EXPECT_TRUE(Contains(bbs_.Read("DISPLAY/KRVTODAY.ASC"), "Jane Newcomer"));
  EXPECT_TRUE(Contains(bbs_.Read("DISPLAY/KRVTODAY.ASL"), "Jane Newcomer"));
  ExpectConsistent(bbs_);
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
}

TEST_P(UpdateTest, SeveralNewCallsWithAliases) {
  Initialise();
  std::vector<CallerRecord> calls = today_;
  for (const CallerRecord& c : Calls("Late", 3, 1500)) calls.push_back(c);
  WriteToday(calls, 0);
  const RunResult r = Update({"-A"});
  EXPECT_TRUE(Contains(
      r.output, ShownText("\xFE Adding Late 0 of Hometown.\n\xFE Adding Late 1 of Hometown.\n"
                          "\xFE Adding Late 2 of Hometown.\n")))
      << r.output;
  EXPECT_TRUE(
      Contains(r.output, ShownText("Caller List Files (Aliases).\n\n"
                                   "\xFE 3 Callers Added to the Caller List Database.\n\n")));
  EXPECT_TRUE(Contains(bbs_.Read("DISPLAY/KRVTODAY.ASC"), "Alias Late 2"));
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(calls));
}

TEST_P(UpdateTest, NothingNewChangesNothing) {
  Initialise();
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  const std::string idx = bbs_.Read("KORVELIN.IDX");
  // The same calls with other aliases, places and speeds are still the same calls.
  std::vector<CallerRecord> calls = today_;
  for (CallerRecord& c : calls) {
    c.Alias.Set("Renamed");
    c.Location.Set("Moved Away");
    c.Baud = 0;
  }
  for (const auto& today : {today_, calls}) {
    WriteToday(today, 0);
    const RunResult r = Update({});
    EXPECT_TRUE(Contains(r.output, "Fully up to Date - No Callers Added.")) << r.output;
    EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat);
    EXPECT_EQ(bbs_.Read("KORVELIN.IDX"), idx);
  }
}

// A TODAY.BBS whose record at a place differs from the stored one is no continuation of today's
// list (the BBS appends, it never rewrites a call): a view of it through a stale cache, or a file
// of no BBS.  Appending it from the call that differs would store calls twice; nothing is added.
TEST_P(UpdateTest, DifferingLastRecordAddsNothing) {
  Initialise();
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  std::vector<CallerRecord> calls = today_;
  calls.back() = Call("Changed Caller", 1111);
  calls.push_back(Call("After It", 1200));
  WriteToday(calls, 0);
  const RunResult r = Update();
  EXPECT_TRUE(Contains(r.output, "Fully up to Date - No Callers Added.")) << r.output;
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(today_));
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat);
}

TEST_P(UpdateTest, MissingTodayFileEndsWith26) {
  Initialise();
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  fs::remove(bbs_.Path("TODAY.BBS"));
  const RunResult r = bbs_.Run({"-U"});
  EXPECT_EQ(r.exit_code, 26) << r.output;
  EXPECT_TRUE(Contains(r.output, "Error #26: Error Reading TODAY.BBS\n"));
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat);
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
}

TEST_P(UpdateTest, EmptyTodayFileOnANewDayWaitsForTheFirstCall) {
  Initialise();
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  WriteToday({}, 1);
  const RunResult r = Update();
  EXPECT_TRUE(Contains(r.output, "Fully up to Date - No Callers Added.")) << r.output;
  EXPECT_FALSE(Contains(r.output, "Maintenance"));
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat);
}

TEST_P(UpdateTest, FirstCallOfANewDayMovesTheListsOn) {
  Initialise();
  const ListIndex before = ReadIndex(bbs_);
  const std::vector<CallerRecord> tomorrow = Calls("Tomorrow", 2, 700);
  WriteToday(tomorrow, 1);
  const RunResult r = Update();
  EXPECT_TRUE(
      Contains(r.output, ShownText("\n\xFE Korvelin v1.00 Maintenance\n\n"
                                   "\xFE Rebuilding the Caller List Database.\n"
                                   "\xFE Rebuilding ASL/ASC Caller List Files (Real Names).\n\n"
                                   "\xFE Korvelin v1.00 Maintenance Completed.\n\n\n\n"
                                   "\xFE Updating the Caller List Database.\n\n"
                                   "\xFE Adding Tomorrow 0 of Hometown.\n"
                                   "\xFE Adding Tomorrow 1 of Hometown.\n")))
      << r.output;
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE 2 Callers Added to the Caller List Database.\n")));

  const ListIndex index = ReadIndex(bbs_);
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(tomorrow));
  ExpectDate(index[kTodaySlot], LocalDate(1), "today");
  EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(today_));
  ExpectDate(index[kYesterdaySlot], LocalDate(0), "yesterday");
  // Yesterday's five calls are now two days ago, and still the best day (5 against 3).
  EXPECT_EQ(ListNames(bbs_, 7), Names(yester_));
  ExpectDate(index[7], LocalDate(-1), "two days ago");
  EXPECT_EQ(ListNames(bbs_, kBestSlot), Names(yester_));
  EXPECT_EQ(index[kBestSlot].Day, before[kBestSlot].Day);
  for (int slot = 0; slot < 7; ++slot) {
    EXPECT_EQ(index[slot].Count, 0) << slot;
    EXPECT_EQ(index[slot].Day, before[slot + 1].Day) << slot;
  }
  ExpectConsistent(bbs_);
  // Every display file was rewritten, and the DidWhat explanation after them.
  EXPECT_TRUE(Contains(bbs_.Read("DISPLAY/KRVDAY1.ASC"), "Today 2"));
  EXPECT_TRUE(Contains(bbs_.Read("DISPLAY/KRVDAY2.ASL"), "Yester 4"));
  EXPECT_TRUE(bbs_.Exists("DISPLAY/KRVDWHAT.ASC"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.DA2"));
}

TEST_P(UpdateTest, CallsOfTheDayJustEndedThatOnlyReachedYesterFileAreKept) {
  Initialise();
  // Three more calls end just before midnight, but their runs start only after the BBS has
  // changed day: TODAY.BBS became YESTER.BBS (with those calls) and a new TODAY.BBS began.
  std::vector<CallerRecord> day = today_;
  for (const CallerRecord& late : Calls("Late", 3, 2350)) day.push_back(late);
  bbs_.WriteRecords("YESTER.BBS", day);
  bbs_.SetDateRelative("YESTER.BBS", 1);
  const std::vector<CallerRecord> tomorrow = Calls("Tomorrow", 1, 5);
  WriteToday(tomorrow, 1);
  const RunResult r = Update();
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE Adding Late 0 of Hometown.\n"
                                           "\xFE Adding Late 1 of Hometown.\n"
                                           "\xFE Adding Late 2 of Hometown.\n"
                                           "\xFE Korvelin v1.00 Maintenance\n")))
      << r.output;
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE 4 Callers Added to the Caller List Database.\n")));
  EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(day));
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(tomorrow));
  // Six calls beat the old best day's five: the whole day just ended is the best day.
  EXPECT_EQ(ListNames(bbs_, kBestSlot), Names(day));
  ExpectConsistent(bbs_);
  // The next run finds nothing new, and a YESTER.BBS of another day is never taken in.
  const RunResult again = Update();
  EXPECT_TRUE(Contains(again.output, "Fully up to Date")) << again.output;
  bbs_.WriteRecords("YESTER.BBS", Calls("Other", 9, 800));
  WriteToday(Calls("Later", 1, 10), 2);
  Update();
  EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(tomorrow));
  ExpectConsistent(bbs_);
}

TEST_P(UpdateTest, BestDayWonKeptAndTied) {
  // The best day is YESTER.BBS's 5 calls; the day that ends has 6, 5 or 4.
  const struct {
    int calls_today;
    bool wins;
  } cases[] = {{6, true}, {5, true}, {4, false}};
  for (const auto& c : cases) {
    fs::remove(bbs_.Path("KORVELIN.DAT"));
    fs::remove(bbs_.Path("KORVELIN.IDX"));
    WriteToday(today_, 0);
    Initialise();
    std::vector<CallerRecord> day = today_;
    for (const CallerRecord& call : Calls("Busy", c.calls_today - 3, 1600)) day.push_back(call);
    WriteToday(day, 0);
    Update();
    WriteToday(Calls("Next", 1, 700), 1);
    Update();
    const ListIndex index = ReadIndex(bbs_);
    if (c.wins) {
      EXPECT_EQ(ListNames(bbs_, kBestSlot), Names(day)) << c.calls_today;
      ExpectDate(index[kBestSlot], LocalDate(0), "the day just ended");
    } else {
      EXPECT_EQ(ListNames(bbs_, kBestSlot), Names(yester_)) << c.calls_today;
      ExpectDate(index[kBestSlot], LocalDate(-1), "YESTER.BBS's date less a day");
    }
    EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(day)) << c.calls_today;
    ExpectConsistent(bbs_);
  }
}

// Each list keeps the day it was recorded on, however many days pass between two calls; after
// ten new days the lists of the first ones are gone.
TEST_P(UpdateTest, BreaksOfSeveralDaysAndTheOldestDropped) {
  Initialise();
  const int days[] = {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  for (int i = 0; i < 11; ++i) {
    WriteToday(Calls("Day" + std::to_string(days[i]), 1, static_cast<uint16_t>(600 + i)), days[i]);
    Update();
  }
  const ListIndex index = ReadIndex(bbs_);
  ExpectDate(index[kTodaySlot], LocalDate(13), "today");
  // Yesterday is day 12, nine days ago day 4; days 0 and 1 have been dropped.
  for (int slot = 0; slot <= 8; ++slot) {
    const int day = days[slot + 1];
    EXPECT_EQ(ListNames(bbs_, slot), std::vector<std::string>{"Day" + std::to_string(day) + " 0"})
        << slot;
    ExpectDate(index[slot], LocalDate(day), "day list");
  }
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  EXPECT_FALSE(Contains(dat, "Day1 0"));
  EXPECT_FALSE(Contains(dat, "Today 0"));
  EXPECT_EQ(ListNames(bbs_, kBestSlot), Names(yester_));
  ExpectConsistent(bbs_);
}

// A run appended a call and was cut off before it wrote the index: the next run keeps that call
// in today's list, once.
TEST_P(UpdateTest, CutOffAppendIsRepairedByTheNextRun) {
  Initialise();
  const CallerRecord cut_off = Call("Cut Off", 1200);
  tools::AppendHostFile(bbs_.Path("KORVELIN.DAT"), tools::RecordBytes(cut_off, bbs_.form()));
  std::vector<CallerRecord> calls = today_;
  calls.push_back(cut_off);
  calls.push_back(Call("After", 1300));
  WriteToday(calls, 0);
  const RunResult r = Update();
  EXPECT_TRUE(Contains(r.output, "Repairing the Caller List Database Index")) << r.output;
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE 1 Caller Added to the Caller List Database.\n")));
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(calls));
  ExpectConsistent(bbs_);
}

// A run rolled the lists over and appended, and was cut off before the index write: the old
// index does not fit the new file, the next run rebuilds it and finds nothing to add.
TEST_P(UpdateTest, CutOffRollOverIsRepairedByTheNextRun) {
  Initialise();
  const std::vector<CallerRecord> tomorrow = Calls("Tomorrow", 2, 700);
  WriteToday(tomorrow, 1);
  Update({"-U", "-B"});
  const std::string rolled = bbs_.Read("KORVELIN.DAT");
  tools::WriteHostFile(bbs_.Path("KORVELIN.IDX"), bbs_.Read("KORVELIN.ID2"));
  const RunResult r = Update();
  EXPECT_TRUE(Contains(r.output, "Repairing the Caller List Database Index")) << r.output;
  EXPECT_TRUE(Contains(r.output, "Fully up to Date - No Callers Added.")) << r.output;
  EXPECT_FALSE(Contains(r.output, "Maintenance"));
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), rolled);
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(tomorrow));
  EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(today_));
  ExpectConsistent(bbs_);
}

TEST_P(UpdateTest, DatabaseCutShortIsRepairedAndLosesNothing) {
  Initialise();
  // A database that lost its last record behind the index's back.
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  tools::WriteHostFile(bbs_.Path("KORVELIN.DAT"),
                       dat.substr(0, dat.size() - RecordSize(bbs_.form())));
  std::vector<CallerRecord> calls = today_;
  calls.push_back(Call("New", 1500));
  WriteToday(calls, 0);
  const RunResult r = bbs_.Run({"-U"});
  // The index is repaired from the markers first; the run then goes on and loses nothing.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(calls));
  ExpectConsistent(bbs_);
}

#ifndef _WIN32
// A same-day update killed half way through its append, by the host's file-size limit: the
// first new record is half on disk when the kernel stops the run.  It leaves KORVELIN.JNL and
// no copy of the database; the viewer and --status, which take no lock, see the database as
// it was and leave the record alone; the next update cuts the half record off, puts the old
// index back and adds the calls again, each once.
TEST_P(UpdateTest, AppendCutOffInATornRecordIsUndoneByTheNextRun) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
  Initialise();
  std::vector<CallerRecord> calls = today_;
  calls.push_back(Call("New One", 1500));
  calls.push_back(Call("New Two", 1510));
  WriteToday(calls, 0);
  const std::string old_dat = bbs_.Read("KORVELIN.DAT");
  const std::string old_idx = bbs_.Read("KORVELIN.IDX");
  const size_t torn = RecordSize(bbs_.form()) / 2;
  RunOptions limited;
  limited.env["EZY"] = bbs_.system_dir();
  limited.cwd = bbs_.system_dir();
  const RunResult cut = RunProgram(
      {"/usr/bin/prlimit", "--fsize=" + std::to_string(old_dat.size() + torn), ProgramPath(), "-U"},
      limited);
  ASSERT_NE(cut.exit_code, 0) << cut.output;
  ASSERT_EQ(bbs_.Read("KORVELIN.DAT").size(), old_dat.size() + torn);
  EXPECT_EQ(bbs_.Read("KORVELIN.IDX"), old_idx);
  EXPECT_TRUE(bbs_.Exists("KORVELIN.JNL"));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.DA2"));

  RunOptions view;
  view.args = {"-L"};
  view.stdin_text = "0E\r";
  const RunResult screen = bbs_.Run(view);
  EXPECT_EQ(screen.exit_code, 0) << screen.output;
  EXPECT_TRUE(Contains(screen.output, "Today 2")) << screen.output;
  EXPECT_FALSE(Contains(screen.output, "New One")) << screen.output;
  const RunResult status = bbs_.Run({"--status"});
  EXPECT_EQ(status.exit_code, 0) << status.output;
  EXPECT_TRUE(Contains(status.output, "Unfinished update:  KORVELIN.JNL: 2 calls to add"))
      << status.output;
  EXPECT_TRUE(bbs_.Exists("KORVELIN.JNL"));

  const RunResult r = Update();
  EXPECT_TRUE(Contains(r.output, "Undoing the Unfinished Update of the Caller List Database."))
      << r.output;
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE 2 Callers Added to the Caller List Database.\n")));
  EXPECT_FALSE(bbs_.Exists("KORVELIN.JNL"));
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(calls));
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT").substr(0, old_dat.size()), old_dat);
  ExpectConsistent(bbs_);
}
#endif

INSTANTIATE_TEST_SUITE_P(BothRecordForms, UpdateTest,
                         ::testing::Values(RecordForm::Ezycom102, RecordForm::Ezycom110),
                         [](const ::testing::TestParamInfo<RecordForm>& tested) {
                           return tested.param == RecordForm::Ezycom110 ? "Ezycom148" : "Ezycom102";
                         });

}  // namespace
}  // namespace korvelin::e2e

namespace korvelin::e2e {
namespace {

// Records moved about in KORVELIN.DAT (today's run in front of the best day's, or strangers
// before the first marker) give no index that the lists can be written through: the update
// refuses with 21 and leaves both files as they were, instead of writing over the best day.
TEST(UpdateRefusalTest, DatabaseWhoseMarkersAreOutOfOrderIsLeftAlone) {
  Installation bbs;
  bbs.Standard({}, 5, 3);
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  const std::vector<CallerRecord> records = bbs.ReadRecords("KORVELIN.DAT");
  const ListIndex index = ReadIndex(bbs);
  const auto best_marker = static_cast<std::ptrdiff_t>(index[kBestSlot].FirstRecord) - 1;
  const auto today_marker = static_cast<std::ptrdiff_t>(index[kTodaySlot].FirstRecord) - 1;
  std::vector<CallerRecord> swapped(records.begin(), records.begin() + best_marker);
  swapped.insert(swapped.end(), records.begin() + today_marker, records.end());
  swapped.insert(swapped.end(), records.begin() + best_marker, records.begin() + today_marker);
  std::vector<CallerRecord> strangers{tools::SampleCallers(2, 5)};
  strangers.insert(strangers.end(), records.begin(), records.end());

  for (const std::vector<CallerRecord>& database : {swapped, strangers}) {
    bbs.WriteRecords("KORVELIN.DAT", database);
    tools::AppendHostFile(bbs.Path("TODAY.BBS"), tools::RecordBytes(tools::SampleCallers(1, 9)[0]));
    bbs.SetDateRelative("TODAY.BBS", 0);
    const std::string dat = bbs.Read("KORVELIN.DAT"), idx = bbs.Read("KORVELIN.IDX");
    const RunResult r = bbs.Run({"-U"});
    EXPECT_EQ(r.exit_code, 21) << r.output;
    EXPECT_EQ(bbs.Read("KORVELIN.DAT"), dat);
    EXPECT_EQ(bbs.Read("KORVELIN.IDX"), idx);
    EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
  }
}

}  // namespace
}  // namespace korvelin::e2e
