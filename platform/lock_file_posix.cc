#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_errors.h"
#include "platform/dos_sharing_posix.h"
#include "platform/host_file.h"
#include "platform/host_file_posix_internal.h"
#include "platform/host_path.h"
#include "platform/process.h"

// A lock file's holder is known by the exclusive lock on its holder byte: the kernel (or the
// file server, over NFS and SMB) drops it when the holding process ends, however it ends.  The
// lock is taken before the file has its name, and the name goes before the lock, so that a file
// under that name without a lock on it can only be one whose holder died.  Hard links make the
// name appear with the contents already in it; where the file system has none, the name is
// created exclusively and the contents follow (a holder that dies in between leaves a file
// without them, which is no left-over for TakeOver).

namespace korvelin::platform {
namespace {

// The byte that the holder of a lock file keeps locked for as long as it holds the file: one of
// the reserved bytes beyond any data, apart from those of the sharing modes.
constexpr off_t kHolderByte = kSharingBytesStart + 8;
// What is read of a lock file: its one line and then some.
constexpr size_t kLockFileRead = 512;

}  // namespace

struct LockFile::State {
  int fd = -1;
  std::string host_path;

  void Reset() {
    if (fd >= 0) close(fd);
    fd = -1;
    host_path.clear();
  }
};

namespace {

// True when `fd` is the file that `host_path` names now.
bool NamesOpenFile(const std::string& host_path, int fd) {
  struct stat open_file, named;
  return fstat(fd, &open_file) == 0 && stat(host_path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Writes `contents` as the whole of the file and flushes it.  Returns 0 or a host errno.
int WriteWhole(int fd, std::string_view contents) {
  if (int error = WriteAll(fd, contents.data(), contents.size(), 0, false); error != 0) {
    return error;
  }
  if (ftruncate(fd, static_cast<off_t>(contents.size())) != 0) return errno;
  if (fsync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

// Takes the holder byte of a file that nobody else knows yet; a file system without locks
// gives no holder to see, and nothing to refuse.
int HoldNewFile(int fd) {
  const int error = SetLock(fd, F_WRLCK, kHolderByte, 1);
  return error == 0 || LocksUnsupported(error) ? 0 : error;
}

// The name created exclusively, then held and filled in: for file systems without hard links.
int CreateInPlace(const std::string& host, std::string_view contents, int* fd_out) {
  const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno;
  int error = HoldNewFile(fd);
  if (error == 0) error = WriteWhole(fd, contents);
  if (error != 0) {
    unlink(host.c_str());
    close(fd);
    return error;
  }
  *fd_out = fd;
  return 0;
}

}  // namespace

LockFile::LockFile() : state_(std::make_unique<State>()) {}
LockFile::~LockFile() { state_->Reset(); }
bool LockFile::held() const { return state_->fd >= 0; }
const std::string& LockFile::host_path() const { return state_->host_path; }

int LockFile::Create(std::string_view path, std::string_view contents) {
  if (held()) return kErrFileExists;
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) return error;
  const std::string directory = DirectoryOf(host);
  const std::string temp = JoinHostPath(directory.empty() ? "." : directory,
                                        "." + host.substr(host.rfind('/') + 1) + "." +
                                            RandomSuffix() + ".tmp");
  const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return DosErrorFromErrno(errno, true);
  const int slot = RegisterTemporaryFile(temp);
  auto discard_temporary = [&] {
    unlink(temp.c_str());
    ReleaseTemporaryFile(slot);
  };
  int error = HoldNewFile(fd);
  if (error == 0) error = WriteWhole(fd, contents);
  if (error == 0 && link(temp.c_str(), host.c_str()) != 0) {
    error = errno;
    // Over NFS a link whose answer was lost may have been made all the same: the file's own
    // count of names tells.
    struct stat status;
    if (error != EEXIST && fstat(fd, &status) == 0 && status.st_nlink >= 2) error = 0;
  }
  discard_temporary();
  if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK) {
    close(fd);
    int in_place = -1;
    error = CreateInPlace(host, contents, &in_place);
    if (error != 0) return error == EEXIST ? kErrFileExists : DosErrorFromErrno(error, true);
    state_->fd = in_place;
  } else if (error != 0) {
    close(fd);
    return error == EEXIST ? kErrFileExists : DosErrorFromErrno(error, true);
  } else {
    state_->fd = fd;
  }
  state_->host_path = std::move(host);
  return kOk;
}

int LockFile::TakeOver(std::string_view path,
                       const std::function<bool(std::string_view)>& left_over,
                       std::string_view contents) {
  if (held()) return kErrFileExists;
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) return error;
  int fd = -1;
  if (int error = OpenRegular(host, O_RDWR, &fd); error != 0) {
    return error == ENOENT ? kErrFileNotFound : kErrFileExists;
  }
  // Without a lock of its own nobody can tell a dead holder from a live one: never taken over.
  if (SetLock(fd, F_WRLCK, kHolderByte, 1) != 0) {
    close(fd);
    return kErrFileExists;
  }
  // Held now, by this process alone.  The file must still be the one under the name: a holder
  // that has just removed its file lets go of it after the name has gone.
  if (!NamesOpenFile(host, fd)) {
    close(fd);
    return kErrFileNotFound;
  }
  char buffer[kLockFileRead];
  const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
  if (got < 0 || !left_over(std::string_view(buffer, static_cast<size_t>(got)))) {
    close(fd);
    return kErrFileExists;
  }
  // A line that cannot be written leaves the file held all the same: the contents are for the
  // operator, the holder is the lock.
  static_cast<void>(WriteWhole(fd, contents));
  state_->fd = fd;
  state_->host_path = std::move(host);
  return kOk;
}

void LockFile::Remove() {
  State& s = *state_;
  if (s.fd < 0) return;
  if (NamesOpenFile(s.host_path, s.fd)) unlink(s.host_path.c_str());
  s.Reset();
}

LockFileState InspectLockFile(std::string_view path, std::string* contents) {
  contents->clear();
  std::string host;
  if (MapPath(path, &host) != kOk) return LockFileState::kAbsent;
  int fd = -1;
  if (int error = OpenRegular(host, O_RDONLY, &fd); error != 0) {
    return error == ENOENT ? LockFileState::kAbsent : LockFileState::kNotHeld;
  }
  char buffer[kLockFileRead];
  const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
  if (got > 0) contents->assign(buffer, static_cast<size_t>(got));
  bool held = false;
  HeldByOther(fd, kHolderByte, 1, &held);
  close(fd);
  return held ? LockFileState::kHeld : LockFileState::kNotHeld;
}

}  // namespace korvelin::platform
