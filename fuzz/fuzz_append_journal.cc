// KORVELIN.JNL as a cut-off update, a damaged disk or the BBS's user may leave it beside
// KORVELIN.DAT and KORVELIN.IDX: the record decoded and written back, read from its file, and
// the recovery of the next maintaining run, which finishes or undoes the append it describes
// or removes it.  A record that is read is written back byte for byte; a recovery either ends
// the run with an ErrorCode or leaves no record; an undone append leaves KORVELIN.DAT as long
// as the record says it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "database/append_journal.h"
#include "database/caller_record.h"
#include "fuzz/scratch_directory.h"
#include "support/fnv1a.h"
#include "support/termination.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvelin::fuzz::EnterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Byte 0: bit 0 the database's form (106 or 128 bytes), bit 1 a record whose sum is made
  // right (so that what lies behind the sum is reached), bit 2 no KORVELIN.IDX.  Bytes 1-2: the
  // length of KORVELIN.JNL (0..511); then the record, 110 bytes of KORVELIN.IDX and the rest,
  // KORVELIN.DAT.
  const uint8_t flags = data[0];
  korvelin::SetDatabaseForm((flags & 1) != 0 ? korvelin::RecordForm::Ezycom110
                                             : korvelin::RecordForm::Ezycom102);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const size_t journal_size = std::min<size_t>((data[1] | (data[2] << 8)) & 0x1FF, rest.size());
  std::string journal_bytes(rest.substr(0, journal_size));
  if ((flags & 2) != 0 && journal_bytes.size() >= 8) {
    const uint32_t sum =
        korvelin::Fnv1a32(std::string_view(journal_bytes).substr(0, journal_bytes.size() - 4));
    for (int i = 0; i < 4; ++i) {
      journal_bytes[journal_bytes.size() - 4 + static_cast<size_t>(i)] =
          static_cast<char>(sum >> (8 * i));
    }
  }
  const std::string_view after_journal = rest.substr(journal_size);
  const std::string_view index_bytes = after_journal.substr(0, 110);
  const std::string_view database_bytes = after_journal.substr(index_bytes.size());

  // Decoded and encoded again: the same bytes.
  const std::optional<korvelin::AppendJournal> decoded =
      korvelin::DecodeAppendJournal(journal_bytes);
  if (decoded) {
    if (korvelin::EncodeAppendJournal(*decoded) != journal_bytes) __builtin_trap();
    if (decoded->LastRecord.size() != decoded->RecordSize) __builtin_trap();
  }

  korvelin::fuzz::WriteFile(korvelin::kAppendJournalName, journal_bytes);
  std::filesystem::remove("KORVELIN.IDX");
  if ((flags & 4) == 0) korvelin::fuzz::WriteFile("KORVELIN.IDX", index_bytes);
  korvelin::fuzz::WriteFile("KORVELIN.DAT", database_bytes);

  // Read from its file as from its bytes.
  korvelin::AppendJournal read;
  const korvelin::JournalState state = korvelin::ReadAppendJournal(&read);
  if (state == korvelin::JournalState::kAbsent) __builtin_trap();
  if ((state == korvelin::JournalState::kPresent) != decoded.has_value()) __builtin_trap();
  if (decoded && korvelin::EncodeAppendJournal(read) != journal_bytes) __builtin_trap();

  try {
    const korvelin::AppendRecovery recovery = korvelin::RecoverInterruptedAppend();
    // Whatever the record said, it is gone once the recovery is done.
    if (std::filesystem::exists(korvelin::kAppendJournalName)) __builtin_trap();
    if (recovery == korvelin::AppendRecovery::kUndone) {
      const uint64_t length = std::filesystem::file_size("KORVELIN.DAT");
      if (length != static_cast<uint64_t>(decoded->RecordsBefore) * decoded->RecordSize) {
        __builtin_trap();
      }
    }
  } catch (const korvelin::RunEnded& ended) {
    // A run that cannot finish the recovery ends with an ErrorCode (or a run-time error) and
    // leaves the record for the next run.
    if (ended.code <= 0) __builtin_trap();
    if (!std::filesystem::exists(korvelin::kAppendJournalName)) __builtin_trap();
  }
  return 0;
}
