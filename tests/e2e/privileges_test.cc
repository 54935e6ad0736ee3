// Runs with root's rights over an installation that belongs to the BBS's own unprivileged user,
// as a sysop's `sudo korvelin` or a watcher started as root make them: the run works with the
// rights of the system directory's owner.  These tests need root (they skip otherwise) and
// make the user of tests/e2e/unprivileged_user.h.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/unprivileged_user.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

// The fixture itself: an installation given to the user is the user's, a file the user plants
// is the user's, and the user's own run works there.
TEST(UnprivilegedUserTest, OwnsWhatItIsGivenAndPlants) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  ASSERT_NE(user->uid, 0u);
  Installation bbs;
  bbs.Standard();
  GiveToUser(bbs, *user);
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "");

  ASSERT_TRUE(AsUser(*user, [&] { std::ofstream planted(bbs.Path("PLANTED.TXT"));
    return static_cast<bool>(planted << "x"); }));
  EXPECT_EQ(Joined(NotOwnedBy(bbs.Path("PLANTED.TXT"), user->uid)), "");
  // The user has none of root's rights: a directory of root's own stays closed to it.
  const std::string closed = RootOnlyDirectory(bbs, "CLOSED");
  EXPECT_FALSE(AsUser(*user, [&] { return std::ofstream(closed + "/X").good(); }));
  EXPECT_EQ(DirectoryEntries(closed), std::vector<std::string>{});

  RunOptions own;
  own.args = {"-U"};
  own.as_user = *user;
  const RunResult run = bbs.Run(own);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(bbs.Exists("KORVELIN.DAT"));
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "");
}

}  // namespace
}  // namespace korvelin::e2e
