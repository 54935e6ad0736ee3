#include "database/update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/main_job_test_support.h"

namespace korvelin {
namespace {

using testing::Caller;
using testing::ErrorCodeOf;
using testing::MakeDatabase;

CallerRecord Variant(CallerRecord record, void (*change)(CallerRecord&)) {
  change(record);
  return record;
}

TEST(LeadingSameCallsTest, NameTimesFlagsAndLineDecideAlone) {
  const CallerRecord base = Caller("Jane Doe", 1305);
  const struct {
    const char* what;
    void (*change)(CallerRecord&);
    bool same;
  } cases[] = {
      {"alias", [](CallerRecord& r) { r.Alias.Set("Someone Else"); }, true},
      {"location", [](CallerRecord& r) { r.Location.Set("Elsewhere"); }, true},
      {"baud", [](CallerRecord& r) { r.Baud = 0; }, true},
      {"name case", [](CallerRecord& r) { r.Name.Set("JANE DOE"); }, false},
      {"name length", [](CallerRecord& r) { r.Name.Set("Jane Doe "); }, false},
      {"log-on", [](CallerRecord& r) { r.LogOn = 1306; }, false},
      {"log-off", [](CallerRecord& r) { r.LogOff = 1; }, false},
      {"did what", [](CallerRecord& r) { r.DidWhat = 0x80; }, false},
      {"line", [](CallerRecord& r) { r.Line = 2; }, false},
  };
  for (const auto& c : cases) {
    const std::vector<CallerRecord> today{base, Variant(base, c.change), base};
    const std::vector<CallerRecord> stored{base, base, base};
    EXPECT_EQ(LeadingSameCalls(today, stored), c.same ? 3u : 1u) << c.what;
  }
}

TEST(LeadingSameCallsTest, StopsAtTheShorterList) {
  const std::vector<CallerRecord> two{Caller("A"), Caller("B")};
  const std::vector<CallerRecord> three{Caller("A"), Caller("B"), Caller("C")};
  EXPECT_EQ(LeadingSameCalls(two, three), 2u);
  EXPECT_EQ(LeadingSameCalls(three, two), 2u);
  EXPECT_EQ(LeadingSameCalls({}, three), 0u);
}

TEST(DecideComparisonTest, Outcomes) {
  const struct {
    const char* what;
    CallFileView view;  // records, stored at start, leading same calls, begins with a stored day
    uint32_t stored;
    bool fresh;
    bool need;
    uint32_t matched;
  } cases[] = {
      {"the file empty, even on a new day", {0, 0, 0, false}, 5, true, false, 0},
      {"a new day's file: every call", {3, 0, 0, false}, 5, true, true, 0},
      {"today's list empty: every call", {3, 0, 0, false}, 0, true, true, 0},
      {"the stored days, then two calls", {7, 5, 0, false}, 2, false, true, 5},
      {"the stored days and nothing more", {5, 5, 0, false}, 2, false, false, 5},
      {"all stored", {4, 0, 4, true}, 4, false, false, 4},
      {"seen short: fewer than stored, all matching", {2, 0, 2, true}, 4, false, false, 2},
      {"seen short on a new day", {2, 0, 2, true}, 4, true, false, 2},
      {"two more than stored", {6, 0, 4, true}, 4, false, true, 4},
      {"two more than stored on a new day", {6, 0, 4, true}, 4, true, true, 4},
      // A file that begins like a stored list and then differs: never appended from the call
      // that differs, which would store the calls after it twice.
      {"differs in the middle", {4, 0, 1, true}, 4, false, false, 0},
      {"the last record differs", {4, 0, 3, true}, 4, false, false, 0},
      {"differs in the middle on a new day", {6, 0, 1, true}, 4, true, false, 0},
      {"an earlier day's file", {6, 0, 0, true}, 4, true, false, 0},
      {"an earlier day's file, today's list empty", {6, 0, 0, true}, 0, true, false, 0},
      // Nothing in common with the stored lists: new only when the run may start afresh.
      {"another file on the list's day, not fresh", {6, 0, 0, false}, 4, false, false, 0},
      {"another file on the list's day, fresh", {6, 0, 0, false}, 4, true, true, 0},
  };
  for (const auto& c : cases) {
    const TodayComparison got = DecideComparison(c.view, c.stored, c.fresh);
    EXPECT_EQ(got.NeedUpdate, c.need) << c.what;
    EXPECT_EQ(got.Matched, c.matched) << c.what;
  }
}

using testing::UpdateTest;

TEST_F(UpdateTest, NewCallsAreAppendedToTodaysList) {
  WriteToday(StoredAnd({Caller("New One", 1400), Caller("New Two", 1410)}));
  const Appended appended = Append();
  EXPECT_TRUE(appended.NeedUpdate);
  EXPECT_EQ(appended.CallersAdded, 2u);
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes + testing::Bytes(Caller("New One", 1400)) +
                                           testing::Bytes(Caller("New Two", 1410)));
  ListIndex expected = db_.index;
  expected[kTodaySlot].Count = 4;
  EXPECT_EQ(testing::IndexBytes(StoredIndex()), testing::IndexBytes(expected));
  EXPECT_EQ(Screen(),
            "# Updating the Caller List Database.\n\n"
            "# Adding New One of Somewhere.\n"
            "# Adding New Two of Somewhere.\n"
            "# Updating the Caller List Database Index.\n");
}

TEST_F(UpdateTest, NothingNewLeavesDatabaseAndIndexAlone) {
  const std::vector<std::vector<CallerRecord>> todays = {
      {},
      Stored(),
      {Stored()[0]},
      // Only Alias, Location and Baud differ: still the same calls.
      {Variant(Stored()[0],
               [](CallerRecord& r) {
                 r.Alias.Set("X");
                 r.Baud = 0;
               }),
       Variant(Stored()[1], [](CallerRecord& r) { r.Location.Set("Moved"); })},
  };
  std::filesystem::remove("KORVELIN.IDX");
  for (const auto& today : todays) {
    WriteToday(today);
    EXPECT_FALSE(Append().NeedUpdate) << today.size();
    EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes);
    EXPECT_FALSE(Exists("KORVELIN.IDX")) << "the index is not rewritten";
  }
  EXPECT_EQ(Screen(), "");
}

