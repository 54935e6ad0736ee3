#include "platform/host_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/dos_errors.h"
#include "platform/host_file.h"
#include "platform/temp_directory_test_support.h"

namespace korvelin::platform {
namespace {

namespace fs = std::filesystem;

// A drive Q: mapped to a fresh directory holding a BBS tree in mixed case, as emulators leave
// it: bbs/ with TODAY.BBS, Config.Ezy, a subdirectory and a hidden file.
class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    fs::create_directories(root_ / "bbs" / "Display");
    Touch(root_ / "bbs" / "TODAY.BBS");
    Touch(root_ / "bbs" / "Config.Ezy");
    Touch(root_ / "bbs" / ".hidden.bbs");
    ASSERT_EQ(setenv("KORVELIN_DRIVE_Q", root_.c_str(), 1), 0);
    unsetenv("KORVELIN_DRIVE_Z");
  }
  void TearDown() override { unsetenv("KORVELIN_DRIVE_Q"); }
  static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }
  std::string Host(const std::string& relative) const { return (root_ / relative).string(); }

  korvelin::testing::TempDirectory temp_{"korvelin-path"};
  fs::path root_;
};

TEST_F(HostPathTest, MapsDrivesSeparatorsAndCaseOfEveryComponent) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"Q:\\BBS\\TODAY.BBS", Host("bbs/TODAY.BBS")},
      {"Q:/bbs/today.bbs", Host("bbs/TODAY.BBS")},
      {"q:\\Bbs/CONFIG.EZY", Host("bbs/Config.Ezy")},
      {"Q:\\BBS\\DISPLAY\\", Host("bbs/Display")},
      {"Q:\\BBS\\KRVTODAY.ASC", Host("bbs/KRVTODAY.ASC")},  // new: the program's spelling
      {"Q:\\", root_.string()},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(MapPath(c.text, &host), kOk) << c.text;
    EXPECT_EQ(fs::path(host).lexically_normal(), fs::path(c.expected).lexically_normal()) << c.text;
  }
}

TEST_F(HostPathTest, PathsWithoutDriveAreHostPaths) {
  std::string host;
  ASSERT_EQ(MapPath(Host("BBS/today.bbs"), &host), kOk);
  EXPECT_EQ(host, Host("bbs/TODAY.BBS"));

  const std::string saved = CurrentDirectory();
  ASSERT_EQ(ChangeDirectory("Q:\\BBS"), kOk);
  EXPECT_EQ(fs::path(CurrentDirectory()), fs::canonical(root_ / "bbs"));
  ASSERT_EQ(MapPath("display\\..\\Today.Bbs", &host), kOk);
  EXPECT_EQ(fs::canonical(host), fs::canonical(root_ / "bbs" / "TODAY.BBS"));
  EXPECT_EQ(FullPath("SUB\\..\\X.DAT"), CurrentDirectory() + "/X.DAT");
  ASSERT_EQ(ChangeDirectory(saved), kOk);
}

// Two entries that differ only in case are one name to a DOS program: a file is refused rather
// than guessed at (either could be one someone put beside the program's own), while a
// directory on the way is taken by its exact spelling.
TEST_F(HostPathTest, TwoCaseVariantsOfAFileAreRefusedNotGuessed) {
  Touch(root_ / "bbs" / "today.bbs");
  fs::create_directories(root_ / "BBS");
  Touch(root_ / "BBS" / "KORVELIN.DAT");
  std::string host = "unchanged";
  EXPECT_EQ(MapPath("Q:\\bbs\\today.bbs", &host), kErrAccessDenied);
  EXPECT_EQ(MapPath("Q:\\bbs\\TODAY.BBS", &host), kErrAccessDenied);
  EXPECT_EQ(MapPath("Q:\\bbs\\Today.Bbs", &host), kErrAccessDenied);
  EXPECT_EQ(host, "unchanged");
  EXPECT_EQ(DeleteFile("Q:\\bbs\\TODAY.BBS"), kErrAccessDenied);
  EXPECT_TRUE(fs::exists(root_ / "bbs" / "TODAY.BBS"));
  EXPECT_TRUE(fs::exists(root_ / "bbs" / "today.bbs"));
  // The directories "bbs" and "BBS": each spelling finds its own.
  ASSERT_EQ(MapPath("Q:\\BBS\\KORVELIN.DAT", &host), kOk);
  EXPECT_EQ(host, Host("BBS/KORVELIN.DAT"));
  ASSERT_EQ(MapPath("Q:\\bbs\\CONFIG.EZY", &host), kOk);
  EXPECT_EQ(host, Host("bbs/Config.Ezy"));
}

