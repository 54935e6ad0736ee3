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

#include "platform/directory_listing_posix.h"
#include "platform/dos_errors.h"
#include "platform/dos_sharing_posix.h"
#include "platform/held_directory_posix.h"
#include "platform/host_file_posix_internal.h"
#include "platform/host_path.h"
#include "platform/process.h"

// Files on the host: opened with their DOS sharing (platform/dos_sharing_posix.cc) and handed
// to the buffered file of platform/host_file.cc, whose calls on an open file are here too;
// replacement files take the old one's place only when complete; copies and links are in
// platform/file_copy_posix.cc.

namespace korvelin::platform {
namespace {

FileFacts FactsOf(const struct stat& status) {
  FileFacts facts;
  facts.link = S_ISLNK(status.st_mode);
  facts.regular = S_ISREG(status.st_mode);
  facts.directory = S_ISDIR(status.st_mode);
  facts.volume = static_cast<uint64_t>(status.st_dev);
  facts.id = static_cast<uint64_t>(status.st_ino);
  facts.links = static_cast<uint32_t>(status.st_nlink);
  return facts;
}

// The errno with which OpenChecked reports each refusal.
int ErrnoOf(UnsafeFile unsafe) {
  switch (unsafe) {
    case UnsafeFile::kNone: return 0;
    case UnsafeFile::kDirectory: return EISDIR;
    case UnsafeFile::kNotRegular: return ENODEV;
    case UnsafeFile::kSecondName: return EMLINK;
    case UnsafeFile::kLink:
    case UnsafeFile::kSwapped: break;
  }
  return ELOOP;
}

// The result of an open that OpenChecked or the sharing refused.
int Refuse(HostFile::State& s, int host_errno) {
  s.refused_as_unsafe = IsUnsafeFileError(host_errno);
  return s.refused_as_unsafe ? kErrAccessDenied : DosErrorFromErrno(host_errno);
}

}  // namespace

bool IsUnsafeFileError(int host_errno) {
  return host_errno == ELOOP || host_errno == ENODEV || host_errno == EMLINK || host_errno == EPERM;
}

int OpenChecked(const std::string& host_path, int flags, FileUse use, int* fd_out,
                struct stat* opened_status) {
  // The name is looked at first, so that a device or a FIFO is never opened at all.
  struct stat named;
  const bool existed = LstatHeld(host_path, &named) == 0;
  if (!existed && (errno != ENOENT || (flags & O_CREAT) == 0)) return errno;
  if (existed) {
    if (const UnsafeFile unsafe = CheckOpenedFile(FactsOf(named), FactsOf(named), use);
        unsafe != UnsafeFile::kNone && unsafe != UnsafeFile::kSecondName) {
      return ErrnoOf(unsafe);
    }
  }
  // O_NOFOLLOW: a link put in place of the name after the look (or, with O_CREAT, in place of
  // a name that was free) is refused, never followed nor created through; O_NONBLOCK: a FIFO
  // put there is never waited for.
  const int fd = OpenHeld(host_path, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return errno;
  struct stat opened;
  if (fstat(fd, &opened) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  // What was opened is judged by itself: O_NOFOLLOW has made sure that the name was no link
  // when it was opened.  A file that has taken the name since the look (the BBS's day change
  // renames TODAY.BBS to YESTER.BBS and begins a new one) is as good as the one looked at,
  // provided it passes the same checks.
  if (const UnsafeFile unsafe = CheckOpenedFile(FactsOf(opened), FactsOf(opened), use);
      unsafe != UnsafeFile::kNone) {
    close(fd);
    return ErrnoOf(unsafe);
  }
  // A run that keeps root's rights reads nothing that another user made or could change.
  if (OnlyRootsFiles() && (opened.st_uid != 0 || (opened.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    close(fd);
    return EPERM;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (opened_status != nullptr) *opened_status = opened;
  *fd_out = fd;
  return 0;
}

int OpenRegular(const std::string& host_path, int flags, int* fd_out) {
  return OpenChecked(host_path, flags, FileUse::kRead, fd_out);
}

std::string RandomSuffix() {
  uint32_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    static uint32_t counter = 0;
    value = static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(time(nullptr)) ^
            (++counter * 40503u);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string suffix(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) suffix[static_cast<size_t>(i)] = kHex[value & 15];
  return suffix;
}

int WriteAll(int fd, const char* data, size_t n, uint64_t offset, bool append) {
  while (n > 0) {
    const ssize_t done =
        append ? write(fd, data, n) : pwrite(fd, data, n, static_cast<off_t>(offset));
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
  const int fd = OpenHeld(directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

int OpenExistingOnHost(std::string host, Access access, Sharing sharing, HostFile::State& s) {
  // Write access opens for reading too: the shared locks that mark an opener need a readable
  // descriptor.
  int fd = -1;
  if (int error =
          OpenChecked(host, access == Access::kRead ? O_RDONLY : O_RDWR,
                      access == Access::kRead ? FileUse::kRead : FileUse::kWriteInPlace, &fd)) {
    return Refuse(s, error);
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

int CreateReplacingOnHost(std::string target, Access access, Sharing sharing, HostFile::State& s) {
  const std::string directory = DirectoryOf(target);
  const std::string base = target.substr(target.rfind('/') + 1);
  if (base.empty() || base == "." || base == "..") return kErrAccessDenied;

  // The replacement must not take the place of a file that another opener's sharing mode
  // protects against this request.  It keeps the permissions of a file of this user's only:
  // setuid, setgid and sticky, or the mode of a file that someone else put there, never pass
  // to a new file.
  mode_t old_mode = 0;
  bool had_target = false;
  int target_fd = -1;
  struct stat status;
  if (int error = OpenChecked(target, O_RDONLY, FileUse::kRead, &target_fd, &status); error == 0) {
    old_mode = status.st_mode & 0777;
    had_target = status.st_uid == geteuid();
    bool refused = false;
    const int check = FindSharingConflict(target_fd, access, sharing, &refused);
    close(target_fd);
    if (refused) {
      s.refused_by_sharing = true;
      return kErrAccessDenied;
    }
    if (check != 0) return DosErrorFromErrno(check);
  } else if (error == EISDIR || error == ENODEV) {
    // A directory, a device or a FIFO under the name: nothing a file may be renamed over.
    return Refuse(s, error);
  } else if (error != ENOENT && error != EACCES && error != ELOOP) {
    // A link (ELOOP) is renamed over, as a missing file is given its name.
    return DosErrorFromErrno(error);
  }

  // A hidden name with a random part in the same directory, so that the rename stays on one
  // file system and a BBS listing the directory never shows a half-written file.
  const std::string stem = base.substr(0, 200);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = (directory.empty() ? std::string() : directory + (directory == "/" ? "" : "/")) + "." +
           stem + "." + RandomSuffix() + ".tmp";
    {
      const OwnDirectoryChange change({temp});
      fd = OpenHeld(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    }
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

int OpenAppendOnHost(std::string host, HostFile::State& s) {
  int fd = -1;
  int error = 0;
  {
    const OwnDirectoryChange change({host});
    error = OpenChecked(host, O_WRONLY | O_APPEND | O_CREAT, FileUse::kWriteInPlace, &fd);
  }
  if (error != 0) return Refuse(s, error);
  bool refused = false;
  error = FindSharingConflict(fd, Access::kWrite, Sharing::kCompatibility, &refused);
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

int CreateExclusiveOnHost(std::string host, HostFile::State& s) {
  int fd = -1;
  {
    const OwnDirectoryChange change({host});
    fd = OpenHeld(host, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  }
  if (fd < 0) return DosErrorFromErrno(errno);
  s.Open(fd, std::move(host), Access::kReadWrite);
  s.unsynced = true;  // the new name itself is what counts
  return kOk;
}

int ReadFileAt(NativeFile file, void* data, size_t n, uint64_t offset, size_t* got) {
  *got = 0;
  for (;;) {
    const ssize_t count = pread(file, data, n, static_cast<off_t>(offset));
    if (count >= 0) {
      *got = static_cast<size_t>(count);
      return kOk;
    }
    if (errno != EINTR) return DosErrorFromErrno(errno, false, true);
  }
}

int WriteFileAt(NativeFile file, const char* data, size_t n, uint64_t offset, bool append) {
  const int error = WriteAll(file, data, n, offset, append);
  return error == 0 ? kOk : DosErrorFromErrno(error, true);
}

int FileSizeOf(NativeFile file, uint64_t* size) {
  struct stat status;
  if (fstat(file, &status) != 0) return DosErrorFromErrno(errno);
  *size = static_cast<uint64_t>(status.st_size);
  return kOk;
}

int TruncateFileAt(NativeFile file, uint64_t size) {
  if (ftruncate(file, static_cast<off_t>(size)) != 0) return DosErrorFromErrno(errno, true);
  return kOk;
}

int LastWriteDateOf(NativeFile file, FileStamp* stamp) {
  struct stat status;
  if (fstat(file, &status) != 0) return DosErrorFromErrno(errno);
  SetStamp(status, stamp);
  return kOk;
}

bool PathNamesFile(const std::string& host_path, NativeFile file) {
  struct stat named, open;
  return StatHeld(host_path, &named) == 0 && fstat(file, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

int SyncFileData(NativeFile file) {
  if (fsync(file) != 0 && errno != EINVAL) return DosErrorFromErrno(errno, true);
  return kOk;
}

int CloseNativeFile(NativeFile file) {
  return close(file) == 0 ? kOk : DosErrorFromErrno(errno, true);
}

int RenameReplacement(const std::string& temp_path, const std::string& target, bool* renamed) {
  *renamed = false;
  {
    const OwnDirectoryChange change({temp_path, target});
    if (RenameHeld(temp_path, target) != 0) return DosErrorFromErrno(errno, true);
  }
  *renamed = true;
  if (int error = SyncDirectory(DirectoryOf(target)); error != 0) {
    return DosErrorFromErrno(error, true);
  }
  return kOk;
}

void RemoveReplacement(const std::string& temp_path) {
  const OwnDirectoryChange change({temp_path});
  UnlinkHeld(temp_path);
}

uint64_t LargestSeekOffset() { return static_cast<uint64_t>(kSharingBytesStart); }

}  // namespace korvelin::platform
