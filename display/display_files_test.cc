#include "display/display_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "config/program_config.h"
#include "config/settings_test_support.h"
#include "database/list_index.h"
#include "display/display_test_support.h"
#include "display/list_lines.h"
#include "platform/console.h"
#include "support/run_state.h"

namespace korvelin {
namespace {

using display_test::Caller;
using display_test::FileLockHolder;
using display_test::ReadBytes;
using display_test::RecordBytes;
using display_test::RunEnding;
using display_test::TempDirectory;
using display_test::WriteBytes;

// The BBS colour code of a colour given as its hex digit.
std::string K(char digit) {
  return std::string(
             "\x0B"
             "b0") +
         digit;
}

std::string Line(const std::string& text) { return text + "\r\n"; }

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, bytes.size()) << "the file does not end with CR LF";
  return lines;
}

// Three callers of one day.
std::vector<CallerRecord> ThreeCallers() {
  return {Caller(1, "Ann Able", "Ace", "Aachen", 2400, 700, 715, 0x04),
          Caller(2, "Bob Baker", "Bee", "Bonn", 9600, 1200, 1230, 0x10),
          Caller(1, "Cy Cole", "Cat", "Cologne", 0, 2300, 2359, 0x80)};
}

size_t Count(const std::string& bytes, const std::string& what) {
  size_t n = 0;
  for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++n;
  return n;
}

TEST(ColourCodeTest, FourBytesWithAnUpperCaseHexDigit) {
  EXPECT_EQ(ColourCode(14), std::string("\x0B\x62\x30\x45"));
  EXPECT_EQ(ColourCode(1), std::string("\x0B"
                                       "b01"));
  EXPECT_EQ(ColourCode(9), std::string("\x0B"
                                       "b09"));
  EXPECT_EQ(ColourCode(10), std::string("\x0B"
                                        "b0A"));
  EXPECT_EQ(ColourCode(15), std::string("\x0B"
                                        "b0F"));
}

// The caller line of the display files is the line of CallerLinePieces, field for field, in
// the fields' edge cases: long texts cut, numbers beyond their columns, "Local", times of odd
// lengths, every DidWhat letter.
TEST(CallerLineTest, AppendedLineIsTheLineOfItsPieces) {
  ChangeSettings([&](ProgramSettings& s) { s.ColourTable = DefaultColourTable(); });
  CallerRecord long_fields = Caller(255, std::string(35, 'N'), std::string(35, 'A'),
                                    std::string(25, 'L'), 65535, 65535, 9, 0xFF);
  struct Case {
    uint32_t number;
    CallerRecord record;
  };
  const std::vector<Case> cases = {
      {1, Caller(1, "Ann Able", "Ace", "Aachen", 2400, 700, 715, 0x04)},
      {9999, Caller(12, "Bob Baker", "", "", 0, 0, 5, 0x00)},
      {12345, long_fields},
      {123456789, Caller(100, "Cy", "Cat", "Cologne, North Rhine", 33600, 2359, 10000, 0x81)},
  };
  for (bool aliases : {false, true}) {
    for (const Case& c : cases) {
      DisplayLineState pieces;
      pieces.ColourState = 3;  // a colour left from the line before
      bool first = true;
      for (const LinePiece& piece : CallerLinePieces(c.number, c.record, aliases)) {
        AppendColourCode(pieces, Settings().ColourTable[piece.colour], first);
        pieces.AscLine += piece.text;
        first = false;
      }
      DisplayLineState line;
      line.ColourState = 3;
      line.AscLine = "left over";
      AppendCallerLine(line, c.number, c.record, aliases);
      EXPECT_EQ(line.AscLine, pieces.AscLine) << c.number << (aliases ? " aliases" : "");
      EXPECT_EQ(line.ColourState, pieces.ColourState) << c.number;
    }
  }
}

