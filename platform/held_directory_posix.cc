#include "platform/held_directory_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/host_path.h"
#include "platform/path_text.h"

namespace korvelin::platform {
namespace {

// A program spelling of a directory: its drive ("C:", with the host directory the drive is
// mapped to, which a test may change) or "/" (or nothing for a relative one), then its
// components in upper case.
struct Spelling {
  std::string root;
  std::vector<std::string> components;
};

Spelling SpellingOf(std::string_view path) {
  Spelling spelling;
  std::string_view rest = path;
  if (HasDrive(path)) {
    spelling.root = std::string{AsciiUpper(path[0]), ':'} + MappedDriveRoot(path[0]);
    rest = path.substr(2);
  } else if (!path.empty() && IsSeparator(path[0])) {
    spelling.root = "/";
  }
  for (std::string_view component : SplitComponents(rest)) {
    std::string upper;
    for (char c : component) upper += AsciiUpper(c);
    spelling.components.push_back(std::move(upper));
  }
  return spelling;
}

struct Held {
  std::string host;                 // the host path it was opened by, absolute
  std::vector<Spelling> spellings;  // the program's spellings of it
  int fd = -1;
  ~Held() {
    if (fd >= 0) close(fd);
  }
};

std::vector<std::unique_ptr<Held>>& HeldDirectories() {
  static std::vector<std::unique_ptr<Held>> held;
  return held;
}

// The held directory the current directory was last made from.
const Held*& EnteredDirectory() {
  static const Held* entered = nullptr;
  return entered;
}

void (*&Judge())(const HeldDirectory&) {
  static void (*judge)(const HeldDirectory&) = nullptr;
  return judge;
}

// How many components of `path` the spelling stands for when it is a leading part of it (0 when
// it is not).
size_t SpellingPrefix(const Spelling& held, const Spelling& path) {
  if (held.root != path.root || held.components.size() > path.components.size()) return 0;
  for (size_t i = 0; i < held.components.size(); ++i) {
    if (held.components[i] != path.components[i]) return 0;
  }
  return held.components.size() + 1;  // + 1: the root alone is a match too
}

// The same for the held host path compared exactly with a host-rooted path.
size_t HostPrefix(const std::string& host, std::string_view path) {
  if (path.empty() || path[0] != '/') return 0;
  const std::vector<std::string_view> held = SplitComponents(host);
  const std::vector<std::string_view> wanted = SplitComponents(path);
  if (held.size() > wanted.size()) return 0;
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i] != wanted[i]) return 0;
  }
  return held.size() + 1;
}

Held* FindHeld(std::string_view program_path, size_t* components_used) {
  const Spelling wanted = SpellingOf(program_path);
  Held* best = nullptr;
  size_t best_length = 0;
  for (const auto& held : HeldDirectories()) {
    size_t length = HostPrefix(held->host, program_path);
    for (const Spelling& spelling : held->spellings) {
      length = std::max(length, SpellingPrefix(spelling, wanted));
    }
    if (length > best_length) {
      best = held.get();
      best_length = length;
    }
  }
  if (best != nullptr) *components_used = best_length - 1;
  return best;
}

void Describe(const Held& held, const struct stat& status, HeldDirectory* facts) {
  facts->host_path = held.host;
  facts->link = false;
  facts->user = status.st_uid;
  facts->group = status.st_gid;
  facts->others_may_write = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int HostErrorOfDirectory(int host_errno) {
  return host_errno == ENOENT || host_errno == ENOTDIR ? kErrPathNotFound
                                                       : DosErrorFromErrno(host_errno);
}

}  // namespace

HeldPath InHeldDirectory(std::string_view host_path) {
  if (host_path.empty()) return {AT_FDCWD, "."};
  if (host_path[0] != '/') return {AT_FDCWD, std::string(host_path)};
  const Held* best = nullptr;
  for (const auto& held : HeldDirectories()) {
    const std::string& host = held->host;
    const bool inside =
        host_path.starts_with(host) &&
        (host_path.size() == host.size() || host.back() == '/' || host_path[host.size()] == '/');
    if (inside && (best == nullptr || host.size() > best->host.size())) best = held.get();
  }
  if (best == nullptr) return {AT_FDCWD, std::string(host_path)};
  std::string_view rest = host_path.substr(best->host.size());
  while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  return {best->fd, rest.empty() ? std::string(".") : std::string(rest)};
}

bool FindHeldDirectory(std::string_view program_path, std::string* host_path,
                       size_t* components_used) {
  const Held* held = FindHeld(program_path, components_used);
  if (held == nullptr) return false;
  *host_path = held->host;
  return true;
}

int OpenHeld(const std::string& host_path, int flags, mode_t mode) {
  const HeldPath at = InHeldDirectory(host_path);
  return openat(at.directory, at.rest.c_str(), flags, mode);
}

int LstatHeld(const std::string& host_path, struct stat* status) {
  const HeldPath at = InHeldDirectory(host_path);
  return fstatat(at.directory, at.rest.c_str(), status, AT_SYMLINK_NOFOLLOW);
}

int StatHeld(const std::string& host_path, struct stat* status) {
  const HeldPath at = InHeldDirectory(host_path);
  return fstatat(at.directory, at.rest.c_str(), status, 0);
}

