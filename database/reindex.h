#pragma once

#include <array>
#include <string>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "support/dates.h"

// The list index rebuilt from KORVELIN.DAT alone, from the marker record that opens each list.

namespace korvelin {

/// The slot number a marker names: the at most two characters after the last "#" of its Name
/// (the first two characters when it has none), read as a decimal number; a text that is not a
/// number reads as 0.
int MarkerSlot(const CallerRecord& marker);

/// The date a marker carries: only an Alias of exactly 14 characters that begins with "Date: "
/// carries one, read day/month/year from its eight last characters with the two-digit year
/// taken as 1980..2079 (the years a DOS file date can carry).  False (and `date` unchanged)
/// otherwise.
bool MarkerDate(const CallerRecord& marker, Date& date);

/// What a scan of KORVELIN.DAT found: the index its markers give, which slots had a marker, and
/// why the scan stopped early (0: it did not; 21: the file could not be opened or read; 37: a
/// marker named a slot outside 0..10, or a list lies beyond the index's 16-bit record numbers).
struct MarkerScan {
  ListIndex Index{};
  PerSlot<bool> Found{};
  uint32_t Records = 0;  // whole records read
  int Error = 0;
  /// With error 37: what is wrong ("record 6 is a marker of list slot 11, above 10"), and the
  /// host's path of KORVELIN.DAT, for the detail of the error.
  std::string Fault;
  std::string HostPath;
};

/// Scans KORVELIN.DAT from its first record to its last; never ends the run.
MarkerScan ScanMarkers();

/// Ends the run with the scan's error, its detail saying what was wrong where the scan knows.
[[noreturn]] void TerminateScan(const MarkerScan& scan);

/// Scans KORVELIN.DAT and returns the index its markers give (placeholders for slots without a
/// marker).  Ends the run with 21 (unreadable) or 37 (a slot above 10); changes no file.
ListIndex IndexFromMarkers();

/// The -R operation: IndexFromMarkers, then WriteListIndex, with its status lines.
void ReindexDatabase();

}  // namespace korvelin
