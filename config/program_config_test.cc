#include "config/program_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "config/settings_test_support.h"
#include "platform/portable_test_support.h"
#include "platform/temp_directory_test_support.h"
#include "support/run_state.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;

// A KORVELIN.CFG whose six header lines are given, followed by colour lines.
std::vector<std::string> Config(std::string name, std::string key, std::string pause,
                                std::string colour, std::string menu, std::string timeout,
                                std::vector<std::string> colour_lines = {}) {
  std::vector<std::string> lines{name, key, pause, colour, menu, timeout};
  lines.insert(lines.end(), colour_lines.begin(), colour_lines.end());
  return lines;
}

std::vector<std::string> WithName(std::string name) {
  return Config(name, "*", "Y", "Y", "Y", "30");
}
std::vector<std::string> WithTimeout(std::string timeout) {
  return Config("Board", "*", "Y", "Y", "Y", timeout);
}
std::vector<std::string> WithColourLines(std::vector<std::string> colour_lines) {
  return Config("Board", "*", "Y", "Y", "Y", "30", colour_lines);
}

TEST(ProgramConfigTest, DefaultColourTableInKeyOrder) {
  const ColourTableType expected = {15, 12, 11, 15, 4, 15, 11, 10, 10, 14, 11, 11, 15, 12, 11, 15};
  EXPECT_EQ(DefaultColourTable(), expected);
  EXPECT_STREQ(kColourKeyNames[HUN], "HUN");
  EXPECT_STREQ(kColourKeyNames[PRO], "PRO");
}

struct NameCase {
  std::string line;
  std::string expected;
};

