#pragma once

// Recovery from a run that was cut off between changing KORVELIN.DAT and writing KORVELIN.IDX,
// and from a lost KORVELIN.IDX.

#include <cstdint>
#include <optional>

#include "database/list_index.h"

namespace korvelin {

/// True when KORVELIN.DAT exists and holds a marker for each of the eleven slots, so that a
/// missing index can be rebuilt from it instead of starting a new database.
bool DatabaseHoldsAllLists();

/// Rebuilds KORVELIN.IDX from the markers of KORVELIN.DAT (with a status line) and returns it.
ListIndex RecoverIndexFromMarkers();

/// True when `index` describes KORVELIN.DAT: the lists follow each other, today's list ends at
/// the end of the file, and each list's marker at FirstRecord - 1 names its slot and carries
/// the list's date.  Ends the run with 21 when KORVELIN.DAT cannot be read.
bool IndexAgreesWithDatabase(const ListIndex& index);
/// The same for the first `records` records of KORVELIN.DAT (all of them without): the file as
/// it was before records were appended to it.  False when the file is shorter.
bool IndexAgreesWithRecords(const ListIndex& index, std::optional<uint32_t> records);
/// Checks `index` against KORVELIN.DAT (each list's marker at FirstRecord - 1 names its slot
/// and carries its date; the lists follow each other; today's list ends at the end of the
/// file).  When they disagree, recovers the index from the markers.  Returns the index to go
/// on with, and sets `*repaired` (when given) when it recovered it.  Called before an operation
/// that writes KORVELIN.DAT or KORVELIN.IDX.
ListIndex RepairIndexIfNeeded(const ListIndex& index, bool* repaired = nullptr);

}  // namespace korvelin
