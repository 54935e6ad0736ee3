#pragma once

#include <string>
#include <string_view>

#include "platform/host_file.h"

// The in-use lock KORVELIN.NOW in the BBS system directory, which keeps the maintaining runs of
// different nodes out of each other's way.  The lock is taken atomically where the wait stands,
// so the backups and a possible initialisation already run under it and two nodes can never
// both believe they hold it.  While a run holds it, the host holds a lock of the file's own for
// the run (a byte-range lock on the file), which goes with the run however the run ends: a
// KORVELIN.NOW with this program's line and nobody holding it was left by a run that died, and
// the next run takes it over at once instead of waiting for it.  Any other KORVELIN.NOW (one
// written by hand or by another program) is waited for.

namespace korvelin {

inline constexpr const char* kLockFileName = "KORVELIN.NOW";

/// True for the contents of a KORVELIN.NOW that this program wrote: the one line
/// "Korvelin v1.00 Now in Use on dd/mm/yy at hh:mm:ss" and its CR LF.
bool IsInUseLine(std::string_view contents);

/// What KORVELIN.NOW in the current directory (the system directory) is now, found without
/// taking it or writing anything; `*line` gets its first line (for a report).
enum class InUseState {
  kFree,      // there is none
  kHeld,      // a run holds it
  kLeftOver,  // this program's line, nobody holding it: the next run takes it over
  kOther,     // of another origin (written by hand, another program): waited for, then 32
};
InUseState LookAtInUseLock(std::string* line = nullptr);

/// The lock as this run holds it: released by Release or, on every other way out, when the
/// object goes.  Only a lock of this run's own is ever removed.
class InUseLock {
 public:
  InUseLock() = default;
  ~InUseLock() { Release(); }
  InUseLock(const InUseLock&) = delete;
  InUseLock& operator=(const InUseLock&) = delete;

  /// Waits until this run holds KORVELIN.NOW, created or taken over from a run that died (said
  /// in a status line and noted in KORVELIN.ERR); ends the run with 32 when another run still
  /// holds it after InUseTimeout seconds, or with 31 when it cannot be created.
  void Wait();
  /// Makes sure this run holds the lock before its operation (it normally does since the wait).
  void Take();
  /// Removes the lock this run holds; a failure is ignored.
  void Release();

  /// True while this run holds the lock.
  bool Held() const { return file_.held(); }
  /// The host path of the lock this run holds.
  const std::string& path() const { return file_.host_path(); }

 private:
  /// One attempt: 0 when this run now holds the lock, 80 when another run does (or the file is
  /// of another origin), or the error that kept the file from being created.  `*left_over` gets
  /// the line of the run that died when the lock was taken over from it.
  int TryTake(std::string* left_over);

  platform::LockFile file_;
};

}  // namespace korvelin
