#pragma once

// The check that keeps a run that has lost the in-use lock from changing what the lock guards:
// the driver's lock makes itself the run's lock while its run holds KORVELIN.NOW, and every step
// that changes KORVELIN.DAT or KORVELIN.IDX (an append, a file renamed into place) asks it
// first; the display files, the web pages and KORVELIN.OWE ask it once before they are written
// and, once the run may take a while, before each file is renamed into place.  The steps that
// may take a while say so (KeepInUseLockAlive); the lock alone decides what follows, the start
// of its life counter included.

namespace korvelin {

/// The in-use lock as the layers below the driver see it, implemented by the driver's lock.
class RunLock {
 public:
  /// Before a change of what the lock guards: true while the lock is still the run's own.
  virtual bool OwnBeforeChange() = 0;
  /// True once the run may take a while: a step said so, or the lock has been held a while.
  virtual bool TakesAWhile() const = 0;
  /// Before a step that may take a while.
  virtual void MayTakeAWhile() = 0;

 protected:
  ~RunLock() = default;
};

/// Makes `lock` the run's lock, as the driver's lock is taken; null as it is let go or lost.
void SetRunLock(RunLock* lock);

/// Before a step that changes the database: ends the run with 41 when the run's lock is no
/// longer its own.  Nothing without a lock (a run that takes none).
void CheckInUseLock();

/// True once the run's lock says that the run may take a while (a wait for a file a node
/// holds, a rebuild, a lock held for a second).  A run of moments has been checked once before
/// its display files (CheckInUseLock) and reads KORVELIN.NOW for no file after that.
bool InUseCheckDue();

/// Before a display file, a web page or KORVELIN.OWE replaces the old one, in the directory of
/// the lock file (the system directory): CheckInUseLock once InUseCheckDue, so that a run
/// paused past the time a waiter of another machine allows, whose lock was taken over, does not
/// put its older lists over the newer run's.
void CheckInUseLockBeforeReplacing();

/// Before a step that may take a while (a wait for a file that a node holds, a rewrite or copy
/// of the whole database): tells the run's lock, which shows the holder's life from then on.
void KeepInUseLockAlive();

}  // namespace korvelin
