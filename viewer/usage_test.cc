#include "viewer/usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/program_config.h"
#include "config/settings_test_support.h"
#include "platform/console.h"
#include "support/termination.h"
#include "support/text.h"
#include "viewer/viewer_test_support.h"

namespace korvelin {
namespace {

using testing::ColoursOf;
using testing::SplitLines;
using testing::WithoutColours;

std::vector<std::string> UsageLines() {
  std::string rule;
  for (int i = 0; i < 78; ++i) rule += '\xC4';
  return {
      std::string(21, ' ') + "Korvelin v1.00 (C)2026 Korvelin Team",
      CentreText(AuthorContact, 79),
      std::string(18, ' ') + "Ezycom Recent Callers Database and Viewer.",
      rule,
      "USAGE: KORVELIN <Command Line Option>  <-A> <-B> <-P>",
      "",
      "Valid Command Line Options:",
      "-U        Update Caller List Database after Caller.",
      "-L        View Caller Lists from Outside of Ezycom.",
      "-S        Force Rebuild of ASL/ASC Caller List Files.",
      "-R        Force Korvelin to ReIndex the Caller List Database.",
      "-Ddate    Force Korvelin to reset the Dates of the Caller Lists.",
      "-Ex       Export Caller List for Day x to File (Export All Lists x=ALL)",
      "-Ixfname  Import Caller List in File 'fname' to Day x (Best Ever List x=10)",
      "-?        Display this Information Screen.",
      "",
      "Optional Extra Parameters:",
      "-A      Forces Korvelin to use Aliases instead of Real Names.",
      "-B      Backup the Caller List Database During Maintenance.",
      "-P      Pause at the End of Korvelin v1.00 Operation.",
      "",
      "IMPORTANT:  The file KORVELIN.CFG must be in the Current Directory or",
      "            the directory specified by the EZY environment variable.",
  };
}

const std::vector<int> kLineColours = {11, 11, 11, 15, 10, 10, 12, 15, 15, 15, 15, 15,
                                       15, 15, 15, 15, 12, 15, 15, 15, 15, 14, 14};

class UsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Settings();
    InstallSettings(ProgramSettings{});
    platform::SetConsole(&console_);
  }
  void TearDown() override {
    platform::SetConsole(nullptr);
    InstallSettings(saved_);
  }
  // The lines written after the clear screen (if any), without their colour markers.
  std::vector<std::string> Lines(const std::string& prefix) const {
    EXPECT_EQ(console_.output.substr(0, prefix.size()), prefix);
    std::vector<std::string> lines =
        SplitLines(WithoutColours(console_.output.substr(prefix.size())));
    EXPECT_EQ(lines.back(), "") << "the last line is ended";
    lines.pop_back();
    return lines;
  }
  platform::MemoryConsole console_;
  ProgramSettings saved_;
};

TEST_F(UsageTest, TwentyThreeLinesInTheirColours) {
  ChangeSettings([&](ProgramSettings& s) { s.LocalColour = true; });
  ShowUsage();
  EXPECT_EQ(Lines("{cls}"), UsageLines());
  EXPECT_EQ(ColoursOf(console_.output), kLineColours);
}

TEST_F(UsageTest, WhiteWithLocalColourOff) {
  ShowUsage();
  EXPECT_EQ(Lines("{cls}"), UsageLines());
  EXPECT_EQ(ColoursOf(console_.output), std::vector<int>(23, 15));
}

TEST_F(UsageTest, MissingConfigurationEndsWithTwentyEightAfterTheScreen) {
  ChangeSettings([&](ProgramSettings& s) { s.ConfigMissing = true; });
  try {
    ShowUsage();
    FAIL() << "the run goes on";
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.kind, RunEnded::Kind::kErrorCode);
    EXPECT_EQ(ended.code, 28);
  }
  EXPECT_EQ(Lines("{cls}"), UsageLines());
  EXPECT_EQ(ColoursOf(console_.output), std::vector<int>(23, 15));
}

TEST_F(UsageTest, HelpIsTheUsageScreenThenALineForEachAddedOptionAndVariable) {
  ChangeSettings([&](ProgramSettings& s) {
    s.LocalColour = true;
    s.ConfigMissing = true;
  });
  ShowHelp();  // neither clears the screen nor ends the run
  const std::vector<std::string> lines = Lines("");
  ASSERT_GT(lines.size(), 23u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 23), UsageLines());
  EXPECT_EQ(ColoursOf(console_.output), std::vector<int>(23, 15));
  EXPECT_EQ(console_.output.find("{cls}"), std::string::npos);

  const std::vector<std::string> added(lines.begin() + 23, lines.end());
  const std::vector<std::string> expected_start = {
      "",
      "More Command Line Options:",
      "-Nnode            The BBS Node of this Run (CONFIG.node when it exists).",
  };
  EXPECT_EQ(std::vector<std::string>(added.begin(), added.begin() + 3), expected_start);
  // Each entry on a line of its own under its heading, its text in one column, and every line
  // within the 79 columns of the screen, whatever lines are added to the table.
  const auto environment_heading = std::find(added.begin(), added.end(), "Environment Variables:");
  ASSERT_NE(environment_heading, added.end());
  const auto files_heading =
      std::find(added.begin(), added.end(), "Files of the BBS System Directory:");
  ASSERT_NE(files_heading, added.end());
  for (const HelpEntry& entry : HelpEntries()) {
    const std::string start = std::string(entry.name) + std::string(entry.placeholder) + "  ";
    const auto line = std::find_if(added.begin(), added.end(), [&](const std::string& l) {
      return l.rfind(start, 0) == 0 && l.ends_with(entry.text);
    });
    ASSERT_NE(line, added.end()) << entry.name;
    EXPECT_EQ(line->size() - entry.text.size(), expected_start[2].find("The")) << *line;
    const auto heading = entry.kind == HelpEntry::Kind::kOption        ? added.begin()
                         : entry.kind == HelpEntry::Kind::kEnvironment ? environment_heading
                                                                       : files_heading;
    const auto next_heading = entry.kind == HelpEntry::Kind::kOption        ? environment_heading
                              : entry.kind == HelpEntry::Kind::kEnvironment ? files_heading
                                                                            : added.end();
    EXPECT_TRUE(line > heading && line < next_heading) << *line;
  }
  for (const std::string& line : added) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_NE(std::find(added.begin(), added.end(),
                      "KORVELIN_DRIVE_X  Host Directory of DOS Drive X: "
                      "(KORVELIN_DRIVE_C=/srv/dos/c)."),
            added.end());
  EXPECT_NE(std::find(added.begin(), added.end(),
                      "KORVELIN.EXC      Callers Kept out of the Lists: Name, Name*, @LOCAL a "
                      "Line."),
            added.end());
}

}  // namespace
}  // namespace korvelin
