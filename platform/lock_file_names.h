#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The names of the files a lock file has beside it, made and recognised here alone and the same
// on every host and from every build, since the runs that share a directory clear what each
// other's leave: the temporary name under which a lock file is made (or set aside as its name
// goes), the claim of a waiter on the file of a holder that died, and any other file of the
// lock's own.  Each is ".NAME.<part>.tmp" beside the lock file NAME; one of a claim (itself a
// lock file) is "..NAME.<part>.tmp.<part>.tmp".  What a run that died leaves of them is told by
// its name alone.

namespace korvelin::platform {

/// A name of the lock file `name`'s own beside it: ".NAME.<part>.tmp".
std::string LockSideName(std::string_view name, std::string_view part);

/// The temporary name under which the lock file `name` is made, or set aside as its name goes:
/// ".NAME.<random>.tmp", where `random` is a part that nobody can foresee (RandomSuffix).
std::string LockTemporaryName(std::string_view name, std::string_view random);

/// The name of the claim on a file of the lock file `name` (the lock file itself, or a claim on
/// it) whose contents sum to `contents_sum`: ".NAME.<16 hex digits>.tmp", the same on every
/// machine for the same contents.
std::string LockClaimName(std::string_view name, uint64_t contents_sum);

/// True when `entry`, a name in the lock file's directory, is one that the lock file `name`
/// leaves beside it: one of its own names (".NAME.*.tmp": temporaries, claims, the probes of the
/// directory) or the temporary name of one of them ("..NAME.*.tmp").  `case_blind` where the
/// host's names are (Windows): the letters' case then does not count.
bool IsLockLeftoverName(std::string_view name, std::string_view entry, bool case_blind);

}  // namespace korvelin::platform
