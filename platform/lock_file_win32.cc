#include "platform/lock_file.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/host_file_win32_internal.h"
#include "platform/host_path.h"
#include "platform/lock_file_names.h"
#include "platform/win32.h"

// A lock file's holder is its open handle: it shares reading and deleting but not writing, so
// that nobody can open the file for writing while the holder lives, and Windows closes the
// handle when the holder ends, however it ends.  The server of a shared directory keeps those
// share modes between machines.  The handle also locks the holder byte, the one the Linux
// build's holder locks, which wine and Samba keep as a POSIX lock: the nodes of both builds on
// one directory see each other's holders.  The contents name the holder all the same, for the
// machines that reach the directory some other way.

namespace korvelin::platform {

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
  OVERLAPPED where = OverlappedAt(kLockFileHolderByte);
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) !=
         0;
}

void UnlockHolderByte(HANDLE handle) {
  OVERLAPPED where = OverlappedAt(kLockFileHolderByte);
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

LockAttempt LockFile::Create(std::string_view path, std::string_view contents) {
  if (held()) return LockAttempt::Busy();
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) return LockAttempt::Failed(error);
  const std::wstring wide = WideText(host);
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (DWORD error = OpenDiskFile(wide, kLockFileAccess, kLockFileShare, CREATE_NEW, &handle)) {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return LockAttempt::Busy();
    const int dos_error = DosErrorFromWin32(error);
    NoteHostFailure(path, host, dos_error);
    return LockAttempt::Failed(dos_error);
  }
  // Held before it says whose it is, as the Linux build's is; a file system without locks
  // shows no holder, and the share mode still keeps writers out.
  LockHolderByte(handle);
  if (DWORD error = WriteWhole(handle, contents)) {
    DeleteFileW(wide.c_str());  // marked while held: the name goes with the handle
    CloseHandle(handle);
    const int dos_error = DosErrorFromWin32(error);
    NoteHostFailure(path, host, dos_error);
    return LockAttempt::Failed(dos_error);
  }
  ClearHostFailure();
  state_->handle = handle;
  state_->host_path = std::move(host);
  return LockAttempt::Taken();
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
          WideText(host.substr(0, NameStart(host)) +
                   LockTemporaryName(host.substr(NameStart(host)), RandomSuffix()));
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
  const std::string lock_name = host.substr(start);
  // Every name that ends as the lock's leftovers do; which of them are its own, their names say.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(WideText(directory + "*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        IsLockLeftoverName(lock_name, OemText(found.cFileName), true) &&
        ticks(found.ftLastWriteTime) <= newest) {
      DeleteFileW((WideText(directory) + found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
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
