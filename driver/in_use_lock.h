#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/lock_file.h"
#include "support/in_use_check.h"
#include "support/program_file_names.h"

// The in-use lock KORVELIN.NOW in the BBS system directory, which keeps the maintaining runs of
// different nodes out of each other's way, on one machine or several sharing the directory.
//
// The lock is taken atomically where the wait stands (an exclusive creation, which holds between
// machines on every file system the BBS shares its directory over), so the backups and a
// possible initialisation already run under it.  Its first line is the one sysops and scripts
// read; the lines after it name the holder (machine, boot, process and its start time), carry
// the holder's token and a life counter that the holder rewrites every few seconds.
//
// A waiter takes a lock over only from a run that it knows to be dead: on its own machine and
// boot when the holder's process is gone (at once), elsewhere, or where the holder's process
// cannot be looked at (another user's, hidden by /proc), when the life counter has not moved
// for the quiet period on the waiter's own clock.  A free byte-range lock proves nothing by
// itself (SMB with nobrl, FUSE, a lost NFS lock manager): a lock free by byte-range yet alive by
// its contents is waited for and noted in KORVELIN.ERR.  Of the waiters that judge one dead
// run's file, the one that creates its claim (a lock file of its own, named by the dead file's
// contents) removes it, and only while it is still the file judged; then the lock is created
// anew the ordinary way, so that of several waiters one wins.  A live run's file is never moved.
// What a run that died leaves beside KORVELIN.NOW (the temporary name of its lock file or of a
// claim, a claim, the probes of --check-locks) is removed by the next run that takes the lock,
// once it is a minute older than the lock.
// Before each step that changes the database the holder checks that the file is still its own
// and ends with 41 if it is not; it removes only its own file.

namespace korvelin {

/// The lock's periods, in seconds of the steady clock.  A run keeps today's values; the unit
/// tests set them short directly, and a test build (KORVELIN_TEST_PERIODS) lets its end-to-end
/// tests shorten the life and quiet periods (InUsePeriodsOfThisRun).
struct InUsePeriods {
  /// How often the holder rewrites its life counter.
  double life = 2;
  /// How long a lock of another machine (or one of the old one-line form) must show no sign of
  /// life before a waiter takes it over.  Several life periods, so that one late rewrite of a
  /// live holder's counter is never taken for its death.
  double quiet = 10;
  /// How often a waiter looks at the lock again.
  double wait_look = 0.1;
  /// How often --status looks at a lock whose life only its counter can show.
  double status_look = 0.25;
  /// How long a run that was to be over in moments (an update) holds the lock before its life
  /// counter starts at the next check all the same.
  double moments = 1;
};

/// The periods of this run: today's values, or in a test build those that the environment's
/// KORVELIN_TEST_PERIODS ("<life> <quiet>", in seconds) shortens, within bounds that keep the
/// quiet period at least three life periods; values out of bounds leave today's.
InUsePeriods InUsePeriodsOfThisRun();

/// Who holds a KORVELIN.NOW, as its contents say.  A file of the old one-line form names nobody
/// (`named` false).
struct InUseHolder {
  bool named = false;
  std::string line;  // the first line, without its end
  platform::ProcessIdentity process;
  std::string token;
};

/// Reads the contents of a KORVELIN.NOW: its holder when this program wrote it (the one line
/// "Korvelin v1.00 Now in Use on dd/mm/yy at hh:mm:ss" and its CR LF, alone or followed by the
/// holder's lines), nothing for a file of any other origin.
std::optional<InUseHolder> ReadInUseFile(std::string_view contents);

/// The contents of a KORVELIN.NOW of `process` with `token` and its life counter at `life`.
std::string InUseFileContents(const std::string& first_line,
                              const platform::ProcessIdentity& process, const std::string& token,
                              uint32_t life);

/// What a look at KORVELIN.NOW tells a waiter.
enum class InUseVerdict {
  kFree,   // there is none
  kHeld,   // its holder's byte-range lock reaches this run
  kOther,  // of another origin (written by hand, another program): waited for, then 32
  kAlive,  // free by byte-range, yet its holder lives: byte-range locks do not reach here
  kQuiet,  // of another machine (or the old form, or a process that cannot be looked at), no
           // sign of life yet, not for long enough
  kDead,   // its holder, of this machine and boot, is gone: taken over at once
  kStale,  // no sign of life for the quiet period on this run's clock: taken over
};

/// The judgement of the looks of one wait: it remembers the contents last seen and since when
/// (`now`, in seconds of the waiter's own steady clock) they have not changed.
class InUseWatch {
 public:
  InUseWatch() = default;
  /// A watch that judges a lock stale after `quiet_seconds` without a sign of life.
  explicit InUseWatch(double quiet_seconds) : quiet_seconds_(quiet_seconds) {}
  InUseVerdict Judge(platform::LockFileState state, std::string_view contents,
                     const platform::ProcessIdentity& self,
                     const std::function<platform::ProcessFate(uint64_t pid, uint64_t start)>& look,
                     double now);
  /// The holder of the file last judged (when its contents named one).
  const std::optional<InUseHolder>& holder() const { return holder_; }

