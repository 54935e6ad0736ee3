#include "platform/host_file.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstring>

#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/host_file_internal.h"
#include "platform/host_file_win32_internal.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "platform/win32.h"

// DOS sharing on Windows is Windows' own: every sharing mode becomes the share mode of the
// CreateFileW that opens the file, so a refused open is the sharing violation that Windows
// reports between any two openers, this program, the BBS under NTVDM or DOSBox, or anything
// else.  No lock bytes are taken: Windows' byte-range locks are mandatory and would fail the
// BBS's own reads of the file.
//
// Compatibility mode (text files) has no Windows counterpart.  Such an open is refused while
// another opener holds the file in a way that would keep it from being renamed over (any
// handle that does not share delete: the BBS showing a display file, an editor that keeps it
// open), which is the case in which writing the file whole would fail.  The program's own
// opens always share delete, so that a replacement can be renamed into place beside its
// readers and a file can be removed by the Ctrl-C cleanup while it is open.

namespace korvelin::platform {
namespace {

constexpr uint64_t kLargestOffset = 0x7FFFFFFFFFFFFF00ull;

DWORD ShareModeOf(Sharing sharing) {
  switch (sharing) {
    case Sharing::kDenyAll: return FILE_SHARE_DELETE;
    case Sharing::kDenyWrite: return FILE_SHARE_READ | FILE_SHARE_DELETE;
    case Sharing::kDenyRead: return FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    case Sharing::kCompatibility:
    case Sharing::kDenyNone: break;
  }
  return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

DWORD DesiredAccessOf(Access access) {
  switch (access) {
    case Access::kRead: return GENERIC_READ;
    case Access::kWrite: return GENERIC_WRITE;
    case Access::kReadWrite: break;
  }
  return GENERIC_READ | GENERIC_WRITE;
}

// The error of a probe that opens `path` for `access` alone, sharing everything and following
// no reparse point; ERROR_SUCCESS when it could be opened.
DWORD ProbeOpen(const std::wstring& path, DWORD access) {
  const HANDLE probe = CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(probe);
  return ERROR_SUCCESS;
}

// True when another opener holds the file without sharing delete (see the note above).
bool HeldByAnotherOpener(const std::wstring& path) {
  return IsSharingRefusal(ProbeOpen(path, DELETE | FILE_READ_ATTRIBUTES));
}

// The error with which OpenDiskFile refuses a file that is there but is not what it claims to
// be (CheckOpenedFile): 5 for the program, never taken for a sharing refusal.
constexpr DWORD kUnsafeFileError = ERROR_CANT_ACCESS_FILE;

bool WritesInPlace(DWORD desired) {
  return (desired & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

// The result of a failed open: 5 from a sharing violation is remembered as one, and so is a
// file refused as not what it claims to be.
int Refuse(HostFile::State& s, DWORD error) {
  s.refused_by_sharing = IsSharingRefusal(error);
  s.refused_as_unsafe = error == kUnsafeFileError;
  return s.refused_as_unsafe ? kErrAccessDenied : DosErrorFromWin32(error);
}

}  // namespace

bool IsSharingRefusal(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool SameOpenFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return GetFileInformationByHandle(a, &first) != 0 &&
         GetFileInformationByHandle(b, &second) != 0 &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool DeletePending(const std::wstring& path) {
  return ProbeOpen(path, FILE_READ_ATTRIBUTES) == ERROR_ACCESS_DENIED;
}

DWORD OpenDiskFile(const std::wstring& path, DWORD desired, DWORD share, DWORD disposition,
                   HANDLE* handle, FileUse use) {
  const HANDLE opened = CreateFileW(path.c_str(), desired, share, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return GetLastError();
  FileFacts facts;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(opened) == FILE_TYPE_DISK && GetFileInformationByHandle(opened, &info)) {
    facts.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.regular = !facts.link && !facts.directory;
    facts.volume = info.dwVolumeSerialNumber;
    facts.id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.links = info.nNumberOfLinks;
  }
  // The handle is of the name itself, so what was looked at and what was opened are one.
  const UnsafeFile unsafe = CheckOpenedFile(facts, facts, use);
  if (unsafe != UnsafeFile::kNone) {
    CloseHandle(opened);
    return unsafe == UnsafeFile::kDirectory ? ERROR_ACCESS_DENIED : kUnsafeFileError;
  }
  *handle = opened;
  return ERROR_SUCCESS;
}

DWORD OpenDiskFile(const std::wstring& path, DWORD desired, DWORD share, DWORD disposition,
                   HANDLE* handle) {
  return OpenDiskFile(path, desired, share, disposition, handle,
                      WritesInPlace(desired) ? FileUse::kWriteInPlace : FileUse::kRead);
}

OVERLAPPED OverlappedAt(uint64_t offset) {
  OVERLAPPED where;
  std::memset(&where, 0, sizeof where);
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

DWORD ReadAt(HANDLE handle, void* data, size_t n, uint64_t offset, size_t* got) {
  *got = 0;
  OVERLAPPED where = OverlappedAt(offset);
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!ReadFile(handle, data, wanted, &count, &where)) {
    const DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF ? ERROR_SUCCESS : error;
  }
  *got = count;
  return ERROR_SUCCESS;
}

DWORD WriteAll(HANDLE handle, const char* data, size_t n, uint64_t offset, bool append) {
  while (n > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD done = 0;
    OVERLAPPED where = OverlappedAt(offset);
    // An appending handle writes at the end of the file, wherever another node left it.
    if (!WriteFile(handle, data, chunk, &done, append ? nullptr : &where)) return GetLastError();
    if (done == 0) return ERROR_DISK_FULL;
    data += done;
    n -= done;
    offset += done;
  }
  return ERROR_SUCCESS;
}

std::string RandomSuffix() {
  uint32_t value = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // Never seen on a working system; the exclusive create still refuses a name that is taken.
    static uint32_t counter = 0;
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    value = static_cast<uint32_t>(GetCurrentProcessId()) * 2654435761u ^
            static_cast<uint32_t>(ticks.QuadPart) ^ (++counter * 40503u);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string suffix(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) suffix[static_cast<size_t>(i)] = kHex[value & 15];
  return suffix;
}

size_t NameStart(const std::string& host_path) {
  const size_t separator = host_path.find_last_of("\\/");
  if (separator != std::string::npos) return separator + 1;
  return host_path.size() >= 2 && host_path[1] == ':' ? 2 : 0;
}

int ReadFileAt(NativeFile file, void* data, size_t n, uint64_t offset, size_t* got) {
  const DWORD error = ReadAt(file, data, n, offset, got);
  return error == ERROR_SUCCESS ? kOk : DosErrorFromWin32(error, false, true);
}

int WriteFileAt(NativeFile file, const char* data, size_t n, uint64_t offset, bool append) {
  const DWORD error = WriteAll(file, data, n, offset, append);
  return error == ERROR_SUCCESS ? kOk : DosErrorFromWin32(error, true);
}

int FileSizeOf(NativeFile file, uint64_t* size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file, &length)) return DosErrorFromWin32(GetLastError());
  *size = static_cast<uint64_t>(length.QuadPart);
  return kOk;
}

int TruncateFileAt(NativeFile file, uint64_t size) {
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    return DosErrorFromWin32(GetLastError(), true);
  }
  return kOk;
}

int LastWriteDateOf(NativeFile file, FileStamp* stamp) {
  FILETIME written;
  if (!GetFileTime(file, nullptr, nullptr, &written)) return DosErrorFromWin32(GetLastError());
  SetStamp(written, stamp);
  return kOk;
}

bool PathNamesFile(const std::string& host_path, NativeFile file) {
  const HANDLE handle = CreateFileW(WideText(host_path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool same = SameOpenFile(handle, file);
  CloseHandle(handle);
  return same;
}

int SyncFileData(NativeFile file) {
  return FlushFileBuffers(file) ? kOk : DosErrorFromWin32(GetLastError(), true);
}

int CloseNativeFile(NativeFile file) {
  return CloseHandle(file) ? kOk : DosErrorFromWin32(GetLastError(), true);
}

int RenameReplacement(const std::string& temp_path, const std::string& target, bool* renamed) {
  // Write-through: the rename is on the disk when MoveFileExW returns, as the flush of the
  // directory makes it on other hosts.
  *renamed = MoveFileExW(WideText(temp_path).c_str(), WideText(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  return *renamed ? kOk : DosErrorFromWin32(GetLastError(), true);
}

void RemoveReplacement(const std::string& temp_path) { DeleteFileW(WideText(temp_path).c_str()); }

uint64_t CopyWithinHost(NativeFile, uint64_t, NativeFile, uint64_t*, uint64_t, bool) {
  return 0;  // everything goes through the buffer
}

uint64_t LargestSeekOffset() { return kLargestOffset; }

int OpenExistingOnHost(std::string host, Access access, Sharing sharing, HostFile::State& s) {
  const std::wstring wide = WideText(host);
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (DWORD error = OpenDiskFile(wide, DesiredAccessOf(access), ShareModeOf(sharing), OPEN_EXISTING,
                                 &handle)) {
    return Refuse(s, error);
  }
  if (sharing == Sharing::kCompatibility && HeldByAnotherOpener(wide)) {
    CloseHandle(handle);
    return Refuse(s, ERROR_SHARING_VIOLATION);
  }
  s.Open(handle, std::move(host), access);
  return kOk;
}

int CreateReplacingOnHost(std::string target, Access access, Sharing sharing, HostFile::State& s) {
  const size_t name_start = NameStart(target);
  const std::string base = target.substr(name_start);
  if (base.empty() || base == "." || base == "..") return kErrAccessDenied;

  // The replacement must not take the place of a file that another opener's share mode
  // protects against this request, nor of one that another opener keeps from being renamed
  // over.
  const std::wstring wide_target = WideText(target);
  HANDLE existing = INVALID_HANDLE_VALUE;
  // A file with a second name is replaced as any other (the rename gives the name to the new
  // file); a reparse point in its place is replaced itself, never followed.
  const DWORD check = OpenDiskFile(wide_target, DesiredAccessOf(access) | DELETE,
                                   ShareModeOf(sharing), OPEN_EXISTING, &existing, FileUse::kRead);
  if (check == ERROR_SUCCESS) {
    CloseHandle(existing);
  } else if (IsSharingRefusal(check)) {
    return Refuse(s, check);
  } else if (check != ERROR_FILE_NOT_FOUND && check != ERROR_ACCESS_DENIED &&
             check != kUnsafeFileError) {
    return DosErrorFromWin32(check);
  }

  // A name with a random part in the same directory, so that the rename stays on one volume.
  const std::string stem = base.substr(0, 200);
  std::string temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Readers may look at a finished file the moment it has its name; until then nobody knows
  // the temporary one.
  const DWORD share = sharing == Sharing::kCompatibility ? FILE_SHARE_READ | FILE_SHARE_DELETE
                                                         : ShareModeOf(sharing);
  for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = target.substr(0, name_start) + "." + stem + "." + RandomSuffix() + ".tmp";
    const DWORD error = OpenDiskFile(WideText(temp), GENERIC_READ | GENERIC_WRITE | DELETE, share,
                                     CREATE_NEW, &handle);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_EXISTS) return DosErrorFromWin32(error);
  }
  if (handle == INVALID_HANDLE_VALUE) return kErrAccessDenied;
  s.temp_slot = RegisterTemporaryFile(temp);
  s.Open(handle, std::move(target), access);
  s.temp_path = std::move(temp);
  return kOk;
}

int OpenAppendOnHost(std::string host, HostFile::State& s) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Other nodes append to the same log: each write lands at the end of the file as it is then.
  if (DWORD error = OpenDiskFile(WideText(host), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_ALWAYS, &handle)) {
    return Refuse(s, error);
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return DosErrorFromWin32(error);
  }
  s.Open(handle, std::move(host), Access::kWrite);
  s.append = true;
  s.position = static_cast<uint64_t>(size.QuadPart);
  return kOk;
}

int CreateExclusiveOnHost(std::string host, HostFile::State& s) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (DWORD error = OpenDiskFile(WideText(host), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_NEW,
                                 &handle)) {
    return DosErrorFromWin32(error);
  }
  s.Open(handle, std::move(host), Access::kReadWrite);
  s.unsynced = true;  // the new name itself is what counts
  return kOk;
}

int LinkFile(std::string_view existing, std::string_view link_path) {
  // Windows keeps one set of share modes for all names of a file, so a backup linked to
  // KORVELIN.DAT would make every reader of the backup an opener of the database that the
  // roll-over renames over.  The backups are always copies here.
  std::string from, to;
  if (int error = MapPath(existing, &from); error != kOk) return error;
  if (int error = MapPath(link_path, &to); error != kOk) return error;
  return kErrAccessDenied;
}

bool SameHostFile(std::string_view a, std::string_view b) {
  std::string first, second;
  if (MapPath(a, &first) != kOk || MapPath(b, &second) != kOk) return false;
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    const HANDLE handle =
        CreateFileW(WideText(*paths[i]).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(handle, &info[i]) != 0;
    CloseHandle(handle);
    if (!known) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

}  // namespace korvelin::platform
