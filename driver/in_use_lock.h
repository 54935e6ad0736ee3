#pragma once

#include <string>

// The in-use lock KORVELIN.NOW in the BBS system directory, which keeps the maintaining runs of
// different nodes out of each other's way.  The lock is taken atomically (an exclusive create)
// where the wait stands, so the backups and a possible initialisation already run under it and
// two nodes can never both believe they hold it.

namespace korvelin {

inline constexpr const char* kLockFileName = "KORVELIN.NOW";

/// Waits until this run has created KORVELIN.NOW; ends the run with 32 when another run still
/// holds it after InUseTimeout seconds, or with 31 when it cannot be created.
void WaitWhileInUse();
/// Makes sure this run holds the lock before its operation (it normally does since the wait).
void MarkInUse();
/// Removes the lock this run holds; a failure is ignored.
void ClearInUse();

/// True while this run holds the lock; the exit handler removes only a lock of this run's own.
bool LockHeldByThisRun();
/// The host path of the lock this run holds.
const std::string& HeldLockPath();

}  // namespace korvelin
