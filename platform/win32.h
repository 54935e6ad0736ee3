#pragma once

#include <functional>
#include <string>
#include <string_view>

// What the Win32 implementations of the platform layer share.  The program's texts are the
// bytes a DOS program would see, so paths and environment values cross to Windows' UTF-16
// through the OEM code page (the one the BBS's DOS programs name their files in).

struct _FILETIME;

namespace korvelin::platform {

struct FileStamp;

/// The local date of a file's last write (platform/host_path_win32.cc).
void SetStamp(const _FILETIME& written, FileStamp* stamp);

std::wstring WideText(std::string_view oem);
std::string OemText(std::wstring_view wide);

/// Removes the name `path` at once, whoever else has the file open (sharing deletion), when
/// `doomed` judges the file, opened for reading and deleting and passed as its handle, to be
/// the one to go (platform/lock_file_win32.cc).  Returns a Windows error.
unsigned long RemoveNameAtOnce(const std::wstring& path,
                               const std::function<bool(void* handle)>& doomed);

}  // namespace korvelin::platform
