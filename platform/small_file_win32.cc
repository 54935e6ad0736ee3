#include "platform/small_file.h"

#include <windows.h>

#include <string>

#include "platform/clock.h"
#include "platform/dos_errors.h"
#include "platform/win32.h"

namespace korvelin::platform {
namespace {

// How long a rewrite waits for another opener's lock, in tries a millisecond apart.
constexpr int kLockTries = 50;

struct Handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Opens the file itself, never what a reparse point leads to, and only a regular file of one
// name.
int OpenSmall(std::string_view host_path, bool write, Handle* opened) {
  opened->handle =
      CreateFileW(WideText(host_path).c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, write ? OPEN_ALWAYS : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened->handle == INVALID_HANDLE_VALUE) return DosErrorFromWin32(GetLastError());
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(opened->handle, &information)) {
    return DosErrorFromWin32(GetLastError());
  }
  if ((information.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      information.nNumberOfLinks > 1 || GetFileType(opened->handle) != FILE_TYPE_DISK) {
    return kErrAccessDenied;
  }
  return kOk;
}

int ReadUpTo(HANDLE handle, size_t size, std::string* contents) {
  contents->assign(size, '\0');
  OVERLAPPED at{};
  DWORD got = 0;
  if (!ReadFile(handle, contents->data(), static_cast<DWORD>(size), &got, &at) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    return DosErrorFromWin32(GetLastError(), false, true);
  }
  contents->resize(got);
  return kOk;
}

}  // namespace

int RewriteSmallFile(std::string_view host_path, size_t size,
                     const std::function<std::string(std::string_view previous)>& next) {
  Handle file;
  if (const int error = OpenSmall(host_path, true, &file); error != kOk) return error;
  // Closing the handle lets the lock go; a file system without locks writes without one.
  OVERLAPPED whole{};
  for (int tries = 1; !LockFileEx(file.handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                  0, MAXDWORD, MAXDWORD, &whole) &&
                      tries < kLockTries;
       ++tries) {
    if (GetLastError() != ERROR_LOCK_VIOLATION) break;
    SleepMilliseconds(1);
  }
  // One byte more than a record tells a longer file of another origin, which is cut to it.
  std::string previous;
  if (const int error = ReadUpTo(file.handle, size + 1, &previous); error != kOk) return error;
  const std::string record = next(std::string_view(previous).substr(0, size));
  OVERLAPPED at{};
  DWORD put = 0;
  if (!WriteFile(file.handle, record.data(), static_cast<DWORD>(record.size()), &put, &at)) {
    return DosErrorFromWin32(GetLastError(), true);
  }
  if (put != record.size()) return kErrDiskWrite;
  if (previous.size() > record.size()) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(record.size());
    if (!SetFilePointerEx(file.handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.handle)) {
      return DosErrorFromWin32(GetLastError(), true);
    }
  }
  return kOk;
}

int ReadSmallFile(std::string_view host_path, size_t size, std::string* contents) {
  Handle file;
  if (const int error = OpenSmall(host_path, false, &file); error != kOk) return error;
  return ReadUpTo(file.handle, size, contents);
}

bool FreeSpace(std::string_view host_directory, uint64_t* bytes) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(WideText(host_directory).c_str(), &available, nullptr, nullptr)) {
    return false;
  }
  *bytes = available.QuadPart;
  return true;
}

}  // namespace korvelin::platform
