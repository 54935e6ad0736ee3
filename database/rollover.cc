#include "database/rollover.h"

#include "config/bbs_system.h"
#include "database/owed_display_files.h"
#include "database/record_copy.h"
#include "database/record_form.h"
#include "platform/host_path.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/termination.h"
#include "support/in_use_check.h"

namespace korvelin {

bool DayJustEndedIsBest(uint16_t today_count, uint16_t best_count) {
  return today_count >= best_count;
}

ListIndex WithLateCalls(const ListIndex& old_index, uint32_t late_calls) {
  ListIndex index = old_index;
  index[kTodaySlot].Count = static_cast<uint16_t>(index[kTodaySlot].Count + late_calls);
  return index;
}

int RolloverSource(const ListIndex& old_index, int new_slot) {
  if (new_slot < kYesterdaySlot) return new_slot + 1;
  if (new_slot == kYesterdaySlot) return kTodaySlot;
  return DayJustEndedIsBest(old_index[kTodaySlot].Count, old_index[kBestSlot].Count) ? kTodaySlot
                                                                                     : kBestSlot;
}

ListIndex RolledOverIndex(const ListIndex& old_index, const Date& today) {
  ListIndex index{};
  uint32_t out = 0;
  for (int slot = 0; slot < kTodaySlot; ++slot) {
    index[slot] = old_index[RolloverSource(old_index, slot)];
    ++out;  // the marker
    index[slot].FirstRecord = static_cast<uint16_t>(out);
    out += index[slot].Count;
  }
  ++out;
  SetEntryDate(index[kTodaySlot], today);
  index[kTodaySlot].FirstRecord = static_cast<uint16_t>(out);
  index[kTodaySlot].Count = 0;
  return index;
}

uint32_t RolledOverRecordCount(const ListIndex& old_index) {
  uint32_t records = kListSlots;
  for (int slot = 0; slot < kTodaySlot; ++slot) {
    records += old_index[RolloverSource(old_index, slot)].Count;
  }
  return records;
}

IndexChange RolloverMaintenance(const ListIndex& stored_index, const Date& today_file_date,
                                uint32_t late_calls, BbsCallFile& yesterday, bool keep_backups) {
  // The day just ended, whole: its stored calls and those that only YESTER.BBS holds.
  const ListIndex old_index = WithLateCalls(stored_index, late_calls);

  WriteStatusLine(" " + ProgramTitle() + " Maintenance");
  WriteLine();
  WriteStatus(" Rebuilding the Caller List Database");

  RecordFile backup("KORVELIN.DA2");
  // The backup is the database as the run found it: before a conversion in this run, of the
  // other form, and converted on the way.
  if (OpenRecordFile(backup, BackupRecordSize(stored_index), ModeReadShared,
                     OpenAction::OpenExisting) != 0) {
    Terminate(kErrorReadingDatabase);
  }
  // Everything the new file takes from the backup must lie inside it, and the new file must
  // stay within the 16-bit record numbers: both are known before anything is written.
  const uint32_t available = RecordCountOr(backup, kErrorReadingDatabase);
  for (int slot = 0; slot < kTodaySlot; ++slot) {
    const ListIndexEntry& source = stored_index[RolloverSource(old_index, slot)];
    if (source.Count != 0 && static_cast<uint32_t>(source.FirstRecord) + source.Count > available) {
      Terminate(kErrorReadingDatabase);
    }
  }
  if (RolledOverRecordCount(old_index) > kMaxDatabaseRecords) Terminate(kErrorWritingDatabase);

  // Every display file is owed until the new lists are written out.
  OweDisplayFiles(ChangedLists::Every());
  // The new KORVELIN.DAT is written aside and takes the old one's place only when complete.
  RecordFile database("KORVELIN.DAT");
  if (OpenRecordFile(database, DatabaseRecordSize(), ModeWriteDenyWrite,
                     OpenAction::CreateEmpty) != 0) {
    Terminate(kErrorWritingDatabase);
  }
  CheckRunTime(database.Seek(0));

  const ListIndex new_index = RolledOverIndex(old_index, today_file_date);
  for (int slot = 0; slot < kTodaySlot; ++slot) {
    const int source_slot = RolloverSource(old_index, slot);
    const ListIndexEntry& source = stored_index[source_slot];
    WriteCallerRecord(database, MarkerFor(slot, EntryDate(source)), kErrorWritingDatabase);
    CopyCallerRecords(backup, source.FirstRecord, source.Count, database, kErrorReadingDatabase,
                      kErrorWritingDatabase);
    if (source_slot == kTodaySlot && late_calls > 0) {
      CopyCallerRecords(yesterday.File(), source.Count, late_calls, database,
                        yesterday.error_code(), kErrorWritingDatabase);
    }
  }
  CheckRunTime(backup.Close());

  WriteCallerRecord(database, MarkerFor(kTodaySlot, EntryDate(new_index[kTodaySlot])),
                    kErrorWritingDatabase);
  // On stable storage and in place before the display files read it and the update appends.
  CheckInUseLock();
  if (database.Commit() != 0) Terminate(kErrorWritingDatabase);
  CheckRunTime(database.Close());

  if (!keep_backups) platform::DeleteFile("KORVELIN.DA2");
  WriteLine(".");
  return {new_index, ChangedLists::Every()};
}

void WriteMaintenanceCompleted() {
  WriteStatusLine(" " + ProgramTitle() + " Maintenance Completed.");
  WriteLine();
  WriteLine();
  WriteLine();
}

}  // namespace korvelin
