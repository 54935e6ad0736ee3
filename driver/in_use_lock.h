#pragma once

#include <string>

// The in-use lock KORVELIN.NOW in the BBS system directory, which keeps the maintaining runs of
// different nodes out of each other's way.  The lock is taken atomically (an exclusive create)
// where the wait stands, so the backups and a possible initialisation already run under it and
// two nodes can never both believe they hold it.

namespace korvelin {

inline constexpr const char* kLockFileName = "KORVELIN.NOW";

/// The lock as this run holds it: released by Release or, on every other way out, when the
/// object goes.  Only a lock of this run's own is ever removed.
class InUseLock {
 public:
  InUseLock() = default;
  ~InUseLock() { Release(); }
  InUseLock(const InUseLock&) = delete;
  InUseLock& operator=(const InUseLock&) = delete;

  /// Waits until this run has created KORVELIN.NOW; ends the run with 32 when another run still
  /// holds it after InUseTimeout seconds, or with 31 when it cannot be created.
  void Wait();
  /// Makes sure this run holds the lock before its operation (it normally does since the wait).
  void Take();
  /// Removes the lock this run holds; a failure is ignored.
  void Release();

  /// True while this run holds the lock.
  bool Held() const { return !path_.empty(); }
  /// The host path of the lock this run holds.
  const std::string& path() const { return path_; }

 private:
  /// One attempt: 0 when this run now holds the lock, 80 when another run does, or the error
  /// that kept the file from being created.
  int TryTake();

  std::string path_;
};

}  // namespace korvelin
