#pragma once

// What the fuzz targets that work on files share: a scratch directory of their own, entered for
// the run and removed when it ends, and the files of an input written into it.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvelin::fuzz {

/// Sends the status lines the operations write to /dev/null (the fuzzer's own report goes to
/// standard error) and enters a new scratch directory, on a memory file system where there is
/// one: the program flushes what it writes to stable storage.
inline void EnterScratchDirectory() {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  static std::string dir = (base / "korvelin-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) __builtin_trap();
  std::filesystem::current_path(dir);
  // libFuzzer ends by exit(): the scratch directory goes with the run, not left in /dev/shm.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
}

/// Writes `bytes` as the whole of the file `name` of the scratch directory.
inline void WriteFile(const char* name, std::string_view bytes) {
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) __builtin_trap();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    __builtin_trap();
  }
  std::fclose(f);
}

}  // namespace korvelin::fuzz