// What the health check counts as calls not in the lists is what the update adds, on the same
// day and on a new one.
TEST_F(UpdateTest, CallsNotInListsAreWhatTheUpdateAdds) {
  const CallerRecord changed = Caller("Caller 10.1", 1700);
  const struct {
    const char* what;
    std::vector<CallerRecord> today;
    bool new_day;
    uint32_t calls;
  } cases[] = {
      {"nothing new", Stored(), false, 0},
      {"an empty TODAY.BBS", {}, false, 0},
      {"two new calls", StoredAnd({Caller("New One", 1400), Caller("New Two", 1410)}), false, 2},
      // No continuation of today's list: a stale view, nothing of it is added.
      {"a changed call", {Stored()[0], changed}, false, 0},
      {"a new day's file", {Caller("First", 600), Caller("Second", 700)}, true, 2},
      {"a new day, the file continuing today's list", StoredAnd({Caller("New", 1400)}), true, 1},
  };
  for (const auto& c : cases) {
    StoreDatabase(db_);
    index_ = db_.index;
    WriteToday(c.today);
    Date file_date;
    ASSERT_TRUE(FileDate("TODAY.BBS", file_date));
    if (c.new_day) AddDays(file_date, -1);
    ListIndex index = index_;
    SetEntryDate(index[kTodaySlot], file_date);
    BbsCallFiles files;
    EXPECT_EQ(CallsNotInLists(index, files.Today), c.calls) << c.what;
    EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes) << c.what << ": nothing is written";
    EXPECT_EQ(Append(c.new_day).CallersAdded, c.calls) << c.what;
  }
}

