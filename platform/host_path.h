#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Paths as the program spells them (upper case, backslashes, drive letters) mapped to host
// paths.  "\" and "/" are both separators; "X:" is mapped through KORVELIN_DRIVE_X (on Windows
// an unmapped drive is the drive itself); every component is found ignoring ASCII case (an exact
// match first).

namespace korvelin::platform {

/// Maps a path text to a host path.  Every directory on the way must exist (else 3); the last
/// component need not (a file about to be created keeps the program's spelling unless a case
/// variant exists).  Returns 0, 15 for an unmapped drive, or 3.  A drive without a separator
/// after it ("C:FOO") counts from the drive's root: the host keeps no current directory per
/// drive.
[[nodiscard]] int MapPath(std::string_view path, std::string* host_path);

/// Expands a path text to a full path: a drive path stays a drive path ("C:\BBS"), a rooted
/// path stays rooted, a relative path is joined to the current directory; "." and ".."
/// components are resolved.  Separators come out as "\" for drive paths and "/" otherwise.
std::string FullPath(std::string_view path);

/// `path` ending in one "\" (in place of a host separator at its end, a root excepted): the form
/// of a directory that the program appends file names to.
std::string DirectoryWithBackslash(std::string_view path);

/// A host path joined from a host directory and a name, with the host's separator.
std::string JoinHostPath(std::string_view directory, std::string_view name);

/// True when the host takes `host_path` from its root, not from the current directory.
bool IsAbsoluteHostPath(std::string_view host_path);

/// The current directory of the process as a host path.
std::string CurrentDirectory();

/// Why a path on drive `letter` has no host path: the words of a failure's report.
std::string UnmappedDriveReason(char letter);

/// Makes the directory named by `path` the current directory.  Returns 0, 15 or 3.
int ChangeDirectory(std::string_view path);

/// Deletes a file.  Returns 0 or a DOS error number (2 when it is not there).
int DeleteFile(std::string_view path);

/// A file's last-write date in local time.
struct FileStamp {
  int year = 0, month = 0, day = 0;
};

/// One directory search for `pattern` (wildcards "*" and "?" in its last component, matched
/// ignoring case).  `ordinary_files_only` skips directories and hidden (dot) entries.
/// Returns 0 and the first entry found, 3 when the directory does not exist, 15 for an
/// unmapped drive, or 18 when nothing matches.
[[nodiscard]] int FindFirst(std::string_view pattern, bool ordinary_files_only,
                            std::string* found_host_path, FileStamp* stamp);

}  // namespace korvelin::platform
