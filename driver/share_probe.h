#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lock_file.h"

// The probes of --check-locks: what a directory shared between machines must give besides the
// lock.  A run on one machine reads TODAY.BBS, YESTER.BBS and the database that another machine
// has just appended to or replaced, and must see them as they were left, by content and by size,
// at every open (close-to-open, as NFS gives it); a client cache that serves an old size or an
// old file after a rename loses calls for good.
//
// Each side of the check keeps three small files of its own changing, one beat every tenth of a
// second: it renames one to the name of the beat, replaces another (written under a temporary
// name and renamed over), then writes the third in place, each telling the beat and the side's
// own steady time of the beat before it.  The other side looks at them twice as often, in the
// reverse order, so that what it sees must agree: a beat shown by the file written last proves
// that the earlier two were changed before, and a replaced file whose bytes disagree with its
// size, or that shows an older beat, or an old name that still opens, is a view that lags.  How
// far it lags is measured without a clock shared between the machines: for each beat, the time
// on the looking side's clock of the last look that did not show it yet, less the time on the
// writing side's clock when the beat was finished, is the offset between the two clocks (which
// does not change) plus how long the finished beat stayed unseen; the least such difference of
// a first sight gives the offset.  Neither side's pace of beats or looks counts as lateness.
//
// Who writes when: the side that holds KORVELIN.NOW writes its probes under a stem named by
// its holder line (so that the other side finds them from the lock file alone) and slot 0; a
// looking side claims a slot 1 to kProbeLookers under the same stem by creating its first probe
// exclusively, where the holder looks for it.  Each side watches the other for kProbeWatchSeconds
// (longer while what it sees is behind), then marks its probes done and keeps them going until
// it sees the other's done, for a bounded time.  The probe names are those of the lock's
// leftovers (".KORVELIN.NOW.*.tmp"), which the next run that takes the lock removes after a
// crash.

namespace korvelin {

/// How often a side changes its probes, and looks at the other's.
inline constexpr double kProbeBeatSeconds = 0.1;
inline constexpr double kProbeLookSeconds = 0.05;
/// A view of another machine's changes older than this is late (a beat, a look and a file
/// server's answers fit well within it).
inline constexpr double kProbeLateSeconds = 1.0;
/// What a round trip takes on a sound file system: the other side's wait for its next beat and
/// a look on each side.  The shortest round trip beyond it is lateness one way or the other.
inline constexpr double kProbeRoundSeconds = kProbeBeatSeconds + 2 * kProbeLookSeconds;
/// How long a side watches another's probes at the least, and at the most while what it sees
/// stays behind.
inline constexpr double kProbeWatchSeconds = 4;
inline constexpr double kProbeLongestWatchSeconds = 20;
/// How many sides may look at one holder at once.
inline constexpr int kProbeLookers = 4;
/// How long a looking side waits for the holder's probes to show before it takes the holder
/// for a run that writes none.
inline constexpr double kProbeFirstSightSeconds = 3;

/// What a side's probe says: its beat; the last beat before it that the side finished, and when
/// it finished it (microseconds of the side's steady clock since it began; 0 and 0 for none);
/// the newest beat of each slot's probes that the side has seen (0: none), which the side of
/// that slot times on its own clock from its beat's finish to the sight of it coming back;
/// whether the side has done watching.
struct ProbeState {
  uint32_t beat = 0;
  uint32_t finished = 0;
  int64_t finished_micros = 0;
  std::array<uint32_t, kProbeLookers + 1> seen{};
  bool done = false;
  bool operator==(const ProbeState&) const = default;
};

/// The stem of the probes of the run whose lock file names `holder`: the same from every build
/// on every machine.
std::string ProbeStem(const platform::ProcessIdentity& holder);
/// The name of one of the probes of `stem` and `slot`: ".KORVELIN.NOW.<stem>.<slot>.<kind>.tmp".
std::string ProbeFileName(std::string_view stem, int slot, std::string_view kind);
/// The bytes of a probe of `stem` and `slot` in `state`: a line, then dots to a length of the
/// beat's own, so that every beat's file has another size.
std::string ProbeContents(std::string_view stem, int slot, const ProbeState& state);
/// The state a probe of `stem` and `slot` shows whole: its bytes as read, and the size the host
/// gave for the file.  Nothing for bytes cut short, a size that is not theirs, another's probe.
std::optional<ProbeState> ReadProbeContents(std::string_view stem, int slot, std::string_view bytes,
                                            uint64_t size);

/// What a look found wrong that no race explains: a view that lags.
enum class ProbeFault : uint8_t {
  kNone,
  kOldSize,  // a replaced file whose bytes disagree with its size
  kOldFile,  // a replaced file that showed an older beat than the file written after it
  kOldName,  // a renamed file that still opened under its old name
};

/// One look at another side's probes.
struct ProbeLook {
  enum class Kind : uint8_t {
    kAbsent,        // the file written last is not there (not yet, or no longer)
    kInconsistent,  // the probes do not agree: `fault` when no race explains it
    kSeen,          // the probes agree on `state`
  };
  Kind kind = Kind::kAbsent;
  ProbeState state;
  ProbeFault fault = ProbeFault::kNone;
  /// For kOldSize: the beat whose size the host gave, when the read was cut short at it.
  std::optional<uint32_t> stale_size;
};

/// The judgement of one side's looks at another's probes, fed the looks and their times on this
/// side's steady clock (no host calls).
class ProbeWatch {
 public:
  void Look(double now, const ProbeLook& look);