TEST(ColourCodeTest, AppendColourCodeWritesOnlyChanges) {
  DisplayLineState line;
  line.AscLine = "left over";
  AppendColourCode(line, 7, true);
  EXPECT_EQ(line.AscLine, K('7'));
  EXPECT_EQ(line.ColourState, 7);
  AppendColourCode(line, 7, false);  // the colour in effect: nothing
  EXPECT_EQ(line.AscLine, K('7'));
  line.AscLine += "x";
  AppendColourCode(line, 12, false);
  EXPECT_EQ(line.AscLine, K('7') + "x" + K('C'));
  AppendColourCode(line, 12, true);  // a new line in the colour in effect starts empty
  EXPECT_EQ(line.AscLine, "");
  EXPECT_EQ(line.ColourState, 12);
}

class DisplayFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSettings(ProgramSettings{});
    ChangeSettings([&](ProgramSettings& s) {
      s.BbsName = "Test BBS";
      s.BestDayKey = '*';
      s.AppendMenuLine = true;
      s.InUseTimeout = 1;
    });
    ChangeBbsSystem([&](BbsSystem& bbs) { bbs.SystemPath = dir_.path() + "/"; });
    ChangeRunState([&](RunState& run) { run.UseAliases = false; });
    for (int slot = 0; slot < kListSlots; ++slot) index_[slot] = PlaceholderEntry(slot);
    platform::SetConsole(&console_);
  }
  void TearDown() override {
    platform::SetConsole(nullptr);
    InstallSettings(ProgramSettings{});
    ChangeBbsSystem([&](BbsSystem& bbs) { bbs.SystemPath.clear(); });
    InstallRunState(RunState{});
  }

  // A KORVELIN.DAT whose records `first` on are `callers` (the records before are filler) and
  // an index entry of `slot` that names them, dated 5 January 1994.
  void PutList(int slot, uint16_t first, const std::vector<CallerRecord>& callers) {
    std::string bytes;
    for (uint16_t i = 0; i < first; ++i)
      bytes += RecordBytes(Caller(0, "filler", "", "", 0, 0, 0, 0));
    for (const CallerRecord& c : callers) bytes += RecordBytes(c);
    bytes += RecordBytes(Caller(9, "After the list", "", "", 0, 0, 0, 0));
    WriteBytes(dir_.File("KORVELIN.DAT"), bytes);
    ListIndexEntry& entry = index_[slot];
    entry.Year = 94;
    entry.Month = 1;
    entry.Day = 5;
    entry.FirstRecord = first;
    entry.Count = static_cast<uint16_t>(callers.size());
  }

  std::string Console() const { return display_test::WithoutColourMarkers(console_.output); }

  TempDirectory dir_;
  platform::MemoryConsole console_;
  ListIndex index_{};
};

// The list of 1 day ago, both callers, every header line and the menu line, in the default
// colours: LIN and BAU share colour 10, ONT and OFF 11, so each pair carries one code, and the
// second caller line starts in the DID colour that the first one ended in.
TEST_F(DisplayFilesTest, ExactBytesOfBothFiles) {
  PutList(8, 3,
          {Caller(1, "John Smith", "Jazzman", "Springfield, IL", 0, 930, 1745, 0x0A),
           Caller(2, "Mary Jones", "Mj", "Berlin", 28800, 1800, 1805, 0x01)});
  WriteDisplayFiles(index_, 8);

  const std::string title = "Callers to Test BBS on the 5th January 1994 (1 Day Ago)";
  const std::string head = Line("\x0C") + Line(K('F') + std::string(12, ' ') + title);
  const std::string middle =
      Line(K('B') + std::string(21, ' ') + "Korvelin v1.00 (C)2026 Korvelin Team") + Line(" ") +
      Line(K('F') +
           "No. Name                   Line Baud   Location         LogOn  LogOff  DidWhat?");
  const std::string tail =
      Line(K('F') + "1   " + K('B') + "John Smith              " + K('A') + "1   Local  " + K('E') +
           "Springfield, IL  " + K('B') + "09:30  17:45   " + K('F') + "-U-R----") +
      Line("2   " + K('B') + "Mary Jones              " + K('A') + "2   28800  " + K('E') +
           "Berlin           " + K('B') + "18:00  18:05   " + K('F') + "N-------") +
      Line(" ") +
      Line(K('C') + "  [0] Today's Callers, [1-9] Previous Days, [*] Best Day, [E]xplain DidWhat?");

  EXPECT_EQ(ReadBytes(dir_.File("KRVDAY1.ASC")),
            head + Line(K('C') + std::string(12, ' ') + std::string(55, '\xC4')) + middle +
                Line(K('4') + std::string(79, '\xC4')) + tail);
  EXPECT_EQ(ReadBytes(dir_.File("KRVDAY1.ASL")),
            head + Line(K('C') + std::string(12, ' ') + std::string(55, '-')) + middle +
                Line(K('4') + std::string(79, '-')) + tail);
  EXPECT_EQ(Console(), "");
}

