#include "platform/held_directory_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/temp_directory_test_support.h"

namespace korvelin::platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A file written whole through the program's file layer under `path`.
int Replace(const std::string& path, const std::string& text) {
  HostFile file;
  if (int error = file.CreateReplacing(path, Access::kWrite, Sharing::kDenyAll)) return error;
  if (int error = file.Write(text.data(), text.size())) return error;
  return file.Close();
}

// A directory SYS under drive Q:, held by the run, then swapped for another one under its name
// (renamed away to AWAY, a new SYS made), as whoever owns the directory above can do at any
// moment.  Everything the run does through the path afterwards must happen in AWAY.
class HeldDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    fs::create_directories(root_ / "SYS");
    Write(root_ / "SYS" / "FILE.TXT", "held");
    ASSERT_EQ(setenv("KORVELIN_DRIVE_Q", root_.c_str(), 1), 0);
    saved_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(saved_);
    unsetenv("KORVELIN_DRIVE_Q");
  }
  void Swap() {
    fs::rename(root_ / "SYS", root_ / "AWAY");
    fs::create_directories(root_ / "SYS");
    Write(root_ / "SYS" / "FILE.TXT", "swapped");
  }

  korvelin::testing::TempDirectory temp_{"korvelin-held"};
  fs::path root_;
  fs::path saved_;
};

TEST_F(HeldDirectoryTest, EveryPathInAHeldDirectoryStaysWithItAfterASwap) {
  struct Case {
    const char* what;
    // Acts through a path in SYS; returns the DOS result.
    std::function<int(const std::string& held_host)> act;
    // What AWAY (the held directory) holds afterwards: its FILE.TXT, and NEW.TXT ("" for none).
    std::string file, created;
  };
  const Case cases[] = {
      {"a file replaced through the drive path",
       [](const std::string&) { return Replace("Q:\\SYS\\FILE.TXT", "new"); }, "new", ""},
      {"a file created through the host path",
       [](const std::string& held_host) { return Replace(held_host + "/new.txt", "made"); }, "held",
       "made"},
      {"a file read through a lower-case spelling",
       [](const std::string&) {
         HostFile file;
         if (int e = file.OpenExisting("q:/sys/file.txt", Access::kRead, Sharing::kDenyNone)) {
           return e;
         }
         char bytes[8] = {};
         size_t got = 0;
         if (int e = file.Read(bytes, sizeof bytes, &got)) return e;
         return std::string(bytes, got) == "held" ? kOk : kErrAccessDenied;
       },
       "held", ""},
      {"a file deleted", [](const std::string&) { return DeleteFile("Q:\\SYS\\FILE.TXT"); }, "",
       ""},
      {"a file found by a search",
       [](const std::string& held_host) {
         std::string found;
         if (int e = FindFirst("Q:\\SYS\\*.TXT", true, &found, nullptr)) return e;
         return found == held_host + "/FILE.TXT" ? kOk : kErrAccessDenied;
       },
       "held", ""},
      {"a bare name in the directory entered",
       [](const std::string&) {
         if (int e = ChangeDirectory("Q:\\SYS")) return e;
         return Replace("NEW.TXT", "bare");
       },
       "held", "bare"},
      {"a name joined to the current directory",
       [](const std::string&) {
         if (int e = ChangeDirectory("Q:\\SYS")) return e;
         return Replace(JoinHostPath(CurrentDirectory(), "NEW.TXT"), "joined");
       },
       "held", "joined"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory of its own for each case: a held directory stays held for the process.
    root_ = temp_.path() + "/" + std::to_string(++n);
    fs::create_directories(root_ / "SYS");
    Write(root_ / "SYS" / "FILE.TXT", "held");
    ASSERT_EQ(setenv("KORVELIN_DRIVE_Q", root_.c_str(), 1), 0);
    HeldDirectory held;
    ASSERT_EQ(HoldDirectory("Q:\\SYS", DirectoryLink::kRefused, &held), kOk);
    EXPECT_EQ(held.host_path, (root_ / "SYS").string());
    EXPECT_EQ(held.user, geteuid());
    Swap();
    EXPECT_EQ(c.act(held.host_path), kOk);
    EXPECT_EQ(fs::exists(root_ / "AWAY" / "FILE.TXT") ? Read(root_ / "AWAY" / "FILE.TXT") : "",
              c.file);
    const fs::path created =
        root_ / "AWAY" / (fs::exists(root_ / "AWAY" / "new.txt") ? "new.txt" : "NEW.TXT");
    EXPECT_EQ(fs::exists(created) ? Read(created) : "", c.created);
    // The directory now under the name is untouched.
    EXPECT_EQ(Read(root_ / "SYS" / "FILE.TXT"), "swapped");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "SYS")) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"FILE.TXT"});
    fs::current_path(saved_);
  }
}

