#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// A small file of the program's own that every run rewrites in place (the health record): read
// and rewritten in a handful of system calls, without a flush to stable storage, each rewrite
// whole against another run's at the same moment.

namespace korvelin::platform {

/// Opens `host_path` for reading and writing (creating it when absent), takes a lock on it that
/// keeps other rewrites out for the moment it is held, reads up to `size` bytes of what it
/// holds, passes them to `next` and writes what that returns over them from the start.  Keeping
/// every rewrite to one size keeps the file one size: no block is added (a full disk) and a
/// reader sees the old record or the new one, never a shorter one.  Nothing is flushed to
/// stable storage: a crash loses at most the last record.  A lock that stays held by another
/// opener (a hostile one) is waited for only a moment; the record is then written without it.
/// Only a regular file of one name is read or written: a symbolic link, a FIFO, a device or a
/// file with a second name is refused with 5.  Returns 0 or the DOS error.
[[nodiscard]] int RewriteSmallFile(
    std::string_view host_path, size_t size,
    const std::function<std::string(std::string_view previous)>& next);

/// Reads up to `size` bytes of `host_path` into `*contents`.  Returns 0, 2 when it is absent, 5
/// for a file that is not a regular file, or the DOS error.
[[nodiscard]] int ReadSmallFile(std::string_view host_path, size_t size, std::string* contents);

/// The bytes that this user may still write on the file system of `host_directory` (what a
/// non-privileged writer has, not what is kept for the superuser).  False when the host cannot
/// tell.
[[nodiscard]] bool FreeSpace(std::string_view host_directory, uint64_t* bytes);

}  // namespace korvelin::platform
