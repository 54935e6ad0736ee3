#pragma once

// What the files of the POSIX file layer share beside platform/host_file_internal.h: the
// helpers that open a file, write it out, flush its directory and date it
// (platform/host_file_posix.cc opens files, platform/host_path_posix.cc dates them,
// platform/dos_sharing_posix.cc keeps the DOS sharing between them,
// platform/file_copy_posix.cc copies and links, and platform/lock_file_posix.cc holds the
// in-use lock's file).  Only those files include it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos_errors.h"
#include "platform/host_file.h"
#include "platform/host_file_internal.h"
#include "platform/process.h"

namespace korvelin::platform {

/// Writes all `n` bytes at `offset` (or at the end, when `append`); 0 or the host errno.
int WriteAll(int fd, const char* data, size_t n, uint64_t offset, bool append);
/// Flushes a directory's entries to stable storage; 0 or the host errno.
int SyncDirectory(const std::string& directory);
/// The directory part of a host path ("" for a bare name).
std::string DirectoryOf(const std::string& host_path);
/// Opens a host file that must be a regular file: a directory or a device is refused (EISDIR,
/// as DOS refuses to open a directory), a FIFO never blocks the open.  0 or the host errno.
int OpenRegular(const std::string& host_path, int flags, int* fd_out);
/// The local date of a file's last write (platform/host_path_posix.cc).
void SetStamp(const struct stat& status, FileStamp* stamp);
/// Eight random hexadecimal digits for the name of a temporary file.
std::string RandomSuffix();

}  // namespace korvelin::platform