TEST_F(UpdateTest, EmptyTodayBbsOnNewDayDoesNotRollOver) {
  WriteToday({});
  EXPECT_FALSE(Append(true).NeedUpdate);
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes);
}

// A TODAY.BBS that begins like today's list and then differs is no continuation of it (a view
// of the file through a stale cache, or none of the BBS's): nothing of it is appended.  One that
// shares nothing with the stored lists is the BBS's own new file.
TEST_F(UpdateTest, OnlyAContinuationOrAFileOfItsOwnIsAppended) {
  const CallerRecord changed = Caller("Caller 10.1", 1700);
  const struct {
    std::vector<CallerRecord> today;
    std::vector<std::string> appended;
  } cases[] = {
      {{Stored()[0], changed}, {}},
      {{Stored()[0], changed, Caller("After", 1800)}, {}},
      {{Caller("First", 600)}, {"First"}},
  };
  for (const auto& c : cases) {
    StoreDatabase(db_);
    index_ = db_.index;
    WriteToday(c.today);
    const Appended appended = Append();
    std::vector<std::string> expected = {"Caller 10.0", "Caller 10.1"};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(ListNames(kTodaySlot), expected);
    EXPECT_EQ(appended.CallersAdded, c.appended.size());
  }
}

TEST_F(UpdateTest, EmptyTodaysListTakesEveryCallWithoutRollOver) {
  db_ = MakeDatabase({0, 1, 0, 0, 0, 0, 0, 2, 3, 4, 0});
  StoreDatabase(db_);
  WriteToday({Caller("A", 100), Caller("B", 200), Caller("C", 300)});
  Append();
  EXPECT_EQ(ListNames(kTodaySlot), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(ListNames(kYesterdaySlot), Names(SlotCalls(kYesterdaySlot, 3)));
  EXPECT_EQ(Screen().find("Maintenance"), std::string::npos);
}

TEST_F(UpdateTest, AfterInitialisationTheDayChangeDoesNotRollOver) {
  WriteToday(StoredAnd({Caller("New", 1500)}));
  Append(true, true);
  EXPECT_EQ(ReadBytes("KORVELIN.DAT").substr(0, db_.bytes.size()), db_.bytes);
  EXPECT_EQ(Screen().find("Maintenance"), std::string::npos);
}

TEST_F(UpdateTest, MissingTodayBbsEndsWith26) {
  EXPECT_EQ(ErrorCodeOf([this] { Append(); }), 26);
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes);
}

TEST_F(UpdateTest, TodaysListBeyondTheFileEndsWith21) {
  WriteToday(StoredAnd({Caller("New", 1500)}));
  // The index claims more calls than the file holds.
  index_[kTodaySlot].Count = 5;
  EXPECT_EQ(ErrorCodeOf([this] { Append(); }), 21);
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes);
  EXPECT_EQ(ReadBytes("KORVELIN.IDX"), testing::IndexBytes(db_.index));
}

