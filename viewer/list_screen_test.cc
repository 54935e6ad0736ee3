#include "viewer/list_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/excluded_callers.h"
#include "support/termination.h"
#include "viewer/viewer_test_support.h"

namespace korvelin {
namespace {

using testing::TestCaller;
using testing::TestCallers;
using testing::TestDatabase;
using testing::ViewerTest;
using testing::WithoutColours;

const std::string kRule(1, '\xC4');
const std::string kPrompt = "More (Y/n), [C]ont :";

std::string Spaces(size_t n) { return std::string(n, ' '); }
std::string Rule(size_t n) {
  std::string rule;
  for (size_t i = 0; i < n; ++i) rule += kRule;
  return rule;
}

// The seven header lines (after the clear screen) of a list titled `title`, in the colours
// TIT=1, TUN=2, COP=3, HEA=4, HUN=5 of the test settings.
std::string Header(const std::string& title) {
  const size_t indent = (79 - title.size()) / 2;
  return "{cls}\n{c:1}" + Spaces(indent) + title + "\n{c:2}" + Spaces(indent) + Rule(title.size()) +
         "\n{c:3}" + Spaces(21) + "Korvelin v1.00 (C)2026 Korvelin Team" + "\n\n{c:4}No. Name" +
         Spaces(19) + "Line Baud   Location" + Spaces(9) + "LogOn  LogOff  DidWhat?\n{c:5}" +
         Rule(79) + "\n";
}

std::optional<RunEnded> Ends(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunEnded& ended) {
    return ended;
  }
  return std::nullopt;
}

// The caller numbers after which a More prompt stood, from the output of one list.
std::vector<int> PromptsAfter(const std::string& output) {
  std::vector<int> after;
  int last_number = 0;
  const std::string plain = WithoutColours(output);
  const std::string body = plain.substr(plain.rfind(Rule(79)) + Rule(79).size() + 1);
  size_t pos = 0;
  while (pos < body.size()) {
    if (body.compare(pos, kPrompt.size(), kPrompt) == 0) {
      after.push_back(last_number);
      pos += kPrompt.size();
      EXPECT_EQ(body.compare(pos, 5, "{clr}"), 0) << "the prompt is erased";
      pos += 5;
      continue;
    }
    const size_t end = body.find('\n', pos);
    last_number = std::stoi(body.substr(pos, 4));
    pos = end == std::string::npos ? body.size() : end + 1;
  }
  return after;
}

int CallerLinesShown(const std::string& output) {
  const std::string plain = WithoutColours(output);
  const std::string body = plain.substr(plain.rfind(Rule(79)) + Rule(79).size() + 1);
  int lines = 0;
  for (const char c : body) lines += c == '\n';
  return lines;
}

class ListScreenTest : public ViewerTest {};

TEST_F(ListScreenTest, TodayHeaderAndColouredCallerLine) {
  CallerRecord alice;
  alice.Line = 2;
  alice.Name.Set("Alice Smith");
  alice.Alias.Set("Wonder");
  alice.Location.Set("Springfield Heights Area");
  alice.Baud = 14400;
  alice.LogOn = 930;
  alice.LogOff = 1005;
  alice.DidWhat = 5;
  CallerRecord local = alice;
  local.Name.Set("A Name Of Thirty Characters Xy");
  local.Baud = 0;
  local.LogOn = 5;
  local.LogOff = 0;
  local.DidWhat = 255;
  TestDatabase db;
  db.lists[kTodaySlot] = {alice, local};
  db.Write(dir_);

  ViewList(kTodaySlot, viewer_);
  EXPECT_EQ(console_.output,
            Header("Today's Callers to Test Board") + "{c:6}1   {c:7}Alice Smith" + Spaces(13) +
                "{c:8}2   {c:9}14400  {c:10}" +
                "Springfield Hei  {c:11}09:30  {c:12}10:05   {c:13}N-D-----\n" +
                "{c:6}2   {c:7}A Name Of Thirty Charact{c:8}2   {c:9}Local  {c:10}" +
                "Springfield Hei  {c:11}00:05  {c:12}00:00   {c:13}NUDRSOCP\n");
}

TEST_F(ListScreenTest, AliasesReplaceNamesUnderTheSameHead) {
  TestDatabase db;
  db.lists[kTodaySlot] = TestCallers(1);
  db.Write(dir_);
  ChangeRunState([&](RunState& run) { run.UseAliases = true; });
  ViewList(kTodaySlot, viewer_);
  const std::string plain = WithoutColours(console_.output);
  EXPECT_NE(plain.find("No. Name"), std::string::npos);
  EXPECT_NE(plain.find("1   Alias 1" + Spaces(17) + "2"), std::string::npos);
  EXPECT_EQ(plain.find("Caller 1"), std::string::npos);
}

TEST_F(ListScreenTest, TitlesOfDayAndBestLists) {
  TestDatabase db;
  db.lists[8] = TestCallers(1);
  db.lists[3] = TestCallers(2);
  db.dates[8] = {21, 12, 2026};
  db.dates[3] = {5, 1, 94};
  db.dates[2] = {3, 5, 1993};
  db.dates[kBestSlot] = {1, 3, 1993};
  db.Write(dir_);
  struct Case {
    int slot;
    std::string title;
  };
  const std::vector<Case> cases = {
      {8, "Callers to Test Board on the 21st December 2026 (1 Day Ago)"},
      {3, "Callers to Test Board on the 5th January 1994 (6 Days Ago)"},
      // Empty day lists carry no date; the best day always does.
      {2, "Callers to Test Board (7 Days Ago)"},
      {kBestSlot, "Most Number of Callers to Test Board Ever - 1st March 1993"},
  };
  for (const Case& c : cases) {
    console_.output.clear();
    ViewList(c.slot, viewer_);
    EXPECT_EQ(console_.output.substr(0, Header(c.title).size()), Header(c.title)) << c.slot;
  }
}

TEST_F(ListScreenTest, EmptyListIsHeaderOnlyAndLeavesTheDatabaseClosed) {
  TestDatabase db;
  db.Write(dir_);
  // Without callers the database is never opened, so its absence goes unnoticed.
  std::filesystem::remove(dir_ / "KORVELIN.DAT");
  ViewList(kTodaySlot, viewer_);
  EXPECT_EQ(console_.output, Header("Today's Callers to Test Board"));
}

// KORVELIN.EXC's callers are left out and the rest numbered on; the More prompt counts the
// lines shown.  A day list whose calls are all kept out shows as an empty one, without its date.
TEST_F(ListScreenTest, KeptOutCallersAreLeftOutAndTheRestNumberedOn) {
  std::vector<CallerRecord> callers = TestCallers(20);
  callers[1].Baud = 0;  // Caller 2: a local logon
  TestDatabase db;
  db.lists[kTodaySlot] = callers;
  db.lists[8] = {TestCaller(4)};
  db.dates[8] = {21, 12, 2026};
  db.Write(dir_);
  const ExcludedCallersFile file = ParseExcludedCallers({"@LOCAL", "caller 4"});
  InstallExcludedCallers(file.Callers);

  viewer_.PagePause = true;
  console_.keys = "\r";
  ViewList(kTodaySlot, viewer_);
  const std::string plain = WithoutColours(console_.output);
  EXPECT_EQ(plain.find("Caller 2 "), std::string::npos);
  EXPECT_EQ(plain.find("Caller 4 "), std::string::npos);
  EXPECT_NE(plain.find("1   Caller 1 "), std::string::npos);
  EXPECT_NE(plain.find("2   Caller 3 "), std::string::npos);
  EXPECT_NE(plain.find("3   Caller 5 "), std::string::npos);
  EXPECT_NE(plain.find("18  Caller 20 "), std::string::npos);
  EXPECT_EQ(PromptsAfter(console_.output), std::vector<int>{16});
  EXPECT_EQ(CallerLinesShown(console_.output), 18);

  console_.output.clear();
  ViewList(8, viewer_);
  EXPECT_EQ(console_.output, Header("Callers to Test Board (1 Day Ago)"));
  InstallExcludedCallers(ExcludedCallers());
}

struct PagingCase {
  int callers;
  bool page_pause;
  std::string keys;
  std::vector<int> prompts_after;
  int lines_shown;
  bool pause_after;
};

TEST_F(ListScreenTest, MorePromptAfterSixteenThenEveryTwentyTwo) {
  const std::vector<PagingCase> cases = {
      {15, true, "", {}, 15, true},
      {16, true, "", {16}, 16, true},
      {40, true, "\r\r", {16, 38}, 40, true},
      {60, true, "yY\r", {16, 38, 60}, 60, true},
      {61, true, "\r\r\r", {16, 38, 60}, 61, true},
      {40, true, "n", {16}, 16, true},
      {40, true, "\rN", {16, 38}, 38, true},
      {40, true, "xq 7N", {16}, 16, true},  // keys other than Y, N, C and Enter do nothing
      {100, true, "c", {16}, 100, false},
      {100, true, "\rC", {16, 38}, 100, false},
      {40, false, "", {}, 40, false},
  };
  for (const PagingCase& c : cases) {
    TestDatabase db;
    db.lists[kTodaySlot] = TestCallers(c.callers);
    db.Write(dir_);
    viewer_.PagePause = c.page_pause;
    console_.output.clear();
    console_.keys = c.keys;
    ViewList(kTodaySlot, viewer_);
    const std::string label = std::to_string(c.callers) + " callers, keys \"" + c.keys + "\"";
    EXPECT_EQ(PromptsAfter(console_.output), c.prompts_after) << label;
    EXPECT_EQ(CallerLinesShown(console_.output), c.lines_shown) << label;
    EXPECT_EQ(viewer_.PagePause, c.pause_after) << label;
    EXPECT_EQ(console_.keys, "") << label << ": every key was read";
  }
}

TEST_F(ListScreenTest, ContinuousAnswerStopsPausingLaterListsToo) {
  TestDatabase db;
  db.lists[kTodaySlot] = TestCallers(30);
  db.Write(dir_);
  console_.keys = "C";
  ViewList(kTodaySlot, viewer_);
  console_.output.clear();
  ViewList(kTodaySlot, viewer_);
  EXPECT_TRUE(PromptsAfter(console_.output).empty());
  EXPECT_EQ(CallerLinesShown(console_.output), 30);
}

TEST_F(ListScreenTest, PromptIsCyanAndErasedInPlace) {
  TestDatabase db;
  db.lists[kTodaySlot] = TestCallers(17);
  db.Write(dir_);
  ViewList(kTodaySlot, viewer_);
  EXPECT_NE(console_.output.find("{c:13}----S---\n{c:3}" + kPrompt + "{clr}{c:6}17  "),
            std::string::npos)
      << console_.output;
}

TEST_F(ListScreenTest, ThreeHundredCallersNumberedInOrder) {
  TestDatabase db;
  db.lists[kTodaySlot] = TestCallers(300);
  db.Write(dir_);
  viewer_.PagePause = false;
  ViewList(kTodaySlot, viewer_);
  const std::string plain = WithoutColours(console_.output);
  EXPECT_NE(plain.find("\n1   Caller 1 "), std::string::npos);
  EXPECT_NE(plain.find("\n300 Caller 300 "), std::string::npos);
  EXPECT_EQ(CallerLinesShown(console_.output), 300);
}

TEST_F(ListScreenTest, EverythingWhiteWithLocalColourOff) {
  TestDatabase db;
  db.lists[kTodaySlot] = TestCallers(20);
  db.Write(dir_);
  ChangeSettings([&](ProgramSettings& s) { s.LocalColour = false; });
  ViewList(kTodaySlot, viewer_);
  const std::vector<int> colours = testing::ColoursOf(console_.output);
  ASSERT_FALSE(colours.empty());
  for (const int colour : colours) EXPECT_EQ(colour, 15);
  EXPECT_NE(console_.output.find(kPrompt), std::string::npos);
}

TEST_F(ListScreenTest, IndexIsReadAgainForEveryList) {
  TestDatabase db;
  db.lists[kTodaySlot] = TestCallers(2);
  db.Write(dir_);
  ViewList(kTodaySlot, viewer_);
  EXPECT_EQ(CallerLinesShown(console_.output), 2);
  db.lists[kTodaySlot] = TestCallers(3);
  db.Write(dir_);
  console_.output.clear();
  ViewList(kTodaySlot, viewer_);
  EXPECT_EQ(CallerLinesShown(console_.output), 3);
}

// A console on which, while the viewer waits at a prompt, another node writes a new database
// and renames it over the old one.
class ReplacingConsole : public platform::MemoryConsole {
 public:
  explicit ReplacingConsole(std::filesystem::path dir) : dir_(std::move(dir)) {}
  int ReadKey() override {
    TestDatabase db;
    db.lists[kTodaySlot] = {TestCaller(99)};
    db.Write(dir_);
    return MemoryConsole::ReadKey();
  }

