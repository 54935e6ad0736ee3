// KORVELIN.IDX and KORVELIN.DAT as a cut-off run or a damaged disk may leave them: the index
// read, checked against the markers of the database and rebuilt from them when they disagree;
// the marker scan that decides whether a lost index can be rebuilt.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "database/index_repair.h"
#include "database/list_index.h"
#include "database/reindex.h"
#include "support/termination.h"

namespace {

void WriteFile(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) __builtin_trap();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The operations write status lines; the fuzzer's own report goes to standard error.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  // A memory file system where there is one: every index write is flushed to stable storage.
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte gives the length of KORVELIN.IDX (0..127, 110 the right one); the rest after
  // the index is KORVELIN.DAT.
  const size_t index_size = std::min<size_t>(data[0] & 0x7F, size - 1);
  WriteFile("KORVELIN.IDX", data + 1, index_size);
  WriteFile("KORVELIN.DAT", data + 1 + index_size, size - 1 - index_size);

  const korvelin::MarkerScan scan = korvelin::ScanMarkers();
  if (scan.Error != 0 && scan.Error != 21 && scan.Error != 37) __builtin_trap();
  (void)korvelin::DatabaseHoldsAllLists();

  try {
    const korvelin::ListIndex index = korvelin::ReadListIndex();
    if (index_size < 110) __builtin_trap();  // a short index is ErrorCode 22
    // Whatever it found, the index it leaves describes the file or the run ended.
    korvelin::RepairIndexIfNeeded(korvelin::RepairIndexIfNeeded(index));
  } catch (const korvelin::RunEnded& ended) {
    if (ended.kind == korvelin::RunEnded::Kind::kNormal) __builtin_trap();
  }
  return 0;
}
