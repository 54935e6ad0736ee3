#include "driver/watch.h"

#include <gtest/gtest.h>

#include <functional>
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

// What an update sent on its channel.
struct Sent {
  RunEnded::Kind kind = RunEnded::Kind::kNormal;
  int code = 0;
  uint32_t calls = 0;
  RunEvents events = {};
  int exit_code = -1;  // as the exit handler makes it from the code: -1 for that
};

std::string Encoded(const Sent& sent) {
  RunOutcome outcome;
  outcome.Kind = sent.kind;
  outcome.Code = sent.code;
  outcome.ExitCode = sent.exit_code >= 0 ? sent.exit_code : sent.code;
  outcome.CallsAdded = sent.calls;
  outcome.Events = sent.events;
  outcome.Detail = "/srv/bbs/TODAY.BBS: Input/output error";
  outcome.Time = 1767487262;
  return EncodeRunOutcome(outcome);
}

RunEvents Events(std::function<void(RunEvents&)> set) {
  RunEvents events = {};
  set(events);
  return events;
}

// The outcome the update sent and how its process ended, against the watcher's text and its
// priority in the journal: an error for a failed update, a warning for one that leaves
// something to look at, information for the rest.  No text the update shows the sysop goes in.
TEST(DescribeUpdateTest, SaysWhatTheUpdateDid) {
  constexpr JournalPriority kError = JournalPriority::kError, kWarning = JournalPriority::kWarning,
                            kInfo = JournalPriority::kInfo;
  constexpr auto kErrorCode = RunEnded::Kind::kErrorCode;
  struct Case {
    std::string sent;
    int exit_code, signal;
    std::string outcome;
    JournalPriority priority;
  };
  const std::vector<Case> cases = {
      {Encoded({.calls = 1}), 0, 0, "1 Caller Added", kInfo},
      {Encoded({.calls = 12}), 0, 0, "12 Callers Added", kInfo},
      {Encoded({}), 0, 0, "No Callers Added", kInfo},
      {Encoded({.calls = 3, .events = Events([](RunEvents& e) {
                              e.NewDay = true;
                              e.FilesSkipped = 1;
                            })}),
       0, 0, "New Day, 3 Callers Added, 1 Display File Skipped (in use)", kWarning},
      {Encoded({.events = Events([](RunEvents& e) { e.FilesSkipped = 4; })}), 0, 0,
       "No Callers Added, 4 Display Files Skipped (in use)", kWarning},
      {Encoded({.events = Events([](RunEvents& e) {
                  e.DatabaseCreated = true;
                  e.IndexRepaired = true;
                })}),
       0, 0, "Database Created, Index Repaired, No Callers Added", kInfo},
      {Encoded({.kind = kErrorCode, .code = 26}), 26, 0, "Error #26: Error Reading TODAY.BBS",
       kError},
      {Encoded({.kind = RunEnded::Kind::kRunTimeError, .code = 101}), 101, 0,
       "Run-Time Error (101) Occurred", kError},
      // A run-time error past what an exit status holds is named by its own number.
      {Encoded({.kind = RunEnded::Kind::kRunTimeError, .code = 300, .exit_code = 255}), 255, 0,
       "Run-Time Error (300) Occurred", kError},
      {Encoded({.calls = 1, .events = Events([](RunEvents& e) { e.ExcludedCallersNoted = true; })}),
       0, 0, "1 Caller Added, KORVELIN.EXC Needs a Look (KORVELIN.ERR)", kWarning},
      {Encoded({.calls = 2, .events = Events([](RunEvents& e) { e.DeadLockTakenOver = true; })}), 0,
       0, "2 Callers Added, KORVELIN.NOW of a Run That Died Taken Over", kWarning},
      // A note of a failed update does not make it less than an error.
      {Encoded({.kind = kErrorCode, .code = 32, .events = Events([](RunEvents& e) {
                                                  e.ExcludedCallersNoted = true;
                                                })}),
       32, 0, "Error #32: Korvelin in Use (Check if KORVELIN.NOW incorrectly Exists)", kError},
      // Told by how it ended alone: nothing sent, a signal, an outcome of another ending.
      {"", 7, 0, "Update Ended with Exit Code 7", kError},
      {Encoded({.calls = 1}), 0, 15, "Update Ended by Signal 15", kError},
      {Encoded({.calls = 1}), 26, 0, "Update Ended with Exit Code 26", kError},
      {Encoded({.kind = kErrorCode, .code = 26}), 0, 0, "Update Ended Without Its Outcome", kError},
      {"", 0, 0, "Update Ended Without Its Outcome", kError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeUpdate(c.sent, c.exit_code, c.signal), (UpdateOutcome{c.outcome, c.priority}))
        << c.sent;
  }
}

// Whatever comes on the channel, cut short, garbled, too long or another program's, the
// watcher gives its own line for it and goes on: never a line of the update's it did not send.
TEST(DescribeUpdateTest, ABadOutcomeGivesTheWatchersOwnLine) {
  const std::string good = Encoded({.calls = 3});
  const UpdateOutcome own{"Update Ended Without Its Outcome", JournalPriority::kError};
  const UpdateOutcome failed{"Update Ended with Exit Code 26", JournalPriority::kError};
  ASSERT_EQ(DescribeUpdate(good, 0, 0).text, "3 Callers Added");
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_EQ(DescribeUpdate(good.substr(0, length), 0, 0), own) << "cut at " << length;
    EXPECT_EQ(DescribeUpdate(good.substr(0, length), 26, 0), failed) << "cut at " << length;
  }
  for (size_t at = 0; at < good.size(); ++at) {
    for (const char flip : {'\x01', '\x80'}) {
      std::string garbled = good;
      garbled[at] = static_cast<char>(garbled[at] ^ flip);
      EXPECT_EQ(DescribeUpdate(garbled, 0, 0), own) << "byte " << at;
    }
  }
  const std::vector<std::string> others = {
      good + good,
      good + "\r\n",
      std::string(kOutcomeRecordLimit + 1, 'x'),
      good.substr(0, good.size() - 14) + std::string(kOutcomeRecordLimit, ' ') +
          good.substr(good.size() - 14),
      std::string(64, '\0'),
      "sum 00000000\r\n",
  };
  for (const std::string& other : others) EXPECT_EQ(DescribeUpdate(other, 0, 0), own) << other;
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