 private:
  std::filesystem::path dir_;
};

TEST_F(ListScreenTest, DatabaseReplacedDuringAPromptDoesNotFailTheList) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows renames nothing over a file that is open: there the other node's "
                  "roll-over is refused while the list is shown";
#endif
  TestDatabase db;
  db.lists[kTodaySlot] = TestCallers(40);
  db.Write(dir_);
  ReplacingConsole replacing(dir_);
  platform::SetConsole(&replacing);
  ViewList(kTodaySlot, viewer_);
  // The open database keeps the contents it had when the list began.
  EXPECT_EQ(CallerLinesShown(replacing.output), 40);
  EXPECT_NE(WithoutColours(replacing.output).find("\n40  Caller 40 "), std::string::npos);
  // The next list shows the new database.
  replacing.output.clear();
  viewer_.PagePause = false;
  ViewList(kTodaySlot, viewer_);
  EXPECT_EQ(CallerLinesShown(replacing.output), 1);
  EXPECT_NE(WithoutColours(replacing.output).find("\n1   Caller 99 "), std::string::npos);
}

// The database before and after a roll-over on another node: yesterday's two callers move to
// slot 7 and today's three to slot 8, so slot 8's list lies elsewhere in each file.  A test
// puts files of either in place and lets ListRetryPause change them the way the other node
// does.
class ReplacedDatabaseTest : public ListScreenTest {
 protected:
  void SetUp() override {
    ListScreenTest::SetUp();
    TestDatabase before;
    before.lists[kYesterdaySlot] = {TestCaller(71), TestCaller(72)};
    before.lists[kTodaySlot] = {TestCaller(81), TestCaller(82), TestCaller(83)};
    TestDatabase after;
    after.lists[kYesterdaySlot - 1] = {TestCaller(71), TestCaller(72)};
    after.lists[kYesterdaySlot] = {TestCaller(81), TestCaller(82), TestCaller(83)};
    for (const auto& [name, db] : {std::pair{"before", &before}, std::pair{"after", &after}}) {
      std::filesystem::create_directory(dir_ / name);
      db->Write(dir_ / name);
    }
    pauses = 0;
    on_pause = nullptr;
    previous_pause_ = ListRetryPause;
    ListRetryPause = [] {
      ++pauses;
      if (on_pause) on_pause();
    };
  }
  void TearDown() override {
    ListRetryPause = previous_pause_;
    ListScreenTest::TearDown();
  }
  // Puts a file of `state` ("before" or "after") in place, renamed over the old one.
  static void PutInPlace(const std::string& state, const std::string& name) {
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::copy_file(here / state / name, here / (name + ".new"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(here / (name + ".new"), here / name);
  }
  static std::string ShownNames(const std::string& output) {
    std::string names;
    for (const std::string& line : testing::SplitLines(WithoutColours(output))) {
      if (line.size() > 4 && line.compare(4, 7, "Caller ") == 0) names += line.substr(11, 2) + " ";
    }
    return names;
  }

  static inline int pauses = 0;
  static inline void (*on_pause)() = nullptr;

 private:
  void (*previous_pause_)() = nullptr;
};

TEST_F(ReplacedDatabaseTest, NewDatabaseWithTheOldIndexWaitsForTheNewIndex) {
  PutInPlace("after", "KORVELIN.DAT");
  PutInPlace("before", "KORVELIN.IDX");
  on_pause = [] { PutInPlace("after", "KORVELIN.IDX"); };
  ViewList(kYesterdaySlot, viewer_);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(ShownNames(console_.output), "81 82 83 ");
  EXPECT_NE(console_.output.find("on the 9th January 1990 (1 Day Ago)"), std::string::npos);
}

TEST_F(ReplacedDatabaseTest, OldDatabaseWithTheNewIndexOpensTheNewDatabase) {
  PutInPlace("before", "KORVELIN.DAT");
  PutInPlace("after", "KORVELIN.IDX");
  on_pause = [] { PutInPlace("after", "KORVELIN.DAT"); };
  ViewList(kYesterdaySlot, viewer_);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(ShownNames(console_.output), "81 82 83 ");
}

TEST_F(ReplacedDatabaseTest, MatchingFilesAreReadAtOnce) {
  for (const char* state : {"before", "after"}) {
    PutInPlace(state, "KORVELIN.DAT");
    PutInPlace(state, "KORVELIN.IDX");
    console_.output.clear();
    ViewList(kYesterdaySlot, viewer_);
    EXPECT_EQ(ShownNames(console_.output), state == std::string("before") ? "71 72 " : "81 82 83 ");
  }
  EXPECT_EQ(pauses, 0);
}

// Files that never agree are never shown as a list: after the attempts the viewer ends with
// 21, whether the index names records of the file (slot 8 of the new index is records 11..13:
// in the old file the two markers that follow yesterday's list and today's first caller) or
// records beyond its end.
TEST_F(ReplacedDatabaseTest, FilesThatNeverAgreeEndWith21AfterTheLastAttemptShowingNoList) {
  PutInPlace("before", "KORVELIN.DAT");
  PutInPlace("after", "KORVELIN.IDX");
  for (const bool shortened : {false, true}) {
    pauses = 0;
    console_.output.clear();
    if (shortened) std::filesystem::resize_file("KORVELIN.DAT", 12 * kRecordSize102);
    const auto ended = Ends([this] { ViewList(kYesterdaySlot, viewer_); });
    ASSERT_TRUE(ended.has_value()) << shortened;
    EXPECT_EQ(ended->code, 21);
    EXPECT_EQ(pauses, 39);
    EXPECT_EQ(ShownNames(console_.output), "") << console_.output;
  }
}

// A new database beside the old index where the list's own marker sits where the index says,
// with its date, but the lists around it differ: the next list's marker tells.
TEST_F(ReplacedDatabaseTest, AListWhoseEndIsNotTheNextMarkerIsReadAgain) {
  TestDatabase moved;
  moved.lists[kYesterdaySlot] = {TestCaller(71), TestCaller(72), TestCaller(73)};
  moved.lists[kTodaySlot] = {TestCaller(81)};
  std::filesystem::create_directory("moved");
  moved.Write(std::filesystem::current_path() / "moved");
  PutInPlace("moved", "KORVELIN.DAT");
  PutInPlace("before", "KORVELIN.IDX");
  on_pause = [] { PutInPlace("moved", "KORVELIN.IDX"); };
  ViewList(kYesterdaySlot, viewer_);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(ShownNames(console_.output), "71 72 73 ");
}

TEST_F(ListScreenTest, ShortDatabaseEndsWithTwentyOneAfterTheLinesItHas) {
  TestDatabase db;
  db.lists[kTodaySlot] = TestCallers(5);
  db.Write(dir_);
  // Cut the database inside the fourth caller of today's list.
  const auto size = std::filesystem::file_size(dir_ / "KORVELIN.DAT");
  std::filesystem::resize_file(dir_ / "KORVELIN.DAT", size - 2 * kRecordSize102 + 50);
  const auto ended = Ends([this] { ViewList(kTodaySlot, viewer_); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, RunEnded::Kind::kErrorCode);
  EXPECT_EQ(ended->code, 21);
  EXPECT_EQ(CallerLinesShown(console_.output), 3);
}

TEST_F(ListScreenTest, MissingFilesEndWithTheirCodes) {
  TestDatabase db;
  db.lists[kTodaySlot] = TestCallers(5);
  db.Write(dir_);
  std::filesystem::remove(dir_ / "KORVELIN.DAT");
  auto ended = Ends([this] { ViewList(kTodaySlot, viewer_); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 21);

  std::filesystem::remove(dir_ / "KORVELIN.IDX");
  ended = Ends([this] { ViewList(kTodaySlot, viewer_); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, RunEnded::Kind::kErrorCode);
  EXPECT_EQ(ended->code, 22);
}

struct MoreCase {
  std::string keys;
  MoreAnswer answer;
  std::string left;
};

TEST_F(ListScreenTest, MorePromptAnswers) {
  const std::vector<MoreCase> cases = {
      {"\r", MoreAnswer::kContinue, ""},    {"y", MoreAnswer::kContinue, ""},
      {"Y", MoreAnswer::kContinue, ""},     {"n", MoreAnswer::kStop, ""},
      {"N", MoreAnswer::kStop, ""},         {"c", MoreAnswer::kContinuous, ""},
      {"C", MoreAnswer::kContinuous, "xy"}, {"ab -=N", MoreAnswer::kStop, "yc"},
      {"", MoreAnswer::kContinue, ""},  // the end of input reads as Enter
  };
  for (const MoreCase& c : cases) {
    console_.output.clear();
    console_.keys = c.keys + c.left;
    EXPECT_EQ(MorePrompt("Go on?", 9), c.answer) << c.keys;
    EXPECT_EQ(console_.output, "{c:9}Go on?{clr}") << c.keys;
    EXPECT_EQ(console_.keys, c.left) << c.keys;
  }
}

}  // namespace
}  // namespace korvelin
