#include "database/rollover.h"

#include <bitset>

#include "config/bbs_system.h"
#include "database/owed_display_files.h"
#include "database/record_copy.h"
#include "database/record_form.h"
#include "platform/host_path.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/program_file_names.h"
#include "support/termination.h"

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

namespace {

// Opens KORVELIN.DA2, the database as the run found it (before a conversion in this run, of the
// other form, and converted on the way), and checks that the lists of `sources` in
// `stored_index` lie inside it: everything a rebuild takes from the backup is known to be there
// before anything is written.
void OpenBackupHolding(RecordFile& backup, const ListIndex& stored_index,
                       const std::bitset<kListSlots>& sources) {
  if (OpenRecordFile(backup, BackupRecordSize(stored_index), ModeReadShared,
                     OpenAction::OpenExisting) != 0) {
    Terminate(kErrorReadingDatabase);
  }
  const uint32_t available = RecordCountOr(backup, kErrorReadingDatabase);
  for (int slot = 0; slot < kListSlots; ++slot) {
    const ListIndexEntry& source = stored_index[slot];
    if (sources.test(static_cast<size_t>(slot)) && source.Count != 0 &&
        static_cast<uint32_t>(source.FirstRecord) + source.Count > available) {
      Terminate(kErrorReadingDatabase);
    }
  }
}

}  // namespace

IndexChange RolloverMaintenance(const ListIndex& stored_index, const Date& today_file_date,
                                uint32_t late_calls, BbsCallFile& yesterday, bool keep_backups) {
  // The day just ended, whole: its stored calls and those that only YESTER.BBS holds.
  const ListIndex old_index = WithLateCalls(stored_index, late_calls);

  WriteStatusLine(" " + ProgramTitle() + " Maintenance");
  WriteLine();
  WriteStatus(" Rebuilding the Caller List Database");

  RecordFile backup(kDatabaseBackupName);
  std::bitset<kListSlots> sources;
  for (int slot = 0; slot < kTodaySlot; ++slot) {
    sources.set(static_cast<size_t>(RolloverSource(old_index, slot)));
  }
  OpenBackupHolding(backup, stored_index, sources);
  // The new file must stay within the 16-bit record numbers, known before anything is written.
  if (RolledOverRecordCount(old_index) > kMaxDatabaseRecords) Terminate(kErrorWritingDatabase);

  // Every display file is owed until the new lists are written out.
  OweDisplayFiles(ChangedLists::Every());
  // The new KORVELIN.DAT is written aside and takes the old one's place only when complete.
  RecordFile database(kDatabaseFileName);
  if (OpenRecordFile(database, DatabaseRecordSize(), ModeWriteDenyWrite, OpenAction::CreateEmpty) !=
      0) {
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

  if (!keep_backups) platform::DeleteFile(kDatabaseBackupName);
  WriteLine(".");
  return {new_index, ChangedLists::Every()};
}

namespace {

// The list whose calls fill `slot` once yesterday's list has grown: yesterday's for the best day
// when it follows it, the slot's own otherwise.
int CompletedSource(const ListIndex& index, uint32_t added, int slot) {
  const uint32_t yesterday = index[kYesterdaySlot].Count + added;
  const bool best_follows =
      yesterday <= 0xFFFF &&
      DayJustEndedIsBest(static_cast<uint16_t>(yesterday), index[kBestSlot].Count);
  return slot == kBestSlot && best_follows ? kYesterdaySlot : slot;
}

}  // namespace

uint32_t CompletedRecordCount(const ListIndex& index, uint32_t added) {
  uint32_t records = kListSlots;
  for (int slot = 0; slot < kListSlots; ++slot) {
    const int source = CompletedSource(index, added, slot);
    records += index[source].Count + (source == kYesterdaySlot ? added : 0);
  }
  return records;
}

ListIndex CompletedYesterdayIndex(const ListIndex& index, uint32_t added) {
  ListIndex completed{};
  uint32_t out = 0;
  for (int slot = 0; slot < kListSlots; ++slot) {
    const int source = CompletedSource(index, added, slot);
    completed[slot] = index[source];
    if (source == kYesterdaySlot) {
      completed[slot].Count = static_cast<uint16_t>(completed[slot].Count + added);
    }
    ++out;  // the marker
    completed[slot].FirstRecord = static_cast<uint16_t>(out);
    out += completed[slot].Count;
  }
  return completed;
}

IndexChange CompleteYesterdaysList(const ListIndex& stored_index, uint32_t from, uint32_t count,
                                   BbsCallFile& yesterday) {
  WriteStatus(" Rebuilding the Caller List Database");
  RecordFile backup(kDatabaseBackupName);
  OpenBackupHolding(backup, stored_index, std::bitset<kListSlots>().set());
  if (CompletedRecordCount(stored_index, count) > kMaxDatabaseRecords) {
    Terminate(kErrorWritingDatabase);
  }
  const ListIndex index = CompletedYesterdayIndex(stored_index, count);
  ChangedLists changed = ChangedLists::One(kYesterdaySlot);
  if (CompletedSource(stored_index, count, kBestSlot) == kYesterdaySlot) {
    changed.Lists.set(kBestSlot);
  }
  OweDisplayFiles(changed);

  // Written aside and put in place only when complete, as every rebuild of the file.
  RecordFile database(kDatabaseFileName);
  if (OpenRecordFile(database, DatabaseRecordSize(), ModeWriteDenyWrite, OpenAction::CreateEmpty) !=
      0) {
    Terminate(kErrorWritingDatabase);
  }
  CheckRunTime(database.Seek(0));
  for (int slot = 0; slot < kListSlots; ++slot) {
    const ListIndexEntry& source = stored_index[CompletedSource(stored_index, count, slot)];
    WriteCallerRecord(database, MarkerFor(slot, EntryDate(index[slot])), kErrorWritingDatabase);
    CopyCallerRecords(backup, source.FirstRecord, source.Count, database, kErrorReadingDatabase,
                      kErrorWritingDatabase);
    if (&source == &stored_index[kYesterdaySlot]) {
      CopyCallerRecords(yesterday.File(), from, count, database, yesterday.error_code(),
                        kErrorWritingDatabase);
    }
  }
  CheckRunTime(backup.Close());
  CheckInUseLock();
  if (database.Commit() != 0) Terminate(kErrorWritingDatabase);
  CheckRunTime(database.Close());
  WriteLine(".");
  WriteListIndex(index);
  return {index, changed};
}

void WriteMaintenanceCompleted() {
  WriteStatusLine(" " + ProgramTitle() + " Maintenance Completed.");
  WriteLine();
  WriteLine();
  WriteLine();
}

}  // namespace korvelin
