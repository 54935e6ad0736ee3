#include "platform/host_file.h"
#include "platform/lock_file.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/host_file_internal.h"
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
    case Sharing::kDenyAll:
      return FILE_SHARE_DELETE;
    case Sharing::kDenyWrite:
      return FILE_SHARE_READ | FILE_SHARE_DELETE;
    case Sharing::kDenyRead:
      return FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    case Sharing::kCompatibility:
    case Sharing::kDenyNone:
      break;
  }
  return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

DWORD DesiredAccessOf(Access access) {
  switch (access) {
    case Access::kRead:
      return GENERIC_READ;
    case Access::kWrite:
      return GENERIC_WRITE;
    case Access::kReadWrite:
      break;
  }
  return GENERIC_READ | GENERIC_WRITE;
}

bool IsSharingRefusal(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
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

bool SameOpenFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return GetFileInformationByHandle(a, &first) != 0 &&
         GetFileInformationByHandle(b, &second) != 0 &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// True when the file is marked for deletion and goes when its last handle closes: no new open
// of it, not even for its attributes, is allowed meanwhile.
bool DeletePending(const std::wstring& path) {
  return ProbeOpen(path, FILE_READ_ATTRIBUTES) == ERROR_ACCESS_DENIED;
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

// Opens a host file that must be what one of the program's own files claims to be, as
// CheckOpenedFile says.  A reparse point (a symbolic link, a junction) is opened as itself,
// never followed, and so is refused, and nothing is created through one; a directory (which
// CreateFileW refuses without backup semantics) or a device such as CON or NUL is refused with
// 5, as DOS refuses to open a directory; a file with a second name is refused where it is
// written in place.  Returns a Windows error.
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

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED where;
  std::memset(&where, 0, sizeof where);
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// Reads up to `n` bytes at `offset`; `*got` is 0 at the end of the file.  Returns a Windows
// error.
DWORD ReadAt(HANDLE handle, void* data, size_t n, uint64_t offset, size_t* got) {
  *got = 0;
  OVERLAPPED where = At(offset);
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
    OVERLAPPED where = At(offset);
    // An appending handle writes at the end of the file, wherever another node left it.
    if (!WriteFile(handle, data, chunk, &done, append ? nullptr : &where)) return GetLastError();
    if (done == 0) return ERROR_DISK_FULL;
    data += done;
    n -= done;
    offset += done;
  }
  return ERROR_SUCCESS;
}

// Eight random hexadecimal digits for the name of a temporary file, from the system's random
// source: a name another user cannot foresee and put a file or a link under first.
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

// The result of a failed open: 5 from a sharing violation is remembered as one, and so is a
// file refused as not what it claims to be.
int Refuse(HostFile::State& s, DWORD error) {
  s.refused_by_sharing = IsSharingRefusal(error);
  s.refused_as_unsafe = error == kUnsafeFileError;
  return s.refused_as_unsafe ? kErrAccessDenied : DosErrorFromWin32(error);
}

}  // namespace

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

// A lock file's holder is its open handle: it shares reading and deleting but not writing, so
// that nobody can open the file for writing while the holder lives, and Windows closes the
// handle when the holder ends, however it ends.  The server of a shared directory keeps those
// share modes between machines.  The handle also locks the holder byte, the one the Linux
// build's holder locks, which wine and Samba keep as a POSIX lock: the nodes of both builds on
// one directory see each other's holders.  The contents name the holder all the same, for the
// machines that reach the directory some other way.
struct LockFile::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string host_path;

  void Reset() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    host_path.clear();
  }
};

namespace {

// The disposition of a file by its handle with POSIX semantics (Windows 10 and later), which
// the headers for Windows 7 leave out: the class and the flags as Windows defines them.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
struct FILE_DISPOSITION_INFO_EX {
  DWORD Flags;
};

// No delete access: a reader that does not share deleting (most programs) can still read it.
constexpr DWORD kLockFileAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kLockFileShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr size_t kLockFileRead = 1024;

// Locks the holder byte through `handle`, or fails at once where another holder has it: a
// holder of the Linux build, whose lock on it Windows (and wine) keep as their own, or one of
// this build's reached some way other than its share mode.
bool LockHolderByte(HANDLE handle) {
  OVERLAPPED where = At(kLockFileHolderByte);
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) !=
         0;
}

void UnlockHolderByte(HANDLE handle) {
  OVERLAPPED where = At(kLockFileHolderByte);
  UnlockFileEx(handle, 0, 1, 0, &where);
}

// Writes `contents` as the whole of the file and flushes it.  Returns a Windows error.
DWORD WriteWhole(HANDLE handle, std::string_view contents) {
  if (DWORD error = WriteAll(handle, contents.data(), contents.size(), 0, false)) return error;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(contents.size());
  if (!SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    return GetLastError();
  }
  if (!FlushFileBuffers(handle)) return GetLastError();
  return ERROR_SUCCESS;
}

