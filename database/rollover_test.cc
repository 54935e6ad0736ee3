#include "database/rollover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/main_job_test_support.h"
#include "database/update.h"

namespace korvelin {
namespace {

using testing::ErrorCodeOf;
using testing::MakeDatabase;

TEST(BestDayTest, TiesGoToTheDayJustEnded) {
  const struct {
    uint16_t today, best;
    bool wins;
  } cases[] = {
      {40, 40, true}, {39, 40, false},      {41, 40, true},      {0, 0, true},
      {0, 1, false},  {65535, 65534, true}, {300, 65535, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DayJustEndedIsBest(c.today, c.best), c.wins) << c.today << " vs " << c.best;
  }
}

TEST(RolledOverIndexTest, ListsMoveOnAndFollowTheirMarkers) {
  const ListIndex old = MakeDatabase({25, 1, 2, 0, 0, 0, 7, 3, 4, 5, 6}).index;
  const ListIndex index = RolledOverIndex(old, Date{14, 1, 1994});
  // Old slots 1..8 become 0..7, today becomes yesterday, and today (6) beats the best day (5).
  const int sources[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 10};
  uint32_t next = 1;
  for (int slot = 0; slot < kTodaySlot; ++slot) {
    const ListIndexEntry& from = old[sources[slot]];
    EXPECT_EQ(RolloverSource(old, slot), sources[slot]) << slot;
    EXPECT_EQ(index[slot].Day, from.Day) << slot;
    EXPECT_EQ(index[slot].Year, from.Year) << slot;
    EXPECT_EQ(index[slot].Count, from.Count) << slot;
    EXPECT_EQ(index[slot].FirstRecord, next) << slot;
    next += index[slot].Count + 1u;
  }
  EXPECT_EQ(index[kTodaySlot].FirstRecord, next);
  EXPECT_EQ(index[kTodaySlot].Count, 0);
  EXPECT_EQ(index[kTodaySlot].Day, 14);
  EXPECT_EQ(index[kTodaySlot].Month, 1);
  EXPECT_EQ(index[kTodaySlot].Year, 1994);
  EXPECT_EQ(RolledOverRecordCount(old), next);
}

TEST(RolledOverIndexTest, BestDayKeptWhenTodayHasFewer) {
  const ListIndex old = MakeDatabase({0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 39}).index;
  EXPECT_EQ(RolloverSource(old, kBestSlot), kBestSlot);
  const ListIndex index = RolledOverIndex(old, Date{14, 1, 1994});
  EXPECT_EQ(index[kBestSlot].Count, 40);
  EXPECT_EQ(index[kBestSlot].Day, old[kBestSlot].Day);
  EXPECT_EQ(RolledOverRecordCount(old), 11u + 39 + 40);
}

class RolloverTest : public testing::MainJobTest {
 protected:
  void Prepare(const std::vector<int>& counts) {
    db_ = MakeDatabase(counts);
    StoreDatabase(db_);
    BackUp();
    today_file_date_ = Date{14, 1, 1994};
  }
  /// The roll-over of index_; index_ becomes the new index.
  IndexChange RollOver(bool keep_backups = false) {
    BbsCallFiles files;
    const IndexChange rolled =
        RolloverMaintenance(index_, today_file_date_, 0, files.Yesterday, keep_backups);
    index_ = rolled.Index;
    return rolled;
  }
  testing::SmallDatabase db_;
  Date today_file_date_;
};

TEST_F(RolloverTest, ListsMoveOnOnePlace) {
  Prepare({25, 1, 2, 0, 0, 0, 7, 3, 4, 40, 40});
  const IndexChange rolled = RollOver();

  // The index is the update's to write; the one returned describes the new file.
  EXPECT_EQ(ReadBytes("KORVELIN.IDX"), testing::IndexBytes(db_.index));
  const ListIndex index = rolled.Index;
  EXPECT_EQ(testing::IndexBytes(index),
            testing::IndexBytes(RolledOverIndex(db_.index, Date{14, 1, 1994})));
  WriteBytes("KORVELIN.IDX", testing::IndexBytes(index));

  const int sources[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 10};
  for (int slot = 0; slot < kTodaySlot; ++slot) {
    EXPECT_EQ(ListNames(slot), Names(SlotCalls(sources[slot], db_.index[sources[slot]].Count)))
        << slot;
  }
  EXPECT_TRUE(ListNames(kTodaySlot).empty());

  // Eleven markers, each right before its list with its slot and date; old slot 0 is gone.
  const std::vector<CallerRecord> records = ReadRecords("KORVELIN.DAT");
  EXPECT_EQ(records.size(), 11u + 1 + 2 + 7 + 3 + 4 + 40 + 40);
  int markers = 0;
  for (const CallerRecord& r : records) {
    markers += IsMarker(r);
    EXPECT_EQ(std::string(r.Name.Text()).find("Caller 0."), std::string::npos);
  }
  EXPECT_EQ(markers, 11);
  const char* dates[] = {"02/01/94", "03/01/94", "04/01/94", "05/01/94", "06/01/94", "07/01/94",
                         "08/01/94", "09/01/94", "11/01/94", "11/01/94", "14/01/94"};
  for (int slot = 0; slot < kListSlots; ++slot) {
    const CallerRecord& marker = records.at(index[slot].FirstRecord - 1u);
    EXPECT_EQ(marker.Name.Text(), "Database Position #" + std::to_string(slot));
    EXPECT_EQ(marker.Alias.Text(), std::string("Date: ") + dates[slot]);
    EXPECT_TRUE(IsMarker(marker));
  }
  EXPECT_EQ(index[kTodaySlot].FirstRecord, records.size());

  EXPECT_FALSE(Exists("KORVELIN.DA2"));
  // Every list's display files and KRVDWHAT.ASC are out of date; the driver rewrites them.
  EXPECT_TRUE(rolled.Changed.Lists.all());
  EXPECT_TRUE(rolled.Changed.DidWhat);
  EXPECT_EQ(Screen(),
            "# Korvelin v1.00 Maintenance\n\n"
            "# Rebuilding the Caller List Database.\n");
  EXPECT_EQ(std::filesystem::current_path(), dir_);
}

TEST_F(RolloverTest, BestDayKeptFromItsOldPlace) {
  Prepare({0, 0, 0, 0, 0, 0, 0, 0, 5, 40, 39});
  WriteBytes("KORVELIN.IDX", testing::IndexBytes(RollOver().Index));
  EXPECT_EQ(ListNames(kBestSlot), Names(SlotCalls(kBestSlot, 40)));
  EXPECT_EQ(StoredIndex()[kBestSlot].Day, 10);
  EXPECT_EQ(ListNames(kYesterdaySlot), Names(SlotCalls(kTodaySlot, 39)));
}

TEST_F(RolloverTest, EmptyDayTakesAnEmptyBestDay) {
  Prepare({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(RollOver(true).Index[kBestSlot].Day, 11);  // the day just ended
  EXPECT_EQ(ReadRecords("KORVELIN.DAT").size(), 11u);
  EXPECT_TRUE(Exists("KORVELIN.DA2"));
}

// Today's list of Monday 3 January, the next caller on Thursday 6 January: each list keeps the
// date it was recorded on.
TEST_F(RolloverTest, BreakOfSeveralDaysKeepsRecordedDates) {
  db_ = MakeDatabase({0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1});
  db_.index[kYesterdaySlot].Day = 2;
  db_.index[kTodaySlot].Day = 3;
  StoreDatabase(db_);
  BackUp();
  today_file_date_ = Date{6, 1, 1994};
  const ListIndex index = RollOver().Index;
  EXPECT_EQ(index[kYesterdaySlot].Day, 3);
  EXPECT_EQ(index[7].Day, 2);
  EXPECT_EQ(index[kTodaySlot].Day, 6);
}

TEST_F(RolloverTest, FailuresLeaveTheOldDatabase) {
  const struct {
    const char* what;
    void (*spoil)(ListIndex& index);
    int code;
  } cases[] = {
      {"no backup", [](ListIndex&) { std::filesystem::remove("KORVELIN.DA2"); }, 21},
      {"a list beyond the backup's end", [](ListIndex& index) { index[3].Count = 60000; }, 21},
      {"a list starting beyond the end",
       [](ListIndex& index) { index[kTodaySlot].FirstRecord = 9000; }, 21},
  };
  for (const auto& c : cases) {
    Prepare({0, 0, 0, 0, 0, 0, 0, 0, 5, 4, 6});
    c.spoil(index_);
    EXPECT_EQ(ErrorCodeOf([this] { RollOver(); }), c.code) << c.what;
    EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes) << c.what;
  }
}

// Today's list twice (yesterday and best day) would pass the 16-bit record numbers.
TEST_F(RolloverTest, RollOverBeyondTheRecordNumbersIsRefused) {
  Prepare({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 33000});
  ASSERT_GT(RolledOverRecordCount(db_.index), 65535u);
  EXPECT_EQ(ErrorCodeOf([this] { RollOver(); }), 27);
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes);
  EXPECT_TRUE(Exists("KORVELIN.DA2"));
}

}  // namespace
}  // namespace korvelin

