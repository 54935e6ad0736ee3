/*
 * Reads back what a run left in KORVELIN.IDX and KORVELIN.DAT, so that tests can compare or judge
 * it. The list helpers start from the decoded index, because a list is located by its entry's
 * FirstRecord and Count, counted in whole records of the database. Nothing is cached: each call
 * reads the files again. One helper writes both files back, to make the database look a day older.
 */
#include "tests/e2e/checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/bbs_files.h"

namespace korvelin::e2e {

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// A wrong size is a non-fatal failure, and decoding goes on with the whole entries present: 100
// bytes give slots 0 to 9 and leave slot 10 zeroed.
ListIndex ReadIndex(const Installation& bbs) {
  const std::string bytes = bbs.Read("KORVELIN.IDX");
  EXPECT_EQ(bytes.size(), 110u);
  ListIndex index{};
  for (int slot = 0; slot < kListSlots && static_cast<size_t>(slot + 1) * 10 <= bytes.size();
       ++slot) {
    index[slot] = DecodeListIndexEntry(reinterpret_cast<const uint8_t*>(bytes.data()) + slot * 10);
  }
  return index;
}

std::vector<std::string> Names(const std::vector<CallerRecord>& records) {
  std::vector<std::string> names;
  for (const CallerRecord& r : records) names.emplace_back(r.Name.Text());
  return names;
}

std::vector<std::string> ListNames(const Installation& bbs, int slot) {
  const ListIndex index = ReadIndex(bbs);
  const std::vector<CallerRecord> records = bbs.ReadRecords("KORVELIN.DAT");
  std::vector<std::string> names;
  // The second bound keeps a Count that runs past the end of the database from reading outside
  // `records`; the list just comes out shorter.
  for (uint32_t i = 0; i < index[slot].Count && index[slot].FirstRecord + i < records.size(); ++i) {
    names.emplace_back(records[index[slot].FirstRecord + i].Name.Text());
  }
  return names;
}

void ExpectConsistent(const Installation& bbs) {
  const ListIndex index = ReadIndex(bbs);
  const std::vector<CallerRecord> records = bbs.ReadRecords("KORVELIN.DAT");
  EXPECT_EQ(bbs.Read("KORVELIN.DAT").size() % RecordSize(bbs.form()), 0u);
  for (int slot = 0; slot < kListSlots; ++slot) {
    // FirstRecord must be at least 1, since the marker is read from the record before it. A failed
    // ASSERT leaves this function only, not the calling test.
    ASSERT_GE(index[slot].FirstRecord, 1) << slot;
    ASSERT_LE(index[slot].FirstRecord, records.size()) << slot;
    const CallerRecord& marker = records[index[slot].FirstRecord - 1u];
    EXPECT_TRUE(IsMarker(marker)) << slot;
    EXPECT_EQ(marker.Name.Text(), "Database Position #" + std::to_string(slot));
    if (slot < kTodaySlot) {
      // The extra 1 is the next list's marker: a list at record 9 with 5 calls puts the next one
      // at 15.
      EXPECT_EQ(index[slot + 1].FirstRecord, index[slot].FirstRecord + index[slot].Count + 1);
    }
  }
  EXPECT_EQ(index[kTodaySlot].FirstRecord + index[kTodaySlot].Count, records.size());
}

std::string TodaysListBytes(const Installation& bbs) {
  const ListIndexEntry today = ReadIndex(bbs)[kTodaySlot];
  return bbs.Read("KORVELIN.DAT").substr(today.FirstRecord * RecordSize(bbs.form()));
}

void DateTodayListBack(const Installation& bbs) {
  const YMD back = LocalDate(-1);
  const Date date{back.day, back.month, back.year};
  ListIndex index = ReadIndex(bbs);
  SetEntryDate(index[kTodaySlot], date);
  std::string index_bytes(kListSlots * kListIndexEntrySize, '\0');
  for (int slot = 0; slot < kListSlots; ++slot) {
    EncodeListIndexEntry(index[slot], reinterpret_cast<uint8_t*>(index_bytes.data()) +
                                          static_cast<size_t>(slot) * kListIndexEntrySize);
  }
  std::string records = bbs.Read("KORVELIN.DAT");
  // The marker lies one record before the list: with FirstRecord 21 it is record 20, byte 2120 in
  // the 106-byte form.
  EncodeCallerRecord(MarkerFor(kTodaySlot, date),
                     reinterpret_cast<uint8_t*>(records.data()) +
                         (index[kTodaySlot].FirstRecord - 1u) * RecordSize(bbs.form()),
                     bbs.form());
  tools::WriteHostFile(bbs.Path("KORVELIN.DAT"), records);
  tools::WriteHostFile(bbs.Path("KORVELIN.IDX"), index_bytes);
}

#ifndef _WIN32
std::string Strace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (!std::filesystem::exists(path)) continue;
    RunOptions options;
    options.timeout_seconds = 20;
    // An installed strace may still be denied tracing, so it has to trace a trivial program
    // successfully first.
    if (RunProgram({path, "-f", "-qq", "-o", "/dev/null", "/bin/true"}, options).exit_code == 0) {
      return path;
    }
  }
  return {};
}
#endif

}  // namespace korvelin::e2e
