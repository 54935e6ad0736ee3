#pragma once

// What the Win32 files of the file layer share beside platform/host_file_internal.h: the
// helpers that open one of the program's own files, read and write it at an offset and name
// its temporaries (platform/host_file_win32.cc defines them; platform/lock_file_win32.cc holds
// the in-use lock's file with them).  Only those files include it.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host_file_internal.h"

namespace korvelin::platform {

/// True for the errors with which another opener's share mode or lock refuses an open.
bool IsSharingRefusal(DWORD error);
/// True when the two handles are of one file.
bool SameOpenFile(HANDLE a, HANDLE b);
/// True when the file is marked for deletion and goes when its last handle closes: no new open
/// of it, not even for its attributes, is allowed meanwhile.
bool DeletePending(const std::wstring& path);

/// Opens a host file that must be what one of the program's own files claims to be, as
/// CheckOpenedFile says.  A reparse point (a symbolic link, a junction) is opened as itself,
/// never followed, and so is refused, and nothing is created through one; a directory (which
/// CreateFileW refuses without backup semantics) or a device such as CON or NUL is refused with
/// 5, as DOS refuses to open a directory; a file with a second name is refused where it is
/// written in place.  Returns a Windows error.
[[nodiscard]] DWORD OpenDiskFile(const std::wstring& path, DWORD desired, DWORD share,
                                 DWORD disposition, HANDLE* handle, FileUse use);
/// The same, for the use that `desired` makes of the file (writes in place or reads).
[[nodiscard]] DWORD OpenDiskFile(const std::wstring& path, DWORD desired, DWORD share,
                                 DWORD disposition, HANDLE* handle);

/// Where a read or a write through an OVERLAPPED goes in the file.
OVERLAPPED OverlappedAt(uint64_t offset);
/// Reads up to `n` bytes at `offset`; `*got` is 0 at the end of the file.  Returns a Windows
/// error.
[[nodiscard]] DWORD ReadAt(HANDLE handle, void* data, size_t n, uint64_t offset, size_t* got);
/// Writes all `n` bytes at `offset`, or at the end of the file as it is then when `append`.
/// Returns a Windows error.
[[nodiscard]] DWORD WriteAll(HANDLE handle, const char* data, size_t n, uint64_t offset,
                             bool append);

/// Eight random hexadecimal digits for the name of a temporary file, from the system's random
/// source: a name another user cannot foresee and put a file or a link under first.
std::string RandomSuffix();
/// Where the file's own name begins in a host path: after its last separator or its drive.
size_t NameStart(const std::string& host_path);

}  // namespace korvelin::platform
