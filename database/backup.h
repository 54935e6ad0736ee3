#pragma once

// The backup copies a maintaining run makes before it changes anything: KORVELIN.DAT to
// KORVELIN.DA2 and KORVELIN.IDX to KORVELIN.ID2.

#include "support/run_state.h"

namespace korvelin {

/// A run that never changes KORVELIN.DAT in place (every run but the date reset) and deletes
/// its backups at its end gets its backup as a second name of the file, without copying a
/// byte: the file is only read, or replaced whole, and the backup keeps the old bytes.  A run
/// that appends calls drops that name first (DropLinkedDatabaseBackup).  Backups kept with -B,
/// and every backup where the host cannot link or the file ends in a piece of a record, are
/// copies of their own: the whole records, with extents shared where the file system can.
void BackupDatabase();
void BackupIndex();

/// Whether a maintaining run backs up at its start.  The update without -B that finds the
/// database in the BBS's form backs up only when it rolls the lists over, the one change of it
/// that reads KORVELIN.DA2: a call on the same day is added in place and KORVELIN.JNL is its way
/// back, so it makes no backup at all.  Every other run backs up at its start.
bool BacksUpAtStart(RunMode mode, bool keep_backups, bool converts_database);

/// Before calls are appended to KORVELIN.DAT in place: when KORVELIN.DA2 is a second name of it,
/// the name goes (it would show the append too).  Nothing is copied: the append's own record
/// (KORVELIN.JNL) is the way back.  A backup of its own (kept with -B) stays.
void DropLinkedDatabaseBackup();

/// After a run that failed while it held the lock: each backup that is still a second name of
/// its file becomes a copy of its own, so that the backups kept are the files as they were
/// whatever later changes them in place.  A backup that cannot be copied stays as it is.
void KeepBackupsAsCopies();

}  // namespace korvelin