int UnlinkHeld(const std::string& host_path) {
  const HeldPath at = InHeldDirectory(host_path);
  return unlinkat(at.directory, at.rest.c_str(), 0);
}

int RenameHeld(const std::string& from, const std::string& to) {
  const HeldPath old_at = InHeldDirectory(from);
  const HeldPath new_at = InHeldDirectory(to);
  return renameat(old_at.directory, old_at.rest.c_str(), new_at.directory, new_at.rest.c_str());
}

int LinkHeld(const std::string& from, const std::string& to) {
  const HeldPath old_at = InHeldDirectory(from);
  const HeldPath new_at = InHeldDirectory(to);
  return linkat(old_at.directory, old_at.rest.c_str(), new_at.directory, new_at.rest.c_str(), 0);
}

DIR* OpenDirectoryHeld(const std::string& host_path) {
  const int fd = OpenHeld(host_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* directory = fdopendir(fd);
  if (directory == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return directory;
}

namespace {

// HoldDirectory, with the directory held in `*entry` when it returns 0.
int Hold(std::string_view path, DirectoryLink link, HeldDirectory* facts, const Held** entry) {
  const std::string full = FullPath(path);
  const Spelling spelling = SpellingOf(full);
  if (Judge() != nullptr) link = DirectoryLink::kRefused;
  auto& all = HeldDirectories();

  // Held already under this spelling: the directory that was opened, as long as it is there.
  size_t used = 0;
  if (Held* held = FindHeld(full, &used); held != nullptr && used == spelling.components.size()) {
    struct stat status;
    if (fstat(held->fd, &status) != 0) return DosErrorFromErrno(errno);
    if (status.st_nlink > 0) {
      Describe(*held, status, facts);
      *entry = held;
      return kOk;
    }
    // Removed since: nothing can be made in it any more, and the name may be given to a new
    // directory, which is opened (and judged) as a directory new to the run.
    if (EnteredDirectory() == held) EnteredDirectory() = nullptr;
    std::erase_if(all, [&](const auto& candidate) { return candidate.get() == held; });
  }

  std::string host;
  if (int error = MapPath(full, &host); error != kOk) return error;
  if (!IsAbsoluteHostPath(host)) host = JoinHostPath(CurrentDirectory(), host);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  // Another spelling of a directory held already (a drive path and the host path of one).
  for (const auto& held : all) {
    struct stat status;
    if (held->host == host && fstat(held->fd, &status) == 0 && status.st_nlink > 0) {
      held->spellings.push_back(spelling);
      Describe(*held, status, facts);
      *entry = held.get();
      return kOk;
    }
  }

  const HeldPath at = InHeldDirectory(host);
  const int no_link = link == DirectoryLink::kRefused ? O_NOFOLLOW : 0;
  int fd = openat(at.directory, at.rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_link);
  // A directory that may be entered but not listed is held all the same.
  if (fd < 0 && errno == EACCES) {
    fd = openat(at.directory, at.rest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | no_link);
  }
  if (fd < 0) {
    const int error = errno;
    struct stat named;
    if (link == DirectoryLink::kRefused && (error == ENOTDIR || error == ELOOP) &&
        fstatat(at.directory, at.rest.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(named.st_mode)) {
      *facts = HeldDirectory{};
      facts->host_path = host;
      facts->link = true;
      if (Judge() != nullptr) Judge()(*facts);
      return kErrAccessDenied;
    }
    const int dos_error = HostErrorOfDirectory(error);
    NoteHostFailure(path, host, dos_error, HostErrorText(error));
    return dos_error;
  }
  auto held = std::make_unique<Held>();
  held->host = host;
  held->spellings.push_back(spelling);
  held->fd = fd;
  struct stat status;
  if (fstat(fd, &status) != 0) return DosErrorFromErrno(errno);
  Describe(*held, status, facts);
  // Judged before anything in it is used; a judge that refuses it ends the run.
  if (Judge() != nullptr) Judge()(*facts);
  *entry = held.get();
  all.push_back(std::move(held));
  return kOk;
}

}  // namespace

int HoldDirectory(std::string_view path, DirectoryLink link, HeldDirectory* facts) {
  const Held* entry = nullptr;
  return Hold(path, link, facts, &entry);
}

void JudgeHeldDirectories(void (*judge)(const HeldDirectory&)) { Judge() = judge; }

int ChangeDirectory(std::string_view path) {
  HeldDirectory facts;
  const Held* held = nullptr;
  if (int error = Hold(path, DirectoryLink::kFollowed, &facts, &held); error != kOk) {
    return error;
  }
  if (fchdir(held->fd) != 0) {
    const int host_error = errno;
    const int error = HostErrorOfDirectory(host_error);
    NoteHostFailure(path, held->host, error, HostErrorText(host_error));
    return error;
  }
  EnteredDirectory() = held;
  ClearHostFailure();
  return kOk;
}

bool EnteredHeldDirectory(std::string* host_path) {
  const Held* held = EnteredDirectory();
  if (held == nullptr) return false;
  struct stat entered, current;
  if (fstat(held->fd, &entered) != 0 || stat(".", &current) != 0 ||
      entered.st_dev != current.st_dev || entered.st_ino != current.st_ino) {
    return false;
  }
  *host_path = held->host;
  return true;
}

}  // namespace korvelin::platform
