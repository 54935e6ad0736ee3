#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_sharing_posix.h"
#include "platform/host_file_posix_internal.h"
#include "platform/host_path.h"
#include "platform/process.h"

// Files on the host: opened with their DOS sharing (platform/dos_sharing_posix.cc), read and
// written through a buffer, written whole as replacement files that take the old one's place
// only when complete; copies and links are in platform/file_copy_posix.cc.

namespace korvelin::platform {
namespace {

bool ValidRequest(Access access, Sharing sharing) {
  return static_cast<uint8_t>(access) <= static_cast<uint8_t>(Access::kReadWrite) &&
         static_cast<uint8_t>(sharing) <= static_cast<uint8_t>(Sharing::kDenyNone);
}

}  // namespace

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
    const int check = FindSharingConflict(target_fd, access, sharing, &refused);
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
  HoldDataBytes(fd);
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
  int error = FindSharingConflict(fd, Access::kWrite, Sharing::kCompatibility, &refused);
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
    const bool direct = wanted >= kFileBufferSize;
    if (!direct) s.EnsureBuffer();
    char* target = direct ? out + done : s.buffer.get();
    const ssize_t count = pread(s.fd, target, direct ? wanted : kFileBufferSize,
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
      s.position == s.buffer_offset + s.buffer_length && s.buffer_length + n <= kFileBufferSize) {
    std::memcpy(s.buffer.get() + s.buffer_length, data, n);
    s.buffer_length += n;
    s.position += n;
    return kOk;
  }
  if (int error = s.FlushWrites(); error != 0) return error;
  if (n >= kFileBufferSize) {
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
  if (offset > static_cast<uint64_t>(kSharingBytesStart)) return kErrBadAccessCode;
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

}  // namespace korvelin::platform
