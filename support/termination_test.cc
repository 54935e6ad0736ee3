#include "support/termination.h"

#include <gtest/gtest.h>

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

TEST(TerminationTest, ProgramTitle) { EXPECT_EQ(ProgramTitle(), "Korvelin v1.00"); }

}  // namespace
}  // namespace korvelin