  /// Once the probes have been there.
  bool sighted() const { return sighted_; }
  /// Once they have agreed.
  bool started() const { return started_; }
  /// Seen there once, then gone.
  bool gone() const { return gone_; }
  /// The other side's done, seen.
  bool other_done() const { return other_done_; }
  /// Has watched long enough: kProbeWatchSeconds since they first agreed and what it sees is not
  /// behind, or kProbeLongestWatchSeconds since they were first there.
  bool Finished(double now) const;
  /// How late this side has seen the other's changes at the worst, in seconds.
  double Lateness() const;
  /// Late beyond kProbeLateSeconds, or shown a view that lags.
  bool Unsafe() const { return fault_ != ProbeFault::kNone || Lateness() > kProbeLateSeconds; }
  /// The first fault seen.
  ProbeFault fault() const { return fault_; }
  int looks() const { return looks_; }

 private:
  // Seconds since the view last moved on to a new beat (or since the probes were first there).
  double Behind(double now) const;

  bool sighted_ = false;
  bool started_ = false;
  bool gone_ = false;
  bool other_done_ = false;
  double first_sight_ = 0;
  double first_agreed_ = 0;
  double last_look_ = 0;   // the time of the last look that found the probes
  double last_moved_ = 0;  // the time of the last look that showed a new beat
  uint32_t newest_ = 0;    // the newest beat seen agreeing
  // For the last beats seen: the look before the first that showed the beat (or a later one),
  // and that first look.
  struct Sight {
    uint32_t beat = 0;
    std::optional<double> before;  // none when the first look of all showed it
    double first = 0;
    std::optional<double> finish;  // when the other side finished it, by its clock
    uint32_t after = 0;            // the newest beat seen before it
  };
  static constexpr size_t kSights = 64;
  Sight sights_[kSights];
  bool offset_known_ = false;
  double least_offset_ = 0;  // the least (first sight - finish) of a beat
  // The most (look before the first sight - finish): from -infinity, as a beat finished after
  // that look is no sign of lateness however far the clocks are apart.
  double most_unseen_ = -std::numeric_limits<double>::infinity();
  double never_agreed_ = 0;  // how long the probes were there without agreeing
  ProbeFault fault_ = ProbeFault::kNone;
  int looks_ = 0;
};

/// What the probes are made of: the few operations on small files of the system directory that
/// a side needs (the host's in a run, an in-memory one that can lag in the tests).
class ProbeFiles {
 public:
  virtual ~ProbeFiles() = default;
  /// The bytes of `name` (its first few KiB) and its size as the host gives it; 2 when it is
  /// not there, or another DOS error.
  virtual int Read(const std::string& name, std::string* bytes, uint64_t* size) = 0;
  /// Creates `name` empty; 80 (or another error) when it exists.
  virtual int CreateNew(const std::string& name) = 0;
  /// Writes `bytes` at the start of the existing `name`, flushed and closed.
  virtual int WriteInPlace(const std::string& name, std::string_view bytes) = 0;
  /// Writes `bytes` under the name `temporary` and renames it over `name`.
  virtual int Replace(const std::string& name, const std::string& temporary,
                      std::string_view bytes) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& name) = 0;
};

/// The probe files of the system directory (the current directory), through the host.
std::unique_ptr<ProbeFiles> HostProbeFiles();

/// One side of the exchange: its own probes, which it changes, and its looks at the others'.
/// Stepped by the caller with the time of its steady clock, so that the tests can run two
/// sides on one clock.
class ProbeSide {
 public:
  /// `clock` gives the seconds of this side's steady clock.
  ProbeSide(ProbeFiles& files, std::function<double()> clock, std::string stem, int slot)
      : files_(files), clock_(std::move(clock)), stem_(std::move(stem)), slot_(slot) {}
  ~ProbeSide();
  ProbeSide(const ProbeSide&) = delete;
  ProbeSide& operator=(const ProbeSide&) = delete;

