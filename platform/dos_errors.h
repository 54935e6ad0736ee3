#pragma once

// The DOS error numbers that the platform layer reports in place of host errors, so that the
// rest of the program sees the numbers of its own tables.

namespace korvelin::platform {

inline constexpr int kOk = 0;
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrTooManyOpenFiles = 4;
inline constexpr int kErrAccessDenied = 5;  // sharing refusal or no permission
inline constexpr int kErrBadHandle = 6;
inline constexpr int kErrBadAccessCode = 12;
inline constexpr int kErrBadDrive = 15;  // a drive letter without KORVELIN_DRIVE_X
inline constexpr int kErrNoMoreFiles = 18;
inline constexpr int kErrFileExists = 80;
inline constexpr int kErrDiskRead = 100;   // short or failed read
inline constexpr int kErrDiskWrite = 101;  // disk full on a write
inline constexpr int kErrFileNotOpen = 103;
inline constexpr int kErrWriteProtected = 150;  // read-only file system
inline constexpr int kErrHardware = 162;        // I/O error

/// The pair of errors with which an open is refused because another process holds the file:
/// a sharing refusal (5), or the critical error of a region that another process has locked
/// (162), which is how DOS answers a compatibility-mode open of a locked file.
inline constexpr bool HeldByAnotherProcess(int error) {
  return error == kErrAccessDenied || error == kErrHardware;
}

#ifdef _WIN32
/// Maps a Windows error (GetLastError) to the DOS error number of the program's tables; the
/// file errors of Windows are DOS's own numbers, a sharing or lock violation is 5 as DOS gives
/// it on an open.  `writing` selects 101 for a full disk; `reading` 100 for a failed read.
int DosErrorFromWin32(unsigned long win32_error, bool writing = false, bool reading = false);
#else
/// Maps a host errno value to the DOS error number of the program's tables.
/// `writing` selects 101 for a full disk; `reading` selects 100 for a failed read.
int DosErrorFromErrno(int host_errno, bool writing = false, bool reading = false);
#endif

}  // namespace korvelin::platform
