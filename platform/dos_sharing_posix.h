#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/host_file.h"

// DOS sharing on the host.  Every open that names a sharing mode holds shared (read) locks on
// reserved bytes far beyond any data: one byte for its own read access, one for its own write
// access, one for "deny read" and one for "deny write".  An opener is refused when another open
// holds a byte that conflicts with its request:
//   - reading conflicts with another's DENY_READ, writing with another's DENY_WRITE;
//   - denying read conflicts with another's ACCESS_READ, denying write with ACCESS_WRITE.
// The locks are open-file-description locks: they belong to the open file, work across hosts
// on network file systems, and survive the closing of other descriptors of the same file.
//
// An opener first takes its own bytes and only then looks for conflicting bytes of others, so
// that of two openers racing for conflicting modes at least one sees the other; one that can
// write also holds the MUTEX byte exclusively around the two steps, so that two such openers do
// not both lose the race.  A compatibility-mode open (text files) holds nothing and is refused
// while anyone holds any lock on the file, record locks included; a file being written whole
// holds an exclusive lock on its data bytes until it is closed, so that it counts as in use.

namespace korvelin::platform {

/// The first of the bytes reserved for the sharing locks: a file's data stops before it.
inline constexpr off_t kSharingBytesStart = INT64_MAX - 255;

/// Takes (F_RDLCK, F_WRLCK) or lets go of (F_UNLCK) a lock of `length` bytes at `start`
/// without waiting: 0 or the host errno.
int SetLock(int fd, short type, off_t start, off_t length);
/// A file system without these locks gets no sharing, as DOS without SHARE had none.
bool LocksUnsupported(int error);
/// Another open file holds a conflicting lock.
bool LockBusy(int error);
/// True in `*held` when another open file (or process) holds any lock on the range
/// (open-file-description queries never report the caller's own locks).  0 or the host errno.
int HeldByOther(int fd, off_t start, off_t length, bool* held);

/// Establishes the sharing of an open: checks others' locks and holds this open's own.
/// Returns 0, a host errno, or 0 with `*refused` set.
[[nodiscard]] int AcquireSharing(int fd, bool writable, Access access, Sharing sharing,
                                 bool* refused);
/// Looks for another opener whose sharing bytes conflict with `sharing` (for a compatibility
/// request: any lock at all).  Returns 0 or a host errno; `*conflict` tells the outcome.
[[nodiscard]] int FindSharingConflict(int fd, Access access, Sharing sharing, bool* conflict);
/// Takes this open's own sharing bytes (shared locks; the descriptor must be readable): a file
/// that nobody else knows yet, such as a new replacement file, needs no check for conflicts.
int TakeOwnBytes(int fd, Access access, Sharing sharing, bool* conflict);
/// Locks the data bytes of a file being written whole, so that it counts as in use until it is
/// closed.
void HoldDataBytes(int fd);

}  // namespace korvelin::platform
