#include "database/backup.h"

#include <cstdint>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "platform/dos_errors.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "support/file_access.h"
#include "support/program_file_names.h"
#include "support/run_state.h"
#include "support/termination.h"

namespace korvelin {

namespace {

struct BackupPlan {
  const char* source;
  const char* backup;
  uint16_t record_size;
  int read_error;   // the ErrorCode of a source that cannot be opened or read
  int write_error;  // the ErrorCode of a backup that cannot be created or written
  bool may_link;    // nothing changes the source in place before the run deletes the backup
  bool delete_first;
};

// Makes `plan.backup` hold the whole records of `plan.source`.  A run that only reads the
// source or replaces it whole (a new file renamed over it), and deletes the backup at its end,
// gives the backup a second name of the source file: when the new file takes the source's
// name, the backup still names the old bytes, and nothing was copied.  Otherwise the records
// are copied in one bulk copy (extents shared where the file system can) into a replacement
// file, so that a stale backup from an earlier run is replaced and a copy cut off half way
// never takes its place.  A source with a piece of a record at its end is copied, since the
// backup holds whole records only.
void CopyToBackup(const BackupPlan& plan) {
  if (!FileExists(plan.source)) return;
  // A backup that fails is not left looking like a current one.
  if (plan.delete_first) platform::DeleteFile(plan.backup);

  RecordFile source(plan.source);
  if (OpenRecordFile(source, plan.record_size, ModeReadShared, OpenAction::OpenExisting) != 0) {
    Terminate(plan.read_error);
  }
  uint64_t size = 0;
  if (source.host().Size(&size) != 0) Terminate(plan.read_error);
  if (plan.may_link && size % plan.record_size == 0 &&
      platform::LinkFile(plan.source, plan.backup) == platform::kOk) {
    CheckRunTime(source.Close());
    return;
  }
  // A file system without links, or a backup name still taken: the bytes are copied.
  RecordFile backup(plan.backup);
  if (OpenRecordFile(backup, plan.record_size, ModeWriteDenyWrite, OpenAction::CreateEmpty) != 0) {
    Terminate(plan.write_error);
  }
  uint32_t records = 0;
  if (source.RecordCount(&records) != 0) Terminate(plan.read_error);
  // Bytes after the last whole record are not copied.
  const uint64_t bytes = static_cast<uint64_t>(records) * plan.record_size;
  if (bytes > 0) {
    bool read_failed = false;
    if (platform::CopyBytes(source.host(), 0, backup.host(), bytes, &read_failed) != 0) {
      Terminate(read_failed ? plan.read_error : plan.write_error);
    }
  }
  CheckRunTime(source.Close());
  if (backup.Commit() != 0) Terminate(plan.write_error);
  CheckRunTime(backup.Close());
}

// A second name will do only for a backup that the run deletes at its end: a backup kept with
// -B must stay the database as it was whatever later changes KORVELIN.DAT in place (another
// tool, a disk fault, an older version of the program), so it is always a copy of its own.
bool BackupMayBeLinked() { return !Run().KeepBackups; }

}  // namespace

bool BacksUpAtStart(RunMode mode, bool keep_backups, bool converts_database) {
  return mode != RunMode::Update || keep_backups || converts_database;
}

void BackupDatabase() {
  // The date reset rewrites the markers inside KORVELIN.DAT; every other run appends to it only
  // after DropLinkedDatabaseBackup, or replaces it whole, or only reads it.
  const bool may_link = BackupMayBeLinked() && Run().Mode != RunMode::ResetDates;
  CopyToBackup({kDatabaseFileName, kDatabaseBackupName, DatabaseRecordSize(), kErrorReadingDatabase,
                kErrorBackingUpDatabase, may_link, true});
}

void BackupIndex() {
  // KORVELIN.IDX is only ever replaced whole.
  CopyToBackup({kIndexFileName, kIndexBackupName, kListIndexEntrySize, kErrorReadingIndex,
                kErrorBackingUpIndex, BackupMayBeLinked(), true});
}

void DropLinkedDatabaseBackup() {
  if (platform::SameHostFile(kDatabaseFileName, kDatabaseBackupName))
    platform::DeleteFile(kDatabaseBackupName);
}

void KeepBackupsAsCopies() {
  try {
    if (platform::SameHostFile(kDatabaseFileName, kDatabaseBackupName)) {
      // The copy is renamed over the second name, so that a backup is on disk throughout.
      CopyToBackup({kDatabaseFileName, kDatabaseBackupName, DatabaseRecordSize(),
                    kErrorReadingDatabase, kErrorBackingUpDatabase, false, false});
    }
  } catch (const RunEnded&) {
  }
  try {
    if (platform::SameHostFile(kIndexFileName, kIndexBackupName)) {
      CopyToBackup({kIndexFileName, kIndexBackupName, kListIndexEntrySize, kErrorReadingIndex,
                    kErrorBackingUpIndex, false, false});
    }
  } catch (const RunEnded&) {
  }
}

}  // namespace korvelin