TEST(ProgramConfigTest, BbsNameIsCutAtTwentyFiveThenAtThreeSpacesThenTrimmed) {
  const std::vector<NameCase> cases = {
      {"My Board   the best board in town", "My Board"},
      {"   My Board", ""},
      {"  My Board  ", "My Board"},
      {"My  Board", "My  Board"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      // The three spaces start at column 24, so only two of them lie in the 25 read.
      {std::string(23, 'A') + "   comment", std::string(23, 'A')},
      // A run of three spaces beyond column 25 cuts nothing.
      {"The Twenty-Five Char Name   x", "The Twenty-Five Char Name"},
      {"", ""},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(ParseProgramConfig(WithName(c.line)).BbsName, c.expected) << '"' << c.line << '"';
  }
}

struct TimeoutCase {
  std::string line;
  uint16_t expected;
  std::string noted;  // the text a note names: read as another number than it says
};

TEST(ProgramConfigTest, InUseTimeoutReadsFourCharactersAndMapsBadValues) {
  const std::vector<TimeoutCase> cases = {
      {"30 seconds", 1, "30 s"},  // "30 s" is no number
      {"30  seconds", 30, ""},   {"999", 30, "999"}, {"0", 1, "0"},
      {"300", 300, ""},          {"301", 30, "301"}, {"1", 1, ""},
      {" 45 ", 45, ""},          {"  7", 7, ""},     {"12345", 30, "1234"},  // only "1234" is read
      {"-5", 30, "-5"},                        // read as unsigned, far above 300
      {"abc", 1, "abc"},         {"", 1, ""},  // nothing written: the shortest time-out, as without
                                               // the line
  };
  for (const TimeoutCase& c : cases) {
    const ProgramSettings settings = ParseProgramConfig(WithTimeout(c.line));
    EXPECT_EQ(settings.InUseTimeout, c.expected) << '"' << c.line << '"';
    EXPECT_EQ(settings.InUseTimeoutWritten, c.noted) << '"' << c.line << '"';
  }
}

TEST(ProgramConfigTest, SwitchesAreOffOnlyForN) {
  for (const std::string off : {"no", "No", "n", "N", "NEVER"}) {
    const ProgramSettings s = ParseProgramConfig(Config("B", "*", off, off, off, "5"));
    EXPECT_FALSE(s.PagePause) << off;
    EXPECT_FALSE(s.LocalColour) << off;
    EXPECT_FALSE(s.AppendMenuLine) << off;
  }
  for (const std::string on : {"yes", "x", "", " n", "Y"}) {
    const ProgramSettings s = ParseProgramConfig(Config("B", "*", on, on, on, "5"));
    EXPECT_TRUE(s.PagePause) << on;
    EXPECT_TRUE(s.LocalColour) << on;
    EXPECT_TRUE(s.AppendMenuLine) << on;
  }
}

TEST(ProgramConfigTest, EmptyHeaderLineStillCountsAsItsLine) {
  const ProgramSettings s = ParseProgramConfig(Config("B", "*", "", "N", "n", "12"));
  EXPECT_TRUE(s.PagePause);
  EXPECT_FALSE(s.LocalColour);
  EXPECT_FALSE(s.AppendMenuLine);
  EXPECT_EQ(s.InUseTimeout, 12);
}

TEST(ProgramConfigTest, BestDayKeyIsFirstCharacterOfLineTwo) {
  EXPECT_EQ(ParseProgramConfig(Config("B", "#", "Y", "Y", "Y", "5")).BestDayKey, '#');
  EXPECT_EQ(ParseProgramConfig(Config("B", "5 best day", "Y", "Y", "Y", "5")).BestDayKey, '5');
  EXPECT_EQ(ParseProgramConfig(Config("B", "b", "Y", "Y", "Y", "5")).BestDayKey, 'b');
  // An empty line 2 keeps the key every run starts with.
  EXPECT_EQ(ParseProgramConfig(Config("B", "", "Y", "Y", "Y", "5")).BestDayKey, '*');
}

TEST(ProgramConfigTest, MissingHeaderLinesReadAsOnAndTimeoutOne) {
  const ProgramSettings none = ParseProgramConfig({});
  EXPECT_EQ(none.BbsName, "");
  EXPECT_EQ(none.BestDayKey, '*');
  EXPECT_TRUE(none.PagePause);
  EXPECT_TRUE(none.LocalColour);
  EXPECT_TRUE(none.AppendMenuLine);
  EXPECT_EQ(none.InUseTimeout, 1);
  EXPECT_EQ(none.ColourTable, DefaultColourTable());

  const ProgramSettings three = ParseProgramConfig({"Short Board", "!", "N"});
  EXPECT_EQ(three.BbsName, "Short Board");
  EXPECT_EQ(three.BestDayKey, '!');
  EXPECT_FALSE(three.PagePause);
  EXPECT_TRUE(three.LocalColour);
  EXPECT_TRUE(three.AppendMenuLine);
  EXPECT_EQ(three.InUseTimeout, 1);
}

struct ColourCase {
  std::vector<std::string> lines;
  ColourKey key;
  uint8_t expected;
};

TEST(ProgramConfigTest, ColourLines) {
  const std::vector<ColourCase> cases = {
      {{"TIT=12"}, TIT, 12},
      {{"TIT= 9"}, TIT, 9},
      {{"TITLE=14"}, TIT, 14},
      {{"tun=3"}, TUN, 12},  // keys are upper case: ignored, the default stays
      {{"HUN=0"}, HUN, 15},
      {{"HUN=16"}, HUN, 15},
      {{"HUN=3"}, HUN, 3},
      {{"LOC"}, LOC, 15},  // no "=": "LO" is read, which is no number
      {{"LOC=7 light grey"}, LOC, 7},
      {{"LOC=  7"}, LOC, 15},  // the two characters read are spaces
      {{"LOC=1x"}, LOC, 15},
      {{"LOC="}, LOC, 15},
      {{"LOC=9=3"}, LOC, 15},        // "9=" after the first "="
      {{"NAM =5"}, NAM, 5},          // the value follows the first "=" wherever it is
      {{"CMD=2", "CMD=6"}, CMD, 6},  // a later line overrides
      {{"; PRO=2 is a comment", "ONT=3"}, PRO, 15},
      {{"DWH=-1"}, DWH, 15},
      {{"DID=+8"}, DID, 8},
  };
  for (const ColourCase& c : cases) {
    const ProgramSettings s = ParseProgramConfig(WithColourLines(c.lines));
    EXPECT_EQ(s.ColourTable[c.key], c.expected) << c.lines.back();
  }
}

TEST(ProgramConfigTest, ColourLinesLeaveOtherKeysAtTheirDefaults) {
  const ProgramSettings s = ParseProgramConfig(WithColourLines({"TIT=1", "PRO=2", "junk"}));
  ColourTableType expected = DefaultColourTable();
  expected[TIT] = 1;
  expected[PRO] = 2;
  EXPECT_EQ(s.ColourTable, expected);
}

TEST(ProgramConfigTest, HeaderLinesAreNeverReadAsColourLines) {
  // Lines 1 to 6 look like colour lines; only what follows them is.
  const ProgramSettings s =
      ParseProgramConfig({"TIT=1", "TUN=2", "COP=3", "HEA=4", "HUN=5", "CAL=6", "NAM=7"});
  EXPECT_EQ(s.BbsName, "TIT=1");
  EXPECT_EQ(s.BestDayKey, 'T');
  EXPECT_EQ(s.InUseTimeout, 1);  // "CAL=" is no number
  ColourTableType expected = DefaultColourTable();
  expected[NAM] = 7;
  EXPECT_EQ(s.ColourTable, expected);
}

// ReadProgramConfig looks in the current directory and then in the BBS system directory.
class ReadProgramConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    root_ = temp_.path();
    system_ = root_ / "BBS";
    elsewhere_ = root_ / "ELSEWHERE";
    fs::create_directories(system_);
    fs::create_directories(elsewhere_);
    fs::current_path(elsewhere_);
    saved_bbs_ = Bbs();
    saved_settings_ = Settings();
    ChangeBbsSystem([&](BbsSystem& bbs) { bbs.SystemPath = system_.string() + "/"; });
    InstallSettings(ProgramSettings{});
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    InstallBbsSystem(saved_bbs_);
    InstallSettings(saved_settings_);
  }
  static void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  korvelin::testing::TempDirectory temp_{"korvelin-cfg"};
  fs::path saved_cwd_, root_, system_, elsewhere_;
  BbsSystem saved_bbs_;
  ProgramSettings saved_settings_;
};