  /// Creates this side's first probe exclusively.  Returns 0, 80 when the slot is taken, or a
  /// DOS error.
  int Start();
  /// Changes the probes when a beat is due.  Returns 0 or the DOS error of a change that
  /// failed (the next beat tries again).
  int Beat(bool done);
  /// Removes this side's probes (the file looked at first, first).
  void Stop();
  /// One look at the probes of `slot`.
  ProbeLook LookAt(int slot);
  /// The newest beat of `slot` seen, told with this side's next beats.
  void Saw(int slot, uint32_t beat) { seen_[static_cast<size_t>(slot)] = beat; }
  /// When this side finished `beat`, by its clock (for one of its last few beats).
  std::optional<double> FinishedAt(uint32_t beat) const;

  int slot() const { return slot_; }
  const std::string& stem() const { return stem_; }

 private:
  // The files of `slot` changed before the one written last, which showed `last`.
  ProbeLook LookBefore(int slot, const ProbeState& last);

  ProbeFiles& files_;
  std::function<double()> clock_;
  std::string stem_;
  int slot_;
  bool started_ = false;
  double start_ = 0;
  double next_beat_ = 0;
  uint32_t beat_ = 0;
  uint32_t finished_ = 0;  // the last beat finished, and when
  int64_t finished_micros_ = 0;
  std::array<uint32_t, kProbeLookers + 1> seen_{};
  static constexpr size_t kFinishes = 64;
  std::array<std::pair<uint32_t, double>, kFinishes> finishes_{};  // beat, time
  uint32_t moved_ = 0;  // the beat whose name the renamed probe has, 0 before it is made
};

/// What the probes of one check came to.
struct ProbeVerdict {
  enum class Kind : uint8_t {
    kNobody,    // the holder: no other side looked at it
    kNoProbes,  // a looking side: the holder writes no probes (a run without them)
    kGone,      // the other side's probes went before they had been watched
    kFailed,    // this side could not write its probes (`error`)
    kSafe,
    kUnsafe,
  };
  Kind kind = Kind::kNobody;
  double lateness = 0;
  ProbeFault fault = ProbeFault::kNone;
  bool round_trip = false;  // late by the shortest round trip, not by what this side saw
  int looks = 0;
  int error = 0;
};

/// One check's exchange of probes, stepped by the caller, on a steady clock of its choosing (so
/// that the tests can run two sides on one clock and one lagging file system).
class ProbeExchange {
 public:
  /// The holder's side: probes under slot 0 of `stem` from its first step on, watching every
  /// looking side that claims a slot, until `hold_seconds` have passed and every exchange has
  /// ended (bounded).
  static ProbeExchange Holder(ProbeFiles& files, std::function<double()> clock, std::string stem,
                              double hold_seconds);
  /// A looking side: claims a slot of the holder's `stem` and watches slot 0.
  static ProbeExchange Looker(ProbeFiles& files, std::function<double()> clock, std::string stem);

  /// One step: looks, and a beat when one is due.  True once the exchange is over (this side's
  /// probes are then removed).
  bool Step();
  ProbeVerdict Verdict() const;

 private:
  struct Peer {
    int slot = 0;
    ProbeWatch watch;
    std::optional<double> finished_at;
    uint32_t echoed = 0;                // the newest of this side's beats it has seen
    std::optional<double> least_round;  // the shortest time one of them took to come back
  };
  void Watch(Peer& peer, double now, const ProbeLook& look);
  ProbeExchange(ProbeFiles& files, std::function<double()> clock, std::string stem, bool holder,
                double hold_seconds);
  bool StepHolder(double now);
  bool StepLooker(double now);
  bool Finish();

  ProbeFiles* files_;
  std::function<double()> clock_;
  std::string stem_;
  bool holder_;
  double hold_seconds_;
  std::unique_ptr<ProbeSide> side_;
  std::vector<Peer> peers_;
  double begin_ = 0;
  bool begun_ = false;
  bool over_ = false;
  int error_ = 0;
  bool no_probes_ = false;
};

/// The seconds of the host's steady clock, for an exchange of a run.
double SteadyProbeSeconds();
/// Runs an exchange to its end, the processor given away between steps.
ProbeVerdict RunProbeExchange(ProbeExchange& exchange);

/// The status line of a verdict.
std::string ProbeVerdictText(const ProbeVerdict& verdict);

}  // namespace korvelin
