#include "tests/e2e/unprivileged_user.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tools/child_process.h"
#endif

namespace korvelin::e2e {

namespace fs = std::filesystem;

std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string RootOnlyDirectory(const Installation& installation, const std::string& name,
                              unsigned mode) {
  const std::string path = installation.root() + Installation::kSeparator + name;
  fs::create_directories(path);
  fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace);
  return path;
}

#ifdef _WIN32

std::optional<HostUser> UnprivilegedUser(std::string* reason) {
  *reason = "Windows has no root run to test";
  return std::nullopt;
}

void GiveToUser(const Installation&, const HostUser&) {}

bool AsUser(const HostUser&, const std::function<bool()>&) { return false; }

std::vector<std::string> NotOwnedBy(const std::string&, uint32_t) { return {}; }

#else

namespace {

std::optional<HostUser> FindUser() {
  const passwd* entry = getpwnam(kUnprivilegedUserName);
  if (entry == nullptr) return std::nullopt;
  return HostUser{kUnprivilegedUserName, entry->pw_uid, entry->pw_gid};
}

// Held while the user is looked for and made: test processes started side by side by ctest
// would otherwise both run useradd, and the second fails on the first one's lock of
// /etc/passwd.  In /run, which only root may write.
class CreationLock {
 public:
  CreationLock() : fd_(open("/run/korvelin-test-user.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~CreationLock() {
    if (fd_ >= 0) close(fd_);
  }
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;

 private:
  int fd_;
};

std::optional<HostUser> MadeUser(std::string* reason) {
  CreationLock lock;
  if (std::optional<HostUser> user = FindUser()) return user;
  std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  const tools::ChildEnd end =
      tools::RunChild({{"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                        "/nonexistent", "--shell", "/usr/sbin/nologin", kUnprivilegedUserName},
                       environment,
                       ""},
                      "", true, 60);
  if (std::optional<HostUser> user = FindUser()) return user;
  *reason = std::string("cannot make the user ") + kUnprivilegedUserName + " (useradd ended with " +
            std::to_string(end.exit_code) + "): " + end.output;
  return std::nullopt;
}

std::optional<HostUser> UsableUser(std::string* reason) {
  std::optional<HostUser> user = MadeUser(reason);
  if (!user) return std::nullopt;
  // The runs as root become this user, and the watcher starts its updates as it.
  if (!AsUser(*user, [] { return access(ProgramPath(), X_OK) == 0; })) {
    *reason = std::string("the program under test, ") + ProgramPath() +
              ", is out of reach of the user " + kUnprivilegedUserName +
              " (built below a directory only root may enter)";
    return std::nullopt;
  }
  return user;
}

}  // namespace

std::optional<HostUser> UnprivilegedUser(std::string* reason) {
  if (geteuid() != 0) {
    *reason = "needs root: the tests run as an ordinary user, so there is no root run to test";
    return std::nullopt;
  }
  // A package build (debian/rules) runs the suite as root where it must not add a user to the
  // system, and says so.
  if (std::getenv("KORVELIN_TESTS_WITHOUT_ROOT") != nullptr) {
    *reason = "KORVELIN_TESTS_WITHOUT_ROOT is set (a package build): no root run, no user made";
    return std::nullopt;
  }
  return UsableUser(reason);
}

void GiveToUser(const Installation& installation, const HostUser& user) {
  // The temporary directory above is made for root alone (mode 0700).
  fs::permissions(installation.root(), static_cast<fs::perms>(0755), fs::perm_options::replace);
  auto give = [&](const fs::path& path) {
    if (lchown(path.c_str(), user.uid, user.gid) != 0) {
      throw std::runtime_error("cannot give " + path.string() + " to " + user.name);
    }
  };
  give(installation.system_dir());
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(installation.system_dir())) {
    give(entry.path());
  }
}

bool AsUser(const HostUser& user, const std::function<bool()>& action) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const gid_t group = user.gid;
    if (setgroups(1, &group) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(126);
    _exit(action() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> NotOwnedBy(const std::string& path, uint32_t uid) {
  std::vector<std::string> found;
  auto check = [&](const fs::path& entry) {
    struct stat st;
    if (lstat(entry.c_str(), &st) != 0) return;  // gone meanwhile
    if (st.st_uid != uid)
      found.push_back(entry.string() + " (uid " + std::to_string(st.st_uid) + ")");
  };
  check(path);
  std::error_code error;
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    check(it->path());
  }
  return found;
}

#endif

}  // namespace korvelin::e2e
