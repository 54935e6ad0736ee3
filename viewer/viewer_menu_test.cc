#include "viewer/viewer_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/list_screen.h"
#include "viewer/viewer_test_support.h"

namespace korvelin {
namespace {

using testing::TestCallers;
using testing::TestDatabase;
using testing::ViewerTest;
using testing::WithoutColours;

const std::string kMenu =
    "  [0] Today's Callers, [1-9] Previous Days, [*] Best Day, [E]xplain DidWhat?";
const std::string kPrompt =
    std::string(14, ' ') + "Enter Selection [0-9], [*] or Hit [Enter] to Exit:";
const std::string kExplanation =
    "\n\n{c:15}DidWhat? Codes:\n\n"
    "(N)ewuser Online,   (U)ploaded, (D)ownloaded,  (R)ead Mail, (S)ent Mail\n"
    "(O)nline Game/Door, (C)hatted with Sysop/User, (P)aged the Sysop\n\n{c:1}" +
    std::string(14, ' ') + "Enter Selection [0-9], [=] or Hit [Return] to Exit:";

// The titles of the lists drawn, in order (the line after each clear screen).
std::vector<std::string> TitlesShown(const std::string& output) {
  std::vector<std::string> titles;
  const std::string plain = WithoutColours(output);
  for (size_t pos = plain.find("{cls}\n"); pos != std::string::npos;
       pos = plain.find("{cls}\n", pos + 1)) {
    const size_t start = pos + 6;
    const size_t end = plain.find('\n', start);
    const std::string line = plain.substr(start, end - start);
    titles.push_back(line.substr(line.find_first_not_of(' ')));
  }
  return titles;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1)) {
    ++n;
  }
  return n;
}

class ViewerMenuTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    db_.lists[kTodaySlot] = TestCallers(2);
    db_.lists[8] = TestCallers(1);
    db_.lists[0] = TestCallers(3);
    db_.lists[kBestSlot] = TestCallers(4);
    db_.dates[8] = {21, 12, 2026};
    db_.dates[0] = {13, 12, 2026};
    db_.dates[kBestSlot] = {2, 2, 2025};
    db_.Write(dir_);
  }
  std::vector<std::string> View(const std::string& keys) {
    console_.output.clear();
    console_.keys = keys;
    RunViewer();
    return TitlesShown(console_.output);
  }
  TestDatabase db_;
};

const std::string kToday = "Today's Callers to Test Board";
const std::string kOneDay = "Callers to Test Board on the 21st December 2026 (1 Day Ago)";
const std::string kNineDays = "Callers to Test Board on the 13th December 2026 (9 Days Ago)";
const std::string kFiveDays = "Callers to Test Board (5 Days Ago)";
const std::string kBest = "Most Number of Callers to Test Board Ever - 2nd February 2025";

TEST_F(ViewerMenuTest, StartsWithTodayAndCentresMenuAndPrompt) {
  EXPECT_EQ(View("\r"), std::vector<std::string>{kToday});
  // After the last caller line: one empty line, the menu, an empty line, the prompt without a
  // line end, and two line ends when the viewer leaves.
  const std::string tail = "\n{c:14}" + kMenu + "\n\n{c:1}" + kPrompt + "\n\n";
  ASSERT_GE(console_.output.size(), tail.size());
  EXPECT_EQ(console_.output.substr(console_.output.size() - tail.size()), tail);
  EXPECT_EQ(console_.output.substr(console_.output.size() - tail.size() - 15, 15),
            "{c:13}-U------\n");
}

TEST_F(ViewerMenuTest, KeysChooseLists) {
  EXPECT_EQ(View("1\r"), (std::vector<std::string>{kToday, kOneDay}));
  EXPECT_EQ(View("9*0\r"), (std::vector<std::string>{kToday, kNineDays, kBest, kToday}));
  EXPECT_EQ(View("5-"), (std::vector<std::string>{kToday, kFiveDays}));
  // A digit draws its list again even when it is already on the screen.
  EXPECT_EQ(View("00="), (std::vector<std::string>{kToday, kToday, kToday}));
}

TEST_F(ViewerMenuTest, EachExitKeyLeavesAndReadsNoFurther) {
  for (const std::string exit_key : {"\r", "-", "="}) {
    EXPECT_EQ(View(exit_key + "1"), std::vector<std::string>{kToday}) << exit_key;
    EXPECT_EQ(console_.keys, "1") << exit_key;
  }
  // The end of input reads as Enter.
  EXPECT_EQ(View(""), std::vector<std::string>{kToday});
}