TEST_F(DisplayFilesTest, AslDiffersOnlyInTheTwoRuleLines) {
  PutList(10, 1, ThreeCallers());
  WriteDisplayFiles(index_, 10);
  const std::vector<std::string> asc = SplitLines(ReadBytes(dir_.File("KRVTODAY.ASC")));
  const std::vector<std::string> asl = SplitLines(ReadBytes(dir_.File("KRVTODAY.ASL")));
  ASSERT_EQ(asc.size(), asl.size());
  ASSERT_EQ(asc.size(), 7u + 3u + 2u);
  for (size_t i = 0; i < asc.size(); ++i) {
    if (i == 2 || i == 6) {
      EXPECT_NE(asc[i], asl[i]);
      EXPECT_EQ(Count(asc[i], "\xC4"), i == 2 ? 27u : 79u);  // "Today's Callers to Test BBS"
      EXPECT_EQ(Count(asl[i], "-"), i == 2 ? 27u : 79u);
    } else {
      EXPECT_EQ(asc[i], asl[i]) << "line " << i + 1;
    }
  }
}

TEST_F(DisplayFilesTest, EmptyDayListWithoutMenuLine) {
  // No KORVELIN.DAT at all: an empty list does not need it.
  ChangeSettings([&](ProgramSettings& s) { s.AppendMenuLine = false; });
  WriteDisplayFiles(index_, 3);
  const std::string title = "Callers to Test BBS (6 Days Ago)";
  EXPECT_EQ(ReadBytes(dir_.File("KRVDAY6.ASL")),
            Line("\x0C") + Line(K('F') + std::string(23, ' ') + title) +
                Line(K('C') + std::string(23, ' ') + std::string(32, '-')) +
                Line(K('B') + std::string(21, ' ') + "Korvelin v1.00 (C)2026 Korvelin Team") +
                Line(" ") +
                Line(K('F') + "No. Name                   Line Baud   Location         LogOn  "
                              "LogOff  DidWhat?") +
                Line(K('4') + std::string(79, '-')));
}

TEST_F(DisplayFilesTest, EmptyBestDayKeepsItsDateAndEndsWithTheMenu) {
  index_[9].Year = 1993;
  index_[9].Month = 5;
  index_[9].Day = 23;
  ChangeSettings([&](ProgramSettings& s) { s.BestDayKey = 'B'; });
  WriteDisplayFiles(index_, 9);
  const std::vector<std::string> lines = SplitLines(ReadBytes(dir_.File("KRVBEST.ASC")));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], K('F') + std::string(12, ' ') +
                          "Most Number of Callers to Test BBS Ever - 23rd May 1993");
  EXPECT_EQ(lines[7], " ");
  EXPECT_EQ(
      lines[8],
      K('C') + "  [0] Today's Callers, [1-9] Previous Days, [B] Best Day, [E]xplain DidWhat?");
}

