/*
 * Checks what the thread's failure record holds after failed file, directory, path and search
 * calls, and after short reads noted directly. The tests provoke a failure, mostly with bare names
 * in a temporary directory, then read the record through LastHostFailure before another call can
 * replace it. Where the host's wording or drive mapping differs, the exact comparison is made only
 * off Windows.
 */
#include "platform/host_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_errors.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/portable_test_support.h"
#include "platform/temp_directory_test_support.h"

namespace korvelin::platform {
namespace {

class HostFailureTest : public ::testing::Test {
 protected:
  // The record belongs to the thread, not to the fixture, so a failure left by an earlier test
  // would otherwise still be there.
  void SetUp() override { ClearHostFailure(); }
  void TearDown() override { ClearHostFailure(); }
  korvelin::testing::TempDirectory dir_{"korvelin-failure",
                                        korvelin::testing::TempDirectory::Enter::kYes};
};

TEST_F(HostFailureTest, AFailedOpenNotesItsPathAndTheHostsReason) {
  HostFile file;
  ASSERT_EQ(file.OpenExisting("MISSING.DAT", Access::kRead, Sharing::kDenyNone), kErrFileNotFound);
  // This refers to the live record, so the checks on it must come before the next file call
  // changes it.
  const HostFailure& failure = LastHostFailure();
  EXPECT_EQ(failure.Path, "MISSING.DAT");
  // Taken from the current directory, from the root.
  EXPECT_EQ(failure.HostPath, JoinHostPath(CurrentDirectory(), "MISSING.DAT"));
  EXPECT_EQ(failure.DosError, kErrFileNotFound);
#ifdef _WIN32
  // The wording is the host's own, so only its presence is checked here.
  EXPECT_FALSE(failure.Reason.empty());
#else
  EXPECT_EQ(failure.Reason, "No such file or directory");
#endif

  // The next call that succeeds clears it.
  ASSERT_EQ(file.CreateReplacing("THERE.DAT", Access::kWrite, Sharing::kDenyWrite), kOk);
  EXPECT_FALSE(LastHostFailure().Failed());
  ASSERT_EQ(file.Close(), kOk);
}

TEST_F(HostFailureTest, AMissingDirectoryOnTheWayIsNamed) {
  HostFile file;
  ASSERT_EQ(file.OpenExisting("NOWHERE/FILE.DAT", Access::kRead, Sharing::kDenyNone),
            kErrPathNotFound);
  // The directory that is not there (on Windows with its separator).
  EXPECT_NE(LastHostFailure().HostPath.find("NOWHERE"), std::string::npos)
      << LastHostFailure().HostPath;
  EXPECT_EQ(ChangeDirectory("NOWHERE"), kErrPathNotFound);
  EXPECT_TRUE(LastHostFailure().Failed());
}

TEST_F(HostFailureTest, AnUnmappedDriveNamesItsVariable) {
  unsetenv("KORVELIN_DRIVE_Q");
#ifndef _WIN32
  std::string host;
  ASSERT_EQ(MapPath("Q:\\EZY\\CONFIG.EZY", &host), kErrBadDrive);
  EXPECT_EQ(LastHostFailure().Path, "Q:\\EZY\\CONFIG.EZY");
  EXPECT_EQ(LastHostFailure().HostPath, "");
  EXPECT_EQ(LastHostFailure().Reason,
            "drive Q: has no host directory: KORVELIN_DRIVE_Q is not set");
#endif
  // A lower-case letter still gives the upper-case drive and variable name, on every host.
  EXPECT_NE(UnmappedDriveReason('q').find("drive Q: "), std::string::npos);
  EXPECT_NE(UnmappedDriveReason('q').find("KORVELIN_DRIVE_Q is not set"), std::string::npos);
}

TEST_F(HostFailureTest, AShortReadSaysHowShort) {
  NoteShortRead("CONFIG.EZY", "/srv/bbs/CONFIG.EZY", 10, 6144, 0);
  EXPECT_EQ(LastHostFailure().Reason, "too short: 10 of 6144 bytes");
  EXPECT_EQ(LastHostFailure().DosError, kErrDiskRead);
  // This replaces the first short read's record; the non-zero start is what adds the offset to the
  // words.
  NoteShortRead("TODAY.BBS", "/srv/bbs/TODAY.BBS", 22, 106, 212);
  EXPECT_EQ(LastHostFailure().Reason, "too short: 22 of 106 bytes from byte 212");
}

TEST_F(HostFailureTest, ASearchThatFindsNothingNamesWhereItLooked) {
  std::string found;
  FileStamp stamp;
  // A search without a match has its own error number, yet it leaves a record like a failed open
  // does.
  ASSERT_EQ(FindFirst("CONFIG.EZY", false, &found, &stamp), kErrNoMoreFiles);
  EXPECT_EQ(LastHostFailure().HostPath, JoinHostPath(CurrentDirectory(), "CONFIG.EZY"));
}

}  // namespace
}  // namespace korvelin::platform
