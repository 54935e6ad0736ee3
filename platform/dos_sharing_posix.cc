#include "platform/dos_sharing_posix.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/clock.h"

// The DOS sharing modes as locks on reserved bytes of the file (see dos_sharing_posix.h).

namespace korvelin::platform {
namespace {

constexpr off_t kLockBase = kSharingBytesStart;
constexpr off_t kAccessReadByte = kLockBase + 0;
constexpr off_t kAccessWriteByte = kLockBase + 1;
constexpr off_t kDenyReadByte = kLockBase + 2;
constexpr off_t kDenyWriteByte = kLockBase + 3;
constexpr off_t kMutexByte = kLockBase + 4;
constexpr off_t kSharingBytes = 4;

// Attempts at the MUTEX byte, a couple of milliseconds apart, before an opener goes on without
// it (the order of taking and checking keeps it safe then too).
constexpr int kMutexAttempts = 250;
constexpr int kMutexPauseMilliseconds = 2;

int OfdLock(int fd, int command, short type, off_t start, off_t length, short* found_type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;
  while (fcntl(fd, command, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  if (found_type != nullptr) *found_type = lock.l_type;
  return 0;
}

struct Request {
  bool reads, writes, denies_read, denies_write;
};

Request RequestOf(Access access, Sharing sharing) {
  Request request;
  request.reads = access != Access::kWrite;
  request.writes = access != Access::kRead;
  request.denies_read = sharing == Sharing::kDenyAll || sharing == Sharing::kDenyRead;
  request.denies_write = sharing == Sharing::kDenyAll || sharing == Sharing::kDenyWrite;
  return request;
}

}  // namespace

int SetLock(int fd, short type, off_t start, off_t length) {
  return OfdLock(fd, F_OFD_SETLK, type, start, length, nullptr);
}

bool LocksUnsupported(int error) {
  return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

bool LockBusy(int error) { return error == EAGAIN || error == EACCES; }

int HeldByOther(int fd, off_t start, off_t length, bool* held) {
  short type = F_UNLCK;
  const int error = OfdLock(fd, F_OFD_GETLK, F_WRLCK, start, length, &type);
  if (error != 0) {
    *held = false;
    return LocksUnsupported(error) ? 0 : error;
  }
  *held = type != F_UNLCK;
  return 0;
}

int TakeOwnBytes(int fd, Access access, Sharing sharing, bool* conflict) {
  *conflict = false;
  const Request request = RequestOf(access, sharing);
  const std::pair<bool, off_t> bytes[] = {
      {request.reads, kAccessReadByte},
      {request.writes, kAccessWriteByte},
      {request.denies_read, kDenyReadByte},
      {request.denies_write, kDenyWriteByte},
  };
  for (const auto& [wanted, byte] : bytes) {
    if (!wanted) continue;
    const int error = SetLock(fd, F_RDLCK, byte, 1);
    if (error == 0) continue;
    if (LockBusy(error)) {
      // Someone holds the reserved bytes exclusively (a whole-file lock of another program).
      *conflict = true;
      return 0;
    }
    return LocksUnsupported(error) ? 0 : error;
  }
  return 0;
}

int FindSharingConflict(int fd, Access access, Sharing sharing, bool* conflict) {
  *conflict = false;
  if (sharing == Sharing::kCompatibility) return HeldByOther(fd, 0, 0, conflict);
  const Request request = RequestOf(access, sharing);
  const std::pair<bool, off_t> checks[] = {
      {request.reads, kDenyReadByte},
      {request.writes, kDenyWriteByte},
      {request.denies_read, kAccessReadByte},
      {request.denies_write, kAccessWriteByte},
  };
  for (const auto& [wanted, byte] : checks) {
    if (!wanted) continue;
    if (int error = HeldByOther(fd, byte, 1, conflict); error != 0) return error;
    if (*conflict) return 0;
  }
  return 0;
}

int AcquireSharing(int fd, bool writable, Access access, Sharing sharing, bool* refused) {
  *refused = false;
  if (sharing == Sharing::kCompatibility) return FindSharingConflict(fd, access, sharing, refused);
  bool have_mutex = false;
  if (writable) {
    for (int attempt = 0; attempt < kMutexAttempts; ++attempt) {
      const int error = SetLock(fd, F_WRLCK, kMutexByte, 1);
      if (error == 0) {
        have_mutex = true;
        break;
      }
      if (LocksUnsupported(error)) return 0;
      if (!LockBusy(error)) break;
      SleepMilliseconds(kMutexPauseMilliseconds);
    }
  }
  int error = TakeOwnBytes(fd, access, sharing, refused);
  if (error == 0 && !*refused) error = FindSharingConflict(fd, access, sharing, refused);
  if (error != 0 || *refused) SetLock(fd, F_UNLCK, kLockBase, kSharingBytes);
  if (have_mutex) SetLock(fd, F_UNLCK, kMutexByte, 1);
  return error;
}

void HoldDataBytes(int fd) { SetLock(fd, F_WRLCK, 0, kLockBase); }

}  // namespace korvelin::platform
