#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the host said when one of its calls failed: the path the call was about and the host's
// own reason, kept so that the report at the end of the run can say where and why beside the
// DOS error number that the program's tables know.  The record is the outcome of the last call
// on a file, a directory or a path of this thread: a failure sets it, a success clears it, so
// that a failure that was answered (a file looked for and found missing) does not outlive the
// next call that succeeds.

namespace korvelin::platform {

struct HostFailure {
  /// The path as the program named it ("KORVELIN.NOW", "C:\EZY\CONFIG.EZY"); may be empty.
  std::string Path;
  /// The host's path of it, from the root; empty when the path has none (an unmapped drive).
  std::string HostPath;
  /// The host's words ("No space left on device"), or the program's where the host has none
  /// ("too short: 10 of 512 bytes", "held by another process").
  std::string Reason;
  /// The DOS error number the failure was reported with.
  int DosError = 0;

  bool Failed() const { return !Reason.empty(); }
};

/// The last failure of this thread, or an empty record after a success.
const HostFailure& LastHostFailure();

/// Records a failure of a call on `path` (mapped to `host_path`; a relative one is taken from
/// the current directory).  An empty `reason` takes the host's own words for the host error that
/// the DOS error was made from, else the words of the DOS error.
void NoteHostFailure(std::string_view path, std::string_view host_path, int dos_error,
                     std::string reason = {});

/// Records a read that found fewer bytes than it needed: `got` of `wanted` bytes from byte `at`
/// of the open file `path` (`host_path`), as a disk read error (100).
void NoteShortRead(std::string_view path, std::string_view host_path, uint64_t got, uint64_t wanted,
                   uint64_t at);

/// Forgets the last failure: the call after it succeeded.
void ClearHostFailure();

/// Remembers the host's own error (errno, GetLastError) that the next noted failure is made of;
/// the maps from host errors to DOS errors call it.
void SetLastHostError(int host_error);

/// The host's words for one of its errors ("Permission denied").
std::string HostErrorText(int host_error);

/// Words for a DOS error number where the host gave none.
std::string DosErrorReason(int dos_error);

}  // namespace korvelin::platform
