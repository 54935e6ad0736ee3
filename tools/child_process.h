#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Starting a program and waiting for it: the one launcher of the end-to-end tests, the
// reliability tests, the benchmark and the BBS simulator.  POSIX only (these programs run on the
// build host).

namespace korvelin::tools {

/// What to start: the program (argv[0]: its path, or a name looked for along PATH), its whole
/// environment (NAME=value), the directory it starts in (empty: this one) and, for a parent
/// running as root, the user and group it runs as (-1: the parent's own).
struct ChildProgram {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  std::string directory;
  uid_t user = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  /// Hands the child the channel on which korvelin sends its run's outcome, as the watcher does:
  /// a pipe's write end as descriptor 3, named in KORVELIN_OUTCOME_CHANNEL.
  bool outcome_channel = false;
};

/// Where a child's standard output and error go.
enum class ChildOutput {
  kTogether,   // one pipe for both, in the order written
  kSeparate,   // a pipe each
  kDiscarded,  // /dev/null
};

/// How a child ended.
struct ChildEnd {
  int exit_code = -1;      // its exit code; 128 + the signal that ended it
  bool timed_out = false;  // killed after its time limit
  std::string output;      // standard output and error as written (kTogether)
  std::string outcome;     // what came on the outcome channel (RunChild, when it was asked for)
  double wall_ms = 0;      // from just before the start to the end of the wait
  double cpu_ms = 0;       // user and system time
  long max_rss_kib = 0;    // its peak resident set
};

/// A started child.  Its standard input is a pipe (input_fd) when asked for, else /dev/null.
/// A child still running when the object goes is killed and reaped.
class ChildProcess {
 public:
  ChildProcess(const ChildProgram& program, bool input_pipe, ChildOutput output);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  int input_fd() const { return input_; }
  int output_fd() const { return output_; }
  int error_fd() const { return error_; }
  int outcome_fd() const { return outcome_; }

  /// Writes all of `text` to the input pipe (as far as the child reads it), then closes it, so
  /// that the end of input follows.
  void FinishInput(const std::string& text);
  /// Closes the parent's end of the output or error pipe once it has been read to its end.
  void CloseOutput();
  void CloseError();
  /// Ends the child with SIGKILL.
  void Kill();
  /// Waits for the child's end (its exit code, times and peak resident set).
  ChildEnd Wait();
  /// The child's end when it has ended (without waiting); false while it runs.
  bool Ended(ChildEnd* end);

 private:
  ChildEnd Reaped(int status, const struct rusage& usage);

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, error_ = -1, outcome_ = -1;
  double started_ms_ = 0;
};

/// Runs a child to its end: `input` on its standard input, then the end of input; its standard
/// output and error collected together (or thrown away when not `keep_output`), and what it sent
/// on its outcome channel when the program asks for one; killed after `timeout_seconds` while
/// its output is collected (0: no limit).
ChildEnd RunChild(const ChildProgram& program, const std::string& input, bool keep_output,
                  int timeout_seconds);

}  // namespace korvelin::tools
