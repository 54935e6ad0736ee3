#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cleanup_files.h"
#include "platform/console.h"

namespace korvelin::platform {
namespace {

void CleanUpAfterSignal(int signal_number) {
  const int saved_errno = errno;
  RestoreTerminal();
  RemoveRegisteredFiles([](const char* path) { unlink(path); },
                        [](const char* path, const char* token) {
                          // Only a lock file that is still this run's: another run may have
                          // taken it over from a run it thought dead.
                          const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                          if (fd < 0) return;
                          char contents[1024];
                          const ssize_t got = read(fd, contents, sizeof contents);
                          close(fd);
                          if (got > 0 && HoldsToken(contents, static_cast<size_t>(got), token)) {
                            unlink(path);
                          }
                        });
  errno = saved_errno;
  // The handler was installed to reset itself and not to block its own signal, so raising it
  // again ends the process as the signal would have without us.
  raise(signal_number);
}

}  // namespace

std::string GetEnvironment(std::string_view name, bool* is_set) {
  const char* value = std::getenv(std::string(name).c_str());
  if (is_set != nullptr) *is_set = value != nullptr;
  return value != nullptr ? std::string(value) : std::string();
}

void InstallSignalCleanup() {
  // A console that has gone away (a closed pipe) must not end the run before the exit handler
  // has removed this run's lock and logged the failure: the write fails instead, and the
  // console drops what it cannot write.
  signal(SIGPIPE, SIG_IGN);
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int signal_number : kSignals) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = CleanUpAfterSignal;
    // The other signals wait until the cleanup is done; the handled one is not blocked, so that
    // raising it again at the end takes effect at once.
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) {
      if (other != signal_number) sigaddset(&action.sa_mask, other);
    }
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigaction(signal_number, &action, nullptr);
  }
}

void ReportOnStandardError(std::string_view line) {
  const bool journal = GoesToJournal(StandardStream::kError);
  if (!journal && isatty(STDOUT_FILENO)) return;
  struct stat out, err;
  if (!journal && fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
      out.st_dev == err.st_dev && out.st_ino == err.st_ino) {
    return;
  }
  // Through the console's filter: a line that names a file's text shows no control of it.
  std::string text = journal ? "<3>" : "";
  Cp437TextFor(OutputCharset()).AppendTo(text, line);
  text += '\n';
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody to tell: the screen report stands alone
    done += static_cast<size_t>(n);
  }
}

bool GoesToJournal(StandardStream stream) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  const std::string_view text(named);
  const size_t colon = text.find(':');
  uint64_t device = 0, inode = 0;
  const auto number = [](std::string_view digits, uint64_t* value) {
    const char* last = digits.data() + digits.size();
    const auto [at, error] = std::from_chars(digits.data(), last, *value);
    return !digits.empty() && error == std::errc() && at == last;
  };
  if (colon == std::string_view::npos || !number(text.substr(0, colon), &device) ||
      !number(text.substr(colon + 1), &inode)) {
    return false;
  }
  struct stat status;
  const int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  return fstat(fd, &status) == 0 && static_cast<uint64_t>(status.st_dev) == device &&
         static_cast<uint64_t>(status.st_ino) == inode;
}

}  // namespace korvelin::platform
