#include "database/list_index.h"

#include <string>

#include <gtest/gtest.h>

#include "database/database_test_support.h"

namespace korvelin {
namespace {

using testing::ErrorCodeOf;
using testing::IndexBytes;
using testing::ParseIndex;

TEST(ListIndexTest, EntryEncodesAsFiveLittleEndianWords) {
  ListIndexEntry e{1993, 12, 25, 0x1234, 300};
  uint8_t b[kListIndexEntrySize] = {};
  EncodeListIndexEntry(e, b);
  const uint8_t expected[kListIndexEntrySize] = {0xC9, 0x07, 12, 0, 25, 0, 0x34, 0x12, 0x2C, 0x01};
  for (size_t i = 0; i < kListIndexEntrySize; ++i) EXPECT_EQ(b[i], expected[i]) << i;
  const ListIndexEntry back = DecodeListIndexEntry(b);
  EXPECT_EQ(back.Year, 1993);
  EXPECT_EQ(back.Month, 12);
  EXPECT_EQ(back.Day, 25);
  EXPECT_EQ(back.FirstRecord, 0x1234);
  EXPECT_EQ(back.Count, 300);
}

TEST(ListIndexTest, SlotsNumbersAndBaseNames) {
  const struct {
    int number, slot;
    const char* base;
  } cases[] = {
      {0, 10, "KRVTODAY"}, {1, 8, "KRVDAY1"}, {2, 7, "KRVDAY2"},  {5, 4, "KRVDAY5"},
      {8, 1, "KRVDAY8"},   {9, 0, "KRVDAY9"}, {10, 9, "KRVBEST"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListSlot(c.number), c.slot) << c.number;
    EXPECT_EQ(ListNumber(c.slot), c.number) << c.slot;
    EXPECT_EQ(ListBaseName(c.slot), c.base) << c.slot;
  }
  EXPECT_EQ(ListSlot(11), -1);
  EXPECT_EQ(ListSlot(-1), -1);
  EXPECT_EQ(ListNumber(11), -1);
  EXPECT_EQ(ListBaseName(11), "");
}

TEST(ListIndexTest, PlaceholderEntries) {
  for (int slot = 0; slot < kListSlots; ++slot) {
    const ListIndexEntry e = PlaceholderEntry(slot);
    EXPECT_EQ(e.Year, 1990);
    EXPECT_EQ(e.Month, 1);
    EXPECT_EQ(e.Day, slot + 1);
    EXPECT_EQ(e.FirstRecord, slot + 1);
    EXPECT_EQ(e.Count, 0);
  }
}

TEST(ListIndexTest, MarkerIsFilledInPerSlot) {
  const CallerRecord filled = MarkerFor(10, Date{5, 1, 1994});
  EXPECT_EQ(filled.Name.Text(), "Database Position #10");
  EXPECT_EQ(filled.Alias.Text(), "Date: 05/01/94");
  EXPECT_EQ(filled.Line, 0);
  EXPECT_EQ(filled.Baud, 0);
  EXPECT_EQ(filled.LogOn, 0);
  EXPECT_EQ(filled.DidWhat, 0);
  EXPECT_TRUE(IsMarker(filled));
  EXPECT_EQ(MarkerFor(0, Date{1, 1, 90}).Alias.Text(), "Date: 01/01/90");
  // Nothing of one marker carries over into the next: a shorter text leaves no tail behind.
  EXPECT_EQ(testing::Bytes(MarkerFor(3, Date{1, 1, 90})),
            testing::Bytes(testing::Marker("Database Position #3", "Date: 01/01/90")));
}

class ListIndexFileTest : public testing::ScratchDirectoryTest {
 protected:
  static ListIndex Sample() {
    ListIndex index{};
    for (int slot = 0; slot < kListSlots; ++slot) {
      index[slot] = ListIndexEntry{
          static_cast<uint16_t>(slot % 2 ? 93 : 1994), 2, static_cast<uint16_t>(slot + 3),
          static_cast<uint16_t>(100 * slot + 1), static_cast<uint16_t>(slot * 7)};
    }
    return index;
  }
  static void ExpectIndex(const ListIndex& a, const ListIndex& b) {
    for (int slot = 0; slot < kListSlots; ++slot) {
      EXPECT_EQ(a[slot].Year, b[slot].Year) << slot;
      EXPECT_EQ(a[slot].Month, b[slot].Month) << slot;
      EXPECT_EQ(a[slot].Day, b[slot].Day) << slot;
      EXPECT_EQ(a[slot].FirstRecord, b[slot].FirstRecord) << slot;
      EXPECT_EQ(a[slot].Count, b[slot].Count) << slot;
    }
  }
};

TEST_F(ListIndexFileTest, WriteThenReadGivesTheSameIndexIn110Bytes) {
  WriteListIndex(Sample());
  EXPECT_EQ(ReadBytes("KORVELIN.IDX"), IndexBytes(Sample()));
  ExpectIndex(ReadListIndex(), Sample());
}

TEST_F(ListIndexFileTest, LongerFileReadsItsFirst110BytesAndIsWrittenBackAs110) {
  WriteBytes("KORVELIN.IDX", IndexBytes(Sample()) + std::string(10, '\x7F'));
  const ListIndex index = ReadListIndex();
  ExpectIndex(index, Sample());
  WriteListIndex(index);
  EXPECT_EQ(ReadBytes("KORVELIN.IDX").size(), 110u);
}

TEST_F(ListIndexFileTest, ShortOrMissingIndexEndsTheRunWith22) {
  EXPECT_EQ(ErrorCodeOf([] { ReadListIndex(); }), 22);
  WriteBytes("KORVELIN.IDX", IndexBytes(Sample()).substr(0, 100));
  EXPECT_EQ(ErrorCodeOf([] { ReadListIndex(); }), 22);
  WriteBytes("KORVELIN.IDX", IndexBytes(Sample()).substr(0, 109));
  EXPECT_EQ(ErrorCodeOf([] { ReadListIndex(); }), 22);
  WriteBytes("KORVELIN.IDX", "");
  EXPECT_EQ(ErrorCodeOf([] { ReadListIndex(); }), 22);
}

TEST_F(ListIndexFileTest, IndexThatCannotBeWrittenEndsTheRunWith23) {
  // A directory of that name cannot be replaced by a file.
  std::filesystem::create_directory("KORVELIN.IDX");
  EXPECT_EQ(ErrorCodeOf([] { WriteListIndex(Sample()); }), 23);
  EXPECT_TRUE(std::filesystem::is_directory("KORVELIN.IDX"));
}

TEST_F(ListIndexFileTest, EntryDateKeepsTheYearAsStored) {
  ListIndexEntry e{};
  SetEntryDate(e, Date{25, 12, 93});
  EXPECT_EQ(e.Year, 93);
  EXPECT_EQ(e.Month, 12);
  EXPECT_EQ(e.Day, 25);
  const Date d = EntryDate(e);
  EXPECT_EQ(d.year, 93);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 25);
}

}  // namespace
}  // namespace korvelin
