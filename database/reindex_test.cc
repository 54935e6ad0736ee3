#include "database/reindex.h"

#include <string>

#include <gtest/gtest.h>

#include "database/database_test_support.h"

namespace korvelin {
namespace {

using testing::Bytes;
using testing::Caller;
using testing::ErrorCodeOf;
using testing::IndexBytes;
using testing::Marker;
using testing::ParseIndex;

TEST(MarkerSlotTest, SlotFromTheTextAfterTheLastHash) {
  const struct {
    const char* name;
    int slot;
  } cases[] = {
      {"Database Position #0", 0},
      {"Database Position #7", 7},
      {"Database Position #10", 10},
      {"Database Position #11", 11},
      {"Database Position #x", 0},
      {"Database Position #", 0},
      {"Database Position #123", 12},  // at most two characters
      {"Pos #3 then #9", 9},           // the last "#"
      {"Database Position #1x", 0},    // not a number
      {"Database Position # 4", 4},    // leading blanks allowed
      {"10 without a hash", 10},       // no "#": the first two characters
      {"Nothing", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkerSlot(Marker(c.name, "")), c.slot) << '"' << c.name << '"';
  }
}

TEST(MarkerDateTest, OnlyFourteenCharacterDateTextsCarryADate) {
  const struct {
    const char* alias;
    bool has_date;
    int day, month, year;
  } cases[] = {
      {"Date: 05/01/94", true, 5, 1, 1994},
      {"Date: 25/12/93", true, 25, 12, 1993},
      {"Date: 01/01/00", true, 1, 1, 2000},
      {"Date: 28/02/26", true, 28, 2, 2026},
      {"Date: 31/12/79", true, 31, 12, 2079},
      {"Date: 01/01/80", true, 1, 1, 1980},
      {"Date: 5/1/94", false, 0, 0, 0},
      {"Date 01/01/90", false, 0, 0, 0},
      {"date: 05/01/94", false, 0, 0, 0},
      {"Date: 05/01/944", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Date date{9, 9, 9999};
    EXPECT_EQ(MarkerDate(Marker("Database Position #1", c.alias), date), c.has_date) << c.alias;
    if (c.has_date) {
      EXPECT_EQ(date.day, c.day) << c.alias;
      EXPECT_EQ(date.month, c.month) << c.alias;
      EXPECT_EQ(date.year, c.year) << c.alias;
    } else {
      EXPECT_EQ(date.year, 9999) << "left unchanged: " << c.alias;
    }
  }
}

class ReindexTest : public testing::ScratchDirectoryTest {};

// Eleven markers and 290 callers; slot 10's marker at record 280.
TEST_F(ReindexTest, CountsBeyond255) {
  std::string dat;
  int record = 0;
  for (int slot = 0; slot < kListSlots; ++slot) {
    dat += Bytes(Marker("Database Position #" + std::to_string(slot),
                        "Date: 0" + std::to_string(slot % 9 + 1) + "/03/93"));
    ++record;
    const int callers = slot == 9 ? 280 - record : (slot == 10 ? 20 : 0);
    for (int i = 0; i < callers; ++i, ++record) dat += Bytes(Caller("C" + std::to_string(i)));
  }
  ASSERT_EQ(dat.size(), 301u * kRecordSize102);
  WriteBytes("KORVELIN.DAT", dat);
  const ListIndex index = IndexFromMarkers();
  for (int slot = 0; slot < 9; ++slot) {
    EXPECT_EQ(index[slot].FirstRecord, slot + 1);
    EXPECT_EQ(index[slot].Count, 0);
  }
  EXPECT_EQ(index[9].FirstRecord, 10);
  EXPECT_EQ(index[9].Count, 270);
  EXPECT_EQ(index[10].FirstRecord, 281);
  EXPECT_EQ(index[10].Count, 20);
  EXPECT_EQ(index[10].Year, 1993);
  EXPECT_EQ(index[10].Month, 3);
  EXPECT_EQ(index[10].Day, 2);
}

TEST_F(ReindexTest, EmptyDatabaseGivesThePlaceholders) {
  WriteBytes("KORVELIN.DAT", "");
  const ListIndex index = IndexFromMarkers();
  for (int slot = 0; slot < kListSlots; ++slot) {
    EXPECT_EQ(index[slot].Year, 1990);
    EXPECT_EQ(index[slot].Month, 1);
    EXPECT_EQ(index[slot].Day, slot + 1);
    EXPECT_EQ(index[slot].FirstRecord, slot + 1);
    EXPECT_EQ(index[slot].Count, 0);
  }
}

TEST_F(ReindexTest, MissingDatabaseEndsTheRunWith21) {
  EXPECT_EQ(ErrorCodeOf([] { IndexFromMarkers(); }), 21);
}

TEST_F(ReindexTest, MarkersDatesAndStrayRecords) {
  std::string dat;
  dat += Bytes(Caller("Before any marker"));                       // 0
  dat += Bytes(Marker("Database Position #3", "Date: 5/1/94"));    // 1: short date
  dat += Bytes(Caller("A"));                                       // 2
  dat += Bytes(Marker("Database Position #x", "Date: 05/01/94"));  // 3: slot 0
  dat += Bytes(Caller("B"));                                       // 4
  dat += Bytes(Marker("Database Position #4", "Date: 02/02/02", "list beginning marker"));  // 5
  dat += Bytes(Caller("C"));                                                                // 6
  dat += Bytes(Marker("Database Position #10", "Date: 31/12/99"));                          // 7
  dat += Bytes(Caller("D")) + std::string(50, 'x');  // 8, then a torn tail
  WriteBytes("KORVELIN.DAT", dat);
  const ListIndex index = IndexFromMarkers();
  // Slot 3: placeholder date, the record before the first marker not counted.
  EXPECT_EQ(index[3].FirstRecord, 2);
  EXPECT_EQ(index[3].Count, 1);
  EXPECT_EQ(index[3].Year, 1990);
  EXPECT_EQ(index[3].Day, 4);
  // Slot 0 from "#x"; the lower-case marker text is an ordinary caller of slot 0's list.
  EXPECT_EQ(index[0].FirstRecord, 4);
  EXPECT_EQ(index[0].Count, 3);
  EXPECT_EQ(index[0].Year, 1994);
  EXPECT_EQ(index[0].Month, 1);
  EXPECT_EQ(index[0].Day, 5);
  // Slot 4 has no marker.
  EXPECT_EQ(index[4].FirstRecord, 5);
  EXPECT_EQ(index[4].Count, 0);
  EXPECT_EQ(index[10].FirstRecord, 8);
  EXPECT_EQ(index[10].Count, 1);
  EXPECT_EQ(index[10].Year, 1999);
}

TEST_F(ReindexTest, LaterMarkerOfASlotWinsButKeepsTheEarlierDateWithoutOneOfItsOwn) {
  std::string dat;
  dat += Bytes(Marker("Database Position #2", "Date: 07/07/97"));
  dat += Bytes(Caller("A")) + Bytes(Caller("B"));
  dat += Bytes(Marker("Database Position #2", "no date"));
  dat += Bytes(Caller("C"));
  WriteBytes("KORVELIN.DAT", dat);
  const ListIndex index = IndexFromMarkers();
  EXPECT_EQ(index[2].FirstRecord, 4);
  EXPECT_EQ(index[2].Count, 1);
  EXPECT_EQ(index[2].Year, 1997);
  EXPECT_EQ(index[2].Day, 7);
}

TEST_F(ReindexTest, SlotAbove10EndsTheRunWith37AndLeavesTheIndexFile) {
  const std::string old_index = std::string(110, '\x01');
  WriteBytes("KORVELIN.IDX", old_index);
  WriteBytes("KORVELIN.DAT", Bytes(Marker("Database Position #10", "Date: 01/01/94")) +
                                 Bytes(Marker("Database Position #11", "Date: 01/01/94")));
  EXPECT_EQ(ErrorCodeOf([] { ReindexDatabase(); }), 37);
  EXPECT_EQ(ReadBytes("KORVELIN.IDX"), old_index);
}

// The detail of a 37 says what is wrong with KORVELIN.DAT: the marker that names no list, or a
// file of more records than the index can number (a huge one is not read on to its end).
TEST_F(ReindexTest, The37SaysWhatIsWrongWithTheDatabase) {
  const struct {
    const char* label;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"a marker of slot 11",
       Bytes(Marker("Database Position #10", "Date: 01/01/94")) + Bytes(Caller("A")) +
           Bytes(Marker("Database Position #11", "Date: 01/01/94")),
       "record 3 is a marker of list slot 11, above 10"},
      {"65,536 records", std::string(65536 * kRecordSize102, '\0'),
       "more records than the 65535 the database can hold"},
  };
  for (const auto& c : cases) {
    WriteBytes("KORVELIN.DAT", c.bytes);
    try {
      ReindexDatabase();
      ADD_FAILURE() << c.label << ": reindexed";
    } catch (const RunEnded& ended) {
      EXPECT_EQ(ended.code, 37) << c.label;
      EXPECT_EQ(ended.detail.Reason, c.reason) << c.label;
      EXPECT_TRUE(ended.detail.HostPath.ends_with("KORVELIN.DAT")) << ended.detail.HostPath;
    }
    EXPECT_FALSE(Exists("KORVELIN.IDX")) << c.label;
  }
}

TEST_F(ReindexTest, ReindexWritesTheRebuiltIndex) {
  const testing::SmallDatabase db = testing::MakeDatabase({0, 1, 0, 2, 0, 0, 3, 0, 4, 5, 6});
  WriteBytes("KORVELIN.DAT", db.bytes);
  WriteBytes("KORVELIN.IDX", std::string(110, '\0'));
  ReindexDatabase();
  ListIndex expected = db.index;
  for (ListIndexEntry& e : expected)
    e.Year = 1994;  // the marker's two digits, 94, as a year of the 1900s
  EXPECT_EQ(ReadBytes("KORVELIN.IDX"), IndexBytes(expected));
}

// Callers whose Location is the marker's text, one of them named and aliased as a marker of
// another slot, stored in today's list: they are calls of that list (their Line is their node),
// so the reindex gives the index of the database and leaves KORVELIN.DAT as it is.
TEST_F(ReindexTest, CallersWithTheMarkerTextAreCallsOfTheirList) {
  testing::SmallDatabase db = testing::MakeDatabase({0, 1, 0, 2, 0, 0, 3, 0, 4, 5, 0});
  CallerRecord plain = Caller("Plain Caller");
  plain.Location.Set(kMarkerLocation);
  CallerRecord posing = tools::MakeCaller(2, "Database Position #3", "Date: 01/01/94",
                                          kMarkerLocation, 2400, 1200, 1205, 0);
  db.bytes += Bytes(plain) + Bytes(Caller("Between")) + Bytes(posing);
  db.index[kTodaySlot].Count = 3;
  WriteBytes("KORVELIN.DAT", db.bytes);
  WriteBytes("KORVELIN.IDX", std::string(110, '\0'));
  ReindexDatabase();
  ListIndex expected = db.index;
  for (ListIndexEntry& e : expected) e.Year = 1994;
  EXPECT_EQ(ReadBytes("KORVELIN.IDX"), IndexBytes(expected));
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db.bytes);
}

TEST_F(ReindexTest, ScanReportsTheSlotsItFound) {
  WriteBytes("KORVELIN.DAT", Bytes(Marker("Database Position #4", "x")) + Bytes(Caller("A")));
  const MarkerScan scan = ScanMarkers();
  EXPECT_EQ(scan.Error, 0);
  EXPECT_EQ(scan.Records, 2u);
  for (int slot = 0; slot < kListSlots; ++slot) EXPECT_EQ(scan.Found[slot], slot == 4) << slot;
}

}  // namespace
}  // namespace korvelin
