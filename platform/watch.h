#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What a program that stays up beside the BBS needs from the host: a request to stop (SIGTERM
// or SIGINT on Linux) that ends its waits instead of the process, notification of changes to
// one file of a directory, what a poll of a file compares, a clock that never jumps, this
// program started again as a child whose output is read as it comes, and a terminal let go of.

namespace korvelin::platform {

/// From here on SIGTERM and SIGINT do not end the process: they set the stop request, which
/// ends the waits below.  Call once, before the first wait.
void InstallStopRequest();
/// True once a stop has been requested.
bool StopRequested();

/// Writes a line of the watcher's own (started, stopped) to the standard error stream, so that
/// the standard output keeps one line per update.
void WriteNotice(std::string_view line);

/// Milliseconds of a clock that only moves forward (not the time of day).
int64_t MonotonicMilliseconds();

/// Sleeps up to `milliseconds`; returns false at once when a stop is requested.
bool SleepUnlessStopped(int milliseconds);

/// What a poll compares of a file: a change of any of these is a change of the file.
struct FileSignature {
  bool exists = false;
  uint64_t size = 0;
  int64_t modified_ns = 0;  // last-write time
  uint64_t identity = 0;    // the file itself: another file renamed under the name differs
  bool operator==(const FileSignature&) const = default;
};
FileSignature ReadFileSignature(const std::string& host_path);
/// Seconds since the file was last written, by the time of day (0 for a date in the future);
/// -1 when it is not there.
int64_t SecondsSinceLastWrite(const std::string& host_path);

/// Change notification for the entries of one directory that carry one name (ASCII case
/// ignored): written, created, renamed to or from the name, deleted, its date set.  Watching
/// the directory rather than the file keeps the watch alive when the file is renamed away and
/// a new one created under its name.  Notification sees the writers of this machine only (not
/// a network file system's other clients), so callers poll as well.
class ChangeWatch {
 public:
  enum class Result { kChanged, kTimedOut, kStopRequested };

  /// nullptr, with the reason in `*reason`, when the host cannot watch the directory.
  static std::unique_ptr<ChangeWatch> Open(const std::string& host_directory, std::string_view name,
                                           std::string* reason);
  virtual ~ChangeWatch() = default;

  /// Waits up to `milliseconds` for a change of the file or a stop request.
  virtual Result Wait(int milliseconds) = 0;
};

/// How a child program ended.
struct ChildEnd {
  bool started = false;  // false: it could not be started (`error` says why)
  int exit_code = -1;    // its exit code when it ended by itself
  int signal = 0;        // the signal that ended it, else 0
  std::string error;
};

/// Runs this same program again with `arguments`, with `environment` ("NAME=value") added to
/// this process's.  The child holds nothing of the terminal this program was started from, nor
/// any other descriptor of it: it runs in a session of its own with no controlling terminal
/// (Windows: handles are not inherited but the four given), its standard input is the null
/// device and its standard output and standard error are pipes that this process reads, so
/// that a process that takes the child over can neither push input into that terminal nor
/// write to it.  The standard output is passed to `output` piece by piece as it comes, the
/// standard error to `errors` (on Windows the child's standard error is its output pipe).  One
/// more pipe is the child's channel for its outcome (TakeOutcomeChannel, SendOutcome), named to
/// it by an environment variable: what it sends there goes to `outcome`.  A stop request while
/// it runs lets it finish for `stop_grace_ms`, then passes the request on to it (it then clears
/// up after itself as after any signal).
ChildEnd RunThisProgram(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, int stop_grace_ms,
                        const std::function<void(std::string_view)>& output,
                        const std::function<void(std::string_view)>& errors,
                        const std::function<void(std::string_view)>& outcome);

/// The environment variable that names the outcome channel to the child, and (on POSIX) the
/// descriptor the channel is: the one after the standard three.
inline constexpr const char* kOutcomeChannelVariable = "KORVELIN_OUTCOME_CHANNEL";
inline constexpr int kOutcomeChannelDescriptor = 3;

/// For a run that RunThisProgram started: takes the channel for its outcome that the environment
/// names, when it is a pipe this process holds (nothing otherwise, and in every run started
/// another way).  Call once, first thing, before any file is opened, so that the descriptor
/// named is still the one the parent gave; it is not passed on to any program this one starts.
void TakeOutcomeChannel();
/// Sends `record` on the channel taken, once, and closes it; nothing without one.  A parent
/// that has gone does not end the run.
void SendOutcome(std::string_view record);

/// For a program that stays up on the terminal it was started from, once it has given up
/// root's rights (a root watcher on root's terminal): no process of its user may attach to it
/// or read its memory (Linux: not dumpable, which the kernel makes it at the change of user
/// already; kept so here whatever the change did), its standard input becomes the null device,
/// and it lets go of the terminal as its controlling terminal when it is not its session's
/// leader (the shell is), so that nothing that took it over could push input into that terminal
/// either.  Its output stays on the terminal, and the terminal's Ctrl-C still reaches it (it
/// stays in the foreground process group).  Nothing on Windows, where no run changes its user.
void StandApartFromTerminal();

}  // namespace korvelin::platform
