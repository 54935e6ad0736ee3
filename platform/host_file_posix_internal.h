#pragma once

// What the files of the POSIX file layer share beside platform/host_file_internal.h: the
// helpers that open a file, write it out, flush its directory and date it
// (platform/host_file_posix.cc opens files, platform/host_path_posix.cc dates them,
// platform/dos_sharing_posix.cc keeps the DOS sharing between them,
// platform/file_copy_posix.cc copies and links, and platform/lock_file_posix.cc holds the
// in-use lock's file).  Only those files include it.

#include <sys/stat.h>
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
[[nodiscard]] int WriteAll(int fd, const char* data, size_t n, uint64_t offset, bool append);
/// Flushes a directory's entries to stable storage; 0 or the host errno.
[[nodiscard]] int SyncDirectory(const std::string& directory);
/// The directory part of a host path ("" for a bare name).
std::string DirectoryOf(const std::string& host_path);
/// Opens a host file that must be what one of the program's own files claims to be, as
/// CheckOpenedFile says: the name is looked at without following a link, so that a FIFO or a
/// device is never opened, then opened with O_NOFOLLOW (a link put there after the look is
/// refused, a FIFO never waited for), and what was opened (fstat) must be a regular file, with
/// one name when `use` writes it in place.  With O_CREAT nothing is created through a link.
/// Returns 0 or the host errno: a refused file gives ELOOP (a link),
/// ENODEV (a device, a FIFO), EMLINK (a second name), EPERM (a file not root's alone, while the
/// run opens only root's files) or EISDIR (a directory, which DOS refuses
/// to open too).
/// `*opened_status` is the open file's fstat.
[[nodiscard]] int OpenChecked(const std::string& host_path, int flags, FileUse use, int* fd_out,
                              struct stat* opened_status = nullptr);
/// True for the errors with which OpenChecked refuses a file that is there but not what it
/// claims to be (a directory is no file at all).
bool IsUnsafeFileError(int host_errno);
/// OpenChecked that lets a second name pass, also when `flags` open for writing: the in-use
/// lock's file has two names for a moment while it is given its own (and keeps both when its
/// maker dies in between).
[[nodiscard]] int OpenRegular(const std::string& host_path, int flags, int* fd_out);
/// The local date of a file's last write (platform/host_path_posix.cc).
void SetStamp(const struct stat& status, FileStamp* stamp);
/// True once the run opens only root's files (OpenOnlyRootsFiles of platform/privileges.h).
bool OnlyRootsFiles();
/// Eight random hexadecimal digits for the name of a temporary file.
std::string RandomSuffix();

}  // namespace korvelin::platform
