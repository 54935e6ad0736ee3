#pragma once

#include <string>

#include "driver/in_use_lock.h"
#include "driver/run_outcome.h"
#include "support/termination.h"

// The one exit handler that every end of the run passes through: the screen report, the entry
// in KORVELIN.ERR and the removal of this run's in-use lock.

namespace korvelin {

/// Appends an entry of the error log's form for an event that is no failure: the title with
/// " Note on ", the date and time, and `note_line` as its third line.  Written in the current
/// directory, the system directory, once WritePendingLogNotes has said the run is there; kept
/// until then (support/log_notes.h).  A log that cannot be written is passed over.
void AppendLogNote(const std::string& note_line);

/// The run is in the system directory: the notes kept so far go into KORVELIN.ERR, and the
/// notes after them go in at once.
void WritePendingLogNotes();

/// Reports how the run ended, records a maintaining run's outcome in the health record (from
/// `progress`), releases `lock` when this run holds it, and returns the process's exit code.
/// Never throws.
int ExitHandler(const RunEnded& ended, InUseLock& lock, const RunProgress& progress);

}  // namespace korvelin