// KORVELIN.DAT may hold at most 65,535 records: the 16-bit record numbers never wrap.
TEST_F(UpdateTest, AppendBeyondTheRecordNumbersIsRefused) {
  // A database whose today's list starts at record 65530: the records before it are blanks.
  const std::vector<CallerRecord> stored = Stored();
  std::filesystem::resize_file("KORVELIN.DAT", 0);
  std::filesystem::resize_file("KORVELIN.DAT", 65530ull * kRecordSize102);
  {
    std::string bytes = ReadBytes("KORVELIN.DAT");
    for (const CallerRecord& r : stored) bytes += testing::Bytes(r);
    WriteBytes("KORVELIN.DAT", bytes);
  }
  const std::string before = ReadBytes("KORVELIN.DAT");
  index_[kTodaySlot].FirstRecord = 65530;
  index_[kTodaySlot].Count = 2;

  std::vector<CallerRecord> calls = stored;
  for (int i = 0; i < 4; ++i)
    calls.push_back(Caller("Late " + std::to_string(i), static_cast<uint16_t>(2000 + i)));
  WriteToday(calls);  // 65,532 + 4 records
  EXPECT_EQ(ErrorCodeOf([this] { Append(); }), 27);
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), before);

  calls.pop_back();  // 65,532 + 3: exactly the last record number
  WriteToday(calls);
  EXPECT_EQ(Append().CallersAdded, 3u);
  EXPECT_EQ(StoredIndex()[kTodaySlot].Count, 5);
  EXPECT_EQ(std::filesystem::file_size("KORVELIN.DAT"), 65535ull * kRecordSize102);
}

TEST_F(UpdateTest, ManyCallsGoInBlocks) {
  std::vector<CallerRecord> calls = Stored();
  for (int i = 0; i < 1300; ++i)
    calls.push_back(Caller("Busy " + std::to_string(i), static_cast<uint16_t>(i % 2400)));
  WriteToday(calls);
  EXPECT_EQ(Append().CallersAdded, 1300u);
  const std::vector<std::string> names = ListNames(kTodaySlot);
  ASSERT_EQ(names.size(), 1302u);
  EXPECT_EQ(names[2], "Busy 0");
  EXPECT_EQ(names.back(), "Busy 1299");
  // A second run finds them all.
  index_ = StoredIndex();
  EXPECT_FALSE(Append().NeedUpdate);
}

TEST_F(UpdateTest, DayChangeComparesShortDates) {
  WriteToday({});
  SetFileDate("TODAY.BBS", 1994, 1, 11);
  BbsCallFiles files;
  DayCheck day = CheckDayChange(index_, files.Today);
  EXPECT_FALSE(day.DayChanged);  // the list's year stored as 94
  EXPECT_EQ(day.TodayFileDate.day, 11);
  EXPECT_EQ(day.TodayFileDate.month, 1);
  EXPECT_EQ(day.TodayFileDate.year, 1994);
  index_[kTodaySlot].Year = 1994;
  EXPECT_FALSE(CheckDayChange(index_, files.Today).DayChanged);
  SetFileDate("TODAY.BBS", 1994, 1, 12);
  day = CheckDayChange(index_, files.Today);
  EXPECT_TRUE(day.DayChanged);
  EXPECT_EQ(day.TodayFileDate.day, 12);
  index_[kTodaySlot] = ListIndexEntry{};
  EXPECT_TRUE(CheckDayChange(index_, files.Today).DayChanged);
}

}  // namespace
}  // namespace korvelin

