#include "database/backup.h"

#include <cstdint>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "driver/termination.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "support/file_access.h"

namespace korvelin {

namespace {

struct BackupPlan {
  const char* source;
  const char* backup;
  uint16_t record_size;
  int read_error;   // the ErrorCode of a source that cannot be opened or read
  int write_error;  // the ErrorCode of a backup that cannot be created or written
};

// Copies the whole records of `plan.source` to `plan.backup` in one bulk copy.  The backup is a
// replacement file, so a stale one from an earlier run is replaced and a copy cut off half way
// never takes its place.
void CopyToBackup(const BackupPlan& plan) {
  if (!FileExists(plan.source)) return;
  // A backup that fails is not left looking like a current one.
  platform::DeleteFile(plan.backup);

  RecordFile source(plan.source);
  if (OpenRecordFile(source, plan.record_size, ModeReadShared, OpenAction::OpenExisting) != 0) {
    Terminate(plan.read_error);
  }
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

}  // namespace

void BackupDatabase() {
  CopyToBackup({"KORVELIN.DAT", "KORVELIN.DA2", kCallerRecordSize, 21, 25});
}

void BackupIndex() {
  CopyToBackup({"KORVELIN.IDX", "KORVELIN.ID2", kListIndexEntrySize, 22, 36});
}

}  // namespace korvelin
