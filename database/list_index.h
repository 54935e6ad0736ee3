#pragma once

#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "database/caller_record.h"
#include "support/dates.h"

// The list index KORVELIN.IDX: eleven entries of 10 bytes, entry k for slot k, each with the
// list's date and where its records lie in KORVELIN.DAT.  Slots 0..8 are nine days ago to
// yesterday, 9 the best day ever, 10 today.

namespace korvelin {

inline constexpr int kListSlots = 11;
inline constexpr int kTodaySlot = 10;
inline constexpr int kBestSlot = 9;
inline constexpr int kYesterdaySlot = 8;

/// The most records KORVELIN.DAT may hold: the index's record numbers are 16 bits and never
/// wrap, so a write that would take the file past this is refused with its write ErrorCode.
inline constexpr uint32_t kMaxDatabaseRecords = 65535;

struct ListIndexEntry {
  uint16_t Year = 0;  // the full year or the year less 1900
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t FirstRecord = 0;  // the record after the list's marker
  uint16_t Count = 0;        // caller records, the marker not counted
};
inline constexpr size_t kListIndexEntrySize = 10;
static_assert(5 * sizeof(uint16_t) == kListIndexEntrySize, "an index entry is 10 bytes on disk");

/// One `T` for each of the eleven lists, in slot order.  A slot is an int, as the lists are
/// numbered everywhere; the array takes any integer slot without a cast at each use.
template <class T>
struct PerSlot : std::array<T, kListSlots> {
  template <std::integral Slot>
  T& operator[](Slot slot) {
    return std::array<T, kListSlots>::operator[](static_cast<size_t>(slot));
  }
  template <std::integral Slot>
  const T& operator[](Slot slot) const {
    return std::array<T, kListSlots>::operator[](static_cast<size_t>(slot));
  }
};

/// The eleven entries of KORVELIN.IDX in slot order.
using ListIndex = PerSlot<ListIndexEntry>;

ListIndexEntry DecodeListIndexEntry(const uint8_t* bytes);
void EncodeListIndexEntry(const ListIndexEntry& entry, uint8_t* bytes);

/// The date of an entry (its year as stored).
Date EntryDate(const ListIndexEntry& entry);
void SetEntryDate(ListIndexEntry& entry, const Date& date);

/// Operator's list number (0 today, 1..9 days ago, 10 best day) to slot, and back.  A number or
/// slot outside 0..10 gives -1.
int ListSlot(int list_number);
int ListNumber(int slot);
/// KRVTODAY, KRVDAY1..KRVDAY9, KRVBEST; empty for a slot outside 0..10.
std::string ListBaseName(int slot);

/// The placeholder entry of a slot without a list: 1990-01-(slot + 1), FirstRecord slot + 1.
ListIndexEntry PlaceholderEntry(int slot);

/// Reads KORVELIN.IDX into `index`; false when it cannot (`index` then unchanged).
bool ReadIndexFile(ListIndex* index);
/// Reads KORVELIN.IDX; ends the run with 22 when it cannot.
ListIndex ReadListIndex();
/// Writes `index` to KORVELIN.IDX with its status line; ends the run with 23.
void WriteListIndex(const ListIndex& index);
/// KORVELIN.IDX's eleven entries, or nothing when it cannot be read; ends nothing.
std::optional<ListIndex> TryReadListIndex();

/// The marker record that opens a slot's list: "Database Position #<slot>",
/// "Date: <ShortDate>".
CallerRecord MarkerFor(int slot, const Date& date);

/// The lists whose display files an operation has made out of date, and whether KRVDWHAT.ASC
/// goes with them: the database layer reports them, the driver has the display files rewritten.
struct ChangedLists {
  std::bitset<kListSlots> Lists;
  bool DidWhat = false;

  static ChangedLists None() { return {}; }
  static ChangedLists One(int slot) {
    ChangedLists changed;
    changed.Lists.set(static_cast<size_t>(slot));
    return changed;
  }
  static ChangedLists Every() {
    ChangedLists changed;
    changed.Lists.set();
    changed.DidWhat = true;
    return changed;
  }
  bool Any() const { return Lists.any() || DidWhat; }
};

/// An operation's new index and the lists whose display files it made out of date.
struct IndexChange {
  ListIndex Index{};
  ChangedLists Changed;
};

}  // namespace korvelin
