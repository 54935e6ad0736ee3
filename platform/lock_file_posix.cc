#include "platform/lock_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/directory_listing_posix.h"
#include "platform/dos_errors.h"
#include "platform/dos_sharing_posix.h"
#include "platform/host_failure.h"
#include "platform/host_file_posix_internal.h"
#include "platform/host_path.h"
#include "platform/lock_file_names.h"

// A lock file's holder keeps an exclusive lock on its holder byte: the kernel (or the file
// server, over NFS and SMB) drops it when the holding process ends, however it ends.  That lock
// only tells those whom it reaches: on SMB mounted with nobrl, on some NAS boxes, between two
// FUSE mounts of one directory, a live holder's file looks free.  So the creation is what keeps
// two holders apart (a hard link onto the name, or O_EXCL, both exclusive between machines),
// and the contents name the holder.  Every open of a lock file refuses a symbolic link and
// anything but a regular file.

namespace korvelin::platform {
namespace {

// The byte that the holder of a lock file keeps locked for as long as it holds the file: one of
// the reserved bytes beyond any data, apart from those of the sharing modes.
constexpr off_t kHolderByte = static_cast<off_t>(kLockFileHolderByte);
static_assert(kHolderByte == kSharingBytesStart + 8);
// What is read of a lock file: its lines and then some.
constexpr size_t kLockFileRead = 1024;

int OpenLockFile(const std::string& host, int flags, int* fd) {
  return OpenRegular(host, flags | O_NOFOLLOW, fd);
}

// The whole of a file (its first kLockFileRead bytes).  0 or the host errno.
int ReadOpen(int fd, std::string* contents) {
  char buffer[kLockFileRead];
  const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
  if (got < 0) return errno;
  contents->assign(buffer, static_cast<size_t>(got));
  return 0;
}

int ReadNamed(const std::string& host, std::string* contents) {
  int fd = -1;
  if (int error = OpenLockFile(host, O_RDONLY, &fd); error != 0) return error;
  const int error = ReadOpen(fd, contents);
  close(fd);
  return error;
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

// Takes the holder byte of a file; a file system without locks gives no holder to see, and
// nothing to refuse.
int HoldFile(int fd) {
  const int error = SetLock(fd, F_WRLCK, kHolderByte, 1);
  return error == 0 || LocksUnsupported(error) ? 0 : error;
}

// Takes the holder byte of a file just created under its name, which a waiter of the Windows
// build may be testing at that moment (Windows has no look at a lock that takes none: it takes
// the byte and lets it go at once): tried again for some milliseconds.
int HoldNewFile(int fd) {
  for (int attempt = 0;; ++attempt) {
    const int error = HoldFile(fd);
    if (error == 0 || !LockBusy(error) || attempt == 50) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool SameFile(int a, int b) {
  struct stat first, second;
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool CannotLink(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// The name created exclusively, then held and filled in: for file systems without hard links.
int CreateInPlace(const std::string& host, std::string_view contents, int* fd_out) {
  const int fd =
      open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  if (fd < 0) {
    // SFTP has no word for "exists": sshfs refuses an exclusive creation over a file with EPERM.
    const int error = errno;
    struct stat status;
    return error != EEXIST && lstat(host.c_str(), &status) == 0 ? EEXIST : error;
  }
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

// The file's own name in the host path `host`.
std::string NameOf(const std::string& host) { return host.substr(host.rfind('/') + 1); }

// A unique name beside the lock file `host`.
std::string TemporaryBeside(const std::string& host) {
  const std::string directory = DirectoryOf(host);
  return JoinHostPath(directory.empty() ? "." : directory,
                      LockTemporaryName(NameOf(host), RandomSuffix()));
}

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

LockFile::LockFile() : state_(std::make_unique<State>()) {}
LockFile::~LockFile() { state_->Reset(); }
bool LockFile::held() const { return state_->fd >= 0; }
const std::string& LockFile::host_path() const { return state_->host_path; }

LockAttempt LockFile::Create(std::string_view path, std::string_view contents) {
  if (held()) return LockAttempt::Busy();
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) return LockAttempt::Failed(error);
  const std::string temp = TemporaryBeside(host);
  const OwnDirectoryChange change({temp, host});  // keeps the run's listing of the directory
  const int fd =
      open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  if (fd < 0) {
    const int host_error = errno;
    const int dos_error = DosErrorFromErrno(host_error, true);
    NoteHostFailure(path, host, dos_error);
    // A temporary name that another file has already: tried again, under another.
    return host_error == EEXIST ? LockAttempt::Busy() : LockAttempt::Failed(dos_error);
  }
  const int slot = RegisterTemporaryFile(temp);
  int error = HoldFile(fd);
  if (error == 0) error = WriteWhole(fd, contents);
  if (error == 0 && link(temp.c_str(), host.c_str()) != 0) {
    error = errno;
    // Over NFS a link whose answer was lost may have been made all the same: the file's own
    // count of names tells.
    struct stat status;
    if (error != EEXIST && fstat(fd, &status) == 0 && status.st_nlink >= 2) error = 0;
  }
  unlink(temp.c_str());
  ReleaseTemporaryFile(slot);
  int held_fd = fd;
  if (CannotLink(error)) {
    close(fd);
    held_fd = -1;
    error = CreateInPlace(host, contents, &held_fd);
  } else if (error == 0) {
    // Where each name of a file gets an inode of its own (FUSE file systems), the lock taken
    // under the temporary name does not show under the real one: it is taken there too.
    int named = -1;
    if (OpenLockFile(host, O_RDWR, &named) == 0) {
      if (SameFile(fd, named) || HoldFile(named) != 0) {
        close(named);
      } else {
        close(fd);
        held_fd = named;
      }
    }
  } else {
    close(fd);
  }
  if (error == EEXIST) return LockAttempt::Busy();
  if (error != 0) {
    const int dos_error = DosErrorFromErrno(error, true);
    NoteHostFailure(path, host, dos_error);
    return LockAttempt::Failed(dos_error);
  }
  ClearHostFailure();
  state_->fd = held_fd;
  state_->host_path = std::move(host);
  return LockAttempt::Taken();
}

int LockFile::WriteAt(uint64_t offset, std::string_view bytes) {
  if (!held()) return kErrFileNotOpen;
  // A few bytes in one vectored write: a call of its own, told apart from the writes of the
  // database wherever a run's calls are traced.
  iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
  const ssize_t written = pwritev(state_->fd, &piece, 1, static_cast<off_t>(offset));
  if (written < 0) return DosErrorFromErrno(errno, true);
  if (static_cast<size_t>(written) != bytes.size()) return kErrDiskWrite;
  // Another machine reads what has reached the server (NFS writes back on a flush).
  if (fdatasync(state_->fd) != 0 && errno != EINVAL) return DosErrorFromErrno(errno, true);
  return kOk;
}

LockFile::Ownership LockFile::Owned(const std::function<bool(std::string_view)>& own) const {
  const State& s = *state_;
  if (s.fd < 0) return Ownership::kOther;
  std::string contents;
  const int error = ReadNamed(s.host_path, &contents);
  if (error == 0) return own(contents) ? Ownership::kOwn : Ownership::kOther;
  if (error == ENOENT) return Ownership::kAbsent;
  struct stat open_file, named;
  if (fstat(s.fd, &open_file) != 0 || lstat(s.host_path.c_str(), &named) != 0) {
    return Ownership::kOther;
  }
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino ? Ownership::kOwn
                                                                              : Ownership::kOther;
}

void LockFile::Remove(const std::function<bool(std::string_view)>& own) {
  State& s = *state_;
  if (s.fd < 0) return;
  // Removed while still held: nobody takes over a lock that is being cleared.
  if (Owned(own) == Ownership::kOwn) unlink(s.host_path.c_str());
  s.Reset();
}

void LockFile::Abandon() { state_->Reset(); }

LockFileState InspectLockFile(std::string_view path, std::string* contents) {
  contents->clear();
  std::string host;
  if (MapPath(path, &host) != kOk) return LockFileState::kAbsent;
  int fd = -1;
  if (int error = OpenLockFile(host, O_RDONLY, &fd); error != 0) {
    return error == ENOENT ? LockFileState::kAbsent : LockFileState::kNotHeld;
  }
  ReadOpen(fd, contents);
  bool held = false;
  HeldByOther(fd, kHolderByte, 1, &held);
  // A holder removes its file's name before it lets its lock go: a file that has lost its name
  // by the time its lock looks free is one whose holder has just let go, not a live holder
  // that locks do not reach.
  struct stat status;
  const bool gone = !held && (fstat(fd, &status) != 0 || status.st_nlink == 0);
  close(fd);
  if (gone) return LockFileState::kAbsent;
  return held ? LockFileState::kHeld : LockFileState::kNotHeld;
}

int RemoveLockFileName(std::string_view path) {
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) return error;
  if (unlink(host.c_str()) == 0) return kOk;
  return errno == ENOENT ? kErrFileNotFound : DosErrorFromErrno(errno, true);
}

void RemoveLockLeftovers(std::string_view path, int seconds) {
  std::string host;
  if (MapPath(path, &host) != kOk) return;
  struct stat lock;
  if (stat(host.c_str(), &lock) != 0) return;
  const std::string directory = DirectoryOf(host);
  const std::string lock_name = NameOf(host);
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    if (!IsLockLeftoverName(lock_name, entry->d_name, false)) continue;
    const std::string leftover = JoinHostPath(directory.empty() ? "." : directory, entry->d_name);
    struct stat status;
    if (lstat(leftover.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_mtime + seconds <= lock.st_mtime) {
      unlink(leftover.c_str());
    }
  }
  closedir(listing);
}

// -------------------------------------------------------------------------------------------
// Who this process is

namespace {

// The first line of a small host file, without its line end; empty when it cannot be read.
std::string FirstLine(const char* host_path) {
  std::ifstream in(host_path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Keeps only what may stand in a lock file's line of words.
std::string Word(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) c = '_';
  }
  return text.empty() ? "-" : text;
}

// The start time of a process in clock ticks since the boot (field 22 of /proc/PID/stat), or 0;
// `*zombie` tells a process that has ended and waits for its parent to see it.
uint64_t StartTime(uint64_t pid, bool* zombie = nullptr) {
  const std::string stat = FirstLine(("/proc/" + std::to_string(pid) + "/stat").c_str());
  // The command name in parentheses may hold spaces and parentheses: the fields follow the last.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  size_t at = close + 2;  // field 3, the state
  if (zombie != nullptr) *zombie = at < stat.size() && (stat[at] == 'Z' || stat[at] == 'X');
  for (int field = 3; field < 22 && at < stat.size(); ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  return std::strtoull(stat.c_str() + at, nullptr, 10);
}

ProcessIdentity FindThisProcess() {
  ProcessIdentity self;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  std::string machine_id = FirstLine("/etc/machine-id");
  if (machine_id.empty()) machine_id = FirstLine("/var/lib/dbus/machine-id");
  // Containers of one host share its boot and may share its machine id: the process name space
  // tells them apart, since a process of one cannot be looked at from another.
  char space[64] = {};
  const ssize_t got = readlink("/proc/self/ns/pid", space, sizeof space - 1);
  self.machine = Word(std::string(name) + "/" + machine_id + "/" +
                      (got > 0 ? std::string(space, static_cast<size_t>(got)) : ""));
  self.boot = Word(FirstLine("/proc/sys/kernel/random/boot_id"));
  self.pid = static_cast<uint64_t>(getpid());
  self.start = StartTime(self.pid);
  return self;
}

}  // namespace

const ProcessIdentity& ThisProcess() {
  static const ProcessIdentity self = FindThisProcess();
  return self;
}

ProcessFate LookAtProcess(uint64_t pid, uint64_t start) {
  if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) return ProcessFate::kUnseen;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return ProcessFate::kEnded;
  // A process id used again by another process: its start time differs.  Where /proc hides
  // other users' processes (hidepid, a unit's ProtectProc=invisible), kill() says EPERM and no
  // start time can be read: the process there may be the holder or any other.
  bool zombie = false;
  const uint64_t now_start = StartTime(pid, &zombie);
  if (zombie) return ProcessFate::kEnded;
  if (now_start == 0 || start == 0) return ProcessFate::kUnseen;
  return now_start == start ? ProcessFate::kLives : ProcessFate::kEnded;
}

}  // namespace korvelin::platform
