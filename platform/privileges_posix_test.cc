#include "platform/privileges.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos_errors.h"
#include "platform/temp_directory_test_support.h"

namespace korvelin::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivilegesTest, DirectoryOwnershipTellsWhoElseMayWrite) {
  korvelin::testing::TempDirectory temp;
  const struct {
    unsigned mode;
    bool others_may_write;
  } cases[] = {{0755, false}, {0700, false}, {0555, false}, {0775, true},
               {0757, true},  {01777, true}, {0720, true},  {0702, true}};
  for (const auto& c : cases) {
    fs::permissions(temp.path(), static_cast<fs::perms>(c.mode), fs::perm_options::replace);
    DirectoryOwnership ownership;
    ASSERT_EQ(ReadDirectoryOwnership(temp.path(), &ownership), kOk) << c.mode;
    EXPECT_EQ(ownership.others_may_write, c.others_may_write) << std::oct << c.mode;
    EXPECT_EQ(ownership.user, geteuid());
  }
  fs::permissions(temp.path(), static_cast<fs::perms>(0700), fs::perm_options::replace);
  // What is no directory is no system directory: a file, a name that is not there.
  std::ofstream(temp.File("FILE")) << "x";
  DirectoryOwnership ownership;
  EXPECT_EQ(ReadDirectoryOwnership(temp.File("FILE"), &ownership), kErrPathNotFound);
  EXPECT_EQ(ReadDirectoryOwnership(temp.File("NONE"), &ownership), kErrPathNotFound);
  EXPECT_EQ(ReadDirectoryOwnership(temp.File("FILE") + "/X", &ownership), kErrPathNotFound);
  // A link to a directory stands for the directory, as entering it does.
  fs::create_directory_symlink(temp.path(), temp.File("LINK"));
  EXPECT_EQ(ReadDirectoryOwnership(temp.File("LINK"), &ownership), kOk);
}

TEST(PrivilegesTest, FindsTheEntriesThatAreNotRootsAlone) {
  korvelin::testing::TempDirectory temp;
  std::string found = "?";
  ASSERT_EQ(FindEntryNotRootsAlone(temp.path(), {}, &found), kOk);
  EXPECT_EQ(found, "");  // an empty directory
  std::ofstream(temp.File("CONFIG.EZY")) << "x";
  fs::permissions(temp.File("CONFIG.EZY"), static_cast<fs::perms>(0644), fs::perm_options::replace);
  if (!RunsAsRoot()) {
    // Every entry of an ordinary user's is another user's than root's.
    ASSERT_EQ(FindEntryNotRootsAlone(temp.path(), {}, &found), kOk);
    EXPECT_EQ(found, "CONFIG.EZY");
    GTEST_SKIP() << "the rest needs files of root's own";
  }
  ASSERT_EQ(lchown(temp.path().c_str(), 0, 0), 0);
  ASSERT_EQ(lchown(temp.File("CONFIG.EZY").c_str(), 0, 0), 0);
  fs::create_symlink("CONFIG.EZY", temp.File("LINK"));  // a link's own mode is always 0777
  ASSERT_EQ(FindEntryNotRootsAlone(temp.path(), {}, &found), kOk);
  EXPECT_EQ(found, "");

  fs::permissions(temp.File("CONFIG.EZY"), static_cast<fs::perms>(0664), fs::perm_options::replace);
  ASSERT_EQ(FindEntryNotRootsAlone(temp.path(), {}, &found), kOk);
  EXPECT_EQ(found, "CONFIG.EZY");
  // Only the names asked for, ignoring case.
  ASSERT_EQ(FindEntryNotRootsAlone(temp.path(), {"config.ezy"}, &found), kOk);
  EXPECT_EQ(found, "CONFIG.EZY");
  ASSERT_EQ(FindEntryNotRootsAlone(temp.path(), {"KORVELIN.CFG"}, &found), kOk);
  EXPECT_EQ(found, "");

  fs::permissions(temp.File("CONFIG.EZY"), static_cast<fs::perms>(0644), fs::perm_options::replace);
  fs::create_directory(temp.File("DISPLAY"));
  ASSERT_EQ(lchown(temp.File("DISPLAY").c_str(), 65534, 65534), 0);
  ASSERT_EQ(FindEntryNotRootsAlone(temp.path(), {}, &found), kOk);
  EXPECT_EQ(found, "DISPLAY");
  EXPECT_EQ(FindEntryNotRootsAlone(temp.File("NONE"), {}, &found), kErrPathNotFound);
}

// The change as root, in a child process so that the test keeps its own rights: afterwards
// real, effective and saved ids are the user's, the only group is the user's, and root's user
// cannot be had back.  Without root's rights the change fails and says where.
TEST(PrivilegesTest, BecomeUserGivesUpRootForGood) {
  constexpr uint32_t kNobody = 65534;
  if (!RunsAsRoot()) {
    EXPECT_NE(BecomeUser(kNobody, kNobody), "");
    GTEST_SKIP() << "the change itself needs root";
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!BecomeUser(kNobody, kNobody).empty()) _exit(1);
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (getresuid(&r, &e, &s) != 0 || r != kNobody || e != kNobody || s != kNobody) _exit(2);
    if (getresgid(&rg, &eg, &sg) != 0 || rg != eg || eg != sg) _exit(3);
    gid_t groups[4];
    if (getgroups(4, groups) != 1 || groups[0] != eg) _exit(4);
    if (setuid(0) == 0 || seteuid(0) == 0 || RunsAsRoot()) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 change failed, 2 user ids, 3 group ids, 4 groups, "
                                       "5 root's rights came back";
}

}  // namespace
}  // namespace korvelin::platform
