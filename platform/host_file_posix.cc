#include "platform/host_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "platform/process.h"

// DOS sharing on the host.  Every open that names a sharing mode holds shared (read) locks on
// reserved bytes far beyond any data: one byte for its own read access, one for its own write
// access, one for "deny read" and one for "deny write".  An opener is refused when another open
// holds a byte that conflicts with its request:
//   - reading conflicts with another's DENY_READ, writing with another's DENY_WRITE;
//   - denying read conflicts with another's ACCESS_READ, denying write with ACCESS_WRITE.
// The locks are open-file-description locks: they belong to the open file, work across hosts
// on network file systems, and survive the closing of other descriptors of the same file.
//
// An opener first takes its own bytes and only then looks for conflicting bytes of others, so
// that of two openers racing for conflicting modes at least one sees the other; one that can
// write also holds the MUTEX byte exclusively around the two steps, so that two such openers do
// not both lose the race.  A compatibility-mode open (text files) holds nothing and is refused
// while anyone holds any lock on the file, record locks included; a file being written whole
// holds an exclusive lock on its data bytes until it is closed, so that it counts as in use.

namespace korvelin::platform {
namespace {

constexpr off_t kLockBase = INT64_MAX - 255;
constexpr off_t kAccessReadByte = kLockBase + 0;
constexpr off_t kAccessWriteByte = kLockBase + 1;
constexpr off_t kDenyReadByte = kLockBase + 2;
constexpr off_t kDenyWriteByte = kLockBase + 3;
constexpr off_t kMutexByte = kLockBase + 4;
constexpr off_t kSharingBytes = 4;

constexpr size_t kBufferSize = 64 * 1024;
constexpr size_t kCopyBufferSize = 1024 * 1024;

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

int SetLock(int fd, short type, off_t start, off_t length) {
  return OfdLock(fd, F_OFD_SETLK, type, start, length, nullptr);
}

// A file system without these locks gets no sharing, as DOS without SHARE had none.
bool LocksUnsupported(int error) {
  return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

bool LockBusy(int error) { return error == EAGAIN || error == EACCES; }

// True when another open file (or process) holds any lock on the range.  Open-file-description
// queries never report the caller's own locks.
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

// Looks for another opener whose sharing bytes conflict with `sharing` (for a compatibility
// request: any lock at all).  Returns 0 or a host errno; `*conflict` tells the outcome.
int FindConflict(int fd, Access access, Sharing sharing, bool* conflict) {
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

// Takes this open's own sharing bytes (shared locks; the descriptor must be readable).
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

// Establishes the sharing of an open: checks others' locks and holds this open's own.
// Returns 0, a host errno, or 0 with `*refused` set.
int AcquireSharing(int fd, bool writable, Access access, Sharing sharing, bool* refused) {
  *refused = false;
  if (sharing == Sharing::kCompatibility) return FindConflict(fd, access, sharing, refused);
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
  if (error == 0 && !*refused) error = FindConflict(fd, access, sharing, refused);
  if (error != 0 || *refused) SetLock(fd, F_UNLCK, kLockBase, kSharingBytes);
  if (have_mutex) SetLock(fd, F_UNLCK, kMutexByte, 1);
  return error;
}

int WriteAll(int fd, const char* data, size_t n, uint64_t offset, bool append) {
  while (n > 0) {
    const ssize_t done = append ? write(fd, data, n)
                                : pwrite(fd, data, n, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) return ENOSPC;
    data += done;
    n -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return 0;
}

// Opens a host file that must be a regular file: a directory or a device is refused with 5
// (as DOS refuses to open a directory), a FIFO never blocks the open.
int OpenRegular(const std::string& host_path, int flags, int* fd_out) {
  const int fd = open(host_path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return errno;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return EISDIR;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *fd_out = fd;
  return 0;
}

std::string RandomSuffix() {
  uint32_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    static uint32_t counter = 0;
    value = static_cast<uint32_t>(getpid()) * 2654435761u ^
            static_cast<uint32_t>(time(nullptr)) ^ (++counter * 40503u);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string suffix(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) suffix[static_cast<size_t>(i)] = kHex[value & 15];
  return suffix;
}

int SyncDirectory(const std::string& directory) {
  const int fd = open(directory.empty() ? "." : directory.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;  // nothing to flush through; the rename itself has happened
  int error = 0;
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
  close(fd);
  return error;
}

std::string DirectoryOf(const std::string& host_path) {
  const size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : host_path.substr(0, slash);
}

// Gives `out_fd`, from its start, the first `bytes` bytes of `in_fd` as extents that the two
// files share until either is written, where the file system can (btrfs, XFS and others with
// reflinks): a copy of its own that costs no data.  The kernel takes a range that ends before
// the end of the source only at its block boundaries, so a copy of anything but a whole file
// is refused (false, nothing changed) and made another way.
bool CloneFromStart(int in_fd, int out_fd, uint64_t bytes) {
#ifdef FICLONERANGE
  struct file_clone_range range;
  std::memset(&range, 0, sizeof range);
  range.src_fd = in_fd;
  range.src_offset = 0;
  range.src_length = bytes;
  range.dest_offset = 0;
  return ioctl(out_fd, FICLONERANGE, &range) == 0;
#else
  (void)in_fd;
  (void)out_fd;
  (void)bytes;
  return false;
#endif
}

bool ValidRequest(Access access, Sharing sharing) {
  return static_cast<uint8_t>(access) <= static_cast<uint8_t>(Access::kReadWrite) &&
         static_cast<uint8_t>(sharing) <= static_cast<uint8_t>(Sharing::kDenyNone);
}

}  // namespace

struct HostFile::State {
  enum class Buffered { kNothing, kReadData, kWriteData };

  int fd = -1;
  std::string host_path;
  std::string temp_path;  // a replacement not yet renamed over host_path
  int temp_slot = -1;
  Access access = Access::kRead;
  bool append = false;
  bool unsynced = false;     // written since the last flush to stable storage
  int write_error = 0;       // the first failed write; every later write and commit reports it
  bool refused_by_sharing = false;
  uint64_t position = 0;

  std::unique_ptr<char[]> buffer;
  Buffered buffered = Buffered::kNothing;
  uint64_t buffer_offset = 0;  // file offset of buffer[0]
  size_t buffer_length = 0;

  void EnsureBuffer() {
    // Left uninitialised: every byte is written before it is read, and a run opens a score of
    // files, each of which would otherwise clear 64 KiB it never looks at.
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  }

  // Writes out the write buffer.  A failure is kept: the file is no longer what the program
  // wrote, so nothing after it may be reported as success.
  int FlushWrites() {
    if (buffered != Buffered::kWriteData) return 0;
    const int error = WriteAll(fd, buffer.get(), buffer_length, buffer_offset, append);
    buffered = Buffered::kNothing;
    buffer_length = 0;
    if (error != 0) write_error = DosErrorFromErrno(error, true);
    return write_error;
  }

  void DiscardTemporary() {
    if (temp_path.empty()) return;
    unlink(temp_path.c_str());
    ReleaseTemporaryFile(temp_slot);
    temp_path.clear();
    temp_slot = -1;
  }

  // Forgets the open file (the descriptor must be closed already).
  void Reset() {
    fd = -1;
    host_path.clear();
    temp_path.clear();
    temp_slot = -1;
    access = Access::kRead;
    append = false;
    unsynced = false;
    write_error = 0;
    position = 0;
    buffered = Buffered::kNothing;
    buffer_offset = 0;
    buffer_length = 0;
  }

  void Open(int new_fd, std::string path, Access new_access) {
    fd = new_fd;
    host_path = std::move(path);
    access = new_access;
  }
};

HostFile::HostFile() : state_(std::make_unique<State>()) {}

HostFile::~HostFile() {
  if (state_->fd < 0) return;
  state_->DiscardTemporary();
  close(state_->fd);
}

int HostFile::OpenExisting(std::string_view path, Access access, Sharing sharing) {
  if (is_open()) Close();
  State& s = *state_;
  s.refused_by_sharing = false;
  if (!ValidRequest(access, sharing)) return kErrBadAccessCode;
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) return error;
  // Write access opens for reading too: the shared locks that mark an opener need a readable
  // descriptor.
  int fd = -1;
  if (int error = OpenRegular(host, access == Access::kRead ? O_RDONLY : O_RDWR, &fd)) {
    return DosErrorFromErrno(error);
  }
  bool refused = false;
  const int error = AcquireSharing(fd, access != Access::kRead, access, sharing, &refused);
  if (error != 0 || refused) {
    close(fd);
    s.refused_by_sharing = refused;
    return refused ? kErrAccessDenied : DosErrorFromErrno(error);
  }
  s.Open(fd, std::move(host), access);
  return kOk;
}

int HostFile::CreateReplacing(std::string_view path, Access access, Sharing sharing) {
  if (is_open()) Close();
  State& s = *state_;
  s.refused_by_sharing = false;
  if (!ValidRequest(access, sharing)) return kErrBadAccessCode;
  std::string target;
  if (int error = MapPath(path, &target); error != kOk) return error;
  const std::string directory = DirectoryOf(target);
  const std::string base = target.substr(target.rfind('/') + 1);
  if (base.empty() || base == "." || base == "..") return kErrAccessDenied;

  // The replacement must not take the place of a file that another opener's sharing mode
  // protects against this request.
  mode_t old_mode = 0;
  bool had_target = false;
  int target_fd = -1;
  if (int error = OpenRegular(target, O_RDONLY, &target_fd); error == 0) {
    struct stat status;
    if (fstat(target_fd, &status) == 0) {
      old_mode = status.st_mode & 07777;
      had_target = true;
    }
    bool refused = false;
    const int check = FindConflict(target_fd, access, sharing, &refused);
    close(target_fd);
    if (refused) {
      s.refused_by_sharing = true;
      return kErrAccessDenied;
    }
    if (check != 0) return DosErrorFromErrno(check);
  } else if (error != ENOENT && error != EACCES) {
    return DosErrorFromErrno(error);
  }

  // A hidden name with a random part in the same directory, so that the rename stays on one
  // file system and a BBS listing the directory never shows a half-written file.
  const std::string stem = base.substr(0, 200);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = (directory.empty() ? std::string() : directory + (directory == "/" ? "" : "/")) +
           "." + stem + "." + RandomSuffix() + ".tmp";
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) return DosErrorFromErrno(errno);
  }
  if (fd < 0) return kErrAccessDenied;
  s.temp_slot = RegisterTemporaryFile(temp);
  if (had_target) fchmod(fd, old_mode);

  // Nobody else knows the new file yet, so its locks cannot conflict; they come along with it
  // when it is renamed into place.  The data lock makes the file "in use" for compatibility
  // openers (the BBS showing it) until it is closed.
  SetLock(fd, F_WRLCK, 0, kLockBase);
  if (sharing != Sharing::kCompatibility) {
    bool refused = false;
    TakeOwnBytes(fd, access, sharing, &refused);
  }
  s.Open(fd, std::move(target), access);
  s.temp_path = std::move(temp);
  return kOk;
}

int HostFile::OpenAppend(std::string_view path) {
  if (is_open()) Close();
  State& s = *state_;
  s.refused_by_sharing = false;
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) return error;
  int fd = -1;
  if (int error = OpenRegular(host, O_WRONLY | O_APPEND | O_CREAT, &fd)) {
    return DosErrorFromErrno(error);
  }
  bool refused = false;
  int error = FindConflict(fd, Access::kWrite, Sharing::kCompatibility, &refused);
  struct stat status;
  if (error == 0 && !refused && fstat(fd, &status) != 0) error = errno;
  if (error != 0 || refused) {
    close(fd);
    s.refused_by_sharing = refused;
    return refused ? kErrAccessDenied : DosErrorFromErrno(error);
  }
  s.Open(fd, std::move(host), Access::kWrite);
  s.append = true;
  s.position = static_cast<uint64_t>(status.st_size);
  return kOk;
}

int HostFile::CreateExclusive(std::string_view path) {
  if (is_open()) Close();
  State& s = *state_;
  s.refused_by_sharing = false;
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) return error;
  const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return DosErrorFromErrno(errno);
  s.Open(fd, std::move(host), Access::kReadWrite);
  s.unsynced = true;  // the new name itself is what counts
  return kOk;
}

int HostFile::Read(void* buffer, size_t n, size_t* got) {
  size_t done = 0;
  if (got != nullptr) *got = 0;
  State& s = *state_;
  if (s.fd < 0) return kErrFileNotOpen;
  if (s.access == Access::kWrite) return kErrAccessDenied;
  if (int error = s.FlushWrites(); error != 0) return error;
  char* out = static_cast<char*>(buffer);
  while (done < n) {
    const size_t wanted = n - done;
    if (s.buffered == State::Buffered::kReadData && s.position >= s.buffer_offset &&
        s.position < s.buffer_offset + s.buffer_length) {
      const size_t start = static_cast<size_t>(s.position - s.buffer_offset);
      const size_t take = std::min(wanted, s.buffer_length - start);
      std::memcpy(out + done, s.buffer.get() + start, take);
      done += take;
      s.position += take;
      continue;
    }
    // A read as large as the buffer goes straight to the caller's memory.
    const bool direct = wanted >= kBufferSize;
    if (!direct) s.EnsureBuffer();
    char* target = direct ? out + done : s.buffer.get();
    const ssize_t count = pread(s.fd, target, direct ? wanted : kBufferSize,
                                static_cast<off_t>(s.position));
    if (count < 0) {
      if (errno == EINTR) continue;
      if (got != nullptr) *got = done;
      return DosErrorFromErrno(errno, false, true);
    }
    if (count == 0) break;
    if (direct) {
      done += static_cast<size_t>(count);
      s.position += static_cast<uint64_t>(count);
    } else {
      s.buffered = State::Buffered::kReadData;
      s.buffer_offset = s.position;
      s.buffer_length = static_cast<size_t>(count);
    }
  }
  if (got != nullptr) *got = done;
  return kOk;
}

int HostFile::Write(const void* buffer, size_t n) {
  State& s = *state_;
  if (s.fd < 0) return kErrFileNotOpen;
  if (s.access == Access::kRead) return kErrAccessDenied;
  if (s.write_error != 0) return s.write_error;
  if (n == 0) return kOk;
  const char* data = static_cast<const char*>(buffer);
  s.unsynced = true;
  if (s.buffered == State::Buffered::kReadData) s.buffered = State::Buffered::kNothing;
  if (s.buffered == State::Buffered::kWriteData &&
      s.position == s.buffer_offset + s.buffer_length && s.buffer_length + n <= kBufferSize) {
    std::memcpy(s.buffer.get() + s.buffer_length, data, n);
    s.buffer_length += n;
    s.position += n;
    return kOk;
  }
  if (int error = s.FlushWrites(); error != 0) return error;
  if (n >= kBufferSize) {
    if (int error = WriteAll(s.fd, data, n, s.position, s.append); error != 0) {
      s.write_error = DosErrorFromErrno(error, true);
      return s.write_error;
    }
    s.position += n;
    return kOk;
  }
  s.EnsureBuffer();
  std::memcpy(s.buffer.get(), data, n);
  s.buffered = State::Buffered::kWriteData;
  s.buffer_offset = s.position;
  s.buffer_length = n;
  s.position += n;
  return kOk;
}

int HostFile::Flush() {
  State& s = *state_;
  if (s.fd < 0) return kErrFileNotOpen;
  return s.FlushWrites();
}

int HostFile::Seek(uint64_t offset) {
  State& s = *state_;
  if (s.fd < 0) return kErrFileNotOpen;
  if (offset > static_cast<uint64_t>(kLockBase)) return kErrBadAccessCode;
  if (int error = s.FlushWrites(); error != 0) return error;
  if (!s.append) s.position = offset;
  return kOk;
}

uint64_t HostFile::Position() const { return state_->position; }

int HostFile::Size(uint64_t* size) {
  State& s = *state_;
  if (s.fd < 0) return kErrFileNotOpen;
  struct stat status;
  if (fstat(s.fd, &status) != 0) return DosErrorFromErrno(errno);
  uint64_t result = static_cast<uint64_t>(status.st_size);
  if (s.buffered == State::Buffered::kWriteData) {
    result = s.append ? result + s.buffer_length
                      : std::max(result, s.buffer_offset + s.buffer_length);
  }
  *size = result;
  return kOk;
}

int HostFile::Commit() {
  State& s = *state_;
  if (s.fd < 0) return kErrFileNotOpen;
  if (int error = s.FlushWrites(); error != 0) return error;
  if (s.unsynced || !s.temp_path.empty()) {
    if (fsync(s.fd) != 0 && errno != EINVAL) {
      s.write_error = DosErrorFromErrno(errno, true);
      return s.write_error;
    }
    s.unsynced = false;
  }
  if (!s.temp_path.empty()) {
    if (rename(s.temp_path.c_str(), s.host_path.c_str()) != 0) {
      s.write_error = DosErrorFromErrno(errno, true);
      return s.write_error;
    }
    // The name now belongs to the new file; the signal cleanup must no longer remove it.
    ReleaseTemporaryFile(s.temp_slot);
    s.temp_path.clear();
    s.temp_slot = -1;
    if (int error = SyncDirectory(DirectoryOf(s.host_path)); error != 0) {
      s.write_error = DosErrorFromErrno(error, true);
      return s.write_error;
    }
  }
  return kOk;
}

int HostFile::Close() {
  State& s = *state_;
  if (s.fd < 0) return kErrFileNotOpen;
  int result = kOk;
  const bool written = s.unsynced || s.buffered == State::Buffered::kWriteData;
  if (written || !s.temp_path.empty() || s.write_error != 0) result = Commit();
  s.DiscardTemporary();  // only still there when the commit failed
  if (close(s.fd) != 0 && result == kOk && written) result = DosErrorFromErrno(errno, true);
  s.Reset();
  return result;
}

bool HostFile::is_open() const { return state_->fd >= 0; }

const std::string& HostFile::host_path() const { return state_->host_path; }

bool HostFile::last_refusal_was_sharing() const { return state_->refused_by_sharing; }

int CopyBytes(HostFile& source, uint64_t from, HostFile& destination, uint64_t bytes,
              bool* read_failed) {
  bool read_side = false;
  if (read_failed == nullptr) read_failed = &read_side;
  *read_failed = false;
  HostFile::State& in = *source.state_;
  HostFile::State& out = *destination.state_;
  if (in.fd < 0 || in.access == Access::kWrite) {
    *read_failed = true;
    return in.fd < 0 ? kErrFileNotOpen : kErrAccessDenied;
  }
  if (out.fd < 0) return kErrFileNotOpen;
  if (out.access == Access::kRead) return kErrAccessDenied;
  // The kernel copies between the files themselves, so both must hold what the program wrote,
  // and the destination's buffered bytes must not later land on top of the copy.
  if (int error = in.FlushWrites(); error != 0) return error;
  if (int error = out.FlushWrites(); error != 0) return error;
  if (out.buffered == HostFile::State::Buffered::kReadData) {
    out.buffered = HostFile::State::Buffered::kNothing;
  }
  if (bytes == 0) return kOk;
  out.unsynced = true;

  // A whole file from the start of another (a backup): cloned where the file system shares
  // extents.
  if (from == 0 && out.position == 0 && !out.append && CloneFromStart(in.fd, out.fd, bytes)) {
    out.position = bytes;
    return kOk;
  }

  off_t in_offset = static_cast<off_t>(from);
  off_t out_offset = static_cast<off_t>(out.position);
  uint64_t remaining = bytes;
  auto finish = [&](int result) {
    out.position = out.append ? out.position + (bytes - remaining)
                              : static_cast<uint64_t>(out_offset);
    return result;
  };
  // An appending descriptor cannot take the kernel's copy; everything else tries it first and
  // falls back to a plain copy, which also finds out which side a failure belongs to.
  while (remaining > 0 && !out.append) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, 1u << 30));
    const ssize_t copied = copy_file_range(in.fd, &in_offset, out.fd, &out_offset, chunk, 0);
    if (copied > 0) {
      remaining -= static_cast<uint64_t>(copied);
      continue;
    }
    // Some file systems answer 0 for data that is there: the plain copy below tells a real end
    // of the source apart.
    if (copied == 0) break;
    if (errno == EINTR) continue;
    break;
  }
  if (remaining == 0) return finish(kOk);

  const size_t buffer_size = static_cast<size_t>(std::min<uint64_t>(remaining, kCopyBufferSize));
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  while (remaining > 0) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, buffer_size));
    const ssize_t count = pread(in.fd, buffer.get(), chunk, in_offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      *read_failed = true;
      return finish(count < 0 ? DosErrorFromErrno(errno, false, true) : kErrDiskRead);
    }
    if (int error = WriteAll(out.fd, buffer.get(), static_cast<size_t>(count),
                             static_cast<uint64_t>(out_offset), out.append);
        error != 0) {
      out.write_error = DosErrorFromErrno(error, true);
      return finish(out.write_error);
    }
    in_offset += count;
    out_offset += count;
    remaining -= static_cast<uint64_t>(count);
  }
  return finish(kOk);
}

int LinkFile(std::string_view existing, std::string_view link_path) {
  std::string from, to;
  if (int error = MapPath(existing, &from); error != kOk) return error;
  if (int error = MapPath(link_path, &to); error != kOk) return error;
  if (link(from.c_str(), to.c_str()) != 0) {
    return errno == EEXIST ? kErrFileExists : DosErrorFromErrno(errno, true);
  }
  if (int error = SyncDirectory(DirectoryOf(to)); error != 0) {
    unlink(to.c_str());
    return DosErrorFromErrno(error, true);
  }
  return kOk;
}

bool SameHostFile(std::string_view a, std::string_view b) {
  std::string first, second;
  if (MapPath(a, &first) != kOk || MapPath(b, &second) != kOk) return false;
  struct stat one, two;
  if (stat(first.c_str(), &one) != 0 || stat(second.c_str(), &two) != 0) return false;
  return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

}  // namespace korvelin::platform
