#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/run_outcome.h"

// `korvelin --watch`: the update after each call for a BBS that cannot start a host program
// (DOSBox).  The watcher stays up, runs `korvelin -U` at start and after every change of
// TODAY.BBS in the system directory (seen by change notification, or by a poll of its size and
// date for writers on other machines), one update at a time, and writes one line for each.

namespace korvelin {

struct WatchOptions {
  /// The options each update gets: -A, -B and -N<node>, as given.
  std::vector<std::string> UpdateOptions;
  /// Seconds between two polls of TODAY.BBS.
  int PollSeconds = 30;
};

inline constexpr int kMaxPollSeconds = 3600;

/// Reads the parameters after --watch: -A, -B, -N<node> (also with "/"), --interval=<seconds>
/// or --interval <seconds> (1..3600).  Anything else gives an explanation in `*error`.
std::optional<WatchOptions> ParseWatchOptions(const std::vector<std::string>& parameters,
                                              std::string* error);

/// The longest line of an update's output kept whole; the lines that matter are far shorter.
inline constexpr size_t kMaxLine = 1024;

/// The lines of a stream that comes in pieces: each line, without its line end (and carriage
/// returns) and cut at kMaxLine characters, goes to `line` once it is whole.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> line) : line_(std::move(line)) {}
  LineSplitter(const LineSplitter&) = delete;
  LineSplitter& operator=(const LineSplitter&) = delete;
  void Add(std::string_view piece);
  /// The stream has ended: a last line without a line end goes to `line` too.
  void Finish();

 private:
  std::function<void(std::string_view)> line_;
  std::string partial_;
};

/// The CP437 text of an update's console text, which it writes in UTF-8: each character as the
/// CP437 byte that shows it, `?` for one that CP437 lacks and for a byte that is no UTF-8, so
/// that the watcher's console shows it as the update's own console would have.
std::string Cp437FromUtf8(std::string_view utf8);

/// The syslog priorities of the watcher's lines, as the journal reads them from a "<N>" prefix:
/// `journalctl -p err` then lists the failed updates and nothing else.
enum class JournalPriority { kError = 3, kWarning = 4, kInfo = 6 };

/// What an update did, and how much it matters: an error for an update that failed, a warning
/// for one that left something to look at (a note in KORVELIN.ERR, a display file skipped),
/// information for the rest.
struct UpdateOutcome {
  std::string text;
  JournalPriority priority = JournalPriority::kInfo;
  bool operator==(const UpdateOutcome&) const = default;
};

/// The watcher's text for an update once it has ended, from the outcome it sent on its channel
/// (`sent`: the bytes as they came, EncodeRunOutcome's form) and how its process ended: what it
/// did ("3 Callers Added", "New Day, 12 Callers Added", "No Callers Added" ...) or why it failed
/// ("Error #26: Error Reading TODAY.BBS"), with its priority.  An update that sent no outcome, or
/// one that does not read or is not of this ending, is told by how it ended alone.
UpdateOutcome DescribeUpdate(std::string_view sent, int exit_code, int signal);

/// When the next update is due: once changes have been quiet for kQuietMilliseconds, and no
/// later than kLatestMilliseconds after the first change of a burst, so that a writer that
/// keeps writing still gets its update within two seconds.
class UpdateSchedule {
 public:
  static constexpr int64_t kQuietMilliseconds = 250;
  static constexpr int64_t kLatestMilliseconds = 1000;

  void Changed(int64_t now);
  bool Pending() const { return first_ >= 0; }
  /// Milliseconds from `now` until the update is due (0: due now); -1 when nothing waits.
  int64_t WaitMilliseconds(int64_t now) const;
  /// The update starts: changes from now on wait for the next one.
  void Started() { first_ = last_ = -1; }

 private:
  int64_t first_ = -1;
  int64_t last_ = -1;
};

/// A line of the watcher's as it goes to a stream: on the journal after the priority's prefix
/// ("<3>Error #32: ..."), anywhere else as it stands.
std::string LineFor(bool journal, JournalPriority priority, std::string_view line);

/// The watcher's line for an update: "22/12/26 07:15:03 Node 1: <outcome>"; on the journal,
/// which keeps the time of each line itself, "<6>Node 1: <outcome>".
std::string WatchLine(const std::string& stamp, int node, const UpdateOutcome& outcome,
                      bool journal);

/// Runs the watcher with the parameters after --watch until a stop is requested; the exit
/// code (0 after a stop, 2 for a parameter it does not know).
int RunWatcher(const std::vector<std::string>& parameters);

}  // namespace korvelin