 private:
  double quiet_seconds_ = InUsePeriods{}.quiet;
  std::string watched_;
  double since_ = 0;
  bool watching_ = false;
  std::optional<InUseHolder> holder_;
};

/// How many claims deep a takeover goes: a claim of a waiter that died is claimed in turn.
inline constexpr int kClaimLevels = 4;

/// The looks of one wait: at KORVELIN.NOW, and at the claims that other waiters hold on a dead
/// run's file (one watch for each level).
struct InUseWatches {
  explicit InUseWatches(double quiet_seconds) : lock(quiet_seconds) {
    for (InUseWatch& claim : claims) claim = InUseWatch(quiet_seconds);
  }
  InUseWatch lock;
  InUseWatch claims[kClaimLevels];
};

/// The name of the claim on a lock file (or on a claim) whose contents are `contents`:
/// ".KORVELIN.NOW.<16 hex digits>.tmp" (platform::LockClaimName of their FNV-1a sum), the same
/// on every machine for the same contents.
std::string ClaimFileName(std::string_view contents);

/// Takes KORVELIN.NOW away from a run judged dead, whose file held `dead`: this run creates the
/// claim on that file (exclusively, as a lock file is created) and, while it holds the claim,
/// removes KORVELIN.NOW only if it is still that file (`*removed` then).  A claim that another
/// waiter holds is waited for, unless its claimant is judged dead in turn (by `claims`, as the
/// lock itself is), whose claim is then claimed.  Taken when the dead run's file is gone and the
/// name free for the ordinary creation, busy while another waiter's claim stands or the file
/// there is no longer the one judged dead, or failed with a DOS error.
platform::LockAttempt TakeOverDeadLock(std::string_view dead, InUseWatch (&claims)[kClaimLevels],
                                       double now, bool* removed);

/// What --status tells of KORVELIN.NOW, found without taking it or writing anything; it looks
/// for up to `watch_seconds` at a lock whose life only its counter can show, judged by
/// `periods`.  `*line` gets its first line, `*holder` who it names (for a report).
InUseVerdict LookAtInUseLock(const InUsePeriods& periods, double watch_seconds, std::string* line,
                             std::string* holder);

/// The lock as this run holds it: released by Release or, on every other way out, when the
/// object goes.  Only a lock of this run's own is ever removed.
///
/// It alone decides when its life counter runs: from the taking of the lock on, unless the run
/// is expected to be one of moments (DeferLife); then from the first step that may take a while
/// (MayTakeAWhile), or from the first check before a change once the lock has been held for the
/// moments of a run (a second).  Once started, the counter runs until the lock is let go or lost.
class InUseLock final : public RunLock {
 public:
  /// A lock kept by `periods`: a run's own, unless a test sets them.
  explicit InUseLock(const InUsePeriods& periods = InUsePeriodsOfThisRun()) : periods_(periods) {}
  /// A lock that reads the time it has been held from `steady_seconds` (a test's clock).
  explicit InUseLock(double (*steady_seconds)(),
                     const InUsePeriods& periods = InUsePeriodsOfThisRun())
      : periods_(periods), steady_seconds_(steady_seconds) {}
  ~InUseLock() { Release(); }
  InUseLock(const InUseLock&) = delete;
  InUseLock& operator=(const InUseLock&) = delete;

