#include "tools/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "platform/watch.h"

namespace korvelin::tools {

namespace {

double NowMilliseconds() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Milliseconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
}

void MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

constexpr int kOutcomeDescriptor = platform::kOutcomeChannelDescriptor;

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const ChildProgram& program, bool input_pipe, ChildOutput output) {
  std::vector<char*> args, envp;
  for (const std::string& a : program.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : program.environment) envp.push_back(const_cast<char*>(e.c_str()));
  std::string channel_named =
      std::string(platform::kOutcomeChannelVariable) + "=" + std::to_string(kOutcomeDescriptor);
  if (program.outcome_channel) envp.push_back(channel_named.data());
  envp.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, channel[2] = {-1, -1};
  if (input_pipe) MakePipe(in);
  if (program.outcome_channel) MakePipe(channel);
  if (output != ChildOutput::kDiscarded) MakePipe(out);
  if (output == ChildOutput::kSeparate) MakePipe(err);
  // A child that stops reading its input must not end the parent that writes it.
  signal(SIGPIPE, SIG_IGN);

  started_ms_ = NowMilliseconds();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    signal(SIGPIPE, SIG_DFL);  // as a shell starts it
    const int null = open("/dev/null", O_RDWR);
    dup2(input_pipe ? in[0] : null, 0);
    dup2(output == ChildOutput::kDiscarded ? null : out[1], 1);
    dup2(output == ChildOutput::kSeparate   ? err[1]
         : output == ChildOutput::kTogether ? out[1]
                                            : null,
         2);
    // Its one descriptor past the standard three; dup2 onto itself would keep close-on-exec.
    if (program.outcome_channel) {
      if (channel[1] == kOutcomeDescriptor) {
        fcntl(kOutcomeDescriptor, F_SETFD, 0);
      } else {
        dup2(channel[1], kOutcomeDescriptor);
      }
    }
    // The user goes before the directory, so that a directory the user may not enter fails
    // as it would for that user's own start.
    if (program.group != static_cast<gid_t>(-1) &&
        (setgroups(1, &program.group) != 0 || setgid(program.group) != 0)) {
      _exit(126);
    }
    if (program.user != static_cast<uid_t>(-1) && setuid(program.user) != 0) _exit(126);
    if (!program.directory.empty() && chdir(program.directory.c_str()) != 0) _exit(126);
    // A program named without a directory is looked for along PATH, as a shell would.
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  CloseIfOpen(in[0]);
  CloseIfOpen(out[1]);
  CloseIfOpen(err[1]);
  CloseIfOpen(channel[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
  outcome_ = channel[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    Wait();
  }
  CloseIfOpen(input_);
  CloseIfOpen(output_);
  CloseIfOpen(error_);
  CloseIfOpen(outcome_);
}

void ChildProcess::FinishInput(const std::string& text) {
  size_t fed = 0;
  while (input_ >= 0 && fed < text.size()) {
    const ssize_t n = write(input_, text.data() + fed, text.size() - fed);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    fed += static_cast<size_t>(n);
  }
  CloseIfOpen(input_);
}

void ChildProcess::CloseOutput() { CloseIfOpen(output_); }
void ChildProcess::CloseError() { CloseIfOpen(error_); }

void ChildProcess::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

ChildEnd ChildProcess::Wait() {
  ChildEnd end;
  if (pid_ <= 0) return end;
  int status = 0;
  rusage usage{};
  while (wait4(pid_, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  return Reaped(status, usage);
}

bool ChildProcess::Ended(ChildEnd* end) {
  if (pid_ <= 0) return false;
  int status = 0;
  rusage usage{};
  pid_t ended = 0;
  do {
    ended = wait4(pid_, &status, WNOHANG, &usage);
  } while (ended < 0 && errno == EINTR);
  if (ended != pid_) return false;
  *end = Reaped(status, usage);
  return true;
}

ChildEnd ChildProcess::Reaped(int status, const rusage& usage) {
  ChildEnd end;
  pid_ = -1;
  end.wall_ms = NowMilliseconds() - started_ms_;
  end.cpu_ms = Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime);
  end.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    end.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.exit_code = 128 + WTERMSIG(status);
  }
  return end;
}

ChildEnd RunChild(const ChildProgram& program, const std::string& input, bool keep_output,
                  int timeout_seconds) {
  ChildProcess child(program, true, keep_output ? ChildOutput::kTogether : ChildOutput::kDiscarded);
  child.FinishInput(input);

  std::string output;
  bool timed_out = false;
  if (keep_output) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    char buffer[65536];
    for (;;) {
      int wait_ms = -1;
      if (timeout_seconds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
          timed_out = true;
          child.Kill();
          break;
        }
        wait_ms = static_cast<int>(left);
      }
      pollfd p{child.output_fd(), POLLIN, 0};
      const int ready = poll(&p, 1, wait_ms);
      if (ready <= 0) continue;  // interrupted, or the time is up (checked above)
      const ssize_t n = read(child.output_fd(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output.append(buffer, static_cast<size_t>(n));
    }
    child.CloseOutput();
  }
  ChildEnd end = child.Wait();
  // Sent as the child ends, far less than a pipe holds: read once it has ended.
  while (child.outcome_fd() >= 0 && !timed_out) {
    char piece[4096];
    const ssize_t n = read(child.outcome_fd(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    end.outcome.append(piece, static_cast<size_t>(n));
  }
  end.output = std::move(output);
  end.timed_out = timed_out;
  return end;
}

}  // namespace korvelin::tools
