#include "database/index_repair.h"

#include <cstdint>
#include <string>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "database/reindex.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/program_file_names.h"
#include "support/termination.h"

namespace korvelin {

namespace {

// The invariants that tie the lists to the file: each list follows the one before it, directly
// after its own marker, and today's list ends at the end of the file; `from_the_start`: the
// first list's marker is the file's first record, as every writer of the database puts it.
bool ListsFollowEachOther(const ListIndex& index, uint32_t records, bool from_the_start) {
  if (from_the_start && index[0].FirstRecord != 1) return false;
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (index[slot].FirstRecord == 0) return false;
    if (slot + 1 < kListSlots &&
        static_cast<uint32_t>(index[slot + 1].FirstRecord) !=
            static_cast<uint32_t>(index[slot].FirstRecord) + index[slot].Count + 1) {
      return false;
    }
  }
  return static_cast<uint32_t>(index[kTodaySlot].FirstRecord) + index[kTodaySlot].Count == records;
}

// Whether the scan found a marker for each of the eleven slots: a slot without one has only
// its placeholder, which may happen to fit (a file of eleven records that are no markers at
// all gives eleven empty lists) but describes nothing of the file.
bool EverySlotFound(const MarkerScan& scan) {
  for (bool found : scan.Found) {
    if (!found) return false;
  }
  return true;
}

}  // namespace

bool IndexAgreesWithDatabase(const ListIndex& index) { return IndexAgreesWithRecords(index, {}); }

bool IndexAgreesWithRecords(const ListIndex& index, std::optional<uint32_t> records) {
  RecordFile file(kDatabaseFileName);
  if (OpenRecordFile(file, DatabaseRecordSize(), ModeReadShared, OpenAction::OpenExisting) != 0) {
    Terminate(kErrorReadingDatabase);
  }
  uint32_t in_file = 0;
  if (file.RecordCount(&in_file) != 0) Terminate(kErrorReadingDatabase);
  bool agrees = records.value_or(in_file) <= in_file &&
                ListsFollowEachOther(index, records.value_or(in_file), true);
  for (int slot = 0; agrees && slot < kListSlots; ++slot) {
    const ListIndexEntry& entry = index[slot];
    CheckRunTime(file.Seek(entry.FirstRecord - 1u));
    CallerBytes bytes{};
    // Eleven records far apart: each read alone, not a buffer's worth at each.
    if (file.ReadAlone(bytes.data()) != 0) Terminate(kErrorReadingDatabase);
    const CallerRecord marker = DecodeCallerRecord(bytes.data(), DatabaseForm());
    agrees = IsMarker(marker) && MarkerSlot(marker) == slot &&
             marker.Alias.Text() == "Date: " + ShortDate(EntryDate(entry));
  }
  CheckRunTime(file.Close());
  return agrees;
}

bool DatabaseHoldsAllLists() {
  if (!FileExists(kDatabaseFileName)) return false;
  const MarkerScan scan = ScanMarkers();
  if (scan.Error != 0 || !EverySlotFound(scan)) return false;
  // Markers out of order or repeated would give lists that overlap: such a file is no database
  // to keep.  (Records before the first marker do not make it one to throw away: its index is
  // then refused below, and the sysop decides.)
  return ListsFollowEachOther(scan.Index, scan.Records, false);
}

ListIndex RecoverIndexFromMarkers() {
  WriteStatus(" Repairing the Caller List Database Index from its Markers");
  const MarkerScan scan = ScanMarkers();
  if (scan.Error != 0) TerminateScan(scan);
  // Markers missing, repeated or out of order, or records before the first one, give an index
  // through which an append or a rebuild would overwrite or drop calls: the database is left
  // as it is, for the sysop to restore or reindex.
  if (!EverySlotFound(scan) || !ListsFollowEachOther(scan.Index, scan.Records, true)) {
    Terminate(kErrorReadingDatabase);
  }
  WriteLine(".");
  WriteListIndex(scan.Index);
  return scan.Index;
}

ListIndex RepairIndexIfNeeded(const ListIndex& index, bool* repaired) {
  if (IndexAgreesWithDatabase(index)) return index;
  ListIndex recovered = RecoverIndexFromMarkers();
  if (repaired != nullptr) *repaired = true;
  return recovered;
}

}  // namespace korvelin