  /// Waits until this run holds KORVELIN.NOW, created or taken over from a run that died (said
  /// in a status line and noted in KORVELIN.ERR); ends the run with 32 when another run still
  /// holds it after InUseTimeout seconds, or with 31 when it cannot be created.  True when it
  /// took over the lock of a run that died.
  bool Wait();
  /// Makes sure this run holds the lock before its operation (it normally does since the wait):
  /// one taken over from a run that died is said as the wait says it; ends the run with 31 when
  /// it cannot be taken.  True when it took over the lock of a run that died.
  bool Take();
  /// For a run that is likely over in moments (an update): the life counter starts only once
  /// the run may take a while, instead of as the lock is taken.  A run that only appends
  /// today's calls starts none: it is over long before a waiter of another machine could judge
  /// it quiet, and a thread of its own would cost it a sixth of its time.
  void DeferLife() { defer_life_ = true; }
  /// Before a step that may take a while (a wait for a file a node holds, a rewrite or copy of
  /// the whole database): the life counter runs from now on, if it did not yet.
  void MayTakeAWhile() override;
  /// True once a step said that the run may take a while, or the lock has been held past the
  /// moments of a run.
  bool TakesAWhile() const override;
  /// The check before a change: StillOwn, and the start of the counter once TakesAWhile.
  bool OwnBeforeChange() override;
  /// True while the life counter's thread runs.
  bool ShowsLife() const { return life_.joinable(); }
  /// Removes the lock this run holds; a failure is ignored.
  void Release();

  /// True while this run holds the lock.
  bool Held() const { return file_.held(); }
  /// True when KORVELIN.NOW is still this run's own.  When it is not (another run took it over
  /// from this one, thought dead), the lock is let go without touching the file there.
  bool StillOwn();

 private:
  /// One attempt: taken when this run now holds the lock, busy when another run does (or the
  /// file is of another origin), or failed with the error that kept the file from being created.
  platform::LockAttempt TryTake(InUseWatches& watch, double now, std::string* left_over,
                                bool* unreached);
  platform::LockAttempt Create();
  void StartLife();
  double HeldClock() const;
  void StopLife();

  const InUsePeriods periods_;
  // The held file.  The life thread writes its counter through it (WriteAt, which only reads
  // the handle); the main thread reads it (Held, StillOwn) and changes it (Create, Remove,
  // Abandon) only while no life thread runs: StopLife joins the thread before any change.
  platform::LockFile file_;
  std::string token_;
  // Where the counter stands in the file: given to the thread as it starts, by value.
  uint64_t life_offset_ = 0;
  bool defer_life_ = false;
  bool may_take_a_while_ = false;         // since the lock was taken
  double (*steady_seconds_)() = nullptr;  // none: the steady clock
  double held_since_ = 0;                 // seconds of that clock
  // The life counter's thread, started by StartLife and joined by StopLife (main thread only).
  // It shares `life_stop_` alone, read and written under `life_mutex_`; its count is its own;
  // it writes the file outside the mutex.
  std::thread life_;
  std::mutex life_mutex_;
  std::condition_variable life_wake_;
  bool life_stop_ = false;  // guarded by life_mutex_
};

}  // namespace korvelin
