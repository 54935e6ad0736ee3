#pragma once

// What the files of the POSIX file layer share: the state of an open file and the helpers that
// open it, write it out and flush its directory (platform/host_file_posix.cc opens, reads and
// writes files, platform/dos_sharing_posix.cc keeps the DOS sharing between them,
// platform/file_copy_posix.cc copies and links, and platform/lock_file_posix.cc holds the in-use
// lock's file).  Only those files include it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos_errors.h"
#include "platform/host_file.h"
#include "platform/process.h"

namespace korvelin::platform {

/// The buffer of an open file: reads and writes of less go through it.
inline constexpr size_t kFileBufferSize = 64 * 1024;

/// Writes all `n` bytes at `offset` (or at the end, when `append`); 0 or the host errno.
int WriteAll(int fd, const char* data, size_t n, uint64_t offset, bool append);
/// Flushes a directory's entries to stable storage; 0 or the host errno.
int SyncDirectory(const std::string& directory);
/// The directory part of a host path ("" for a bare name).
std::string DirectoryOf(const std::string& host_path);
/// Opens a host file that must be a regular file: a directory or a device is refused (EISDIR,
/// as DOS refuses to open a directory), a FIFO never blocks the open.  0 or the host errno.
int OpenRegular(const std::string& host_path, int flags, int* fd_out);
/// Eight random hexadecimal digits for the name of a temporary file.
std::string RandomSuffix();

struct HostFile::State {
  enum class Buffered { kNothing, kReadData, kWriteData };

  int fd = -1;
  std::string host_path;
  std::string temp_path;  // a replacement not yet renamed over host_path
  int temp_slot = -1;
  Access access = Access::kRead;
  bool append = false;
  bool unsynced = false;     // written since the last flush to stable storage
  int write_error = 0;       // the first failed write; every later write and commit reports it
  bool refused_by_sharing = false;
  uint64_t position = 0;

  std::unique_ptr<char[]> buffer;
  Buffered buffered = Buffered::kNothing;
  uint64_t buffer_offset = 0;  // file offset of buffer[0]
  size_t buffer_length = 0;

  void EnsureBuffer() {
    // Left uninitialised: every byte is written before it is read, and a run opens a score of
    // files, each of which would otherwise clear 64 KiB it never looks at.
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kFileBufferSize);
  }

  // Writes out the write buffer.  A failure is kept: the file is no longer what the program
  // wrote, so nothing after it may be reported as success.
  int FlushWrites() {
    if (buffered != Buffered::kWriteData) return 0;
    const int error = WriteAll(fd, buffer.get(), buffer_length, buffer_offset, append);
    buffered = Buffered::kNothing;
    buffer_length = 0;
    if (error != 0) write_error = DosErrorFromErrno(error, true);
    return write_error;
  }

  void DiscardTemporary() {
    if (temp_path.empty()) return;
    unlink(temp_path.c_str());
    ReleaseTemporaryFile(temp_slot);
    temp_path.clear();
    temp_slot = -1;
  }

  // Forgets the open file (the descriptor must be closed already).
  void Reset() {
    fd = -1;
    host_path.clear();
    temp_path.clear();
    temp_slot = -1;
    access = Access::kRead;
    append = false;
    unsynced = false;
    write_error = 0;
    position = 0;
    buffered = Buffered::kNothing;
    buffer_offset = 0;
    buffer_length = 0;
  }

  void Open(int new_fd, std::string path, Access new_access) {
    fd = new_fd;
    host_path = std::move(path);
    access = new_access;
  }
};

}  // namespace korvelin::platform
