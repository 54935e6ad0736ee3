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

/// A directory the run holds, as it was when it was opened.
struct HeldDirectory {
  /// The host path it was opened by.
  std::string host_path;
  /// A symbolic link in its last component, refused: nothing is held then.
  bool link = false;
  uint32_t user = 0;
  uint32_t group = 0;
  /// Writable by the directory's group or by others.
  bool others_may_write = false;
};

/// Whether a link in the last component of a directory's path is followed when it is held.
enum class DirectoryLink : uint8_t { kFollowed, kRefused };

/// Opens the directory that `path` names (a full path, or one relative to the current
/// directory) once for the rest of the run, as MapPath finds it, and describes it.  From then on
/// every path in it, under any spelling that names it (the program's, ignoring case, or the
/// host path it was opened by), is opened, looked at, renamed and removed relative to what was
/// opened, and entering it enters that very directory: whoever swaps the path for another
/// directory afterwards changes nothing for the run.  A directory held already is described
/// again as it is now, unless it has been removed (it is then held anew).  Returns 0, 3, 15, or
/// 5 for a link refused (`held->link`, a reparse point on Windows).  Windows has no calls
/// relative to a directory: there the directory is looked at once (a reparse point refused
/// like a link), the paths in it still go through its path, and a user and the others' write
/// right are not described (0 and false).
int HoldDirectory(std::string_view path, DirectoryLink link, HeldDirectory* held);

/// From now on every directory the run holds for the first time, entering it included, is
/// opened without following a link in its last component and handed to `judge` before anything
/// in it is used; `judge` ends the run (Terminate) when it refuses it.  A link refused is handed
/// over too (`link` set).
void JudgeHeldDirectories(void (*judge)(const HeldDirectory&));

/// Makes the directory named by `path` the current directory: held (HoldDirectory, following a
/// link unless the directories are judged) and entered through what was opened.  Returns 0, 15,
/// 3 or 5.
int ChangeDirectory(std::string_view path);

/// Deletes a file.  Returns 0 or a DOS error number (2 when it is not there).
int DeleteFile(std::string_view path);

/// Gives the file `from` the name `to` in one step, replacing a file of that name.  Returns 0 or
/// a DOS error number (2 when `from` is not there).
[[nodiscard]] int RenameFile(std::string_view from, std::string_view to);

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
