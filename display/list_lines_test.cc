#include "display/list_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "config/program_config.h"
#include "config/settings_test_support.h"
#include "display/display_test_support.h"
#include "support/text.h"

namespace korvelin {
namespace {

using display_test::Caller;

class ListLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSettings(ProgramSettings{});
    ChangeSettings([&](ProgramSettings& s) { s.BbsName = "The Sample Board"; });
  }
  void TearDown() override { InstallSettings(ProgramSettings{}); }

  static ListIndexEntry Dated(uint16_t year, uint16_t month, uint16_t day, uint16_t count) {
    ListIndexEntry entry;
    entry.Year = year;
    entry.Month = month;
    entry.Day = day;
    entry.FirstRecord = 1;
    entry.Count = count;
    return entry;
  }

  static std::string Joined(const CallerLine& line) {
    std::string text;
    for (const LinePiece& piece : line) text += piece.text;
    return text;
  }
};

TEST_F(ListLinesTest, TitleOfEverySlotKind) {
  const ListIndexEntry entry = Dated(1994, 1, 5, 3);
  struct Case {
    int slot;
    bool has_callers;
    const char* title;
  };
  const Case cases[] = {
      {10, true, "Today's Callers to The Sample Board"},
      {10, false, "Today's Callers to The Sample Board"},
      {9, true, "Most Number of Callers to The Sample Board Ever - 5th January 1994"},
      {9, false, "Most Number of Callers to The Sample Board Ever - 5th January 1994"},
      {8, true, "Callers to The Sample Board on the 5th January 1994 (1 Day Ago)"},
      {8, false, "Callers to The Sample Board (1 Day Ago)"},
      {7, true, "Callers to The Sample Board on the 5th January 1994 (2 Days Ago)"},
      {3, false, "Callers to The Sample Board (6 Days Ago)"},
      {0, true, "Callers to The Sample Board on the 5th January 1994 (9 Days Ago)"},
      {0, false, "Callers to The Sample Board (9 Days Ago)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListTitle(c.slot, entry, c.has_callers), c.title)
        << "slot " << c.slot << (c.has_callers ? " with" : " without") << " callers";
  }
}

TEST_F(ListLinesTest, TitleDatesOfBothYearFormsAndSuffixes) {
  EXPECT_EQ(ListTitle(6, Dated(93, 3, 1, 1), true),
            "Callers to The Sample Board on the 1st March 1993 (3 Days Ago)");
  EXPECT_EQ(ListTitle(9, Dated(1993, 5, 23, 0), false),
            "Most Number of Callers to The Sample Board Ever - 23rd May 1993");
  EXPECT_EQ(ListTitle(5, Dated(2026, 12, 11, 1), true),
            "Callers to The Sample Board on the 11th December 2026 (4 Days Ago)");
}

TEST_F(ListLinesTest, LongestBestDayTitleFitsTheScreen) {
  ChangeSettings([&](ProgramSettings& s) { s.BbsName = std::string(25, 'B'); });
  const std::string title = ListTitle(9, Dated(1994, 9, 23, 1), true);
  EXPECT_EQ(title.size(), 78u);
  EXPECT_EQ(title,
            "Most Number of Callers to " + std::string(25, 'B') + " Ever - 23rd September 1994");
}

TEST_F(ListLinesTest, CopyrightLineAndHeader) {
  EXPECT_EQ(CopyrightLine(), "Korvelin v1.00 (C)2026 Korvelin Team");
  const std::string header = ColumnHeader();
  EXPECT_EQ(header,
            "No. Name                   Line Baud   Location         LogOn  LogOff  DidWhat?");
  EXPECT_EQ(header.size(), 79u);
}

TEST_F(ListLinesTest, HourMinuteText) {
  const std::pair<uint16_t, const char*> cases[] = {
      {0, "00:00"},    {5, "00:05"},    {59, "00:59"},    {930, "09:30"},
      {1745, "17:45"}, {2359, "23:59"}, {65535, "65:53"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(HourMinuteText(value), text) << value;
}

TEST_F(ListLinesTest, CallerLinePiecesInTheirColoursAndWidths) {
  const CallerRecord record =
      Caller(2, "John Smith", "Jazzman", "Springfield, IL", 14400, 930, 1745, 0x0A);
  const CallerLine line = CallerLinePieces(7, record, false);
  const ColourKey colours[] = {CAL, NAM, LIN, BAU, LOC, ONT, OFF, DID};
  const char* texts[] = {"7   ",
                         "John Smith              ",
                         "2   ",
                         "14400  ",
                         "Springfield, IL  ",
                         "09:30  ",
                         "17:45   ",
                         "-U-R----"};
  for (size_t i = 0; i < line.size(); ++i) {
    EXPECT_EQ(line[i].colour, colours[i]) << "piece " << i;
    EXPECT_EQ(line[i].text, texts[i]) << "piece " << i;
  }
  EXPECT_EQ(Joined(line).size(), 79u);
}

TEST_F(ListLinesTest, AliasesReplaceNames) {
  const CallerRecord record = Caller(1, "John Smith", "Jazzman", "Here", 2400, 100, 200, 0);
  EXPECT_EQ(CallerLinePieces(1, record, true)[1].text, "Jazzman                 ");
  EXPECT_EQ(CallerLinePieces(1, record, false)[1].text, "John Smith              ");
}

TEST_F(ListLinesTest, FieldsAtTheirLimits) {
  // A local call, a 30-character name, a 20-character location, every DidWhat bit.
  const CallerRecord record =
      Caller(250, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", "a", "12345678901234567890", 0, 5, 0, 255);
  const std::string text = Joined(CallerLinePieces(300, record, false));
  EXPECT_EQ(text,
            "300 ABCDEFGHIJKLMNOPQRSTUVWX250 Local  123456789012345  00:05  00:00   NUDRSOCP");
  EXPECT_EQ(text.size(), 79u);
}

TEST_F(ListLinesTest, DidWhatLettersOfSomeFlagSets) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0, "--------"}, {255, "NUDRSOCP"}, {5, "N-D-----"}, {6, "-UD-----"}, {128, "-------P"},
  };
  for (const auto& [flags, letters] : cases) {
    CallerRecord record = Caller(1, "N", "A", "L", 1200, 0, 0, flags);
    EXPECT_EQ(CallerLinePieces(1, record, false)[7].text, letters) << int(flags);
  }
}

TEST_F(ListLinesTest, WildLengthBytesStayWithinTheirFields) {
  // A hostile TODAY.BBS record: every length byte 255.  The texts end at their field sizes.
  CallerRecord record = Caller(1, "", "", "", 1, 0, 0, 0);
  record.Name.length = 255;
  record.Name.chars.fill('N');
  record.Alias.length = 255;
  record.Alias.chars.fill('A');
  record.Location.length = 255;
  record.Location.chars.fill('L');
  const CallerLine real = CallerLinePieces(1, record, false);
  EXPECT_EQ(real[1].text, std::string(24, 'N'));
  EXPECT_EQ(real[4].text, std::string(15, 'L') + "  ");
  EXPECT_EQ(CallerLinePieces(1, record, true)[1].text, std::string(24, 'A'));
  EXPECT_EQ(Joined(real).size(), 79u);
}

TEST_F(ListLinesTest, ControlBytesOfCallerTextShowAsTheHarmlessCharacter) {
  // Ctrl-K "b0" and a digit would be a colour code of the BBS; ESC, BEL, FF, NUL, Ctrl-Z and
  // DEL are commands to the BBS or a terminal.  Each text field holds them all.
  const std::string hostile = std::string(
                                  "A\x0B"
                                  "b05") +
                              '\x1B' + "[2J" + '\x07' + '\x0C' + std::string(1, '\0') + '\x1A' +
                              '\x7F' + "Z";
  const std::string shown = "A?b05?[2J?????Z";
  const CallerRecord record = Caller(1, hostile, hostile, hostile, 2400, 0, 0, 0);
  const CallerLine real = CallerLinePieces(1, record, false);
  const CallerLine aliases = CallerLinePieces(1, record, true);
  EXPECT_EQ(real[1].text, PadRight(shown, 24));
  EXPECT_EQ(aliases[1].text, PadRight(shown, 24));
  EXPECT_EQ(real[4].text, shown + "  ");
  for (const CallerLine* line : {&real, &aliases}) {
    for (const char c : Joined(*line)) EXPECT_FALSE(IsControlByte(c)) << int(c);
  }
}

TEST_F(ListLinesTest, MenuLineNamesTheBestDayKey) {
  EXPECT_EQ(MenuLine('*'),
            "[0] Today's Callers, [1-9] Previous Days, [*] Best Day, [E]xplain DidWhat?");
  EXPECT_EQ(MenuLine('B').size(), 74u);
}

}  // namespace
}  // namespace korvelin
