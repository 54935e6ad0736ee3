#include "platform/host_path.h"

#include <windows.h>
// platform::DeleteFile, not the macro of <windows.h>.
#undef DeleteFile

#include <vector>

#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/path_text.h"
#include "platform/win32.h"

// Windows names files as DOS does: drive letters, "\" and names found without regard to case
// are its own.  What remains is KORVELIN_DRIVE_X, which may still put a drive letter of the
// BBS's (a DOSBox or vDos drive) on a directory of the host, and the wildcard search, which
// matches the long names only: Windows' own search also matches the 8.3 short names, so that
// "*.ASC" would find "notes.ascii" through its short name NOTES~1.ASC.

namespace korvelin::platform {
namespace {

bool IsUncPath(std::string_view path) {
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

std::string WithBackslashes(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '/') c = '\\';
  }
  return result;
}

// The directory part of a host path ("" for a bare name, "C:\" for a file at a root).
std::string ParentOf(const std::string& host_path) {
  const size_t separator = host_path.find_last_of("\\/");
  if (separator == std::string::npos)
    return host_path.size() >= 2 && host_path[1] == ':' ? host_path.substr(0, 2) : std::string();
  return host_path.substr(0, separator + 1);
}

// A drive mapped by KORVELIN_DRIVE_X to a directory of this host gives a host path that is a
// drive path as well ("C:\BBS" on "C:\DOSBOX\C"), which must never be mapped a second time:
// such a path is given in the extended form ("\\?\C:\DOSBOX\C\BBS"), which names the same file
// and which no mapping takes for a drive.
std::string ExtendedPath(const std::string& host_path) {
  if (HasDrive(host_path) && host_path.size() > 2 && IsSeparator(host_path[2])) {
    return "\\\\?\\" + FullDrivePath(host_path);
  }
  if (IsUncPath(host_path) && host_path.substr(0, 4) != "\\\\?\\") {
    std::string full = "\\\\?\\UNC";
    for (std::string_view component : Normalise(SplitComponents(host_path))) {
      full += '\\';
      full += component;
    }
    return full;
  }
  return host_path;  // relative: it names what the current directory holds, as it is
}

bool IsDirectory(const std::string& host_path) {
  const DWORD attributes = GetFileAttributesW(WideText(host_path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A drive letter that names no volume here is DOS's invalid drive.
bool DriveExists(char letter) {
  const std::wstring root = {static_cast<wchar_t>(AsciiUpper(letter)), L':', L'\\'};
  return GetDriveTypeW(root.c_str()) != DRIVE_NO_ROOT_DIR;
}

bool IsOrdinaryFile(const WIN32_FIND_DATAW& entry, std::string_view name) {
  constexpr DWORD kNotOrdinary =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return (entry.dwFileAttributes & kNotOrdinary) == 0 && !name.empty() && name[0] != '.';
}

struct FindCloser {
  HANDLE handle;
  ~FindCloser() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

}  // namespace

void SetStamp(const _FILETIME& written, FileStamp* stamp) {
  SYSTEMTIME universal, local;
  // The local time of the day the file was written, with that day's daylight saving.
  if (!FileTimeToSystemTime(&written, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return;
  }
  stamp->year = local.wYear;
  stamp->month = local.wMonth;
  stamp->day = local.wDay;
}

int MapPath(std::string_view path, std::string* host_path) {
  std::string mapped;
  if (HasDrive(path)) {
    const std::string root = MappedDriveRoot(path[0]);
    std::string_view rest = path.substr(2);
    while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
    if (!root.empty()) {
      mapped = ExtendedPath(JoinHostPath(WithBackslashes(root), WithBackslashes(rest)));
    } else {
      if (!DriveExists(path[0])) {
        NoteHostFailure(path, {}, kErrBadDrive, UnmappedDriveReason(path[0]));
        return kErrBadDrive;
      }
      // No current directory per drive is kept: "C:FOO" counts from the root, as on Linux.
      mapped = std::string(path.substr(0, 2)) + "\\" + WithBackslashes(rest);
    }
  } else {
    mapped = WithBackslashes(path);
  }
  if (mapped.empty()) mapped = ".";
  // Every directory on the way must exist; the last component need not.
  std::string trimmed = mapped;
  // A root ("C:\", "\\?\C:\") keeps its separator.
  while (trimmed.size() > 1 && trimmed.back() == '\\' && trimmed[trimmed.size() - 2] != ':') {
    trimmed.pop_back();
  }
  const std::string parent = ParentOf(trimmed);
  if (!parent.empty() && parent != trimmed && !IsDirectory(parent)) {
    NoteHostFailure(path, parent, kErrPathNotFound, HostErrorText(ERROR_PATH_NOT_FOUND));
    return kErrPathNotFound;
  }
  *host_path = trimmed;
  return kOk;
}

std::string FullPath(std::string_view path) {
  if (HasDrive(path)) return FullDrivePath(path);
  if (IsUncPath(path)) {
    std::string full = "\\\\";
    const std::vector<std::string_view> components = Normalise(SplitComponents(path));
    for (size_t i = 0; i < components.size(); ++i) {
      if (i > 0) full += '\\';
      full += components[i];
    }
    return full;
  }
  const std::string current = CurrentDirectory();
  if (!path.empty() && IsSeparator(path[0])) {
    // Rooted: the root of the current drive (or share).
    if (HasDrive(current)) return FullDrivePath(current.substr(0, 2) + std::string(path));
    return FullPath(current + std::string(path));
  }
  return FullPath(JoinHostPath(current, path));
}

std::string CurrentDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return ".";
    if (length < buffer.size()) return OemText(std::wstring_view(buffer.data(), length));
    buffer.resize(length + 1);
  }
}

std::string JoinHostPath(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (!joined.empty() && !IsSeparator(joined.back()) && joined.back() != ':') joined += '\\';
  joined += name;
  return joined;
}

bool IsAbsoluteHostPath(std::string_view host_path) {
  return IsUncPath(host_path) ||
         (HasDrive(host_path) && host_path.size() > 2 && IsSeparator(host_path[2]));
}

namespace {

// The directories the run has looked at, each once: opened as itself (a reparse point not
// followed) and judged.  Windows has no calls relative to a directory handle for the program's
// files, so the paths in it still go through its path.  A handle held without
// FILE_SHARE_DELETE, which would keep others from renaming it, hung the run under wine (its
// own SetCurrentDirectory and the tests' look at the directory), so none is kept.
struct HeldHandle {
  std::string host;
};

std::vector<HeldHandle>& HeldHandles() {
  static std::vector<HeldHandle> held;
  return held;
}

void (*&Judge())(const HeldDirectory&) {
  static void (*judge)(const HeldDirectory&) = nullptr;
  return judge;
}

// The DOS error of a directory that could not be opened or entered (the host's last error),
// noted with the host's own words: a directory that is missing, or a file in its place, is a
// path not found.
int DirectoryFailure(std::string_view path, const std::string& host_path) {
  const DWORD host_error = GetLastError();
  const int error = host_error == ERROR_FILE_NOT_FOUND || host_error == ERROR_DIRECTORY
                        ? kErrPathNotFound
                        : DosErrorFromWin32(host_error);
  NoteHostFailure(path, host_path, error, HostErrorText(static_cast<int>(host_error)));
  return error;
}

}  // namespace

int HoldDirectory(std::string_view path, DirectoryLink link, HeldDirectory* held) {
  std::string host_path;
  if (int error = MapPath(FullPath(path), &host_path); error != kOk) return error;
  *held = HeldDirectory{};
  held->host_path = host_path;
  for (const HeldHandle& entry : HeldHandles()) {
    if (EqualsIgnoringCase(entry.host, host_path)) return kOk;
  }
  if (Judge() != nullptr) link = DirectoryLink::kRefused;
  const DWORD reparse = link == DirectoryLink::kRefused ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  const HANDLE handle = CreateFileW(WideText(host_path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | reparse, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return DirectoryFailure(path, host_path);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool described = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (!described || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return kErrPathNotFound;
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparse != 0) {
    held->link = true;
    if (Judge() != nullptr) Judge()(*held);
    return kErrAccessDenied;
  }
  if (Judge() != nullptr) Judge()(*held);
  HeldHandles().push_back({host_path});
  return kOk;
}

void JudgeHeldDirectories(void (*judge)(const HeldDirectory&)) { Judge() = judge; }

int ChangeDirectory(std::string_view path) {
  HeldDirectory held;
  if (int error = HoldDirectory(path, DirectoryLink::kFollowed, &held); error != kOk) {
    return error;
  }
  const std::string& host_path = held.host_path;
  if (SetCurrentDirectoryW(WideText(host_path).c_str())) {
    ClearHostFailure();
    return kOk;
  }
  return DirectoryFailure(path, host_path);
}

int DeleteFile(std::string_view path) {
  std::string host_path;
  if (int error = MapPath(path, &host_path); error != kOk) return error;
  if (DeleteFileW(WideText(host_path).c_str())) return kOk;
  return DosErrorFromWin32(GetLastError());
}

int RenameFile(std::string_view from, std::string_view to) {
  std::string from_host, to_host;
  if (int error = MapPath(from, &from_host); error != kOk) return error;
  if (int error = MapPath(to, &to_host); error != kOk) return error;
  if (MoveFileExW(WideText(from_host).c_str(), WideText(to_host).c_str(),
                  MOVEFILE_REPLACE_EXISTING)) {
    return kOk;
  }
  return DosErrorFromWin32(GetLastError());
}

int FindFirstOnHost(std::string_view pattern, bool ordinary_files_only,
                    std::string* found_host_path, FileStamp* stamp) {
  const auto [directory_text, name_pattern] = SplitSearchPattern(pattern);
  std::string directory;
  if (!directory_text.empty()) {
    if (int error = MapPath(directory_text, &directory); error != kOk) return error;
    if (!IsDirectory(directory)) return kErrPathNotFound;
  } else if (!IsDirectory(".")) {
    return kErrPathNotFound;
  }
  if (name_pattern.empty()) return kErrNoMoreFiles;

  WIN32_FIND_DATAW entry;
  FindCloser search{FindFirstFileExW(WideText(JoinHostPath(directory, "*")).c_str(),
                                     FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0)};
  if (search.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return kErrNoMoreFiles;
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) return kErrPathNotFound;
    return DosErrorFromWin32(error);
  }
  SearchChoice choice(name_pattern);
  FILETIME best_written{};
  do {
    const std::string name = OemText(entry.cFileName);
    if (ordinary_files_only && !IsOrdinaryFile(entry, name)) continue;
    if (!choice.Better(name)) continue;
    choice.Take(name);
    best_written = entry.ftLastWriteTime;
  } while (FindNextFileW(search.handle, &entry));
  if (!choice.found()) return kErrNoMoreFiles;
  if (found_host_path != nullptr) *found_host_path = JoinHostPath(directory, choice.name());
  if (stamp != nullptr) SetStamp(best_written, stamp);
  return kOk;
}

}  // namespace korvelin::platform
