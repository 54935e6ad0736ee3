// KORVELIN.IDX and KORVELIN.DAT as a cut-off run or a damaged disk may leave them: the index
// read, checked against the markers of the database and rebuilt from them when they disagree;
// the marker scan that decides whether a lost index can be rebuilt.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "database/index_repair.h"
#include "database/list_index.h"
#include "database/reindex.h"
#include "fuzz/scratch_directory.h"
#include "support/termination.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvelin::fuzz::EnterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte gives the length of KORVELIN.IDX (0..127, 110 the right one); the rest after
  // the index is KORVELIN.DAT.
  const size_t index_size = std::min<size_t>(data[0] & 0x7F, size - 1);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  korvelin::fuzz::WriteFile("KORVELIN.IDX", bytes.substr(1, index_size));
  korvelin::fuzz::WriteFile("KORVELIN.DAT", bytes.substr(1 + index_size));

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
