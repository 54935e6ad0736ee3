#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

// The BBS's own user for the tests that run as root: an unprivileged system user and group
// (no home, no login) that owns an installation, plants its files and makes runs of its own,
// while the program is started as root over it, as a sysop's `sudo korvelin` or a root
// watcher would be.  On a host or run without root's rights the tests that need it skip.
//
//   KORVELIN_NEED_UNPRIVILEGED_USER(user);               // or skip the test, saying why
//   Installation bbs;  bbs.Standard();  GiveToUser(bbs, *user);
//   AsUser(*user, [&] { return symlink(...) == 0; });     // planted by the BBS's user
//   RunOptions as_root{...};                               // the root run under test
//   RunOptions own{...};  own.as_user = *user;             // the user's own next run

namespace korvelin::e2e {

/// The name of the tests' user and group.
inline constexpr const char* kUnprivilegedUserName = "korvelin-test";

/// The tests' unprivileged user, created (useradd --system, with a group of its own, no home
/// directory, no login shell) the first time it is asked for and found by name after that,
/// also by test processes running at the same time.  Empty, with the reason in `*reason` (for
/// GTEST_SKIP), when the tests do not run as root, on Windows, or when the user cannot be made.
std::optional<HostUser> UnprivilegedUser(std::string* reason);

/// In a test: `user` is the tests' unprivileged user, or the test skips with the reason.
#define KORVELIN_NEED_UNPRIVILEGED_USER(user)                 \
  std::string user##_skip_reason;                             \
  const std::optional<::korvelin::e2e::HostUser> user =       \
      ::korvelin::e2e::UnprivilegedUser(&user##_skip_reason); \
  if (!user) GTEST_SKIP() << user##_skip_reason

/// Gives the installation's system directory, and everything in it, to `user` (owner and
/// group), and lets every user reach it through the temporary directory above it, which stays
/// root's.  The directory's own mode is left as it is.
void GiveToUser(const Installation& installation, const HostUser& user);

/// Runs `action` in a child process with `user`'s rights (its group only, then its user), as
/// that user would act on its own files; true when the action returned true.
bool AsUser(const HostUser& user, const std::function<bool()>& action);

/// A directory beside the installation that only root may write (owner root, mode 0755, or
/// `mode` when given), made empty: what a run as root must never create or rename anything in.
std::string RootOnlyDirectory(const Installation& installation, const std::string& name,
                              unsigned mode = 0755);

/// Every file and directory at or under `path` (links not followed) whose owner is not `uid`,
/// each as "path (uid N)": empty when all of it is that user's.
std::vector<std::string> NotOwnedBy(const std::string& path, uint32_t uid);

/// The entries of a directory by name, sorted (empty when it cannot be read).
std::vector<std::string> DirectoryEntries(const std::string& path);

}  // namespace korvelin::e2e