// What the run deletes and then creates again is one directory entry: a case variant that
// appears in between is neither taken for it nor let stand beside it unseen.
TEST_F(HostPathTest, ANameTheRunDeletedComesBackAsThatEntry) {
  ASSERT_EQ(DeleteFile("Q:\\BBS\\CONFIG.EZY"), kOk);
  std::string host;
  ASSERT_EQ(MapPath("Q:\\BBS\\CONFIG.EZY", &host), kOk);
  EXPECT_EQ(host, Host("bbs/Config.Ezy"));  // not the program's spelling: the entry deleted

  ASSERT_EQ(DeleteFile("Q:\\BBS\\TODAY.BBS"), kOk);
  Touch(root_ / "bbs" / "today.bbs");  // planted after the deletion
  EXPECT_EQ(MapPath("Q:\\BBS\\TODAY.BBS", &host), kErrAccessDenied);
  Touch(root_ / "bbs" / "TODAY.BBS");
  EXPECT_EQ(MapPath("Q:\\BBS\\TODAY.BBS", &host), kErrAccessDenied);
  fs::remove(root_ / "bbs" / "today.bbs");
  ASSERT_EQ(MapPath("Q:\\BBS\\TODAY.BBS", &host), kOk);
  EXPECT_EQ(host, Host("bbs/TODAY.BBS"));
}

// The listing of a directory that the check of case variants reads is kept for the run, and
// used again only while the directory's stamp tells every change since: a variant that someone
// else puts there later is refused as one there from the start is, and the run's own
// creations, renames and removals leave the listing true.  The directory is left alone for a
// few timer ticks first, so that the listing is one the stamp can vouch for.
class KeptListingTest : public HostPathTest {
 protected:
  void SetUp() override {
    HostPathTest::SetUp();
    Touch(root_ / "bbs" / "KORVELIN.DAT");
    Settle();
    std::string host;
    ASSERT_EQ(MapPath("Q:\\BBS\\KORVELIN.DAT", &host), kOk);  // the listing is taken
  }
  static void Settle() {
    const struct timespec pause { 0, 30 * 1000 * 1000 };
    nanosleep(&pause, nullptr);
  }
  // Writes the file as a replacement and answers where the name now leads.
  static std::string Write(std::string_view path) {
    HostFile file;
    if (file.CreateReplacing(path, Access::kWrite, Sharing::kCompatibility) != kOk) return "";
    if (file.Write("x", 1) != kOk || file.Close() != kOk) return "";
    std::string host;
    return MapPath(path, &host) == kOk ? host : "";
  }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "bbs")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(KeptListingTest, AVariantPutThereAfterTheListingIsStillRefused) {
  std::string host;
  ASSERT_EQ(MapPath("Q:\\BBS\\TODAY.BBS", &host), kOk);  // the kept listing, used again
  Touch(root_ / "bbs" / "korvelin.dat");
  EXPECT_EQ(MapPath("Q:\\BBS\\KORVELIN.DAT", &host), kErrAccessDenied);
  fs::remove(root_ / "bbs" / "korvelin.dat");
  ASSERT_EQ(MapPath("Q:\\BBS\\KORVELIN.DAT", &host), kOk);
  EXPECT_EQ(host, Host("bbs/KORVELIN.DAT"));
  // Right after the listing, in the same timer tick as far as the clock can tell.
  Settle();
  ASSERT_EQ(MapPath("Q:\\BBS\\KORVELIN.DAT", &host), kOk);
  Touch(root_ / "bbs" / "Korvelin.Dat");
  EXPECT_EQ(MapPath("Q:\\BBS\\KORVELIN.DAT", &host), kErrAccessDenied);
}