TEST_F(DisplayFilesTest, AliasesAndLongListsAreNumberedOn) {
  std::vector<CallerRecord> callers;
  for (int i = 0; i < 300; ++i) {
    callers.push_back(Caller(1, "Real " + std::to_string(i + 1), "Alias " + std::to_string(i + 1),
                             "Town", 2400, 800, 810, 0));
  }
  PutList(10, 1, callers);
  ChangeSettings([&](ProgramSettings& s) { s.AppendMenuLine = false; });
  ChangeRunState([&](RunState& run) { run.UseAliases = true; });
  WriteDisplayFiles(index_, 10);
  const std::vector<std::string> lines = SplitLines(ReadBytes(dir_.File("KRVTODAY.ASC")));
  ASSERT_EQ(lines.size(), 7u + 300u);
  EXPECT_EQ(lines[7].substr(0, 4 + 4 + 4 + 24),
            K('F') + "1   " + K('B') + "Alias 1                 ");
  // The last caller line is the last line of the file.
  EXPECT_EQ(lines.back().substr(0, 4 + 4 + 24), "300 " + K('B') + "Alias 300               ");
  for (size_t i = 8; i < lines.size(); ++i) {
    std::string number = std::to_string(i - 6);
    number.resize(4, ' ');
    ASSERT_EQ(lines[i].substr(0, 4), number) << "line " << i + 1;
  }
}

TEST_F(DisplayFilesTest, ColourCodesRunOnAcrossLines) {
  PutList(10, 1, ThreeCallers());
  WriteDisplayFiles(index_, 10);
  const std::vector<std::string> lines = SplitLines(ReadBytes(dir_.File("KRVTODAY.ASC")));
  ASSERT_EQ(lines.size(), 12u);
  // With the default colours only the first caller line starts with a code.
  EXPECT_EQ(lines[7].substr(0, 4), K('F'));
  EXPECT_EQ(lines[8].substr(0, 4), "2   ");
  EXPECT_EQ(lines[9].substr(0, 4), "3   ");
  // Codes for CAL (first line only), NAM, LIN and BAU together, LOC, ONT and OFF together, DID.
  EXPECT_EQ(Count(lines[7], "\x0B"), 6u);
  EXPECT_EQ(Count(lines[8], "\x0B"), 5u);
}

TEST_F(DisplayFilesTest, OneColourForAllGivesOneCodeInTheFile) {
  ChangeSettings([&](ProgramSettings& s) { s.ColourTable.fill(7); });
  PutList(10, 1, ThreeCallers());
  WriteDisplayFiles(index_, 10);
  for (const char* name : {"KRVTODAY.ASC", "KRVTODAY.ASL"}) {
    const std::string bytes = ReadBytes(dir_.File(name));
    EXPECT_EQ(Count(bytes, "\x0B"), 1u) << name;
    EXPECT_EQ(bytes.find(K('7')), 3u) << name;  // right after the form feed line
  }
}

TEST_F(DisplayFilesTest, EachFilePairStartsWithoutAColour) {
  // The first file pair ends in the DID colour; the second starts with the title in the same
  // colour and must carry its code all the same.
  ChangeSettings([&](ProgramSettings& s) {
    s.ColourTable[TIT] = 15;
    s.ColourTable[CMD] = 15;
  });
  WriteDisplayFiles(index_, 0);
  WriteDisplayFiles(index_, 1);
  EXPECT_EQ(SplitLines(ReadBytes(dir_.File("KRVDAY8.ASC")))[1].substr(0, 4), K('F'));
}

TEST_F(DisplayFilesTest, ReplacesOldFilesWhole) {
  WriteBytes(dir_.File("KRVTODAY.ASC"), std::string(5000, '#'));
  WriteBytes(dir_.File("KRVTODAY.ASL"), std::string(5000, '#'));
  ChangeSettings([&](ProgramSettings& s) { s.AppendMenuLine = false; });
  WriteDisplayFiles(index_, 10);
  for (const char* name : {"KRVTODAY.ASC", "KRVTODAY.ASL"}) {
    const std::string bytes = ReadBytes(dir_.File(name));
    EXPECT_EQ(SplitLines(bytes).size(), 7u) << name;
    EXPECT_EQ(bytes.find('#'), std::string::npos) << name;
  }
}

