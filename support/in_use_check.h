#pragma once

#include <functional>

// The check that keeps a run that has lost the in-use lock from changing what the lock guards:
// the driver installs it while its run holds KORVELIN.NOW, and every step that changes
// KORVELIN.DAT or KORVELIN.IDX (an append, a file renamed into place) asks it first; the display
// files, the web pages and KORVELIN.OWE ask it once before they are written and, once the run
// may take a while, before each file is renamed into place.

namespace korvelin {

/// Installs the check (an empty one: none); it answers true while the run's lock is its own.
void SetInUseCheck(std::function<bool()> still_own);

/// Before a step that changes the database: ends the run with 41 when the installed check says
/// that the lock is no longer this run's.  Nothing without a check (a run that takes no lock).
void CheckInUseLock();

/// True once the run may take a while: KeepInUseLockAlive was asked (a wait for a file a node
/// holds, a rebuild) or the lock has been held for a second.  A run of moments has been checked
/// once before its display files (CheckInUseLock) and reads KORVELIN.NOW for no file after that.
bool InUseCheckDue();

/// Before a display file, a web page or KORVELIN.OWE replaces the old one, in the directory of
/// the lock file (the system directory): CheckInUseLock once InUseCheckDue, so that a run
/// paused past the time a waiter of another machine allows, whose lock was taken over, does not
/// put its older lists over the newer run's.
void CheckInUseLockBeforeReplacing();

/// Installs what starts the holder's signs of life (an empty one: none).
void SetInUseLife(std::function<void()> start);

/// Before a step that may take a while (a wait for a file that a node holds, a rewrite or copy
/// of the whole database): the holder's life counter moves from now on, if it did not yet.  A
/// run that only appends today's calls starts none: it is over long before a waiter of another
/// machine could judge it quiet, and a thread of its own would cost it a sixth of its time.
void KeepInUseLockAlive();

}  // namespace korvelin
