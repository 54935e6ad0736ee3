/*
 * Keeps one failure record and one pending host error number per thread, and puts failures into
 * words. A host error is stored first with SetLastHostError; the next noted failure uses it up, as
 * its reason when the caller gives none, and overwrites the whole record. ClearHostFailure empties
 * both, so a single failure is remembered at a time.
 */
#include "platform/host_failure.h"

#include "platform/dos_errors.h"
#include "platform/host_path.h"

namespace korvelin::platform {

namespace {

// Per thread: the in-use lock's life counter writes from a thread of its own, and its failures
// are not the run's.
thread_local HostFailure last_failure;
thread_local int last_host_error = 0;

}  // namespace

// The reference is to the calling thread's live record: the next noted or cleared failure changes
// what it shows.
const HostFailure& LastHostFailure() { return last_failure; }

void NoteHostFailure(std::string_view path, std::string_view host_path, int dos_error,
                     std::string reason) {
  if (reason.empty()) {
    reason = last_host_error != 0 ? HostErrorText(last_host_error) : DosErrorReason(dos_error);
  }
  // Dropped even when the caller brought its own reason, or it would word a later, unrelated
  // failure.
  last_host_error = 0;
  last_failure.Path = std::string(path);
  // An empty host path stays empty, since joining it would name a place the failure had nothing to
  // do with.
  if (host_path.empty() || IsAbsoluteHostPath(host_path)) {
    last_failure.HostPath = std::string(host_path);
  } else {
    last_failure.HostPath = JoinHostPath(CurrentDirectory(), host_path);
  }
  last_failure.Reason = std::move(reason);
  last_failure.DosError = dos_error;
}

void NoteShortRead(std::string_view path, std::string_view host_path, uint64_t got, uint64_t wanted,
                   uint64_t at) {
  std::string reason =
      "too short: " + std::to_string(got) + " of " + std::to_string(wanted) + " bytes";
  // With got 22, wanted 106 and at 212 this ends in "22 of 106 bytes from byte 212"; a read from
  // the start names no offset.
  if (at != 0) reason += " from byte " + std::to_string(at);
  NoteHostFailure(path, host_path, kErrDiskRead, std::move(reason));
}

void ClearHostFailure() {
  last_host_error = 0;
  if (last_failure.Failed()) last_failure = HostFailure{};
}

void SetLastHostError(int host_error) { last_host_error = host_error; }

std::string DosErrorReason(int dos_error) {
  switch (dos_error) {
    case kErrFileNotFound: return "not found";
    case kErrPathNotFound: return "no such directory";
    case kErrTooManyOpenFiles: return "too many open files";
    case kErrAccessDenied: return "access denied";
    case kErrBadHandle: return "bad file handle";
    case kErrBadAccessCode: return "bad access code";
    case kErrBadDrive: return "no such drive";
    case kErrFileExists: return "exists already";
    case kErrDiskRead: return "read failed";
    case kErrDiskWrite: return "write failed";
    case kErrWriteProtected: return "write-protected";
    default: return "DOS error " + std::to_string(dos_error);
  }
}

}  // namespace korvelin::platform
