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

/// Installs what starts the holder's signs of life (an empty one: none).
void SetInUseLife(std::function<void()> start);

/// Before a step that may take a while (a wait for a file that a node holds, a rewrite or copy
/// of the whole database): the holder's life counter moves from now on, if it did not yet.  A
/// run that only appends today's calls starts none: it is over long before a waiter of another
/// machine could judge it quiet, and a thread of its own would cost it a sixth of its time.
void KeepInUseLockAlive();

}  // namespace korvelin
