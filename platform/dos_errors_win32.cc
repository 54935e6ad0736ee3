#include "platform/dos_errors.h"

#include <windows.h>

#include <string>

#include "platform/host_failure.h"

namespace korvelin::platform {

std::string HostErrorText(int host_error) {
  char buffer[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(host_error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                     buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  // The system's messages end with a full stop and a line end; the report adds its own.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "Windows error " + std::to_string(host_error) : text;
}

int DosErrorFromWin32(unsigned long win32_error, bool writing, bool reading) {
  if (win32_error == ERROR_SUCCESS) return kOk;
  SetLastHostError(static_cast<int>(win32_error));
  if (win32_error == ERROR_INVALID_HANDLE) return kErrBadHandle;
  // A read that fails is the "disk read error" of the program's tables, whatever the cause.
  if (reading && win32_error != ERROR_HANDLE_EOF) return kErrDiskRead;
  switch (win32_error) {
    case ERROR_FILE_NOT_FOUND: return kErrFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return kErrPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return kErrTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DELETE_PENDING: return kErrAccessDenied;
    case ERROR_INVALID_DRIVE: return kErrBadDrive;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY: return kErrFileExists;
    case ERROR_WRITE_PROTECT: return kErrWriteProtected;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return kErrDiskWrite;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return 8;  // insufficient memory
    case ERROR_NOT_SAME_DEVICE: return 17;
    case ERROR_INVALID_PARAMETER: return writing ? kErrHardware : kErrBadAccessCode;
    case ERROR_HANDLE_EOF: return kErrDiskRead;
    default:
      // Device and network failures and everything unforeseen: the general failure of the
      // critical-error path.
      return kErrHardware;
  }
}

}  // namespace korvelin::platform
