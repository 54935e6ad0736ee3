#include "support/termination.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/host_path.h"

namespace korvelin {
namespace {

TEST(TerminationTest, ErrorCodeTexts) {
  EXPECT_EQ(ErrorCodeText(21), "Error Reading KORVELIN.DAT");
  EXPECT_EQ(ErrorCodeText(32), "Korvelin in Use (Check if KORVELIN.NOW incorrectly Exists)");
  EXPECT_EQ(ErrorCodeText(37), "Error ReIndexing Caller List Database");
  EXPECT_EQ(ErrorCodeText(38), "Cannot Find LANGUAGE.EZY");
  EXPECT_EQ(ErrorCodeText(40), "Running as Root in a System Directory Others Can Write");
  // Codes without a text of their own are shown as their number.
  EXPECT_EQ(ErrorCodeText(9), "9");
  EXPECT_EQ(ErrorCodeText(99), "99");
  EXPECT_EQ(ErrorCodeText(-4), "-4");
}

TEST(TerminationTest, RunTimeErrorTextsByRange) {
  const struct {
    int number;
    const char* text;
  } cases[] = {
      {2, "DOS ERROR      : File not found"},
      {99, "DOS ERROR      : 99"},
      {100, "I/O ERROR      : Disk read error, read past eof on Typed File"},
      {150, "CRITICAL ERROR : Disk is write-protected"},
      {162, "CRITICAL ERROR : Hardware failure"},
      {203, "FATAL ERROR    : Heap overflow (Not enough memory to run)"},
      {300, "UNKNOWN ERROR  : 300"},
      {0, "UNKNOWN ERROR  : 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunTimeErrorText(c.number), c.text) << c.number;
}

TEST(TerminationTest, HexWordIsFourUpperCaseDigits) {
  EXPECT_EQ(HexWord(0), "0000");
  EXPECT_EQ(HexWord(41000), "A028");
  EXPECT_EQ(HexWord(0xFFFF), "FFFF");
  EXPECT_EQ(HexWord(0x00AB), "00AB");
}

TEST(TerminationTest, TerminateAndRunTimeErrorEndTheRun) {
  try {
    Terminate(21);
    FAIL() << "Terminate returned";
  } catch (const RunEnded& e) {
    EXPECT_EQ(e.kind, RunEnded::Kind::kErrorCode);
    EXPECT_EQ(e.code, 21);
  }
  try {
    Terminate(0);
  } catch (const RunEnded& e) {
    EXPECT_EQ(e.kind, RunEnded::Kind::kNormal);
  }
  try {
    RunTimeError(103);
  } catch (const RunEnded& e) {
    EXPECT_EQ(e.kind, RunEnded::Kind::kRunTimeError);
    EXPECT_EQ(e.code, 103);
    EXPECT_GT(e.offset, 0);  // the line of the failing call
  }
}

// The run's end carries where and why the last host call failed when the code is a file's; a
// code of another kind (another run's lock, a list out of range) carries none, and a detail the
// caller gives is kept as given.
TEST(TerminationTest, TheEndCarriesTheDetailOfAFileFailure) {
  struct Case {
    const char* label;
    std::function<void()> end;
    bool detailed;
  };
  const std::vector<Case> cases = {
      {"a write code", [] { Terminate(kErrorWritingDatabase); }, true},
      {"the lock file's code", [] { Terminate(kErrorWritingInUseFile); }, true},
      {"a DOS run-time error", [] { RunTimeError(3); }, true},
      {"another run's lock", [] { Terminate(kErrorInUse); }, false},
      {"a list out of range", [] { Terminate(kErrorInvalidList); }, false},
      {"a fault of the program's own", [] { RunTimeError(kRangeCheckError); }, false},
      {"the normal end", [] { Terminate(0); }, false},
  };
  // A host path from the root on either host.
  const std::string host = platform::JoinHostPath(platform::CurrentDirectory(), "KORVELIN.DAT");
  for (const Case& c : cases) {
    platform::NoteHostFailure("KORVELIN.DAT", host, platform::kErrDiskWrite,
                              "No space left on device");
    try {
      c.end();
      ADD_FAILURE() << c.label << ": did not end";
    } catch (const RunEnded& ended) {
      EXPECT_EQ(ended.detail.Reason, c.detailed ? "No space left on device" : "") << c.label;
      EXPECT_EQ(ended.detail.HostPath, c.detailed ? host : "") << c.label;
    }
  }
  platform::ClearHostFailure();
  try {
    FailureDetail given;
    given.HostPath = "/x";
    given.Hint = "EZY is not set";
    Terminate(kErrorNoConfigEzy, given);
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.detail.HostPath, "/x");
    EXPECT_EQ(ended.detail.Hint, "EZY is not set");
  }
  // After a success there is nothing to tell.
  try {
    Terminate(kErrorWritingDatabase);
  } catch (const RunEnded& ended) {
    EXPECT_TRUE(ended.detail.Empty());
  }
}

TEST(TerminationTest, ProgramTitle) { EXPECT_EQ(ProgramTitle(), "Korvelin v1.00"); }

}  // namespace
}  // namespace korvelin

namespace korvelin {
namespace {

// The one error line of a failed run, as the screen, the error log, --status and the watcher
// show it.
TEST(TerminationTest, FailureLines) {
  constexpr auto kError = RunEnded::Kind::kErrorCode;
  constexpr auto kRunTime = RunEnded::Kind::kRunTimeError;
  constexpr auto kNormal = RunEnded::Kind::kNormal;
  EXPECT_EQ(FailureLine(kError, 21), "Error #21: Error Reading KORVELIN.DAT");
  EXPECT_EQ(FailureLine(kError, 9), "Error #9: 9");
  EXPECT_EQ(FailureLine(kRunTime, 2), "Run-Time Error (2) Occurred");
  EXPECT_EQ(FailureLine(kNormal, 0), "");
  EXPECT_EQ(LoggedFailureLine(kError, 32),
            "Error #32: Korvelin in Use (Check if KORVELIN.NOW incorrectly Exists)");
  EXPECT_EQ(LoggedFailureLine(kRunTime, 101), "Error          : Run-Time Error (101) Occurred");
}

}  // namespace
}  // namespace korvelin
