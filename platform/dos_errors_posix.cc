#include "platform/dos_errors.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host_failure.h"

namespace korvelin::platform {

namespace {

// The GNU strerror_r returns its text (which need not be in the buffer), the XSI one fills the
// buffer: one of these takes the result of whichever the C library has.
[[maybe_unused]] std::string ErrorText(const char* text, const char*, int) { return text; }
[[maybe_unused]] std::string ErrorText(int result, const char* buffer, int host_error) {
  return result == 0 ? std::string(buffer) : "host error " + std::to_string(host_error);
}

}  // namespace

std::string HostErrorText(int host_error) {
  char buffer[256] = {};
  return ErrorText(strerror_r(host_error, buffer, sizeof buffer), buffer, host_error);
}

int DosErrorFromErrno(int host_errno, bool writing, bool reading) {
  if (host_errno == 0) return kOk;
  SetLastHostError(host_errno);
  if (host_errno == EBADF) return kErrBadHandle;
  // A read that fails is the "disk read error" of the program's tables, whatever the cause.
  if (reading) return kErrDiskRead;
  switch (host_errno) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return kErrAccessDenied;
    case EEXIST:
    case ENOTEMPTY: return kErrFileExists;
    case EROFS: return kErrWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      // A full disk or quota is what DOS reports as a write that did not fit.
      return kErrDiskWrite;
    case ENOMEM: return 8;  // insufficient memory
    case EXDEV: return 17;  // not the same device
    case EINVAL: return writing ? kErrHardware : kErrBadAccessCode;
    default:
      // EIO, ESTALE, ENXIO, ENODEV and everything unforeseen: the general failure of the
      // critical-error path.
      return kErrHardware;
  }
}

}  // namespace korvelin::platform