TEST_F(ViewerMenuTest, OtherKeysAreIgnoredWithoutASign) {
  View("\r");
  const std::string plain_run = console_.output;
  View("A Zx!\x1b[\t/+q\r");
  EXPECT_EQ(console_.output, plain_run);
}

// A console whose keys are any values ReadKey can give, a terminal's escape sequences and
// the Esc key included.
class KeyValueConsole : public platform::MemoryConsole {
 public:
  int ReadKey() override {
    if (next_ == values.size()) return platform::kKeyEnter;
    return values[next_++];
  }
  std::vector<int> values;

 private:
  size_t next_ = 0;
};

TEST_F(ViewerMenuTest, EscapeSequencesAndEscChangeNothingAtTheMenuOrAPrompt) {
  db_.lists[kTodaySlot] = TestCallers(20);
  db_.Write(dir_);
  const auto run = [](std::vector<int> keys) {
    KeyValueConsole console;
    console.values = std::move(keys);
    platform::SetConsole(&console);
    RunViewer();
    return console.output;
  };
  const int ignored = platform::kKeyIgnored, esc = platform::kKeyEscape;
  // One More prompt after caller 16, then the menu; Enter at both.
  const std::string plain_run = run({'\r', '\r'});
  ASSERT_NE(plain_run.find("More (Y/n), [C]ont :"), std::string::npos);
  EXPECT_EQ(run({ignored, esc, ignored, '\r', esc, ignored, ignored, '\r'}), plain_run);
}

TEST_F(ViewerMenuTest, ExplanationTwiceBelowTheMenuWithoutRedrawing) {
  EXPECT_EQ(View("eE\r"), std::vector<std::string>{kToday});
  const std::string tail = kPrompt + kExplanation + kExplanation + "\n\n";
  ASSERT_GE(console_.output.size(), tail.size());
  EXPECT_EQ(console_.output.substr(console_.output.size() - tail.size()), tail);
  // After the explanation a digit draws a list and the menu again.
  EXPECT_EQ(View("E1\r"), (std::vector<std::string>{kToday, kOneDay}));
  EXPECT_EQ(Count(console_.output, kMenu), 2u);
  EXPECT_EQ(Count(console_.output, "DidWhat? Codes:"), 1u);
}

TEST_F(ViewerMenuTest, DigitBestDayKeyShowsTheBestDay) {
  ChangeSettings([&](ProgramSettings& s) { s.BestDayKey = '5'; });
  EXPECT_EQ(View("5\r"), (std::vector<std::string>{kToday, kBest}));
  EXPECT_NE(console_.output.find("[5] Best Day"), std::string::npos);
  EXPECT_NE(console_.output.find("Enter Selection [0-9], [5] or Hit [Enter] to Exit:"),
            std::string::npos);
}

TEST_F(ViewerMenuTest, LetterBestDayKeyUpperCaseWorksLowerCaseNever) {
  ChangeSettings([&](ProgramSettings& s) { s.BestDayKey = 'B'; });
  EXPECT_EQ(View("b\r"), (std::vector<std::string>{kToday, kBest}));
  ChangeSettings([&](ProgramSettings& s) { s.BestDayKey = 'b'; });
  EXPECT_EQ(View("bB\r"), std::vector<std::string>{kToday});
}

TEST_F(ViewerMenuTest, ExitKeyAsBestDayKeyLeaves) {
  ChangeSettings([&](ProgramSettings& s) { s.BestDayKey = '='; });
  EXPECT_EQ(View("=1"), std::vector<std::string>{kToday});
  EXPECT_EQ(console_.keys, "1");
}

TEST_F(ViewerMenuTest, ContinuousAtAPromptLastsForTheWholeViewerRun) {
  db_.lists[kTodaySlot] = TestCallers(30);
  db_.Write(dir_);
  View("c0\r");
  EXPECT_EQ(Count(console_.output, "More (Y/n), [C]ont :"), 1u);
  EXPECT_TRUE(Settings().PagePause) << "the setting stays as KORVELIN.CFG gave it";
}

