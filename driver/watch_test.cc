#include "driver/watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvelin {
namespace {

TEST(WatchOptionsTest, TakesTheUpdateSwitchesAndTheInterval) {
  std::string error;
  const auto options =
      ParseWatchOptions({"-A", "/b", "-N2", "--interval", "5", "--interval=7"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->UpdateOptions, (std::vector<std::string>{"-A", "/b", "-N2"}));
  EXPECT_EQ(options->PollSeconds, 7);
  EXPECT_EQ(ParseWatchOptions({}, &error)->PollSeconds, 30);
}

TEST(WatchOptionsTest, RefusesWhatAnUpdateWouldNotDoOrAnIntervalOutOfRange) {
  const std::vector<std::vector<std::string>> refused = {
      {"-P"},
      {"-U"},
      {"-Aliases"},
      {"--intervals=5"},
      {"--interval"},
      {"--interval=0"},
      {"--interval=3601"},
      {"--interval=-5"},
      {"--interval= 5"},
      {"--interval=99999999999999"},
  };
  for (const auto& parameters : refused) {
    std::string error;
    EXPECT_FALSE(ParseWatchOptions(parameters, &error)) << parameters[0];
    EXPECT_FALSE(error.empty()) << parameters[0];
  }
}

// The update's console text (status lines open with the marker, here in UTF-8) and how the run
// ended, against the watcher's outcome and its priority in the journal: an error for a failed
// update, a warning for one that leaves something to look at, information for the rest.
TEST(UpdateReportTest, SaysWhatTheUpdateDid) {
  const std::string m = "\xE2\x96\xA0";
  struct Case {
    std::string output;
    int exit_code, signal;
    std::string outcome;
    JournalPriority priority;
  };
  constexpr JournalPriority kError = JournalPriority::kError, kWarning = JournalPriority::kWarning,
                            kInfo = JournalPriority::kInfo;
  const std::vector<Case> cases = {
      {m + " Adding A of B.\n" + m + " 1 Caller Added to the Caller List Database.\n", 0, 0,
       "1 Caller Added", kInfo},
      {m + " 12 Callers Added to the Caller List Database.\r\n", 0, 0, "12 Callers Added", kInfo},
      {m + " The Caller List Database is Fully up to Date - No Callers Added.\n", 0, 0,
       "No Callers Added", kInfo},
      {m + " Korvelin v1.00 Maintenance\n" + m + " Skipping Update of KRVDAY1.ASC.\n" + m +
           " Korvelin v1.00 Maintenance Completed.\n" + m +
           " 3 Callers Added to the Caller List Database.",
       0, 0, "New Day, 3 Callers Added, 1 Display File Skipped (in use)", kWarning},
      {"\xFE Korvelin v1.00 Initialisation Complete.\n\xFE Repairing the Caller List Database "
       "Index from its Markers.\n\xFE The Caller List Database is Fully up to Date - No Callers "
       "Added.\n",
       0, 0, "Database Created, Index Repaired, No Callers Added", kInfo},
      {"\nError #26: Error Reading TODAY.BBS\nKorvelin v1.00 Operation Aborted.\n", 26, 0,
       "Error #26: Error Reading TODAY.BBS", kError},
      {"Date : 22/12/26 At 07:15:03\nRun-time error occurred\nExitcode = 101\n", 101, 0,
       "Run-Time Error (101) Occurred", kError},
      {m +
           " KORVELIN.EXC Disregarded, line 2 is longer than 80 characters: No Caller is Kept "
           "Out of the Lists.\n" +
           m + " 1 Caller Added to the Caller List Database.\n",
       0, 0, "1 Caller Added, KORVELIN.EXC Needs a Look (KORVELIN.ERR)", kWarning},
      {m +
           " KORVELIN.EXC line 1 \"@X\" is no entry the file knows (@LOCAL is the one): Line "
           "Passed Over.\n" +
           m +
           " KORVELIN.EXC line 2 \"*\" would keep every caller out: "
           "Line Passed Over.\n" +
           m +
           " The Caller List Database is Fully up to Date - No "
           "Callers Added.\n",
       0, 0, "No Callers Added, KORVELIN.EXC Needs a Look (KORVELIN.ERR)", kWarning},
      {m + " Korvelin is in use Elsewhere - Please Wait...\n\n" + m +
           " KORVELIN.NOW Was Left by a Run That Died - Taken Over.\n" + m +
           " 2 Callers Added to the Caller List Database.\n",
       0, 0, "2 Callers Added, KORVELIN.NOW of a Run That Died Taken Over", kWarning},
      // A note of a failed update does not make it less than an error.
      {m + " KORVELIN.EXC Disregarded, line 2 is longer than 80 characters: No Caller is Kept "
           "Out of the Lists.\n\nError #32: Korvelin in Use (Check if KORVELIN.NOW incorrectly "
           "Exists)\n",
       32, 0, "Error #32: Korvelin in Use (Check if KORVELIN.NOW incorrectly Exists)", kError},
      {"", 7, 0, "Update Ended with Exit Code 7", kError},
      {m + " Adding A of B.\n", 0, 15, "Update Ended by Signal 15", kError},
      // A caller's text only ever follows " Adding ": it cannot pass for a count.
      {m + " Adding 99 Callers Added to the Caller List Database.\n" + m +
           " Adding X of Korvelin v1.00 Maintenance Completed.\n" + m +
           " 1 Caller Added to the Caller List Database.\n",
       0, 0, "1 Caller Added", kInfo},
  };
  for (const Case& c : cases) {
    UpdateReport report;
    // In pieces that split lines and the marker, as a pipe may deliver them.
    for (size_t at = 0; at < c.output.size(); at += 2) report.AddOutput(c.output.substr(at, 2));
    EXPECT_EQ(report.Outcome(c.exit_code, c.signal), (UpdateOutcome{c.outcome, c.priority}))
        << c.output;
  }
}

// What the update's console wrote in UTF-8, back as the CP437 it stands for.
TEST(Cp437FromUtf8Test, EachCharacterAsItsByte) {
  const struct {
    std::string utf8, cp437;
  } cases[] = {
      {"Error #32: Korvelin in Use", "Error #32: Korvelin in Use"},
      {"\xE2\x96\xA0 Ren\xC3\xA9 \xC3\x85s",
       "\xFE Ren\x82 \x8F"
       "s"},                                            // marker, e acute, A ring
      {"\xE2\x98\xBA\xE2\x8C\x82", "\x01\x7F"},         // the pictures of 1 and 0x7F
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "? ?"},         // the euro, an emoji: not in CP437
      {"\xFE\x9B[31m", "??[31m"},                       // bytes that are no UTF-8
      {"\xC0\xAF \xED\xA0\x80 \xE2\x96", "?? ??? ??"},  // overlong, surrogate, cut short
      {"\x1B[2J", "\x1B[2J"},                           // controls stay: the console filters
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437FromUtf8(c.utf8), c.cp437) << c.utf8;
}

// Lines of a stream that comes in pieces, as the update's standard error is passed on.
TEST(LineSplitterTest, GivesEachLineOnceItIsWhole) {
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {{"Error #32: Korvelin in Use\n"}, {"Error #32: Korvelin in Use"}},
      {{"one\r", "\ntw", "o\n\nthree"}, {"one", "two", "", "three"}},
      {{"\n"}, {""}},
      {{}, {}},
      {{std::string(kMaxLine + 10, 'x'), "\nend\n"}, {std::string(kMaxLine, 'x'), "end"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    LineSplitter splitter([&lines](std::string_view line) { lines.emplace_back(line); });
    for (const std::string& piece : c.pieces) splitter.Add(piece);
    splitter.Finish();
    splitter.Finish();  // nothing is left to give twice
    EXPECT_EQ(lines, c.lines) << (c.pieces.empty() ? "" : c.pieces[0]);
  }
}

TEST(UpdateScheduleTest, WaitsForQuietButNotBeyondTheLatest) {
  UpdateSchedule schedule;
  EXPECT_FALSE(schedule.Pending());
  EXPECT_EQ(schedule.WaitMilliseconds(0), -1);
  schedule.Changed(1000);
  EXPECT_EQ(schedule.WaitMilliseconds(1000), 250);
  schedule.Changed(1200);  // still writing: the quiet period starts again
  EXPECT_EQ(schedule.WaitMilliseconds(1200), 250);
  for (int64_t t = 1400; t < 2000; t += 200) schedule.Changed(t);  // a writer that never stops
  EXPECT_EQ(schedule.WaitMilliseconds(1800), 200);  // due 1000 ms after the first change
  EXPECT_EQ(schedule.WaitMilliseconds(2600), 0);
  schedule.Started();
  EXPECT_FALSE(schedule.Pending());
  schedule.Changed(3000);
  EXPECT_EQ(schedule.WaitMilliseconds(3100), 150);
}

// On a terminal or in a file each line stands as it always has; on the journal it opens with its
// priority, as journald reads it, and leaves the time to the journal.
TEST(WatchLineTest, StampNodeAndOutcomeOrThePriority) {
  const struct {
    bool journal;
    UpdateOutcome outcome;
    std::string line;
  } cases[] = {
      {false,
       {"1 Caller Added", JournalPriority::kInfo},
       "22/12/26 07:15:03 Node 2: 1 Caller Added"},
      {false,
       {"Error #26: Error Reading TODAY.BBS", JournalPriority::kError},
       "22/12/26 07:15:03 Node 2: Error #26: Error Reading TODAY.BBS"},
      {true, {"1 Caller Added", JournalPriority::kInfo}, "<6>Node 2: 1 Caller Added"},
      {true,
       {"No Callers Added, KORVELIN.EXC Needs a Look (KORVELIN.ERR)", JournalPriority::kWarning},
       "<4>Node 2: No Callers Added, KORVELIN.EXC Needs a Look (KORVELIN.ERR)"},
      {true,
       {"Error #26: Error Reading TODAY.BBS", JournalPriority::kError},
       "<3>Node 2: Error #26: Error Reading TODAY.BBS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WatchLine("22/12/26 07:15:03", 2, c.outcome, c.journal), c.line);
  }
  EXPECT_EQ(LineFor(true, JournalPriority::kError, "Error #32: Korvelin in Use"),
            "<3>Error #32: Korvelin in Use");
  EXPECT_EQ(LineFor(true, JournalPriority::kWarning, "watching"), "<4>watching");
  EXPECT_EQ(LineFor(false, JournalPriority::kError, "Error #32: Korvelin in Use"),
            "Error #32: Korvelin in Use");
}

}  // namespace
}  // namespace korvelin