TEST_F(ReadProgramConfigTest, FoundInCurrentDirectory) {
  WriteFile(elsewhere_ / "KORVELIN.CFG", "Here Board\r\n#\r\nN\r\nY\r\nN\r\n45\r\nTIT=9\r\n");
  WriteFile(system_ / "KORVELIN.CFG", "System Board\r\n");
  ReadProgramConfig();
  const ProgramSettings& s = Settings();
  EXPECT_FALSE(s.ConfigMissing);
  EXPECT_EQ(s.BbsName, "Here Board");
  EXPECT_EQ(s.BestDayKey, '#');
  EXPECT_FALSE(s.PagePause);
  EXPECT_TRUE(s.LocalColour);
  EXPECT_FALSE(s.AppendMenuLine);
  EXPECT_EQ(s.InUseTimeout, 45);
  EXPECT_EQ(s.ColourTable[TIT], 9);
  EXPECT_TRUE(fs::equivalent(fs::current_path(), elsewhere_));
}

TEST_F(ReadProgramConfigTest, FoundInSystemDirectoryAfterChangingIntoIt) {
  // Lines ended by LF alone, and a last line without an end, are read as well.
  WriteFile(system_ / "KORVELIN.CFG", "System Board\n*\nY\nY\nY\n20");
  ReadProgramConfig();
  EXPECT_FALSE(Settings().ConfigMissing);
  EXPECT_EQ(Settings().BbsName, "System Board");
  EXPECT_EQ(Settings().InUseTimeout, 20);
  EXPECT_TRUE(fs::equivalent(fs::current_path(), system_));
}

TEST_F(ReadProgramConfigTest, MissingEverywhereForcesTheUsageScreen) {
  ChangeSettings([&](ProgramSettings& s) { s.BestDayKey = '*'; });
  ReadProgramConfig();
  const ProgramSettings& s = Settings();
  EXPECT_TRUE(s.ConfigMissing);
  // Nothing was read: the settings are those a run starts with.
  EXPECT_FALSE(s.LocalColour);
  EXPECT_FALSE(s.PagePause);
  EXPECT_EQ(s.InUseTimeout, 0);
  EXPECT_EQ(s.BbsName, "");
}

TEST_F(ReadProgramConfigTest, EmptyFileIsAcceptedWithEverySwitchOn) {
  WriteFile(elsewhere_ / "KORVELIN.CFG", "");
  ReadProgramConfig();
  EXPECT_FALSE(Settings().ConfigMissing);
  EXPECT_TRUE(Settings().PagePause);
  EXPECT_TRUE(Settings().LocalColour);
  EXPECT_EQ(Settings().InUseTimeout, 1);
}

}  // namespace
}  // namespace korvelin
