#include "database/index_repair.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database_test_support.h"
#include "database/list_index.h"

namespace korvelin {
namespace {

using testing::Bytes;
using testing::Caller;
using testing::IndexBytes;
using testing::Marker;

class IndexRepairTest : public testing::ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // One count per slot, oldest first: fifteen callers and eleven markers make 26 records, with
    // today's marker at record 20 and its five callers from 21.
    db_ = testing::MakeDatabase({0, 0, 2, 0, 0, 0, 0, 1, 3, 4, 5});
    WriteBytes("KORVELIN.DAT", db_.bytes);
    WriteBytes("KORVELIN.IDX", IndexBytes(db_.index));
  }
  // The index a rebuild from the markers gives: the same lists, the years whole from their two
  // digits.
  ListIndex Rebuilt() const {
    ListIndex index = db_.index;
    for (ListIndexEntry& e : index) e.Year = 1994;
    return index;
  }
  testing::SmallDatabase db_;
};

TEST_F(IndexRepairTest, GoodDatabaseHoldsAllLists) { EXPECT_TRUE(DatabaseHoldsAllLists()); }

TEST_F(IndexRepairTest, DatabaseWithoutAllElevenMarkersDoesNot) {
  EXPECT_TRUE(DatabaseHoldsAllLists());
  // Slot 5's marker (record 6) turned into a caller.
  std::string bytes = db_.bytes;
  bytes.replace(6 * kRecordSize102, kRecordSize102, Bytes(Caller("Not a marker")));
  WriteBytes("KORVELIN.DAT", bytes);
  EXPECT_FALSE(DatabaseHoldsAllLists());
  WriteBytes("KORVELIN.DAT", "");
  EXPECT_FALSE(DatabaseHoldsAllLists());
  std::filesystem::remove("KORVELIN.DAT");
  EXPECT_FALSE(DatabaseHoldsAllLists());
}

TEST_F(IndexRepairTest, MarkersOutOfOrderOrAboveTenDoNotCount) {
  // Slot 0 and 1 swapped: every slot has a marker, but the lists would overlap.
  std::string bytes = db_.bytes;
  // Slot 0 would now start at record 2 and slot 1 at record 1, but slot 1 has to start past the
  // end of slot 0.
  bytes.replace(0, kRecordSize102, Bytes(Marker("Database Position #1", "Date: 01/01/94")));
  bytes.replace(kRecordSize102, kRecordSize102,
                Bytes(Marker("Database Position #0", "Date: 01/01/94")));
  WriteBytes("KORVELIN.DAT", bytes);
  EXPECT_FALSE(DatabaseHoldsAllLists());
  WriteBytes("KORVELIN.DAT", db_.bytes + Bytes(Marker("Database Position #12", "")));
  EXPECT_FALSE(DatabaseHoldsAllLists());
}

// A caller whose Location is the marker's text, stored in today's list, is a call: a lost or
// stale index is rebuilt from the lists' own markers, the caller counted in today's list.
TEST_F(IndexRepairTest, CallerWithTheMarkerTextIsNoMarker) {
  CallerRecord odd = Caller("Odd Location");
  odd.Location.Set(kMarkerLocation);
  WriteBytes("KORVELIN.DAT", db_.bytes + Bytes(odd));
  EXPECT_TRUE(DatabaseHoldsAllLists());
  const ListIndex repaired = RepairIndexIfNeeded(ReadListIndex());
  ListIndex expected = Rebuilt();
  expected[kTodaySlot].Count = 6;
  EXPECT_EQ(IndexBytes(repaired), IndexBytes(expected));
}

TEST_F(IndexRepairTest, IndexThatAgreesIsLeftAlone) {
  // Equality with db_.index rules out a rebuild, which would have turned the years into 1994.
  EXPECT_EQ(IndexBytes(RepairIndexIfNeeded(ReadListIndex())), IndexBytes(db_.index));
  EXPECT_EQ(ReadBytes("KORVELIN.IDX"), IndexBytes(db_.index));
}

