#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// A lock file as the host keeps it: its exclusive creation, the holder's lock of its own on it,
// its removal by the holder alone, a look at it that takes nothing, the removal of its name for
// one entitled to it, the clearing of what runs that died leave beside it (named as
// platform/lock_file_names.h says), and who a process is, so that a lock file can name its
// holder.  What a lock file means, and who may take one over, its user says (the in-use lock).

namespace korvelin::platform {

/// Who a process is, in the words a lock file names its holder by.  `machine` tells one host
/// (and one process name space of it) from another; `boot` one boot of it from the next; the
/// process id and its start time (in the host's own units) one process of that boot from any
/// other.  None of them holds a space or a line end.
struct ProcessIdentity {
  std::string machine;
  std::string boot;
  uint64_t pid = 0;
  uint64_t start = 0;
};

/// The byte of a lock file that its holder keeps locked for as long as it holds the file, the
/// same on every host, so that the holders of one build are seen by the other where one
/// directory serves both (a Windows build under wine beside the Linux one, SMB): far beyond
/// any data, where no reader of the file meets it (Windows' locks are mandatory).
inline constexpr uint64_t kLockFileHolderByte = 0x7FFFFFFFFFFFFF08ull;

/// What an attempt at a lock came to: taken (this process has it now), busy (another has the
/// name, or may have it: tried again later), or failed, with the DOS error that kept it from
/// being made.
struct [[nodiscard]] LockAttempt {
  enum class Outcome : uint8_t { kTaken, kBusy, kFailed };
  Outcome outcome = Outcome::kFailed;
  int error = 0;  // the DOS error of a failed attempt

  static constexpr LockAttempt Taken() { return {Outcome::kTaken, 0}; }
  static constexpr LockAttempt Busy() { return {Outcome::kBusy, 0}; }
  static constexpr LockAttempt Failed(int dos_error) { return {Outcome::kFailed, dos_error}; }
  bool taken() const { return outcome == Outcome::kTaken; }
  bool busy() const { return outcome == Outcome::kBusy; }
  bool failed() const { return outcome == Outcome::kFailed; }
  bool operator==(const LockAttempt&) const = default;
};

/// This process.
const ProcessIdentity& ThisProcess();

/// What this machine can tell of a process of its own boot, named by its id and start time.
enum class ProcessFate : uint8_t {
  kEnded,   // no process has that id, or the one that has it started at another time
  kLives,   // the process that has that id started at that time
  kUnseen,  // a process has that id, but its start time cannot be read (another user's, where
            // the host hides other users' processes; no start time named): it may be any
};

/// Looks at the process `pid` that started at `start`.
ProcessFate LookAtProcess(uint64_t pid, uint64_t start);

/// A lock file that this process holds.  While it is held its name exists,
/// with its contents in it, and the host knows the holder where it can: a lock of the file's own
/// (a byte-range lock on POSIX, the open handle itself on Windows) that goes with the process
/// however the process ends.  Whether that lock reaches every machine that shares the directory
/// depends on the file system: a lock file that nobody holds proves nothing by itself, its
/// contents must say whether its holder lives.
class LockFile {
 public:
  LockFile();
  /// Lets go of the file without removing its name, as a holder that dies does.
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  /// Creates `path` with `contents` and holds it.  The creation is exclusive between machines:
  /// the file is made under a temporary name and given its real one with a hard link (or, where
  /// the host cannot link, created exclusively under its name and filled in).  Busy when the
  /// name exists (or this object holds a file already).
  LockAttempt Create(std::string_view path, std::string_view contents);

  /// Rewrites `bytes` at `offset` of the held file and flushes them, so that other machines
  /// see them.  Returns 0 or a DOS error.
  [[nodiscard]] int WriteAt(uint64_t offset, std::string_view bytes);

  /// Whether the file under the name is still this holder's: `own` judges its contents, read
  /// anew (the only answer that holds between machines); when the name cannot be opened for a
  /// reason other than its absence (no descriptor, no memory), whether the name still names the
  /// held file.
  enum class Ownership : uint8_t { kOwn, kOther, kAbsent };
  Ownership Owned(const std::function<bool(std::string_view)>& own) const;

  /// Removes the name when the file under it is still this holder's (see Owned), then lets go.
  /// A failure is ignored.
  void Remove(const std::function<bool(std::string_view)>& own);

  /// Lets go without touching the name: the file there is no longer this holder's.
  void Abandon();

  bool held() const;
  const std::string& host_path() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

enum class LockFileState : uint8_t { kAbsent, kHeld, kNotHeld };
/// Looks at a lock file without taking or changing it: whether it is there, whether a holder's
/// lock on it reaches this process (kHeld), and (in `*contents`) its first bytes.
LockFileState InspectLockFile(std::string_view path, std::string* contents);

/// Removes the name `path`, whoever's file it is, for the one user of the lock file that is
/// entitled to (its user says who).  Returns 0, 2 when the name was gone already, or a DOS
/// error.
[[nodiscard]] int RemoveLockFileName(std::string_view path);

/// Removes the files beside the lock file `path` that are its leftovers by their names
/// (IsLockLeftoverName: temporary names, claims, the other names of its own that runs left as
/// they died) whose last change is `seconds` or more before that of `path` itself: both are
/// stamped by the file system's one clock, whichever machine wrote them.
void RemoveLockLeftovers(std::string_view path, int seconds);

}  // namespace korvelin::platform
