#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Root's rights and giving them up.  A run started with root's rights (a sysop's `sudo`, a
// service without a user of its own) works in a directory that the BBS's own user, and every
// door program the BBS runs, may write; the driver has such a run take the rights of that
// directory's owner before it opens anything there, and these are the host's means for it.

namespace korvelin::platform {

/// True when the process has root's rights (effective user 0).  Always false on Windows, where
/// no run changes its user.
bool RunsAsRoot();

/// Who owns a directory and whether anyone else may write in it.
struct DirectoryOwnership {
  uint32_t user = 0;
  uint32_t group = 0;
  /// Writable by the directory's group or by others.
  bool others_may_write = false;
};

/// The ownership of the host directory `host_path` (a link to a directory is followed, as
/// entering it does).  Returns 0, 3 when there is no directory by that name, or the DOS error
/// of the look-up.
[[nodiscard]] int ReadDirectoryOwnership(const std::string& host_path,
                                         DirectoryOwnership* ownership);

/// The first entry of the host directory `host_path` that belongs to a user other than root,
/// or that its group or others may write (a symbolic link counts by its owner alone): of those
/// whose names are one of `names` ignoring ASCII case, or of every entry when `names` is empty.
/// Links are not followed.  `*found` is the entry's name, empty when there is none.  Returns 0
/// or the DOS error of reading the directory.
[[nodiscard]] int FindEntryNotRootsAlone(const std::string& host_path,
                                         const std::vector<std::string>& names, std::string* found);

/// The first directory above the held directory `host_path` (platform/host_path.h; "." for the
/// current directory), up to the root of the file system, that belongs to a user other than root
/// or that its group or others may write, where a directory of root's with the sticky bit (as
/// /tmp) passes: others may add entries of their own there, but not rename or remove root's.
/// Each is found from the one below it (its ".."), not by its path, and named as the host names
/// it now.  `*found` is empty when every one is root's alone.  Returns 0 or the DOS error.
int FindDirectoryAboveNotRootsAlone(const std::string& host_path, std::string* found);

/// From now on every existing file the run opens must be root's and writable by no one else,
/// judged on the file as it was opened: another is refused as a file that is not what it claims
/// to be (5).  For a run that keeps root's rights, in which nothing another user made may be
/// read, also a file that appears after the run's look at the directory.  No change on Windows.
void OpenOnlyRootsFiles();

/// Gives up root's rights for good for those of `user`: the supplementary groups go, the
/// group becomes the user's own (its primary group in the user database, `fallback_group` for
/// a user the database does not know), then the user; it is then checked that root's user
/// cannot be taken back.  Empty when all of it is done, else what failed (the run must not go
/// on then: part of root's rights may still be held).
std::string BecomeUser(uint32_t user, uint32_t fallback_group);

}  // namespace korvelin::platform
