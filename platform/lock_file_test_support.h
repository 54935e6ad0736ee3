#pragma once

// What the tests of the in-use lock's file share on either host: how an attempt at a lock is
// shown, another opener of a lock file.

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <ostream>
#include <string>

#include "platform/lock_file.h"

namespace korvelin::platform {

// What a test's failure says of an attempt at a lock.
inline void PrintTo(const LockAttempt& attempt, std::ostream* out) {
  switch (attempt.outcome) {
    case LockAttempt::Outcome::kTaken: *out << "taken"; return;
    case LockAttempt::Outcome::kBusy: *out << "busy"; return;
    case LockAttempt::Outcome::kFailed: break;
  }
  *out << "failed with " << attempt.error;
}

}  // namespace korvelin::platform

namespace korvelin::platform::testing {

// Another opener of a lock file, sharing everything (a node looking at the lock, a reader over
// SMB); with `lock_holder_byte` it keeps the holder byte locked, as a holder of the other build
// does, and nothing else.
class LockFileOpener {
 public:
  LockFileOpener(const std::string& path, bool lock_holder_byte) {
#ifdef _WIN32
    handle_ = CreateFileA(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    open_ = handle_ != INVALID_HANDLE_VALUE;
    if (open_ && lock_holder_byte) {
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(kLockFileHolderByte & 0xFFFFFFFFu);
      where.OffsetHigh = static_cast<DWORD>(kLockFileHolderByte >> 32);
      locked_ = LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                           &where) != 0;
    }
#else
    fd_ = ::open(path.c_str(), (lock_holder_byte ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    open_ = fd_ >= 0;
    if (open_ && lock_holder_byte) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>(kLockFileHolderByte);
      lock.l_len = 1;
      locked_ = fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }
#endif
  }
  ~LockFileOpener() { Close(); }
  LockFileOpener(const LockFileOpener&) = delete;
  LockFileOpener& operator=(const LockFileOpener&) = delete;

  bool open() const { return open_; }
  bool locked() const { return locked_; }
  void Close() {
    if (!open_) return;
#ifdef _WIN32
    CloseHandle(handle_);
#else
    close(fd_);
#endif
    open_ = locked_ = false;
  }

 private:
  bool open_ = false, locked_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

}  // namespace korvelin::platform::testing
