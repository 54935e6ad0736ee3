/*
 * Checks the wording of the detail line and the way a noted host failure is matched to the
 * directories the run has named. The line test builds records by hand and needs no shared state.
 * The fixture tests go through the real sequence: name and enter directories, note a failure, then
 * read its detail.
 */
#include "support/failure_detail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/host_path.h"
#include "platform/portable_test_support.h"

namespace korvelin {
namespace {

struct LineCase {
  const char* label;
  FailureDetail detail;
  std::string line;
};

TEST(FailureDetailTest, LineNamesPathSourcesReasonAndHint) {
  // The values of each record stand in the order host path, drive path, named by, drive variable,
  // reason, hint.
  const std::vector<LineCase> cases = {
      {"a host path by EZY",
       {"/srv/bbs/KORVELIN.NOW", "", "EZY", "", "Permission denied", ""},
       "Detail         : /srv/bbs/KORVELIN.NOW (by EZY): Permission denied"},
      {"a drive path by EZY through its drive variable",
       {"/srv/c/EZY/KORVELIN.NOW", "C:\\EZY\\KORVELIN.NOW", "EZY", "KORVELIN_DRIVE_C",
        "No space left on device", ""},
       "Detail         : /srv/c/EZY/KORVELIN.NOW (C:\\EZY\\KORVELIN.NOW by EZY, drive C: by "
       "KORVELIN_DRIVE_C): No space left on device"},
      {"a drive with no host path",
       {"", "C:\\EZY\\", "EZY", "", "drive C: has no host directory", ""},
       "Detail         : C:\\EZY\\ (by EZY): drive C: has no host directory"},
      {"the program's own path with a hint",
       {"/home/sysop/CONFIG.EZY", "", "", "", "No such file or directory",
        "EZY is not set: the current directory was taken"},
       "Detail         : /home/sysop/CONFIG.EZY: No such file or directory (EZY is not set: the "
       "current directory was taken)"},
      {"a hint without a reason",
       {"/srv/www", "", "KORVELIN_HTML", "", "", "the web directory does not exist"},
       "Detail         : /srv/www (by KORVELIN_HTML): the web directory does not exist"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(FailureDetailLine(c.detail), c.line) << c.label;
    // Empty looks at the reason and the hint only, so the last case counts as filled without a
    // reason.
    EXPECT_FALSE(c.detail.Empty()) << c.label;
  }
  EXPECT_TRUE(FailureDetail{}.Empty());
}

class LastFailureTest : public ::testing::Test {
 protected:
  // A host path from the root on either host.
  static std::string Host(const std::string& tail) {
    return platform::JoinHostPath(platform::CurrentDirectory(), tail);
  }
  void SetUp() override {
    // The directory table and the last failure belong to the process, so both are cleared before
    // and after each test to keep one from leaking into the next.
    ForgetNamedDirectories();
    platform::ClearHostFailure();
    setenv("KORVELIN_DRIVE_Q", "/srv/q", 1);
  }
  void TearDown() override {
    ForgetNamedDirectories();
    platform::ClearHostFailure();
    unsetenv("KORVELIN_DRIVE_Q");
  }
};

TEST_F(LastFailureTest, NamesTheDirectoryAFileWasIn) {
  NameDirectory("Q:\\EZY\\", "EZY");
  // Given without a closing separator, which the entry adds; the file name is joined to it below.
  NameDirectory("Q:\\EZY\\TXT", "LANGUAGE.EZY");
  NoteEnteredDirectory("Q:\\EZY\\TXT");
  // A file named without a directory is in the one entered; its DOS path and the variable of
  // its drive are named.
  platform::NoteHostFailure("KRVTODAY.ASC", Host("KRVTODAY.ASC"), platform::kErrDiskWrite,
                            "No space left on device");
  FailureDetail detail = DetailOfLastFailure();
  EXPECT_EQ(detail.HostPath, Host("KRVTODAY.ASC"));
  EXPECT_EQ(detail.DosPath, "Q:\\EZY\\TXT\\KRVTODAY.ASC");
  EXPECT_EQ(detail.NamedBy, "LANGUAGE.EZY");
  EXPECT_EQ(detail.DriveVariable, "KORVELIN_DRIVE_Q");
  EXPECT_EQ(detail.Reason, "No space left on device");

  // A full path under the system directory, in any case: the innermost named directory counts.
  platform::NoteHostFailure("q:/ezy/KORVELIN.NOW", Host("KORVELIN.NOW"), platform::kErrAccessDenied,
                            "Permission denied");
  detail = DetailOfLastFailure();
  EXPECT_EQ(detail.NamedBy, "EZY");
  EXPECT_EQ(detail.DosPath, "q:/ezy/KORVELIN.NOW");

  // A drive that no variable maps names no variable; a success clears the failure.
  platform::NoteHostFailure("R:\\X", "", platform::kErrBadDrive, "no host directory");
  detail = DetailOfLastFailure();
  EXPECT_EQ(detail.DriveVariable, "");
  EXPECT_EQ(detail.DosPath, "R:\\X");
  platform::ClearHostFailure();
  EXPECT_TRUE(DetailOfLastFailure().Empty());
}

// A directory without a drive still gives its source, because the bare name is joined to the
// entered directory before the search. Only the drive path and its variable stay empty, so the
// line shows the host path alone with "by EZY".
TEST_F(LastFailureTest, HostPathsNameNoDosPath) {
  NameDirectory("/SRV/BBS/", "EZY");
  NoteEnteredDirectory("/SRV/BBS/");
  platform::NoteHostFailure("TODAY.BBS", Host("TODAY.BBS"), platform::kErrFileNotFound,
                            "No such file or directory");
  const FailureDetail detail = DetailOfLastFailure();
  EXPECT_EQ(detail.DosPath, "");
  EXPECT_EQ(detail.DriveVariable, "");
  EXPECT_EQ(detail.NamedBy, "EZY");
  EXPECT_EQ(FailureDetailLine(detail),
            "Detail         : " + Host("TODAY.BBS") + " (by EZY): No such file or directory");
}

}  // namespace
}  // namespace korvelin
