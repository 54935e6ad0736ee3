#pragma once

// The files that an end by a signal (or Ctrl-C) must remove: the unfinished replacement files
// and the in-use lock of this run, registered through platform/process.h.

#include <cstddef>

namespace korvelin::platform {

/// Calls `remove` with the host path of each registered file, and `remove_lock` with the in-use
/// lock's and its holder's token.  Touches no memory that needs an allocation or a lock, so that
/// a signal handler may call it.
void RemoveRegisteredFiles(void (*remove)(const char* host_path),
                           void (*remove_lock)(const char* host_path, const char* token));

/// True when the `n` bytes at `data` hold `token` (not empty); safe in a signal handler.
bool HoldsToken(const char* data, size_t n, const char* token);

}  // namespace korvelin::platform
