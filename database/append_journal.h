#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/list_index.h"
#include "support/program_file_names.h"

// The way back from an append to KORVELIN.DAT.  The update adds its calls at the end of the
// file, in place, and only then writes the index that counts them.  Before the first byte goes
// in, KORVELIN.JNL (beside the in-use lock, in the system directory) records what the database
// was: its length in records, its index and its last record, on stable storage.  It is removed
// once the new index is in place.  A run cut off in between leaves it, and the next maintaining
// run, under the lock and before its backups, either finds the append finished (the new index in
// place, the file as long as it says) and only removes the record, or puts the database back as
// it was: KORVELIN.DAT cut to its old length, whatever half-written records lie beyond it, and
// the old index.  The calls then go in again from TODAY.BBS.  A record that is damaged, or that
// no longer describes the database (restored from a backup meanwhile), is removed and changes
// nothing: the check of the index against the markers covers the rest, as it does without it.
//
// The record: "KRVJ", its version (1), the record size, the records before the append (32
// bits), the calls appended (16 bits), the eleven index entries before it, the last record
// before it, and an FNV-1a sum of all of that; little-endian.

namespace korvelin {

struct AppendJournal {
  uint16_t RecordSize = 0;
  uint32_t RecordsBefore = 0;
  uint16_t Calls = 0;
  ListIndex IndexBefore{};
  std::vector<uint8_t> LastRecord;  // record RecordsBefore - 1, RecordSize bytes

  /// The index that the finished append writes: today's list `Calls` longer.
  ListIndex IndexAfter() const;
};

std::string EncodeAppendJournal(const AppendJournal& journal);
/// Nothing when `bytes` are not a whole, undamaged record of a caller record size.
std::optional<AppendJournal> DecodeAppendJournal(std::string_view bytes);

/// What KORVELIN.JNL in the current directory is, read without the lock and without writing.
enum class JournalState { kAbsent, kDamaged, kPresent };
JournalState ReadAppendJournal(AppendJournal* journal);

/// Before `calls` calls are appended to today's list of `index` (which describes KORVELIN.DAT,
/// whose end is the end of today's list): the record, written and flushed to stable storage.
/// Ends the run with 27 when it cannot be written.
void BeginAppend(const ListIndex& index, uint32_t calls);
/// After the index that counts the new calls is in place.  A failure is ignored: the record
/// left then describes a finished append, which the next run only removes.
void EndAppend();

/// What the start of a maintaining run found.
enum class AppendRecovery {
  kNone,       // no record
  kFinished,   // the append and its index were complete: the record removed
  kUndone,     // KORVELIN.DAT cut back and the old index written
  kDiscarded,  // a damaged record, or one that no longer describes the database: removed
};
/// Called by every maintaining run under the lock, before its backups: finishes or undoes an
/// append that a run left unfinished (with a status line when it changes the database).  Ends
/// the run with 21 when KORVELIN.DAT cannot be read, 27 when it cannot be cut back, 23 when the
/// index cannot be written; the record stays in each case, for the next run.
AppendRecovery RecoverInterruptedAppend();

}  // namespace korvelin
