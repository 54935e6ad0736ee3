#pragma once

// The directories a run holds open (platform/held_directory_posix.cc): the system directory, the
// display directories and the web directory are each opened once, and from then on every host
// path that lies in one is opened, looked at, renamed or removed relative to what was opened,
// never through the path again.  Whoever can write a directory on the way may swap the path for
// another directory at any moment; a run that has judged what it opened keeps working on that.
// Only the files of the POSIX file layer include this.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace korvelin::platform {

/// A host path as the *at calls take it: the held directory it lies in (AT_FDCWD when it lies
/// in none: a relative path is then taken from the current directory, itself entered through
/// its held descriptor) and the rest of the path from there ("." for the held directory itself).
struct HeldPath {
  int directory;
  std::string rest;
};
HeldPath InHeldDirectory(std::string_view host_path);

/// The held directory whose program spelling (a drive or "/", then its components, compared
/// ignoring ASCII case) or host path (compared exactly) is the longest leading part of
/// `program_path`: `*host_path` is its host path and `*components_used` how many components of
/// `program_path` (the drive or root aside) it stands for.  False when none is.
bool FindHeldDirectory(std::string_view program_path, std::string* host_path,
                       size_t* components_used);

/// True when the current directory is the held directory that ChangeDirectory last entered,
/// with `*host_path` the host path it was opened by.
bool EnteredHeldDirectory(std::string* host_path);

/// The host calls on a host path, made relative to the held directory it lies in; each returns
/// what the call it stands for returns, with errno set.
int OpenHeld(const std::string& host_path, int flags, mode_t mode = 0);
int LstatHeld(const std::string& host_path, struct stat* status);
int StatHeld(const std::string& host_path, struct stat* status);
int UnlinkHeld(const std::string& host_path);
int RenameHeld(const std::string& from, const std::string& to);
int LinkHeld(const std::string& from, const std::string& to);
DIR* OpenDirectoryHeld(const std::string& host_path);

}  // namespace korvelin::platform