// The first bytes of the file named `path`.  Returns a Windows error.
DWORD ReadNamed(const std::wstring& path, std::string* contents) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (DWORD error = OpenDiskFile(path, GENERIC_READ, kShareAll, OPEN_EXISTING, &handle)) {
    return error;
  }
  char buffer[kLockFileRead];
  size_t got = 0;
  const DWORD error = ReadAt(handle, buffer, sizeof buffer, 0, &got);
  if (error == ERROR_SUCCESS) contents->assign(buffer, got);
  CloseHandle(handle);
  return error;
}

}  // namespace

LockFile::LockFile() : state_(std::make_unique<State>()) {}
LockFile::~LockFile() { state_->Reset(); }
bool LockFile::held() const { return state_->handle != INVALID_HANDLE_VALUE; }
const std::string& LockFile::host_path() const { return state_->host_path; }

int LockFile::Create(std::string_view path, std::string_view contents) {
  if (held()) return kErrFileExists;
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) return error;
  const std::wstring wide = WideText(host);
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (DWORD error = OpenDiskFile(wide, kLockFileAccess, kLockFileShare, CREATE_NEW, &handle)) {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return kErrFileExists;
    const int dos_error = DosErrorFromWin32(error);
    NoteHostFailure(path, host, dos_error);
    return dos_error;
  }
  // Held before it says whose it is, as the Linux build's is; a file system without locks
  // shows no holder, and the share mode still keeps writers out.
  LockHolderByte(handle);
  if (DWORD error = WriteWhole(handle, contents)) {
    DeleteFileW(wide.c_str());  // marked while held: the name goes with the handle
    CloseHandle(handle);
    const int dos_error = DosErrorFromWin32(error);
    NoteHostFailure(path, host, dos_error);
    return dos_error;
  }
  ClearHostFailure();
  state_->handle = handle;
  state_->host_path = std::move(host);
  return kOk;
}

int LockFile::WriteAt(uint64_t offset, std::string_view bytes) {
  if (!held()) return kErrFileNotOpen;
  if (DWORD error = WriteAll(state_->handle, bytes.data(), bytes.size(), offset, false)) {
    return DosErrorFromWin32(error);
  }
  if (!FlushFileBuffers(state_->handle)) return DosErrorFromWin32(GetLastError());
  return kOk;
}

LockFile::Ownership LockFile::Owned(const std::function<bool(std::string_view)>& own) const {
  const State& s = *state_;
  if (s.handle == INVALID_HANDLE_VALUE) return Ownership::kOther;
  std::string contents;
  const DWORD error = ReadNamed(WideText(s.host_path), &contents);
  if (error == ERROR_SUCCESS) return own(contents) ? Ownership::kOwn : Ownership::kOther;
  if (error == ERROR_FILE_NOT_FOUND) return Ownership::kAbsent;
  // Nothing else can open it for writing while this holder lives.
  return Ownership::kOwn;
}

void LockFile::Remove(const std::function<bool(std::string_view)>& own) {
  State& s = *state_;
  if (s.handle == INVALID_HANDLE_VALUE) return;
  // The name goes while the file is still held, so that nobody takes it over on the way, and
  // at once, whoever else has it open; only the held file's name.
  if (Owned(own) == Ownership::kOwn) {
    RemoveNameAtOnce(WideText(s.host_path),
                     [&](HANDLE named) { return SameOpenFile(named, s.handle); });
  }
  s.Reset();
}

void LockFile::Abandon() { state_->Reset(); }

LockFileState InspectLockFile(std::string_view path, std::string* contents) {
  contents->clear();
  std::string host;
  if (MapPath(path, &host) != kOk) return LockFileState::kAbsent;
  const std::wstring wide = WideText(host);
  if (DWORD error = ReadNamed(wide, contents)) {
    return error == ERROR_FILE_NOT_FOUND ? LockFileState::kAbsent : LockFileState::kNotHeld;
  }
  // A holder of this build keeps every other writer out.  Nothing is written through this
  // open: a file with a second name (the Linux build's, for the moment it links its lock file
  // onto the name) is looked at as any other.
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (DWORD error =
          OpenDiskFile(wide, GENERIC_WRITE, kShareAll, OPEN_EXISTING, &handle, FileUse::kRead)) {
    if (IsSharingRefusal(error)) return LockFileState::kHeld;
    // Gone since it was read, or marked for deletion by its holder (which then refuses every
    // open, even one for its attributes alone, where a read-only file would give one): what
    // was read is of a holder that has let go.
    if (error == ERROR_FILE_NOT_FOUND || (error == ERROR_ACCESS_DENIED && DeletePending(wide))) {
      return LockFileState::kAbsent;
    }
    return LockFileState::kNotHeld;
  }
  // A holder of the Linux build keeps its holder byte locked: taken and let go at once where
  // nobody holds it.
  const bool held = !LockHolderByte(handle) && IsSharingRefusal(GetLastError());
  if (!held) UnlockHolderByte(handle);
  // A holder removes its file's name before it lets go: a file that has lost its name (or is
  // marked for deletion) by the time it looks free is one whose holder has just let go.
  FILE_STANDARD_INFO standard;
  const bool gone =
      !held && GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
      (standard.DeletePending || standard.NumberOfLinks == 0);
  CloseHandle(handle);
  if (gone) return LockFileState::kAbsent;
  return held ? LockFileState::kHeld : LockFileState::kNotHeld;
}