namespace korvelin {
namespace {

using testing::MakeDatabase;

// The calls of YESTER.BBS that yesterday's list lacked go at its end; the lists after it follow,
// and yesterday's list takes the best day when it now has as many calls.
TEST_F(RolloverTest, YesterdaysListIsCompletedFromYesterBbs) {
  const struct {
    const char* what;
    std::vector<int> counts;
    uint32_t added;
    bool best_follows;
  } cases[] = {
      {"best day kept", {0, 0, 0, 0, 0, 0, 2, 3, 1, 9, 2}, 4, false},
      {"best day taken on a tie", {0, 0, 0, 0, 0, 0, 2, 3, 1, 5, 2}, 4, true},
      {"the best day was yesterday's, seen short", {0, 0, 0, 0, 0, 0, 2, 3, 1, 1, 2}, 15, true},
  };
  for (const auto& c : cases) {
    Prepare(c.counts);
    index_ = db_.index;
    std::vector<CallerRecord> yester = SlotCalls(kYesterdaySlot, 1);
    for (uint32_t i = 0; i < c.added; ++i) {
      yester.push_back(
          testing::Caller("Late " + std::to_string(i), static_cast<uint16_t>(2000 + i)));
    }
    WriteRecords("YESTER.BBS", yester);
    BbsCallFiles files;
    const IndexChange completed = CompleteYesterdaysList(index_, 1, c.added, files.Yesterday);
    index_ = completed.Index;
    EXPECT_EQ(testing::IndexBytes(StoredIndex()), testing::IndexBytes(completed.Index))
        << c.what << ": the index is written";
    EXPECT_EQ(ListNames(kYesterdaySlot), Names(yester)) << c.what;
    EXPECT_EQ(ListNames(kBestSlot),
              c.best_follows ? Names(yester) : Names(SlotCalls(kBestSlot, c.counts[9])))
        << c.what;
    for (int slot : {6, 7, kTodaySlot}) {
      EXPECT_EQ(ListNames(slot), Names(SlotCalls(slot, c.counts[static_cast<size_t>(slot)])))
          << c.what << ", slot " << slot;
    }
    EXPECT_EQ(completed.Changed.Lists.test(kYesterdaySlot), true) << c.what;
    EXPECT_EQ(completed.Changed.Lists.test(kBestSlot), c.best_follows) << c.what;
    EXPECT_EQ(completed.Changed.Lists.count(), c.best_follows ? 2u : 1u) << c.what;
    EXPECT_EQ(CompletedRecordCount(db_.index, c.added), ReadRecords("KORVELIN.DAT").size())
        << c.what;
    EXPECT_TRUE(Exists("KORVELIN.OWE")) << c.what << ": their display files are owed";
  }
}

}  // namespace
}  // namespace korvelin