TEST_F(KeptListingTest, TheRunsOwnCreationsRenamesAndRemovalsKeepItTrue) {
  std::string host;
  // A replacement: a hidden temporary name renamed over the file's.
  ASSERT_EQ(Write("Q:\\BBS\\KORVELIN.JNL"), Host("bbs/KORVELIN.JNL"));
  ASSERT_EQ(MapPath("Q:\\bbs\\korvelin.jnl", &host), kOk);
  EXPECT_EQ(host, Host("bbs/KORVELIN.JNL"));  // the entry made, not the spelling asked for
  // A second name of a file, and a created one.
  ASSERT_EQ(LinkFile("Q:\\BBS\\KORVELIN.DAT", "Q:\\BBS\\KORVELIN.DA2"), kOk);
  {
    HostFile created;
    ASSERT_EQ(created.CreateExclusive("Q:\\BBS\\KORVELIN.NEW"), kOk);
  }
  ASSERT_EQ(MapPath("Q:\\BBS\\korvelin.da2", &host), kOk);
  EXPECT_EQ(host, Host("bbs/KORVELIN.DA2"));
  ASSERT_EQ(MapPath("Q:\\BBS\\Korvelin.New", &host), kOk);
  EXPECT_EQ(host, Host("bbs/KORVELIN.NEW"));
  // Removed: a lookup in another case no longer finds it.
  ASSERT_EQ(DeleteFile("Q:\\BBS\\KORVELIN.DA2"), kOk);
  ASSERT_EQ(MapPath("Q:\\BBS\\TODAY.BBS", &host), kOk);
  ASSERT_EQ(MapPath("Q:\\BBS\\today.bbs", &host), kOk);
  EXPECT_EQ(host, Host("bbs/TODAY.BBS"));
  // Someone else's variant of a file the run made, once the tick of the run's change is past.
  Settle();
  Touch(root_ / "bbs" / "korvelin.jnl");
  EXPECT_EQ(MapPath("Q:\\BBS\\KORVELIN.JNL", &host), kErrAccessDenied);
  EXPECT_EQ(Entries(),
            (std::set<std::string>{".hidden.bbs", "Config.Ezy", "Display", "KORVELIN.DAT",
                                   "KORVELIN.JNL", "KORVELIN.NEW", "TODAY.BBS", "korvelin.jnl"}));
}

// What the run deleted comes back as that entry with a kept listing too, and a variant planted
// after the deletion is refused.
TEST_F(KeptListingTest, ANameTheRunDeletedComesBackAsThatEntry) {
  std::string host;
  ASSERT_EQ(DeleteFile("Q:\\BBS\\KORVELIN.DAT"), kOk);
  ASSERT_EQ(MapPath("Q:\\BBS\\KORVELIN.DAT", &host), kOk);
  EXPECT_EQ(host, Host("bbs/KORVELIN.DAT"));
  ASSERT_EQ(Write("Q:\\BBS\\KORVELIN.DAT"), Host("bbs/KORVELIN.DAT"));
  ASSERT_EQ(MapPath("Q:\\BBS\\korvelin.dat", &host), kOk);
  EXPECT_EQ(host, Host("bbs/KORVELIN.DAT"));
  Settle();
  Touch(root_ / "bbs" / "Korvelin.dat");
  EXPECT_EQ(MapPath("Q:\\BBS\\KORVELIN.DAT", &host), kErrAccessDenied);
}

TEST_F(HostPathTest, UnmappedDriveAndMissingDirectoriesFailAsOnDos) {
  std::string host;
  EXPECT_EQ(MapPath("Z:\\BBS\\TODAY.BBS", &host), kErrBadDrive);
  EXPECT_EQ(ChangeDirectory("Z:\\"), kErrBadDrive);
  EXPECT_EQ(MapPath("Q:\\NOSUCH\\TODAY.BBS", &host), kErrPathNotFound);
  EXPECT_EQ(MapPath("Q:\\BBS\\TODAY.BBS\\X", &host), kErrPathNotFound);  // a file on the way
  EXPECT_EQ(ChangeDirectory("Q:\\BBS\\NOSUCH"), kErrPathNotFound);
  EXPECT_EQ(DeleteFile("Q:\\BBS\\NOSUCH.DAT"), kErrFileNotFound);
  EXPECT_EQ(DeleteFile("Q:\\NOSUCH\\NOSUCH.DAT"), kErrPathNotFound);
}