TEST_F(HeldDirectoryTest, ALinkInTheLastComponentIsFollowedOnlyWhenAskedTo) {
  fs::create_directory_symlink(root_ / "SYS", root_ / "LINK");
  const struct {
    DirectoryLink link;
    int result;
    bool refused;
  } cases[] = {
      {DirectoryLink::kRefused, kErrAccessDenied, true},
      {DirectoryLink::kFollowed, kOk, false},
  };
  for (const auto& c : cases) {
    HeldDirectory held;
    EXPECT_EQ(HoldDirectory("Q:\\LINK", c.link, &held), c.result);
    EXPECT_EQ(held.link, c.refused);
    EXPECT_EQ(held.host_path, (root_ / "LINK").string());
  }
  // Followed, it is the directory the link led to that is held.
  Swap();
  HostFile file;
  ASSERT_EQ(file.OpenExisting("Q:\\LINK\\FILE.TXT", Access::kRead, Sharing::kDenyNone), kOk);
  char bytes[8] = {};
  size_t got = 0;
  ASSERT_EQ(file.Read(bytes, sizeof bytes, &got), kOk);
  EXPECT_EQ(std::string(bytes, got), "held");
}

TEST_F(HeldDirectoryTest, ARemovedDirectoryIsHeldAnew) {
  HeldDirectory held;
  ASSERT_EQ(HoldDirectory("Q:\\SYS", DirectoryLink::kRefused, &held), kOk);
  fs::remove_all(root_ / "SYS");
  EXPECT_EQ(ChangeDirectory("Q:\\SYS"), kErrPathNotFound);
  fs::create_directories(root_ / "SYS");
  Write(root_ / "SYS" / "FILE.TXT", "new one");
  ASSERT_EQ(ChangeDirectory("Q:\\SYS"), kOk);
  EXPECT_EQ(Read("FILE.TXT"), "new one");
  EXPECT_EQ(CurrentDirectory(), (root_ / "SYS").string());
}

// The judge of a run that keeps root's rights sees each directory new to the run once, before
// anything is done in it, a link among them, and no link is followed once it judges.
std::vector<HeldDirectory>& Judged() {
  static std::vector<HeldDirectory> judged;
  return judged;
}

TEST_F(HeldDirectoryTest, TheJudgeSeesEachNewDirectoryOnceAndEveryLink) {
  fs::create_directories(root_ / "TXT");
  fs::create_directory_symlink(root_ / "TXT", root_ / "LINK");
  HeldDirectory held;
  ASSERT_EQ(HoldDirectory("Q:\\SYS", DirectoryLink::kRefused, &held), kOk);
  Judged().clear();
  JudgeHeldDirectories([](const HeldDirectory& directory) { Judged().push_back(directory); });
  EXPECT_EQ(ChangeDirectory("Q:\\SYS"), kOk);  // held before: not judged again
  EXPECT_EQ(ChangeDirectory("Q:\\TXT"), kOk);
  EXPECT_EQ(ChangeDirectory("q:/txt/"), kOk);
  // Followed by default, a link is refused while the directories are judged.
  EXPECT_EQ(ChangeDirectory("Q:\\LINK"), kErrAccessDenied);
  JudgeHeldDirectories(nullptr);
  ASSERT_EQ(Judged().size(), 2u);
  EXPECT_EQ(Judged()[0].host_path, (root_ / "TXT").string());
  EXPECT_FALSE(Judged()[0].link);
  EXPECT_EQ(Judged()[1].host_path, (root_ / "LINK").string());
  EXPECT_TRUE(Judged()[1].link);
  EXPECT_TRUE(fs::equivalent(fs::current_path(), root_ / "TXT"));
}

TEST_F(HeldDirectoryTest, PathsOutsideHeldDirectoriesAreTakenAsTheyStand) {
  HeldDirectory held;
  ASSERT_EQ(HoldDirectory("Q:\\SYS", DirectoryLink::kRefused, &held), kOk);
  const std::string sys = (root_ / "SYS").string();
  const struct {
    std::string host;
    bool held;
    std::string rest;
  } cases[] = {
      {sys, true, "."},
      {sys + "/", true, "."},
      {sys + "/A/B.TXT", true, "A/B.TXT"},
      {sys + "2/A.TXT", false, sys + "2/A.TXT"},
      {root_.string(), false, root_.string()},
      {"A.TXT", false, "A.TXT"},
      {"", false, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const HeldPath at = InHeldDirectory(c.host);
    EXPECT_EQ(at.directory != AT_FDCWD, c.held);
    EXPECT_EQ(at.rest, c.rest);
  }
}

}  // namespace
}  // namespace korvelin::platform
