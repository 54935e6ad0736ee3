#include "platform/host_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/directory_listing_posix.h"
#include "platform/dos_errors.h"
#include "platform/held_directory_posix.h"
#include "platform/host_failure.h"
#include "platform/host_file_posix_internal.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace korvelin::platform {
namespace {

std::string Join(const std::string& directory, std::string_view name) {
  std::string joined = directory;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

const char* DirectoryForListing(const std::string& directory) {
  return directory.empty() ? "." : directory.c_str();
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

enum class Lookup { kFound, kMissing, kNoDirectory, kAmbiguous };

// Finds `name` in `directory` (a host path; empty is the current directory): the exact
// spelling first, else an entry equal to it without regard to ASCII case (the smallest such
// name, so that the choice does not depend on the order of the directory).
Lookup FindEntry(const std::string& directory, std::string_view name, std::string* actual) {
  struct stat status;
  const std::string exact = Join(directory, name);
  if (LstatHeld(exact, &status) == 0) {
    *actual = std::string(name);
    return Lookup::kFound;
  }
  if (errno == ENOTDIR) return Lookup::kNoDirectory;
  DirectoryHandle listing(OpenDirectoryHeld(DirectoryForListing(directory)));
  if (!listing) return errno == EACCES ? Lookup::kMissing : Lookup::kNoDirectory;
  bool found = false;
  while (const dirent* entry = readdir(listing.get())) {
    std::string_view entry_name(entry->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    if (EqualsIgnoringCase(entry_name, name) && (!found || entry_name < *actual)) {
      *actual = std::string(entry_name);
      found = true;
    }
  }
  return found ? Lookup::kFound : Lookup::kMissing;
}

// Entries found by a case-insensitive scan, by the directory they are in and the name as the
// program spelt it.  The program's own paths are upper case (the BBS system directory among
// them), so without this every open of a file named through that directory would scan each
// directory on the way again.  A remembered entry that has gone since is harmless: the name is
// the one a new file of that name would be given anyway.
std::map<std::string, std::string, std::less<>>& RememberedEntries() {
  static std::map<std::string, std::string, std::less<>> found;
  return found;
}

std::string RememberedKey(const std::string& directory, std::string_view name) {
  std::string key = directory;
  key += '\0';
  key += name;
  return key;
}

void Remember(const std::string& directory, std::string_view name, const std::string& actual) {
  auto& found = RememberedEntries();
  if (found.size() >= 256) found.clear();
  found.insert_or_assign(RememberedKey(directory, name), actual);
}

Lookup FindRemembered(const std::string& directory, std::string_view name, std::string* actual) {
  // A relative lookup is in whatever directory is current, which changes during a run.
  if (directory.empty()) return FindEntry(directory, name, actual);
  const auto& found = RememberedEntries();
  if (const auto cached = found.find(RememberedKey(directory, name)); cached != found.end()) {
    *actual = cached->second;
    return Lookup::kFound;
  }
  const Lookup lookup = FindEntry(directory, name, actual);
  if (lookup == Lookup::kFound && *actual != name) Remember(directory, name, *actual);
  return lookup;
}

bool IsDirectory(const std::string& host_path) {
  struct stat status;
  return LstatHeld(host_path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The names this run deleted, by the directory they were in (a full host path) and the name
// as the program spelt it (upper case): the name the run gives a new file there afterwards is
// the very entry it deleted, whatever case variant has appeared meanwhile.
std::map<std::string, std::string, std::less<>>& DeletedNames() {
  static std::map<std::string, std::string, std::less<>> deleted;
  return deleted;
}

std::string DeletedNameKey(const std::string& directory, std::string_view name) {
  std::string key = directory.empty() || directory[0] != '/' ? CurrentDirectory() : directory;
  if (!directory.empty() && directory[0] != '/') key = Join(key, directory);
  key += '\0';
  for (char c : name) key += AsciiUpper(c);
  return key;
}

// Finds the last component of a path, the file itself.  Every entry of the directory that
// equals `name` without regard to case is looked at: one is the file (the exact spelling or
// the case variant); two or more are refused (kAmbiguous), for a guess between them could give
// the program a file that someone put beside its own under a name that differs only in case.
// After the run deleted the name, only the entry it deleted may come back.  A directory named
// last (the system or display directory itself) is found as the directories on the way are,
// the exact spelling first, without a listing of the directory above it.
Lookup FindFile(const std::string& directory, std::string_view name, std::string* actual) {
  const std::string* deleted = nullptr;
  if (!DeletedNames().empty()) {
    const auto found = DeletedNames().find(DeletedNameKey(directory, name));
    if (found != DeletedNames().end()) deleted = &found->second;
  }
  if (deleted == nullptr) {
    if (IsDirectory(Join(directory, name))) {
      *actual = std::string(name);
      return Lookup::kFound;
    }
    if (!directory.empty()) {
      const auto& remembered = RememberedEntries();
      const auto cached = remembered.find(RememberedKey(directory, name));
      if (cached != remembered.end() && IsDirectory(Join(directory, cached->second))) {
        *actual = cached->second;
        return Lookup::kFound;
      }
    }
  }
  const std::vector<std::string>* listed = nullptr;
  if (ListedNames(directory, &listed) != 0) {
    // A directory that may be searched but not listed (or a listing that failed): only the
    // exact spelling, or the entry deleted, can be found.
    if (deleted == nullptr) return FindEntry(directory, name, actual);
    const Lookup lookup = FindEntry(directory, *deleted, actual);
    *actual = *deleted;
    return lookup;
  }
  int matches = 0;
  bool deleted_there = false;
  for (const std::string& entry_name : *listed) {
    if (!EqualsIgnoringCase(entry_name, name)) continue;
    if (deleted != nullptr && entry_name == *deleted) {
      deleted_there = true;
      continue;
    }
    if (++matches > 1 || deleted != nullptr) return Lookup::kAmbiguous;
    *actual = std::string(entry_name);
  }
  if (deleted != nullptr) {
    *actual = *deleted;
    return deleted_there ? Lookup::kFound : Lookup::kMissing;
  }
  if (matches != 1) return Lookup::kMissing;
  if (!directory.empty() && *actual != name && IsDirectory(Join(directory, *actual))) {
    Remember(directory, name, *actual);
  }
  return Lookup::kFound;
}

}  // namespace

void SetStamp(const struct stat& status, FileStamp* stamp) {
  struct tm local {};
  const time_t modified = status.st_mtime;
  if (localtime_r(&modified, &local) != nullptr) {
    stamp->year = local.tm_year + 1900;
    stamp->month = local.tm_mon + 1;
    stamp->day = local.tm_mday;
  }
}

int MapPath(std::string_view path, std::string* host_path) {
  std::string current;
  std::string_view rest = path;
  // A path in a directory the run holds is found from there: the directories on the way to it
  // are not looked up again.
  size_t held_components = 0;
  if ((HasDrive(path) || (!path.empty() && IsSeparator(path[0]))) &&
      FindHeldDirectory(path, &current, &held_components)) {
    if (HasDrive(path)) rest = path.substr(2);
  } else if (HasDrive(path)) {
    current = MappedDriveRoot(path[0]);
    if (current.empty()) {
      NoteHostFailure(path, {}, kErrBadDrive, UnmappedDriveReason(path[0]));
      return kErrBadDrive;
    }
    rest = path.substr(2);
  } else if (!path.empty() && IsSeparator(path[0])) {
    current.push_back('/');
  }
  const std::vector<std::string_view> components = SplitComponents(rest);
  for (size_t i = held_components; i < components.size(); ++i) {
    const std::string_view component = components[i];
    const bool last = i + 1 == components.size();
    if (component == "." || component == "..") {
      // The host resolves these; "." only matters as the whole path.
      if (component == ".." || last) current = Join(current, component);
      continue;
    }
    std::string actual;
    const Lookup lookup =
        last ? FindFile(current, component, &actual) : FindRemembered(current, component, &actual);
    switch (lookup) {
      case Lookup::kFound: current = Join(current, actual); break;
      case Lookup::kMissing:
        if (!last) {
          NoteHostFailure(path, Join(current, component), kErrPathNotFound, HostErrorText(ENOENT));
          return kErrPathNotFound;
        }
        // A new file keeps the program's spelling (or the one the run deleted).
        current = Join(current, actual.empty() ? std::string(component) : actual);
        break;
      case Lookup::kAmbiguous:
        NoteHostFailure(path, Join(current, component), kErrAccessDenied,
                        "two entries answer to this name, differing only in case: not used");
        return kErrAccessDenied;
      case Lookup::kNoDirectory:
        NoteHostFailure(path, Join(current, component), kErrPathNotFound, HostErrorText(ENOTDIR));
        return kErrPathNotFound;
    }
  }
  *host_path = current.empty() ? std::string(".") : current;
  return kOk;
}

std::string FullPath(std::string_view path) {
  if (HasDrive(path)) return FullDrivePath(path);
  std::string joined;
  if (path.empty() || !IsSeparator(path[0])) {
    joined = CurrentDirectory();
    joined += '/';
  }
  joined += path;
  std::string full = "/";
  const std::vector<std::string_view> components = Normalise(SplitComponents(joined));
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) full += '/';
    full += components[i];
  }
  return full;
}

std::string CurrentDirectory() {
  // Entered from a held directory: the path it was held by, which every path built on it
  // finds again as that directory.
  if (std::string held; EnteredHeldDirectory(&held)) return held;
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

std::string JoinHostPath(std::string_view directory, std::string_view name) {
  return Join(std::string(directory), name);
}

bool IsAbsoluteHostPath(std::string_view host_path) {
  return !host_path.empty() && host_path[0] == '/';
}

int DeleteFile(std::string_view path) {
  std::string host_path;
  if (int error = MapPath(path, &host_path); error != kOk) return error;
  {
    const OwnDirectoryChange change({host_path});
    if (UnlinkHeld(host_path) != 0) return DosErrorFromErrno(errno);
  }
  const std::vector<std::string_view> components = SplitComponents(path);
  if (!components.empty()) {
    const size_t slash = host_path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : host_path.substr(0, slash == 0 ? 1 : slash);
    DeletedNames()[DeletedNameKey(directory, components.back())] =
        host_path.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  return kOk;
}

int RenameFile(std::string_view from, std::string_view to) {
  std::string from_host, to_host;
  if (int error = MapPath(from, &from_host); error != kOk) return error;
  if (int error = MapPath(to, &to_host); error != kOk) return error;
  const OwnDirectoryChange change({from_host, to_host});
  if (rename(from_host.c_str(), to_host.c_str()) != 0) return DosErrorFromErrno(errno);
  return kOk;
}

int FindFirstOnHost(std::string_view pattern, bool ordinary_files_only,
                    std::string* found_host_path, FileStamp* stamp) {
  const auto [directory_text, name_pattern] = SplitSearchPattern(pattern);
  std::string directory;
  if (!directory_text.empty()) {
    if (int error = MapPath(directory_text, &directory); error != kOk) return error;
  }
  const std::vector<std::string>* listed = nullptr;
  if (int error = ListedNames(directory, &listed); error != 0) {
    const int dos_error =
        error == ENOENT || error == ENOTDIR ? kErrPathNotFound : DosErrorFromErrno(error);
    NoteHostFailure(directory_text, directory.empty() ? "." : directory, dos_error,
                    HostErrorText(error));
    return dos_error;
  }
  if (name_pattern.empty()) return kErrNoMoreFiles;

  // A name without wildcards that exists as spelt is the entry the search would choose.
  if (name_pattern.find_first_of("*?") == std::string_view::npos &&
      !(ordinary_files_only && name_pattern[0] == '.')) {
    const std::string exact_path = Join(directory, name_pattern);
    struct stat status;
    if (StatHeld(exact_path, &status) == 0 && !(ordinary_files_only && S_ISDIR(status.st_mode))) {
      if (found_host_path != nullptr) *found_host_path = exact_path;
      if (stamp != nullptr) SetStamp(status, stamp);
      return kOk;
    }
  }

  SearchChoice choice(name_pattern);
  struct stat best_status {};
  auto consider = [&](std::string_view name) {
    if (ordinary_files_only && name[0] == '.') return;
    if (!choice.Better(name)) return;
    const std::string entry_path = Join(directory, name);
    struct stat status;
    if (StatHeld(entry_path, &status) != 0) {
      if (ordinary_files_only || LstatHeld(entry_path, &status) != 0) return;
    }
    if (ordinary_files_only && S_ISDIR(status.st_mode)) return;
    choice.Take(name);
    best_status = status;
  };
  // The run's listing of the directory, and the two entries every listing has.
  consider(".");
  consider("..");
  for (const std::string& name : *listed) consider(name);
  if (!choice.found()) return kErrNoMoreFiles;
  if (found_host_path != nullptr) *found_host_path = Join(directory, choice.name());
  if (stamp != nullptr) SetStamp(best_status, stamp);
  return kOk;
}

}  // namespace korvelin::platform
