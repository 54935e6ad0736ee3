// KORVELIN.NOW and the claims on it as other machines, a run that died or the BBS's user may
// leave them: the file looked at on disk (its first bytes only, whatever its size), its contents
// read for a holder, and the name of the claim on it.  A holder that is read is written back
// as the same holder; a claim's name is one of the program's own, the same for the same bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "driver/in_use_lock.h"
#include "fuzz/scratch_directory.h"
#include "platform/lock_file.h"

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// No field of a holder holds a blank or a control byte: nothing that would break its line in
// two or reach a report of it as a command to the terminal.
bool OneWord(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvelin::fuzz::EnterScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  korvelin::fuzz::WriteFile("KORVELIN.NOW", bytes);
  std::string contents;
  const korvelin::platform::LockFileState state =
      korvelin::platform::InspectLockFile("KORVELIN.NOW", &contents);
  // Nobody holds it, and what is read is the start of it, never more than the first kilobyte.
  if (state != korvelin::platform::LockFileState::kNotHeld) __builtin_trap();
  if (contents.size() > 1024 || bytes.substr(0, contents.size()) != contents) __builtin_trap();
  if (contents.size() < 1024 && contents.size() != size) __builtin_trap();

  const std::optional<korvelin::InUseHolder> holder = korvelin::ReadInUseFile(contents);
  if (holder) {
    if (holder->line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    if (holder->named) {
      const korvelin::platform::ProcessIdentity& process = holder->process;
      if (!OneWord(process.machine) || !OneWord(process.boot) || !OneWord(holder->token)) {
        __builtin_trap();
      }
      // Written back, it is the same holder.
      const std::optional<korvelin::InUseHolder> again = korvelin::ReadInUseFile(
          korvelin::InUseFileContents(holder->line, process, holder->token, 7));
      if (!again || !again->named || again->line != holder->line ||
          again->process.machine != process.machine || again->process.boot != process.boot ||
          again->process.pid != process.pid || again->process.start != process.start ||
          again->token != holder->token) {
        __builtin_trap();
      }
    }
  }

  // The claim on these contents: ".KORVELIN.NOW.<16 hex digits>.tmp", the same every time.
  const std::string claim = korvelin::ClaimFileName(contents);
  constexpr std::string_view kHead = ".KORVELIN.NOW.", kTail = ".tmp";
  if (claim.size() != kHead.size() + 16 + kTail.size() || !claim.starts_with(kHead) ||
      !claim.ends_with(kTail) || claim != korvelin::ClaimFileName(contents)) {
    __builtin_trap();
  }
  for (size_t i = kHead.size(); i < kHead.size() + 16; ++i) {
    if (!IsHexDigit(claim[i])) __builtin_trap();
  }
  // A claim is a lock file of its own: read the same way.
  korvelin::fuzz::WriteFile(claim.c_str(), bytes);
  std::string claimed;
  korvelin::platform::InspectLockFile(claim, &claimed);
  if (claimed != contents) __builtin_trap();
  std::filesystem::remove(claim);
  return 0;
}