TEST_F(HostPathTest, DeleteFindsTheFileIgnoringCase) {
  EXPECT_EQ(DeleteFile("Q:\\BBS\\CONFIG.EZY"), kOk);
  EXPECT_FALSE(fs::exists(root_ / "bbs" / "Config.Ezy"));
}

TEST_F(HostPathTest, FullPathKeepsDrivesAndResolvesDots) {
  EXPECT_EQ(FullPath("C:\\BBS\\..\\EZY\\.\\X.DAT"), "C:\\EZY\\X.DAT");
  EXPECT_EQ(FullPath("C:/BBS/"), "C:\\BBS");
  EXPECT_EQ(FullPath("C:\\..\\"), "C:\\");
  EXPECT_EQ(FullPath("/srv//bbs/../c"), "/srv/c");
  EXPECT_EQ(FullPath("\\srv\\bbs"), "/srv/bbs");
}

TEST_F(HostPathTest, FindFirstMatchesWildcardsIgnoringCase) {
  std::string found;
  FileStamp stamp;
  ASSERT_EQ(FindFirst("Q:\\BBS\\*.bbs", true, &found, &stamp), kOk);
  EXPECT_EQ(found, Host("bbs/TODAY.BBS"));  // the hidden .hidden.bbs is skipped
  ASSERT_EQ(FindFirst("Q:\\BBS\\CONF?G.*", true, &found, &stamp), kOk);
  EXPECT_EQ(found, Host("bbs/Config.Ezy"));
  ASSERT_EQ(FindFirst("Q:\\BBS\\today.bbs", true, &found, nullptr), kOk);
  EXPECT_EQ(found, Host("bbs/TODAY.BBS"));

  // Directories and hidden entries count only for a search of every kind of entry.
  EXPECT_EQ(FindFirst("Q:\\BBS\\DISPLAY", true, &found, nullptr), kErrNoMoreFiles);
  ASSERT_EQ(FindFirst("Q:\\BBS\\DISPLAY", false, &found, nullptr), kOk);
  EXPECT_EQ(found, Host("bbs/Display"));
  ASSERT_EQ(FindFirst("Q:\\BBS\\.HIDDEN.*", false, &found, nullptr), kOk);
  EXPECT_EQ(found, Host("bbs/.hidden.bbs"));

  EXPECT_EQ(FindFirst("Q:\\BBS\\*.DAT", false, &found, nullptr), kErrNoMoreFiles);
  EXPECT_EQ(FindFirst("Q:\\BBS\\DISPLAY\\*.*", false, &found, nullptr), kErrNoMoreFiles);
  EXPECT_EQ(FindFirst("Q:\\NOSUCH\\*.*", false, &found, nullptr), kErrPathNotFound);
  EXPECT_EQ(FindFirst("Q:\\BBS\\NOSUCH\\*.*", false, &found, nullptr), kErrPathNotFound);
  EXPECT_EQ(FindFirst("Z:\\*.*", false, &found, nullptr), kErrBadDrive);
}

TEST_F(HostPathTest, FindFirstStarDotStarFindsNamesWithoutExtension) {
  fs::remove(root_ / "bbs" / "TODAY.BBS");
  fs::remove(root_ / "bbs" / "Config.Ezy");
  Touch(root_ / "bbs" / "README");
  std::string found;
  ASSERT_EQ(FindFirst("Q:\\BBS\\*.*", true, &found, nullptr), kOk);
  EXPECT_EQ(found, Host("bbs/README"));
  EXPECT_EQ(FindFirst("Q:\\BBS\\READ?", true, &found, nullptr), kErrNoMoreFiles);
}

TEST_F(HostPathTest, FindFirstStampIsTheLocalModificationDate) {
  struct tm local {};
  local.tm_year = 1994 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 5;
  local.tm_hour = 23;
  local.tm_min = 30;
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("bbs/TODAY.BBS").c_str(), times, 0), 0);
  FileStamp stamp;
  ASSERT_EQ(FindFirst("Q:\\BBS\\TODAY.BBS", true, nullptr, &stamp), kOk);
  EXPECT_EQ(stamp.year, 1994);
  EXPECT_EQ(stamp.month, 1);
  EXPECT_EQ(stamp.day, 5);
}

}  // namespace
}  // namespace korvelin::platform