TEST_F(DisplayFilesTest, MissingDatabaseEndsWith21AndKeepsTheOldFiles) {
  WriteBytes(dir_.File("KRVDAY1.ASC"), "old asc");
  WriteBytes(dir_.File("KRVDAY1.ASL"), "old asl");
  index_[8].Count = 2;
  EXPECT_EQ(RunEnding([this] { WriteDisplayFiles(index_, 8); }), "ErrorCode 21");
  EXPECT_EQ(ReadBytes(dir_.File("KRVDAY1.ASC")), "old asc");
  EXPECT_EQ(ReadBytes(dir_.File("KRVDAY1.ASL")), "old asl");
}

TEST_F(DisplayFilesTest, IndexBeyondTheDatabaseEndsWith21) {
  PutList(8, 3, ThreeCallers());
  index_[8].Count = 5;  // the file holds three callers and one record after them
  EXPECT_EQ(RunEnding([this] { WriteDisplayFiles(index_, 8); }), "ErrorCode 21");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("KRVDAY1.ASC")));
}

TEST_F(DisplayFilesTest, UncreatableFilesEndWith24) {
  // The display directory vanishes under the program's feet.
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps the current directory of a process from being removed";
#endif
  std::filesystem::remove_all(dir_.path());
  EXPECT_EQ(RunEnding([this] { WriteDisplayFiles(index_, 10); }), "ErrorCode 24");
}

TEST_F(DisplayFilesTest, FilesThatDoNotExistYetAreFree) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(DisplayFilesFree(10));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

// A BBS node shows KRVTODAY.ASC to a caller for longer than the time-out: the list is skipped,
// both files keep their contents, the wait sleeps and ends about InUseTimeout seconds later.
TEST_F(DisplayFilesTest, BusyFileIsSkippedAfterTheTimeOut) {
  WriteBytes(dir_.File("KRVTODAY.ASC"), "old asc");
  WriteBytes(dir_.File("KRVTODAY.ASL"), "old asl");
  PutList(10, 1, ThreeCallers());
  FileLockHolder node(dir_.File("KRVTODAY.ASC"));

  const auto started = std::chrono::steady_clock::now();
  const double cpu_started = ProcessCpuSeconds();
  WriteDisplayFiles(index_, 10);
  const auto waited = std::chrono::steady_clock::now() - started;
  const double cpu_seconds = ProcessCpuSeconds() - cpu_started;

  EXPECT_EQ(Console(),
            "\n\xFE KRVTODAY.ASC File is Currently in Use.\n\xFE Skipping Update of KRVTODAY.ASC");
  EXPECT_EQ(ReadBytes(dir_.File("KRVTODAY.ASC")), "old asc");
  EXPECT_EQ(ReadBytes(dir_.File("KRVTODAY.ASL")), "old asl");
  // The clock counts whole seconds, so one second of time-out lasts up to a second; the last
  // probe may add its own retry of refused opens.
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  EXPECT_LT(cpu_seconds, 0.25) << "the wait must sleep, not spin";
}

TEST_F(DisplayFilesTest, BusyAslAloneAlsoSkipsTheList) {
  WriteBytes(dir_.File("KRVDAY1.ASC"), "old asc");
  WriteBytes(dir_.File("KRVDAY1.ASL"), "old asl");
  FileLockHolder node(dir_.File("KRVDAY1.ASL"));
  EXPECT_FALSE(DisplayFilesFree(8));
  WriteDisplayFiles(index_, 8);
  EXPECT_EQ(ReadBytes(dir_.File("KRVDAY1.ASL")), "old asl");
  EXPECT_NE(Console().find("Skipping Update of KRVDAY1.ASC"), std::string::npos);
}

TEST_F(DisplayFilesTest, FileLetGoWithinTheTimeOutIsWritten) {
  ChangeSettings([&](ProgramSettings& s) { s.InUseTimeout = 5; });
  WriteBytes(dir_.File("KRVTODAY.ASC"), "old asc");
  FileLockHolder node(dir_.File("KRVTODAY.ASC"), 300);
  const auto started = std::chrono::steady_clock::now();
  WriteDisplayFiles(index_, 10);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(SplitLines(ReadBytes(dir_.File("KRVTODAY.ASC"))).size(), 9u);
}

}  // namespace
}  // namespace korvelin
