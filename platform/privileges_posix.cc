/*
 * Answers who owns a directory, its entries and the directories above it, and who else may write
 * there, and changes the process from root to another user. The look-ups return kOk or a DOS error
 * and give their result through a pointer; the two searches empty the name first and stop at the
 * first entry or directory that fails the test. The one state kept between calls is a process-wide
 * flag that is set and never cleared. The change of user shares nothing with the look-ups: the
 * caller passes it the user and group numbers.
 */
#include "platform/privileges.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/held_directory_posix.h"

namespace korvelin::platform {

namespace {

// The error number comes in by value, so building the text cannot disturb it.
std::string Failed(const char* call, int error) {
  return std::string(call) + ": " + std::strerror(error);
}

// The primary group of `user` in the user database, or `fallback` when it has no entry there
// (a directory owned by a bare number, as a share mounted from elsewhere may show it).
gid_t PrimaryGroup(uid_t user, gid_t fallback) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  // The buffer doubles only while the entry does not fit: from 16384 bytes, six doublings reach
  // 1048576, where one last try is made. Any other failure, like a missing entry, leaves `found`
  // null and gives the fallback.
  while (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr ? found->pw_gid : fallback;
}

}  // namespace

bool RunsAsRoot() { return geteuid() == 0; }

int ReadDirectoryOwnership(const std::string& host_path, DirectoryOwnership* ownership) {
  struct stat st;
  if (StatHeld(host_path, &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? kErrPathNotFound : DosErrorFromErrno(errno);
  }
  if (!S_ISDIR(st.st_mode)) return kErrPathNotFound;
  ownership->user = st.st_uid;
  ownership->group = st.st_gid;
  // Mode 0775 counts as writable by others, 0755 does not. The sticky bit is no excuse here, so
  // 1777 counts too.
  ownership->others_may_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return kOk;
}

int FindEntryNotRootsAlone(const std::string& host_path, const std::vector<std::string>& names,
                           std::string* found) {
  found->clear();
  DIR* directory = OpenDirectoryHeld(host_path);
  if (directory == nullptr) {
    return errno == ENOENT || errno == ENOTDIR ? kErrPathNotFound : DosErrorFromErrno(errno);
  }
  int error = kOk;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. An
    // ENOENT left by an entry that vanished would otherwise pass for a read error.
    errno = 0;
    const dirent* entry = readdir(directory);
    if (entry == nullptr) {
      if (errno != 0) error = DosErrorFromErrno(errno, false, true);
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool wanted = names.empty();
    for (const std::string& wanted_name : names) {
      wanted = wanted || strcasecmp(name, wanted_name.c_str()) == 0;
    }
    if (!wanted) continue;
    struct stat st;
    // Looked up from the open directory rather than by path, so a rename of the directory
    // meanwhile cannot lead the check elsewhere.
    if (fstatat(dirfd(directory), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      error = DosErrorFromErrno(errno);
      break;
    }
    // Linux shows symbolic links with mode 0777, so testing their bits would report every link.
    const bool others_may_write = !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (st.st_uid != 0 || others_may_write) {
      *found = name;
      break;
    }
  }
  closedir(directory);
  return error;
}

namespace {

// The path the host gives for an open directory now (its link in /proc), else `fallback`.
std::string PathOfDirectory(int fd, const std::string& fallback) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  if (length <= 0) return fallback;
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace

int FindDirectoryAboveNotRootsAlone(const std::string& host_path, std::string* found) {
  found->clear();
  int fd = OpenHeld(host_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat here;
  if (fstat(fd, &here) != 0) {
    const int error = errno;
    close(fd);
    return DosErrorFromErrno(error);
  }
  int error = kOk;
  std::string below = host_path;
  for (;;) {
    const int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat up;
    if (parent < 0 || fstat(parent, &up) != 0) {
      // Taken before the close, which may change errno.
      error = DosErrorFromErrno(errno);
      if (parent >= 0) close(parent);
      break;
    }
    close(fd);
    fd = parent;
    // The root's ".." is the root itself. From /srv/bbs the walk judges /srv, then /, then meets /
    // again and ends; the starting directory itself is not judged.
    if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) break;  // the root
    const bool sticky = (up.st_mode & S_ISVTX) != 0;
    if (up.st_uid != 0 || (!sticky && (up.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
      *found = PathOfDirectory(fd, "the directory above " + below);
      break;
    }
    below = PathOfDirectory(fd, below);
    here = up;
  }
  close(fd);
  return error;
}

namespace {

bool& OnlyRootsFilesFlag() {
  static bool only = false;
  return only;
}

}  // namespace

void OpenOnlyRootsFiles() { OnlyRootsFilesFlag() = true; }

bool OnlyRootsFiles() { return OnlyRootsFilesFlag(); }

std::string BecomeUser(uint32_t user, uint32_t fallback_group) {
  // The order matters: the groups can only be changed while the user is still root.
  const gid_t group = PrimaryGroup(user, fallback_group);
  // Replaces the whole supplementary list with this one group, so none of root's groups stay.
  if (setgroups(1, &group) != 0) return Failed("setgroups", errno);
  if (setgid(group) != 0) return Failed("setgid", errno);
  // Called with root's rights, setuid sets the real, effective and saved ids together. It comes
  // last because setgroups and setgid need those rights.
  if (setuid(user) != 0) return Failed("setuid", errno);
  // Root's rights are gone only if they cannot be had back, and the ids are the ones asked
  // for in all three places (real, effective, saved).
  if (setuid(0) == 0) return "setuid(0) succeeded after the change";
  uid_t real_user, effective_user, saved_user;
  gid_t real_group, effective_group, saved_group;
  if (getresuid(&real_user, &effective_user, &saved_user) != 0 ||
      getresgid(&real_group, &effective_group, &saved_group) != 0) {
    return Failed("getresuid", errno);
  }
  if (real_user != user || effective_user != user || saved_user != user || real_group != group ||
      effective_group != group || saved_group != group) {
    return "the user or group did not change everywhere";
  }
  return {};
}

}  // namespace korvelin::platform
