#pragma once

// The files that an end by a signal (or Ctrl-C) must remove: the unfinished replacement files
// and the in-use lock of this run, registered through platform/process.h.

namespace korvelin::platform {

/// Calls `remove` with the host path of each registered file.  Touches no memory that needs an
/// allocation or a lock, so that a signal handler may call it.
void RemoveRegisteredFiles(void (*remove)(const char* host_path));

}  // namespace korvelin::platform