TEST_F(ViewerMenuTest, PageLengthIsSetForTheViewer) {
  db_.lists[kTodaySlot] = TestCallers(20);
  db_.Write(dir_);
  View("\r\r");
  // The first prompt comes after the 16th caller of a 24-line screen.
  const std::string plain = WithoutColours(console_.output);
  const size_t prompt = plain.find("More (Y/n), [C]ont :");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_NE(plain.rfind("\n16  Caller 16 ", prompt), std::string::npos);
  EXPECT_EQ(plain.rfind("\n17  Caller 17 ", prompt), std::string::npos);
}

// The numbers of the callers after which a More prompt stood, in the order shown.
std::vector<int> CallersBeforePrompts(const std::string& output) {
  const std::string plain = WithoutColours(output);
  std::vector<int> numbers;
  for (size_t at = plain.find("More (Y/n), [C]ont :"); at != std::string::npos;
       at = plain.find("More (Y/n), [C]ont :", at + 1)) {
    const size_t line = plain.rfind('\n', at - 2) + 1;
    numbers.push_back(std::stoi(plain.substr(line, 4)));
  }
  return numbers;
}

TEST_F(ViewerMenuTest, PagesAtTheTerminalsHeightLessThePromptLine) {
  struct Case {
    int rows;
    std::vector<int> prompts_after;
  };
  const std::vector<Case> cases = {
      {0, {16, 38, 60}},  // no terminal: the PC's 25 lines
      {25, {16, 38, 60}},
      {50, {41, 88}},  // 7 lines of header, then 41 callers; later 47 and two lines kept
      {24, {15, 36, 57}},
      {10, {1, 8, 15}},  // the shortest page: the header and one caller
      {3, {1, 8, 15}},
  };
  db_.lists[kTodaySlot] = TestCallers(100);
  db_.Write(dir_);
  for (const Case& c : cases) {
    console_.rows = c.rows;
    View("\r\rn\r");  // two pages on, the third answered N, then out of the viewer
    EXPECT_EQ(CallersBeforePrompts(console_.output), c.prompts_after) << c.rows << " rows";
  }
}

TEST_F(ViewerMenuTest, EveryListIsPagedAtTheHeightTheTerminalHasWhenItIsDrawn) {
  // The window grows from 25 to 50 rows while the menu waits for a key.
  class GrowingConsole : public platform::MemoryConsole {
   public:
    int ReadKey() override {
      rows = 50;
      return MemoryConsole::ReadKey();
    }
  };
  db_.lists[kTodaySlot] = TestCallers(60);
  db_.Write(dir_);
  GrowingConsole growing;
  growing.rows = 25;
  platform::SetConsole(&growing);
  growing.keys = "n0n\r";
  RunViewer();
  EXPECT_EQ(CallersBeforePrompts(growing.output), (std::vector<int>{16, 41}));
}

TEST_F(ViewerMenuTest, WhiteThroughoutWithLocalColourOff) {
  ChangeSettings([&](ProgramSettings& s) { s.LocalColour = false; });
  View("E9\r");
  const std::vector<int> colours = testing::ColoursOf(console_.output);
  ASSERT_GT(colours.size(), 20u);
  for (const int colour : colours) EXPECT_EQ(colour, 15);
}

TEST_F(ViewerMenuTest, EveryListShowsWhatTheFilesHoldNow) {
  // Another node adds a caller while the menu waits: the next list read shows it.
  class UpdatingConsole : public platform::MemoryConsole {
   public:
    UpdatingConsole(TestDatabase& db, std::filesystem::path dir) : db_(db), dir_(std::move(dir)) {}
    int ReadKey() override {
      if (!updated_) {
        db_.lists[kTodaySlot] = TestCallers(3);
        db_.Write(dir_);
        updated_ = true;
      }
      return MemoryConsole::ReadKey();
    }

   private:
    TestDatabase& db_;
    std::filesystem::path dir_;
    bool updated_ = false;
  };
  UpdatingConsole updating(db_, dir_);
  platform::SetConsole(&updating);
  updating.keys = "0\r";
  RunViewer();
  const std::string plain = WithoutColours(updating.output);
  const size_t second = plain.find("{cls}", 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(plain.find("\n3   Caller 3 "), plain.find("\n3   Caller 3 ", second));
  EXPECT_NE(plain.find("\n3   Caller 3 ", second), std::string::npos);
}

}  // namespace
}  // namespace korvelin
