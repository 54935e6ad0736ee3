#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "platform/watch.h"

extern char** environ;

// The stop request is a flag and a pipe: the signal handler sets the flag and writes a byte to
// the pipe, so that a wait in poll() wakes at once whichever descriptor it waits on.  The pipe
// is never drained: once a stop is requested every later wait ends at once.

namespace korvelin::platform {
namespace {

volatile sig_atomic_t stop_requested = 0;
int stop_pipe[2] = {-1, -1};

// The child's channel for its outcome: this descriptor, named by the variable.
static_assert(kOutcomeChannelDescriptor == STDERR_FILENO + 1);
int outcome_channel = -1;

void CloseAll(std::initializer_list<int> descriptors) {
  for (const int fd : descriptors) {
    if (fd >= 0) close(fd);
  }
}

void RequestStop(int) {
  const int saved_errno = errno;
  stop_requested = 1;
  if (stop_pipe[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] ssize_t ignored = write(stop_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// Milliseconds left until `deadline`, at least 0 and within what poll() takes.
int MillisecondsUntil(int64_t deadline) {
  const int64_t left = deadline - MonotonicMilliseconds();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

// poll() on `descriptors` until one is ready, the deadline passes or a signal interrupts it;
// false when the deadline passed.
bool PollUntil(pollfd* descriptors, nfds_t count, int64_t deadline) {
  for (;;) {
    const int ready = poll(descriptors, count, MillisecondsUntil(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
    if (stop_requested) return true;
  }
}

constexpr uint32_t kWatchedChanges =
    IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;

class InotifyWatch : public ChangeWatch {
 public:
  InotifyWatch(int descriptor, std::string directory, std::string name)
      : descriptor_(descriptor), directory_(std::move(directory)), name_(std::move(name)) {}
  ~InotifyWatch() override { close(descriptor_); }

  bool AddWatch() {
    watch_ = inotify_add_watch(descriptor_, directory_.c_str(), kWatchedChanges | IN_ONLYDIR);
    return watch_ >= 0;
  }

  Result Wait(int milliseconds) override {
    const int64_t deadline = MonotonicMilliseconds() + std::max(milliseconds, 0);
    for (;;) {
      if (stop_requested) return Result::kStopRequested;
      // A directory that went away (removed, unmounted) and came back is watched again.
      if (watch_ < 0 && AddWatch()) return Result::kChanged;
      pollfd descriptors[2] = {{stop_pipe[0], POLLIN, 0}, {descriptor_, POLLIN, 0}};
      if (!PollUntil(descriptors, watch_ >= 0 ? 2 : 1, deadline)) return Result::kTimedOut;
      if (stop_requested) return Result::kStopRequested;
      if ((descriptors[1].revents & POLLIN) != 0 && ReadEvents()) return Result::kChanged;
    }
  }

 private:
  // Reads the events that are ready; true when one concerns the watched name (or may have:
  // an overflowed queue, a watch that ended).
  bool ReadEvents() {
    alignas(inotify_event) char buffer[8192];
    const ssize_t got = read(descriptor_, buffer, sizeof buffer);
    if (got <= 0) return false;
    bool changed = false;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_Q_OVERFLOW) != 0) changed = true;
      if ((event->mask & IN_IGNORED) != 0) {
        watch_ = -1;
        changed = true;
      }
      if (event->len > 0 && SameNameIgnoringCase(event->name, name_)) changed = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return changed;
  }

  int descriptor_;
  int watch_ = -1;
  std::string directory_;
  std::string name_;
};

}  // namespace

void InstallStopRequest() {
  if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    stop_pipe[0] = stop_pipe[1] = -1;
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool StopRequested() { return stop_requested != 0; }

void WriteNotice(std::string_view line) {
  std::string text(line);
  text += '\n';
  for (size_t written = 0; written < text.size();) {
    const ssize_t got = write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    written += static_cast<size_t>(got);
  }
}

int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool SleepUnlessStopped(int milliseconds) {
  const int64_t deadline = MonotonicMilliseconds() + std::max(milliseconds, 0);
  while (!stop_requested) {
    pollfd descriptor = {stop_pipe[0], POLLIN, 0};
    if (!PollUntil(&descriptor, stop_pipe[0] >= 0 ? 1 : 0, deadline)) return true;
  }
  return false;
}

FileSignature ReadFileSignature(const std::string& host_path) {
  FileSignature signature;
  struct stat status;
  if (stat(host_path.c_str(), &status) != 0) return signature;
  signature.exists = true;
  signature.size = static_cast<uint64_t>(status.st_size);
  signature.modified_ns =
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  signature.identity = (static_cast<uint64_t>(status.st_dev) << 40) ^ status.st_ino;
  return signature;
}

int64_t SecondsSinceLastWrite(const std::string& host_path) {
  struct stat status;
  if (stat(host_path.c_str(), &status) != 0) return -1;
  // time() rather than a finer clock, so that a faked time of day (libfaketime) is seen here too.
  return std::max<int64_t>(static_cast<int64_t>(time(nullptr) - status.st_mtim.tv_sec), 0);
}

std::unique_ptr<ChangeWatch> ChangeWatch::Open(const std::string& host_directory,
                                               std::string_view name, std::string* reason) {
  const int descriptor = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (descriptor < 0) {
    *reason = std::strerror(errno);
    return nullptr;
  }
  auto watch = std::make_unique<InotifyWatch>(descriptor, host_directory, std::string(name));
  if (!watch->AddWatch()) {
    *reason = std::strerror(errno);
    return nullptr;
  }
  return watch;
}

ChildEnd RunThisProgram(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& given_environment, int stop_grace_ms,
                        const std::function<void(std::string_view)>& output,
                        const std::function<void(std::string_view)>& errors,
                        const std::function<void(std::string_view)>& outcome) {
  ChildEnd end;
  std::vector<std::string> environment = given_environment;
  environment.push_back(std::string(kOutcomeChannelVariable) + "=" +
                        std::to_string(kOutcomeChannelDescriptor));
  // The environment: this process's, with the given variables in place of any of the same name.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const bool replaced =
        std::any_of(environment.begin(), environment.end(), [&](const std::string& added) {
          const size_t equals = added.find('=');
          return variable.substr(0, equals + 1) == std::string_view(added).substr(0, equals + 1);
        });
    if (!replaced) variables.emplace_back(variable);
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> argument_texts = {"korvelin"};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argument_texts) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1}, err[2] = {-1, -1}, channel[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(channel, O_CLOEXEC) != 0) {
    end.error = std::strerror(errno);
    CloseAll({out[0], out[1], err[0], err[1]});
    return end;
  }
  // The channel's end goes to its descriptor in the child by a copy, which a descriptor that is
  // that number already would not get: it is moved above it first.
  if (channel[1] <= kOutcomeChannelDescriptor) {
    const int moved = fcntl(channel[1], F_DUPFD_CLOEXEC, kOutcomeChannelDescriptor + 1);
    close(channel[1]);
    channel[1] = moved;
    if (moved < 0) {
      end.error = std::strerror(errno);
      CloseAll({out[0], out[1], err[0], err[1], channel[0]});
      return end;
    }
  }
  // Descriptors 0 to 3 are the null device, the two pipes and the channel (last, when the
  // others have their places); every other descriptor this process holds, whatever its
  // close-on-exec flag, is closed in the child.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, channel[1], kOutcomeChannelDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&actions, kOutcomeChannelDescriptor + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  // A session of its own: no controlling terminal, and no terminal's signals either (a stop
  // reaches it from this process, after the grace period).
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseAll({out[1], err[1], channel[1]});
  if (spawned != 0) {
    CloseAll({out[0], err[0], channel[0]});
    end.error = std::strerror(spawned);
    return end;
  }
  end.started = true;

  // Read the three streams to their ends; a stop request starts the grace period, after which
  // the child is asked to stop too.
  int64_t stop_deadline = -1;
  bool passed_on = false;
  constexpr int kStreams = 3;
  int streams[kStreams] = {out[0], err[0], channel[0]};
  const std::function<void(std::string_view)>* readers[kStreams] = {&output, &errors, &outcome};
  while (std::any_of(std::begin(streams), std::end(streams), [](int fd) { return fd >= 0; })) {
    if (stop_requested && stop_deadline < 0) {
      stop_deadline = MonotonicMilliseconds() + stop_grace_ms;
    }
    if (stop_deadline >= 0 && !passed_on && MonotonicMilliseconds() >= stop_deadline) {
      kill(child, SIGTERM);
      passed_on = true;
    }
    // Once a stop is requested the stop pipe stays readable: only its deadline is waited for.
    // A stream that has ended is left out (poll passes over a negative descriptor).
    pollfd descriptors[kStreams + 1] = {{streams[0], POLLIN, 0},
                                        {streams[1], POLLIN, 0},
                                        {streams[2], POLLIN, 0},
                                        {stop_pipe[0], POLLIN, 0}};
    const bool watch_stop = stop_deadline < 0 && stop_pipe[0] >= 0;
    const int64_t deadline = stop_deadline >= 0 && !passed_on ? stop_deadline : INT64_MAX / 2;
    if (!PollUntil(descriptors, watch_stop ? kStreams + 1 : kStreams, deadline)) continue;
    for (size_t i = 0; i < kStreams; ++i) {
      if (streams[i] < 0 || (descriptors[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = read(streams[i], buffer, sizeof buffer);
      if (got > 0) {
        (*readers[i])(std::string_view(buffer, static_cast<size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        close(streams[i]);
        streams[i] = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

void TakeOutcomeChannel() {
  const char* named = std::getenv(kOutcomeChannelVariable);
  if (named == nullptr || std::string_view(named) != std::to_string(kOutcomeChannelDescriptor)) {
    return;
  }
  // Only the write end of a pipe: a variable set by anything but the watcher, over whatever
  // descriptor the run was given, never has the outcome written into a file.
  struct stat status;
  const int flags = fcntl(kOutcomeChannelDescriptor, F_GETFL);
  if (fstat(kOutcomeChannelDescriptor, &status) != 0 || !S_ISFIFO(status.st_mode) || flags < 0 ||
      (flags & O_ACCMODE) != O_WRONLY) {
    return;
  }
  fcntl(kOutcomeChannelDescriptor, F_SETFD, FD_CLOEXEC);
  outcome_channel = kOutcomeChannelDescriptor;
}

void SendOutcome(std::string_view record) {
  if (outcome_channel < 0) return;
  // SIGPIPE is ignored by every run: a watcher that has gone gives EPIPE, and the run ends as
  // it would have.
  for (size_t written = 0; written < record.size();) {
    const ssize_t got = write(outcome_channel, record.data() + written, record.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    written += static_cast<size_t>(got);
  }
  close(outcome_channel);
  outcome_channel = -1;
}

void StandApartFromTerminal() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Root's keys are not the watcher's to read.
  const int null_device = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_device > STDIN_FILENO) {
    dup2(null_device, STDIN_FILENO);
    close(null_device);
  }
  // A session's leader that let go of its terminal would hang up its foreground group (itself)
  // and would no longer hear of the terminal's end: it keeps the terminal, out of its user's
  // reach all the same.
  if (getsid(0) == getpid()) return;
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return;  // no controlling terminal to let go of
  ioctl(terminal, TIOCNOTTY);
  close(terminal);
}

}  // namespace korvelin::platform
