#pragma once

#include <functional>

// The check that keeps a run that has lost the in-use lock from changing the database: the
// driver installs it while its run holds KORVELIN.NOW, and every step that changes KORVELIN.DAT
// or KORVELIN.IDX (an append, a file renamed into place) asks it first.

namespace korvelin {

/// Installs the check (an empty one: none); it answers true while the run's lock is its own.
void SetInUseCheck(std::function<bool()> still_own);

/// Before a step that changes the database: ends the run with 41 when the installed check says
/// that the lock is no longer this run's.  Nothing without a check (a run that takes no lock).
void CheckInUseLock();

}  // namespace korvelin
