#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"

namespace korvelin::platform {
namespace {

// The signal cleanup may only touch memory that needs no allocation and no lock, so the names
// of what it removes live in fixed slots; a slot is published by its flag after its name is
// complete.
constexpr int kTemporarySlots = 32;
constexpr size_t kPathCapacity = 4096;

struct CleanupSlot {
  volatile sig_atomic_t used = 0;
  char path[kPathCapacity] = {};
};

CleanupSlot temporary_slots[kTemporarySlots];
CleanupSlot owned_lock;

bool FillSlot(CleanupSlot& slot, const std::string& host_path) {
  if (host_path.empty() || host_path.size() >= kPathCapacity) return false;
  slot.used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(slot.path, host_path.c_str(), host_path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot.used = 1;
  return true;
}

void CleanUpAfterSignal(int signal_number) {
  const int saved_errno = errno;
  RestoreTerminal();
  for (CleanupSlot& slot : temporary_slots) {
    if (slot.used) unlink(slot.path);
  }
  if (owned_lock.used) unlink(owned_lock.path);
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
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal_number, &action, nullptr);
  }
}

void SetOwnedLockFile(const std::string& host_path) {
  if (host_path.empty() || !FillSlot(owned_lock, host_path)) owned_lock.used = 0;
}

void ReportOnStandardError(std::string_view line) {
  if (isatty(STDOUT_FILENO)) return;
  struct stat out, err;
  if (fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
      out.st_dev == err.st_dev && out.st_ino == err.st_ino) {
    return;
  }
  std::string text(line);
  text += '\n';
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody to tell: the screen report stands alone
    done += static_cast<size_t>(n);
  }
}

int RegisterTemporaryFile(const std::string& host_path) {
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (!temporary_slots[slot].used) {
      return FillSlot(temporary_slots[slot], host_path) ? slot : -1;
    }
  }
  return -1;
}

void ReleaseTemporaryFile(int slot) {
  if (slot >= 0 && slot < kTemporarySlots) temporary_slots[slot].used = 0;
}

}  // namespace korvelin::platform
