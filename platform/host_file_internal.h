#pragma once

// What the portable buffered file (platform/host_file.cc) shares with each host's half of it
// (platform/host_file_posix.cc and the POSIX files beside it, platform/host_file_win32.cc and
// the Win32 files beside it): the state of an open file and the few calls on an open file that
// each host makes in its own way.  Only those files include it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host_file.h"

namespace korvelin::platform {

/// The buffer of an open file: reads and writes of less go through it.
inline constexpr size_t kFileBufferSize = 64 * 1024;

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
inline NativeFile const kNoFile = reinterpret_cast<NativeFile>(static_cast<intptr_t>(-1));
#else
using NativeFile = int;  // a descriptor
inline constexpr NativeFile kNoFile = -1;
#endif

// Each host's calls on an open file.  They return the DOS error numbers of the program's
// tables: a read's failure as a read error (100), a write's as a write error (101 for a full
// disk).

/// Reads up to `n` bytes at `offset`; `*got` is 0 at the end of the file.
[[nodiscard]] int ReadFileAt(NativeFile file, void* data, size_t n, uint64_t offset, size_t* got);
/// Writes all `n` bytes at `offset`, or at the end of the file as it is then when `append`.
[[nodiscard]] int WriteFileAt(NativeFile file, const char* data, size_t n, uint64_t offset,
                              bool append);
[[nodiscard]] int FileSizeOf(NativeFile file, uint64_t* size);
/// Cuts the file off at `size` bytes.
[[nodiscard]] int TruncateFileAt(NativeFile file, uint64_t size);
/// The local date of the open file's last write.
[[nodiscard]] int LastWriteDateOf(NativeFile file, FileStamp* stamp);
/// True when the mapped path `host_path` names the open file `file`.
bool PathNamesFile(const std::string& host_path, NativeFile file);
/// Flushes the file's data to stable storage.
[[nodiscard]] int SyncFileData(NativeFile file);
/// Closes the file; the error is reported only for a file that was written.
int CloseNativeFile(NativeFile file);
/// Renames a finished replacement over its target, then flushes the directory that holds the
/// target (on hosts where a rename needs that to be on the disk).  `*renamed` tells whether the
/// rename itself happened.
[[nodiscard]] int RenameReplacement(const std::string& temp_path, const std::string& target,
                                    bool* renamed);
/// Removes a replacement that was never renamed into place.
void RemoveReplacement(const std::string& temp_path);
/// Copies what the host can copy without a round trip through this process (a clone of
/// extents, the kernel's copy) from `from` in `in` to `out` at `*out_offset`; returns how many
/// bytes it copied, `*out_offset` moved on by them.  The rest goes through a buffer.
uint64_t CopyWithinHost(NativeFile in, uint64_t from, NativeFile out, uint64_t* out_offset,
                        uint64_t bytes, bool whole_file);
/// The largest offset a seek may go to (POSIX keeps the bytes above it for the sharing locks).
uint64_t LargestSeekOffset();

/// What a host knows of a file, for the checks that an open of one of the program's own files
/// makes: of the open file, and of what its name named when it was looked at without following
/// a link.
struct FileFacts {
  bool link = false;     // a symbolic link or another reparse point (a junction)
  bool regular = false;  // a regular file on a disk: no directory, device or FIFO
  bool directory = false;
  uint64_t volume = 0;  // the device, or the volume's serial number
  uint64_t id = 0;      // the inode, or the file index
  uint32_t links = 1;   // the names the file has
};

/// How an open uses the file: an in-place write needs the file to have no other name, through
/// which another file would be written.
enum class FileUse : uint8_t { kRead, kWriteInPlace };

/// Why a file is not what one of the program's own files must be.
enum class UnsafeFile : uint8_t {
  kNone,
  kDirectory,   // no file at all: refused as DOS refuses to open a directory, not as a file
                // that is there but may not be used
  kLink,        // the name is a symbolic link (or reparse point)
  kNotRegular,  // a device, a FIFO, a socket
  kSwapped,     // the name was given to another file between the look and the open
  kSecondName,  // a file with another name, opened to be written in place
};

/// The checks of an open, the same on every host.  `named` is what the name was before the open,
/// `opened` what was opened (on a host whose opens do not follow links the two are the same).
UnsafeFile CheckOpenedFile(const FileFacts& named, const FileFacts& opened, FileUse use);

struct HostFile::State {
  enum class Buffered { kNothing, kReadData, kWriteData };

  NativeFile file = kNoFile;
  std::string name;  // the path as the program named it, for the report of a failure
  std::string host_path;
  std::string temp_path;  // a replacement not yet renamed over host_path
  int temp_slot = -1;
  Access access = Access::kRead;
  bool append = false;
  bool unsynced = false;  // written since the last flush to stable storage
  int write_error = 0;    // the first failed write; every later write and commit reports it
  bool refused_by_sharing = false;
  bool refused_as_unsafe = false;  // the last open found no file the program may use
  uint64_t position = 0;

  std::unique_ptr<char[]> buffer;
  Buffered buffered = Buffered::kNothing;
  uint64_t buffer_offset = 0;  // file offset of buffer[0]
  size_t buffer_length = 0;

  bool is_open() const { return file != kNoFile; }

  void EnsureBuffer() {
    // Left uninitialised: every byte is written before it is read, and a run opens a score of
    // files, each of which would otherwise clear 64 KiB it never looks at.
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kFileBufferSize);
  }

  /// Writes out the write buffer.  A failure is kept: the file is no longer what the program
  /// wrote, so nothing after it may be reported as success.
  [[nodiscard]] int FlushWrites();

  /// Closes the file and removes a replacement that was never renamed into place.  Returns the
  /// close's error.
  int CloseAndDiscard();

  /// Forgets the open file (it must be closed already).
  void Reset();

  void Open(NativeFile new_file, std::string path, Access new_access) {
    file = new_file;
    host_path = std::move(path);
    access = new_access;
  }
};

/// The four ways of opening a file (the four opens of HostFile).
enum class HostFile::OpenKind : uint8_t { kExisting, kReplacing, kAppend, kExclusive };

// Each host's opens of a mapped path, one for each of HostFile's four: they fill `s`
// (State::Open) and return 0, or return the DOS error, with `s.refused_by_sharing` set for
// another opener's refusal and `s.refused_as_unsafe` for a file that CheckOpenedFile refuses.
[[nodiscard]] int OpenExistingOnHost(std::string host_path, Access access, Sharing sharing,
                                     HostFile::State& s);
[[nodiscard]] int CreateReplacingOnHost(std::string host_path, Access access, Sharing sharing,
                                        HostFile::State& s);
[[nodiscard]] int OpenAppendOnHost(std::string host_path, HostFile::State& s);
[[nodiscard]] int CreateExclusiveOnHost(std::string host_path, HostFile::State& s);

}  // namespace korvelin::platform
