/*
 * Converts the eleven list entries between memory and their fixed form on disk, and holds the slot
 * arithmetic, placeholder entries and marker records that go with them. Both ways of reading the
 * index go through ReadIndexFile, which fills the caller's index only after a whole read;
 * ReadListIndex turns its failure into the end of the run, TryReadListIndex into an empty
 * optional. Writing encodes all the entries into one buffer first, then creates, writes, commits
 * and closes the file in that order.
 */
#include "database/list_index.h"

#include <array>
#include <string>

#include "platform/host_failure.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/little_endian.h"
#include "support/program_file_names.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

// 11 entries of 10 bytes make 110 bytes.
constexpr size_t kIndexBytes = kListSlots * kListIndexEntrySize;

}  // namespace

ListIndexEntry DecodeListIndexEntry(const uint8_t* bytes) {
  ListIndexEntry e;
  e.Year = GetWord(bytes + 0);
  e.Month = GetWord(bytes + 2);
  e.Day = GetWord(bytes + 4);
  e.FirstRecord = GetWord(bytes + 6);
  e.Count = GetWord(bytes + 8);
  return e;
}

void EncodeListIndexEntry(const ListIndexEntry& entry, uint8_t* bytes) {
  PutWord(entry.Year, bytes + 0);
  PutWord(entry.Month, bytes + 2);
  PutWord(entry.Day, bytes + 4);
  PutWord(entry.FirstRecord, bytes + 6);
  PutWord(entry.Count, bytes + 8);
}

Date EntryDate(const ListIndexEntry& entry) { return Date{entry.Day, entry.Month, entry.Year}; }

// The year goes in as it comes, two-digit or full, so EntryDate gives back the same form.
void SetEntryDate(ListIndexEntry& entry, const Date& date) {
  entry.Year = static_cast<uint16_t>(date.year);
  entry.Month = static_cast<uint16_t>(date.month);
  entry.Day = static_cast<uint16_t>(date.day);
}

// Days ago run against the slot order: list 1 is slot 8 and list 9 is slot 0. The best day and
// today stand outside that rule, list 10 being slot 9 and list 0 slot 10, and are tested first.
int ListSlot(int list_number) {
  if (list_number == 0) return kTodaySlot;
  if (list_number == 10) return kBestSlot;
  if (list_number >= 1 && list_number <= 9) return 9 - list_number;
  return -1;
}

int ListNumber(int slot) {
  if (slot == kTodaySlot) return 0;
  if (slot == kBestSlot) return 10;
  if (slot >= 0 && slot <= 8) return 9 - slot;
  return -1;
}

std::string ListBaseName(int slot) {
  const int number = ListNumber(slot);
  if (number < 0) return {};
  if (number == 0) return kTodayListBaseName;
  if (number == 10) return kBestListBaseName;
  return kDayListBasePrefix + NumberToText(number);
}

// Empty lists laid end to end take one record each, their marker, so slot 3 has its marker at
// record 3, FirstRecord 4 and the date 1990-01-04.
ListIndexEntry PlaceholderEntry(int slot) {
  ListIndexEntry e;
  e.Year = 1990;
  e.Month = 1;
  e.Day = static_cast<uint16_t>(slot + 1);
  e.FirstRecord = static_cast<uint16_t>(slot + 1);
  e.Count = 0;
  return e;
}

bool ReadIndexFile(ListIndex* index) {
  RecordFile file(kIndexFileName);
  if (OpenRecordFile(file, kListIndexEntrySize, ModeReadShared, OpenAction::OpenExisting) != 0) {
    return false;
  }
  // Only the first eleven entries count; a longer file's tail is ignored.
  std::array<uint8_t, kIndexBytes> bytes{};
  uint32_t got = 0;
  const int error = file.ReadMany(bytes.data(), kListSlots, &got);
  // A file that is too short can be read without an error, so the number of entries is checked as
  // well.
  if (error != 0 || got != kListSlots) {
    // What the read said stays for the detail of the error: the close would clear it.
    const platform::HostFailure failure = platform::LastHostFailure();
    const std::string host_path = file.host().host_path();
    CheckRunTime(file.Close());
    if (error != 0) {
      platform::NoteHostFailure(failure.Path, failure.HostPath, failure.DosError, failure.Reason);
    } else {
      // The count read is in entries and the note wants bytes: 10 entries read are reported as 100
      // of 110.
      platform::NoteShortRead(file.name(), host_path, uint64_t{got} * kListIndexEntrySize,
                              kIndexBytes, 0);
    }
    return false;
  }
  for (int slot = 0; slot < kListSlots; ++slot) {
    (*index)[slot] =
        DecodeListIndexEntry(bytes.data() + static_cast<size_t>(slot) * kListIndexEntrySize);
  }
  CheckRunTime(file.Close());
  return true;
}

std::optional<ListIndex> TryReadListIndex() {
  ListIndex index{};
  if (!ReadIndexFile(&index)) return std::nullopt;
  return index;
}

ListIndex ReadListIndex() {
  ListIndex index{};
  if (!ReadIndexFile(&index)) Terminate(kErrorReadingIndex);
  return index;
}

void WriteListIndex(const ListIndex& index) {
  WriteStatus(" Updating the Caller List Database Index");
  std::array<uint8_t, kIndexBytes> bytes{};
  for (int slot = 0; slot < kListSlots; ++slot) {
    EncodeListIndexEntry(index[slot],
                         bytes.data() + static_cast<size_t>(slot) * kListIndexEntrySize);
  }
  // A replacement file: the old index stays until the new one is complete on disk.
  RecordFile file(kIndexFileName);
  if (OpenRecordFile(file, kListIndexEntrySize, ModeWriteDenyWrite, OpenAction::CreateEmpty) != 0) {
    Terminate(kErrorWritingIndex);
  }
  if (file.WriteMany(bytes.data(), kListSlots) != 0) Terminate(kErrorWritingIndex);
  // The check stands between the write and the commit, while the old index is still in place.
  CheckInUseLock();
  if (file.Commit() != 0) Terminate(kErrorWritingIndex);
  CheckRunTime(file.Close());
  WriteLine(".");
}

// The date text has a two-digit year, so a list dated 1994 and one dated 94 get the same marker.
CallerRecord MarkerFor(int slot, const Date& date) {
  CallerRecord m;
  m.Line = 0;
  m.Name.Set("Database Position #" + NumberToText(slot));
  m.Alias.Set("Date: " + ShortDate(date));
  m.Location.Set(kMarkerLocation);
  m.Baud = 0;
  m.LogOn = 0;
  m.LogOff = 0;
  m.DidWhat = 0;
  return m;
}

}  // namespace korvelin