DWORD RemoveNameAtOnce(const std::wstring& path, const std::function<bool(HANDLE)>& doomed) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = ERROR_SUCCESS;
  if (doomed(file)) {
    // Where the host can (Windows 10 and later on NTFS) the name goes as on POSIX, whoever
    // has the file open.
    FILE_DISPOSITION_INFO_EX posix{kDispositionDelete | kDispositionPosixSemantics};
    if (!SetFileInformationByHandle(file, kFileDispositionInfoEx, &posix, sizeof posix)) {
      // Elsewhere (older Windows, wine, most file servers) a file marked for deletion keeps
      // its name until its last opener closes it, a reader on another node among them, and
      // nobody may create the name meanwhile: it is given a name of its own beside it first
      // (one the removal of a lock's leftovers clears, should the deletion be lost).  The new
      // name is spelt as `path` is, relative to the current directory or whole.
      const std::string host = OemText(path);
      const std::wstring aside =
          WideText(host.substr(0, NameStart(host)) + "." + host.substr(NameStart(host)) + "." +
                   RandomSuffix() + ".tmp");
      std::vector<char> rename(sizeof(FILE_RENAME_INFO) + aside.size() * sizeof(wchar_t), 0);
      auto* info = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
      info->ReplaceIfExists = FALSE;
      info->RootDirectory = nullptr;
      info->FileNameLength = static_cast<DWORD>(aside.size() * sizeof(wchar_t));
      std::memcpy(info->FileName, aside.data(), aside.size() * sizeof(wchar_t));
      // Not renamed (the other name taken, a server that refuses): marked where it is.  Renamed
      // but not marked (a read-only file): the name is free all the same.
      const bool renamed = SetFileInformationByHandle(file, FileRenameInfo, info,
                                                      static_cast<DWORD>(rename.size())) != 0;
      FILE_DISPOSITION_INFO gone{TRUE};
      if (!SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone) && !renamed) {
        error = GetLastError();
      }
    }
  }
  CloseHandle(file);
  return error;
}

int RemoveLockFileName(std::string_view path) {
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) return error;
  const DWORD error = RemoveNameAtOnce(WideText(host), [](HANDLE) { return true; });
  if (error == ERROR_SUCCESS) return kOk;
  return error == ERROR_FILE_NOT_FOUND ? kErrFileNotFound : DosErrorFromWin32(error);
}

void RemoveLockLeftovers(std::string_view path, int seconds) {
  std::string host;
  if (MapPath(path, &host) != kOk) return;
  WIN32_FILE_ATTRIBUTE_DATA lock;
  if (!GetFileAttributesExW(WideText(host).c_str(), GetFileExInfoStandard, &lock)) return;
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  const uint64_t newest =
      ticks(lock.ftLastWriteTime) -
      std::min<uint64_t>(ticks(lock.ftLastWriteTime), static_cast<uint64_t>(seconds) * 10000000u);
  const size_t start = NameStart(host);
  const std::string directory = host.substr(0, start);
  // The temporary names of lock files, and those of claims (whose own names begin with a dot).
  for (const char* dots : {".", ".."}) {
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileW(WideText(directory + dots + host.substr(start) + ".*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
          ticks(found.ftLastWriteTime) <= newest) {
        DeleteFileW((WideText(directory) + found.cFileName).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
}

// -------------------------------------------------------------------------------------------
// Who this process is

namespace {

uint64_t CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

ProcessIdentity FindThisProcess() {
  ProcessIdentity self;
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size)) name[0] = L'\0';
  self.machine = OemText(name);
  for (char& c : self.machine) {
    if (static_cast<unsigned char>(c) <= ' ') c = '_';
  }
  if (self.machine.empty()) self.machine = "-";
  // A process's creation time tells it from any process of an earlier boot.
  self.boot = "-";
  self.pid = GetCurrentProcessId();
  self.start = CreationTime(GetCurrentProcess());
  return self;
}

}  // namespace

const ProcessIdentity& ThisProcess() {
  static const ProcessIdentity self = FindThisProcess();
  return self;
}

ProcessFate LookAtProcess(uint64_t pid, uint64_t start) {
  if (pid == 0 || pid > 0xFFFFFFFFu) return ProcessFate::kUnseen;
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    // No such process; any other refusal (another user's, a protected one) tells nothing.
    return GetLastError() == ERROR_INVALID_PARAMETER ? ProcessFate::kEnded : ProcessFate::kUnseen;
  }
  DWORD code = 0;
  const bool exited = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  const uint64_t now_start = CreationTime(process);
  CloseHandle(process);
  if (exited) return ProcessFate::kEnded;
  if (now_start == 0 || start == 0) return ProcessFate::kUnseen;
  return now_start == start ? ProcessFate::kLives : ProcessFate::kEnded;
}

}  // namespace korvelin::platform
