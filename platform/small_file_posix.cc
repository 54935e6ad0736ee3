#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/clock.h"
#include "platform/dos_errors.h"
#include "platform/held_directory_posix.h"

namespace korvelin::platform {
namespace {

// How long a rewrite waits for another opener's lock, in tries a millisecond apart: another run
// holds it for a read and a write.
constexpr int kLockTries = 50;

// Closes the descriptor on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Opens the file as the program's own files are opened: never through a symbolic link, never
// blocking on a FIFO, and only a regular file of one name.
int OpenSmall(std::string_view host_path, int flags, Descriptor* opened) {
  // Through the held system directory, as every file of the run is opened.
  opened->fd = OpenHeld(std::string(host_path), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (opened->fd < 0) return errno == ELOOP ? kErrAccessDenied : DosErrorFromErrno(errno);
  struct stat status;
  if (fstat(opened->fd, &status) != 0) return DosErrorFromErrno(errno);
  if (!S_ISREG(status.st_mode) || status.st_nlink > 1) return kErrAccessDenied;
  return kOk;
}

int ReadUpTo(int fd, size_t size, std::string* contents) {
  contents->assign(size, '\0');
  const ssize_t got = pread(fd, contents->data(), size, 0);
  if (got < 0) return DosErrorFromErrno(errno, false, true);
  contents->resize(static_cast<size_t>(got));
  return kOk;
}

}  // namespace

int RewriteSmallFile(std::string_view host_path, size_t size,
                     const std::function<std::string(std::string_view previous)>& next) {
  Descriptor file;
  if (const int error = OpenSmall(host_path, O_RDWR | O_CREAT, &file); error != kOk) return error;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // Closing the descriptor lets the lock go; a file system without locks writes without one.
  for (int tries = 1; fcntl(file.fd, F_OFD_SETLK, &whole) != 0 && tries < kLockTries; ++tries) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) break;
    SleepMilliseconds(1);
  }
  // One byte more than a record tells a longer file of another origin, which is cut to it.
  std::string previous;
  if (const int error = ReadUpTo(file.fd, size + 1, &previous); error != kOk) return error;
  const std::string record = next(std::string_view(previous).substr(0, size));
  const ssize_t put = pwrite(file.fd, record.data(), record.size(), 0);
  if (put < 0) return DosErrorFromErrno(errno, true);
  if (static_cast<size_t>(put) != record.size()) return kErrDiskWrite;
  if (previous.size() > record.size()) {
    if (ftruncate(file.fd, static_cast<off_t>(record.size())) != 0) {
      return DosErrorFromErrno(errno, true);
    }
  }
  return kOk;
}

int ReadSmallFile(std::string_view host_path, size_t size, std::string* contents) {
  Descriptor file;
  if (const int error = OpenSmall(host_path, O_RDONLY, &file); error != kOk) return error;
  return ReadUpTo(file.fd, size, contents);
}

bool FreeSpace(std::string_view host_directory, uint64_t* bytes) {
  struct statvfs file_system;
  if (statvfs(std::string(host_directory).c_str(), &file_system) != 0) return false;
  *bytes = static_cast<uint64_t>(file_system.f_bavail) * file_system.f_frsize;
  return true;
}

}  // namespace korvelin::platform