// A run appended two calls to today's list and was cut off before it wrote the index.
TEST_F(IndexRepairTest, CutOffAppendIsKeptInTodaysListOnce) {
  WriteBytes("KORVELIN.DAT", db_.bytes + Bytes(Caller("Late 1")) + Bytes(Caller("Late 2")));
  // The index accounts for 21 + 5 = 26 records and the file now has 28, so the check fails and the
  // markers are scanned.
  const ListIndex repaired = RepairIndexIfNeeded(ReadListIndex());
  ListIndex expected = Rebuilt();
  expected[kTodaySlot].Count = 7;
  EXPECT_EQ(IndexBytes(repaired), IndexBytes(expected));
  EXPECT_EQ(ReadBytes("KORVELIN.IDX"), IndexBytes(expected));
}

TEST_F(IndexRepairTest, DisagreementsFound) {
  const struct {
    const char* what;
    void (*change)(ListIndex&);
  } cases[] = {
      {"a count too small", [](ListIndex& i) { i[2].Count = 1; }},
      {"a list moved", [](ListIndex& i) { i[4].FirstRecord += 1; }},
      {"another date", [](ListIndex& i) { i[6].Day = 20; }},
      {"today's list short of the end", [](ListIndex& i) { i[10].Count = 4; }},
      {"a first record of 0", [](ListIndex& i) { i[0].FirstRecord = 0; }},
  };
  // KORVELIN.DAT stays intact, so each case must end in the same rebuilt index. The changed date
  // alone passes the layout checks and is caught by its marker's text; today's short list fails
  // because 21 + 4 is 25, not 26.
  for (const auto& c : cases) {
    ListIndex wrong = db_.index;
    c.change(wrong);
    WriteBytes("KORVELIN.IDX", IndexBytes(wrong));
    RepairIndexIfNeeded(ReadListIndex());
    EXPECT_EQ(ReadBytes("KORVELIN.IDX"), IndexBytes(Rebuilt())) << c.what;
  }
}

TEST_F(IndexRepairTest, FullAndTwoDigitYearsAgreeWithTheMarkerText) {
  ListIndex index = db_.index;
  // One full year among the short ones: a rebuild would make them all 1994, so the mixture must
  // survive.
  index[3].Year = 1994;
  WriteBytes("KORVELIN.IDX", IndexBytes(index));
  RepairIndexIfNeeded(ReadListIndex());
  EXPECT_EQ(ReadBytes("KORVELIN.IDX"), IndexBytes(index));
}

TEST_F(IndexRepairTest, RecoverWritesTheIndexFromTheMarkers) {
  std::filesystem::remove("KORVELIN.IDX");
  RecoverIndexFromMarkers();
  EXPECT_EQ(ReadBytes("KORVELIN.IDX"), IndexBytes(Rebuilt()));
}

// Records that are no markers never give an index, even where their placeholders would fit:
// eleven records of zeros (a database of eleven empty lists, overwritten) or a lost marker of
// an empty list between empty lists.  The repair ends with 21 and leaves the index as it was.
TEST_F(IndexRepairTest, RecordsWithoutTheirMarkersAreNoIndex) {
  db_ = testing::MakeDatabase(std::vector<int>(11, 0));
  std::string lost_marker = db_.bytes;
  lost_marker.replace(0, kRecordSize102, Bytes(Caller("Not a marker")));
  for (const std::string& bytes : {std::string(db_.bytes.size(), '\0'), lost_marker}) {
    WriteBytes("KORVELIN.DAT", bytes);
    WriteBytes("KORVELIN.IDX", IndexBytes(db_.index));
    EXPECT_EQ(testing::ErrorCodeOf([] { RepairIndexIfNeeded(ReadListIndex()); }), 21);
    EXPECT_EQ(ReadBytes("KORVELIN.IDX"), IndexBytes(db_.index));
    EXPECT_EQ(ReadBytes("KORVELIN.DAT"), bytes);
  }
}

}  // namespace
}  // namespace korvelin