namespace korvelin {
namespace {

using testing::Caller;
using testing::MakeDatabase;
using testing::UpdateTest;

std::vector<CallerRecord> Joined(std::initializer_list<std::vector<CallerRecord>> parts) {
  std::vector<CallerRecord> calls;
  for (const std::vector<CallerRecord>& part : parts)
    calls.insert(calls.end(), part.begin(), part.end());
  return calls;
}

// TODAY.BBS that the BBS did not begin anew on a day change: it starts with calls that lists of
// earlier days hold (the fixture: two days back 2 calls, yesterday 3, best day 4, today 2).
class StoredDaysTest : public UpdateTest {
 protected:
  // Calls [from, from + count) of those that the fixture's database holds in `slot`.
  static std::vector<CallerRecord> Held(int slot, int count, int from = 0) {
    const std::vector<CallerRecord> all = SlotCalls(slot, from + count);
    return {all.begin() + from, all.end()};
  }
  UpdatePlan Plan(bool day_changed) { return Plan(DayCheck{Date{}, day_changed}); }
  UpdatePlan Plan(const DayCheck& day) {
    BbsCallFiles files;
    return PlanUpdate(index_, day, false, files);
  }
};

TEST_F(StoredDaysTest, CallsThatEarlierDaysHoldAreNotNewOnAnyDay) {
  const CallerRecord first = Caller("New One", 1400), second = Caller("New Two", 1410);
  const auto today = [](int count, int from = 0) { return Held(kTodaySlot, count, from); };
  const auto yesterday = [](int count, int from = 0) { return Held(kYesterdaySlot, count, from); };
  const auto two_back = [](int count) { return Held(kYesterdaySlot - 1, count); };
  const struct {
    const char* what;
    std::vector<CallerRecord> calls;
    bool day_changed;
    bool need;
    uint32_t matched;
  } cases[] = {
      {"today's list, then a new call", Joined({today(2), {first}}), false, true, 2},
      {"yesterday's and today's lists, then a new call", Joined({yesterday(3), today(2), {first}}),
       false, true, 5},
      {"three days, then two new calls",
       Joined({two_back(2), yesterday(3), today(2), {first, second}}), false, true, 7},
      {"the end of yesterday's list: the BBS began its file that day",
       Joined({yesterday(2, 1), today(2), {first}}), false, true, 4},
      {"three days and nothing new", Joined({two_back(2), yesterday(3), today(2)}), false, false,
       7},
      {"a new day: today's list, then a new call", Joined({today(2), {first}}), true, true, 2},
      {"a new day: three days, then a new call",
       Joined({two_back(2), yesterday(3), today(2), {first}}), true, true, 7},
      {"a new day: the end of today's list, then a new call", Joined({today(1, 1), {first}}), true,
       true, 1},
      {"a new day: the stored days and nothing new", Joined({yesterday(3), today(2)}), true, false,
       5},
      // The BBS began a new TODAY.BBS: compared from its start as ever.
      {"a new TODAY.BBS of the BBS's own day change", {first, second}, false, true, 0},
      {"a new TODAY.BBS on a new day", {first, second}, true, true, 0},
      {"a TODAY.BBS shorter than today's list", today(1), false, false, 1},
      // Begins like a stored day and then differs: a stale view, or none of the BBS's files.
      {"today's list with a call changed", {today(1)[0], first}, false, false, 0},
      {"yesterday's list with a call left out",
       Joined({yesterday(1), yesterday(1, 2), today(2), {first}}), false, false, 0},
      {"the best day is no day of its own", Joined({Held(kBestSlot, 4), today(2), {first}}), false,
       true, 0},
      // The last stored call once more, later: the stored days end at its first place.
      {"the last stored call again after a new one", Joined({today(2), {first}, today(1, 1)}),
       false, true, 2},
      // No BBS writes one call at many places: compared from the start.
      {"the last stored call at many places",
       Joined({today(2), today(1, 1), today(1, 1), today(1, 1), today(1, 1), today(1, 1),
               today(1, 1), today(1, 1), today(1, 1), today(1, 1)}),
       false, true, 2},
  };
  for (const auto& c : cases) {
    WriteToday(c.calls);
    const UpdatePlan plan = Plan(c.day_changed);
    EXPECT_EQ(plan.NeedUpdate, c.need) << c.what;
    if (c.need) {
      EXPECT_EQ(plan.Matched, c.matched) << c.what;
    }
    EXPECT_EQ(plan.TodayRecords, c.calls.size()) << c.what;
    EXPECT_EQ(plan.RollOver, c.need && c.day_changed) << c.what;
  }
}

// What a run may be shown of TODAY.BBS on a network file system around the day change: the
// file by its name's former date, shorter than it is, or by the former file itself.  None of
// them moves the lists on wrongly or stores a call twice; the calls wait for a true view.
TEST_F(StoredDaysTest, StaleViewsOfTodayBbsNeitherRollOverWronglyNorDouble) {
  const CallerRecord first = Caller("New One", 1400), second = Caller("New Two", 1410);
  const auto today = [](int count) { return Held(kTodaySlot, count); };
  // DayCheck: date, day changed, dated before today's list, dated before the host's day.
  const struct {
    const char* what;
    std::vector<CallerRecord> calls;
    DayCheck day;
    bool need;
    uint32_t matched;
    bool roll_over;
  } cases[] = {
      {"the day's file, longer, with the date of the list before it",
       Joined({today(2), {first}}),
       {Date{}, true, true, true},
       true,
       2,
       false},
      {"the day's file, short, with the date of the list before it",
       today(1),
       {Date{}, true, true, true},
       false,
       0,
       false},
      {"the day's file, short, on a later day",
       today(1),
       {Date{}, true, false, false},
       false,
       0,
       false},
      {"the former file (yesterday's) on a new day",
       Held(kYesterdaySlot, 3),
       {Date{}, true, false, false},
       false,
       0,
       false},
      {"the former file, longer, on a new day",
       Joined({Held(kYesterdaySlot, 3), {first}}),
       {Date{}, true, false, false},
       false,
       0,
       false},
      {"a new file with the list's date, written before the host's day",
       {first, second},
       {Date{}, false, false, true},
       false,
       0,
       false},
      {"a new file with the list's date, written on the host's day",
       {first, second},
       {Date{}, false, false, false},
       true,
       0,
       false},
      {"a new file on a later day", {first, second}, {Date{}, true, false, false}, true, 0, true},
      {"a new file dated before the list: a clock set back",
       {first},
       {Date{}, true, true, true},
       true,
       0,
       true},
      {"the day's file, longer, on a later day: the BBS went on past midnight",
       Joined({today(2), {first}}),
       {Date{}, true, false, false},
       true,
       2,
       true},
  };
  for (const auto& c : cases) {
    WriteToday(c.calls);
    const UpdatePlan plan = Plan(c.day);
    EXPECT_EQ(plan.NeedUpdate, c.need) << c.what;
    if (c.need) {
      EXPECT_EQ(plan.Matched, c.matched) << c.what;
    }
    EXPECT_EQ(plan.RollOver, c.roll_over) << c.what;
    EXPECT_EQ(plan.Yesterday.Count, 0u) << c.what;
  }
}

// What a run may be shown of YESTER.BBS beside yesterday's list: only a file that continues the
// list gives calls, once, the ones after it.
TEST_F(StoredDaysTest, YesterBbsGivesTheCallsYesterdaysListLacks) {
  const CallerRecord late = Caller("Late One", 2300), later = Caller("Late Two", 2310);
  const auto yesterday = [](int count, int from = 0) { return Held(kYesterdaySlot, count, from); };
  const std::vector<CallerRecord> two_back = Held(kYesterdaySlot - 1, 2);
  const struct {
    const char* what;
    std::vector<CallerRecord> calls;
    bool day_changed;
    uint32_t from, count;
  } cases[] = {
      {"the whole of yesterday", yesterday(3), false, 0, 0},
      {"seen short", yesterday(2), false, 0, 0},
      {"longer: two calls the list lacks", Joined({yesterday(3), {late, later}}), false, 3, 2},
      {"the day before's calls first", Joined({two_back, yesterday(3), {late}}), false, 5, 1},
      {"the end of yesterday's list first", Joined({yesterday(2, 1), {late}}), false, 2, 1},
      {"another day's file", two_back, false, 0, 0},
      {"another day's file, longer than the list", Joined({two_back, {late, later}}), false, 0, 0},
      {"a file of its own",
       {late, later, Caller("Late Three", 2320), Caller("Late Four", 2330)},
       false,
       0,
       0},
      {"begins like yesterday's list and differs", Joined({yesterday(1), {late, later}}), false, 0,
       0},
      {"the calls after yesterday's are today's list's",
       Joined({yesterday(3), Held(kTodaySlot, 2)}), false, 0, 0},
      {"longer, on a day change: the roll-over's to judge", Joined({yesterday(3), {late}}), true, 0,
       0},
  };
  WriteToday(Held(kTodaySlot, 2));
  for (const auto& c : cases) {
    WriteRecords("YESTER.BBS", c.calls);
    const UpdatePlan plan = Plan(c.day_changed);
    EXPECT_FALSE(plan.NeedUpdate) << c.what;
    EXPECT_EQ(plan.Yesterday.Count, c.count) << c.what;
    if (c.count > 0) {
      EXPECT_EQ(plan.Yesterday.From, c.from) << c.what;
    }
    EXPECT_EQ(plan.Any(), c.count > 0) << c.what;
  }
  std::filesystem::remove("YESTER.BBS");
  EXPECT_EQ(Plan(false).Yesterday.Count, 0u) << "without YESTER.BBS";
  // An empty yesterday's list cannot show that YESTER.BBS is its day.
  db_ = MakeDatabase({0, 0, 0, 0, 0, 0, 0, 2, 0, 4, 2});
  StoreDatabase(db_);
  index_ = db_.index;
  WriteRecords("YESTER.BBS", {late});
  EXPECT_EQ(Plan(false).Yesterday.Count, 0u) << "yesterday's list empty";
}

// An empty yesterday's list (a day whose every run failed, its roll-over shown YESTER.BBS
// short) shows by its date alone that YESTER.BBS is its day: the BBS dates the file the day
// after its calls.  Only such a file completes it, and never with calls an earlier list holds
// or today's list begins with.
TEST_F(StoredDaysTest, EmptyYesterdaysListIsCompletedFromYesterBbsOfItsDay) {
  db_ = MakeDatabase({0, 0, 0, 0, 0, 0, 0, 2, 0, 4, 2});
  StoreDatabase(db_);
  index_ = db_.index;
  WriteToday(Held(kTodaySlot, 2));
  const CallerRecord late = Caller("Late One", 2300), later = Caller("Late Two", 2310);
  const Date list_day = EntryDate(index_[kYesterdaySlot]);  // 9 January 1994
  ASSERT_EQ(ShortDate(list_day), "09/01/94");
  const struct {
    const char* what;
    std::vector<CallerRecord> calls;
    int day;  // of January 1994, YESTER.BBS's date
    uint32_t count;
  } cases[] = {
      {"its own day's file", {late, later}, 10, 2},
      {"dated the list's own day", {late, later}, 9, 0},
      {"dated two days after", {late, later}, 11, 0},
      {"the day before's calls", Held(kYesterdaySlot - 1, 2), 10, 0},
      {"the calls are today's list's", Held(kTodaySlot, 2), 10, 0},
      {"no call", {}, 10, 0},
  };
  for (const auto& c : cases) {
    WriteRecords("YESTER.BBS", c.calls);
    SetFileDate("YESTER.BBS", 1994, 1, c.day);
    const UpdatePlan plan = Plan(false);
    EXPECT_EQ(plan.Yesterday.Count, c.count) << c.what;
    if (c.count > 0) {
      EXPECT_EQ(plan.Yesterday.From, 0u) << c.what;
    }
  }
}

TEST_F(StoredDaysTest, AppendTakesOnlyTheCallsAfterTheStoredDays) {
  WriteToday(Joined({Held(kYesterdaySlot, 3), Held(kTodaySlot, 2), {Caller("New", 1400)}}));
  const Appended appended = Append();
  EXPECT_EQ(appended.CallersAdded, 1u);
  EXPECT_EQ(ListNames(kTodaySlot), (std::vector<std::string>{"Caller 10.0", "Caller 10.1", "New"}));
  EXPECT_EQ(ListNames(kYesterdaySlot), Names(Held(kYesterdaySlot, 3)));
  // The next run finds nothing new.
  index_ = StoredIndex();
  EXPECT_FALSE(Append().NeedUpdate);
}

TEST_F(StoredDaysTest, ANewDayThatContinuesTodaysListCountsNoLateCalls) {
  // YESTER.BBS begins with today's list as on a day change of the BBS's own, but TODAY.BBS
  // holds the day just ended itself: nothing of that day is YESTER.BBS's alone.
  WriteRecords("YESTER.BBS", Joined({Held(kTodaySlot, 2), {Caller("Late", 1300)}}));
  WriteToday(Joined({Held(kTodaySlot, 2), {Caller("New", 1400)}}));
  EXPECT_EQ(Plan(true).LateCalls, 0u);
  // A TODAY.BBS begun anew: the call that only YESTER.BBS holds is late.
  WriteToday({Caller("New", 1400)});
  const UpdatePlan plan = Plan(true);
  EXPECT_EQ(plan.Matched, 0u);
  EXPECT_EQ(plan.LateCalls, 1u);
}

TEST_F(StoredDaysTest, CallsOfADayThatLeftTheDatabaseAreAcceptedOnlyWhenAllTenDaysAreKept) {
  const CallerRecord gone = Caller("Gone Day", 700), fresh = Caller("New", 1400);
  std::vector<CallerRecord> all_days{gone};
  for (const int slot : kDaySlotsInOrder) {
    const std::vector<CallerRecord> calls = SlotCalls(slot, 1);
    all_days.insert(all_days.end(), calls.begin(), calls.end());
  }
  all_days.push_back(fresh);
  // Every day with calls of its own: the one before the oldest has left.
  db_ = MakeDatabase({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  StoreDatabase(db_);
  WriteToday(all_days);
  UpdatePlan plan = Plan(false);
  EXPECT_TRUE(plan.NeedUpdate);
  EXPECT_EQ(plan.Matched, all_days.size() - 1);
  // The oldest day empty: the call before the stored days is nobody's, so TODAY.BBS is not the
  // stored days' file.
  db_ = MakeDatabase({0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  StoreDatabase(db_);
  all_days.erase(all_days.begin() + 1);
  WriteToday(all_days);
  plan = Plan(false);
  EXPECT_TRUE(plan.NeedUpdate);
  EXPECT_EQ(plan.Matched, 0u);
}

TEST_F(StoredDaysTest, ManyStoredDaysAreComparedInBlocks) {
  // Lists of more calls than one block, the stored calls found across block ends.
  db_ = MakeDatabase({0, 0, 0, 0, 0, 0, 0, 700, 900, 1, 650});
  StoreDatabase(db_);
  WriteToday(Joined(
      {Held(7, 700), Held(kYesterdaySlot, 900), Held(kTodaySlot, 650), {Caller("New", 1400)}}));
  const UpdatePlan plan = Plan(false);
  EXPECT_TRUE(plan.NeedUpdate);
  EXPECT_EQ(plan.Matched, 2250u);
}

// The day change of the BBS between the comparison and the append: TODAY.BBS renamed to
// YESTER.BBS and a new one begun.  The append reads the file the comparison read.
TEST_F(StoredDaysTest, TheAppendReadsTheTodayBbsThatWasCompared) {
  WriteToday(Joined({Held(kTodaySlot, 2), {Caller("New", 1400)}}));
  BbsCallFiles files;
  const DayCheck day = CheckDayChange(index_, files.Today);
  EXPECT_FALSE(day.DayChanged);
  const UpdatePlan plan = PlanUpdate(index_, day, false, files);
  std::filesystem::rename("TODAY.BBS", "YESTER.BBS");
  WriteToday({});
  const AppendResult result = AppendNewCallers(index_, plan, files.Today);
  EXPECT_EQ(result.CallersAppended, 1u);
  EXPECT_EQ(ListNames(kTodaySlot), (std::vector<std::string>{"Caller 10.0", "Caller 10.1", "New"}));
}

}  // namespace
}  // namespace korvelin
