/*
 * Checks how outcomes move the health record on, that both text forms give back what was put in,
 * and that spoiled or foreign texts are refused. The tests build outcomes by hand, pass them
 * through NextHealthRecord or the encoders and compare what the decoders return, all in memory and
 * without a file. One record is spelled out line by line, so a change to the stored form shows
 * even when encoder and decoder still agree with each other.
 */
#include "driver/run_outcome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "support/fnv1a.h"

namespace korvelin {
namespace {

// The exit code is set equal to `code`; a test that must tell the two apart overwrites ExitCode
// afterwards. Changed stays empty, so only the calls or the mode can make such an outcome a
// change.
RunOutcome Outcome(RunMode mode, RunEnded::Kind kind, int code, int64_t time, uint32_t calls = 0) {
  RunOutcome outcome;
  outcome.Mode = mode;
  outcome.Kind = kind;
  outcome.Code = code;
  outcome.ExitCode = code;
  outcome.CallsAdded = calls;
  outcome.Time = time;
  return outcome;
}

constexpr auto kNormal = RunEnded::Kind::kNormal;
constexpr auto kError = RunEnded::Kind::kErrorCode;
constexpr auto kRunTime = RunEnded::Kind::kRunTimeError;

// A sequence of runs, each with the record it leaves: the failures in a row, the last good
// update and the last change.
TEST(RunOutcomeTest, EachRunMovesTheRecordOn) {
  struct Step {
    const char* what;
    RunOutcome outcome;
    uint32_t failed, since_change;
    int64_t good, changed;
  };
  // The rows build on each other, so a step put in between shifts the numbers expected after it.
  // After the two failures the export clears the row of failures but leaves 2 since the last
  // change; the import then clears both and sets the change time to 600, while the last good
  // update stays at 200.
  const std::vector<Step> steps = {
      {"an update that adds a call", Outcome(RunMode::Update, kNormal, 0, 100, 1), 0, 0, 100, 100},
      {"an update with nothing to add", Outcome(RunMode::Update, kNormal, 0, 200), 0, 0, 200, 100},
      {"a failed update", Outcome(RunMode::Update, kError, 30, 300), 1, 1, 200, 100},
      {"a run-time error", Outcome(RunMode::Update, kRunTime, 101, 400), 2, 2, 200, 100},
      {"an export", Outcome(RunMode::Export, kNormal, 0, 500), 0, 2, 200, 100},
      {"an import", Outcome(RunMode::Import, kNormal, 0, 600), 0, 0, 200, 600},
      {"a failed rebuild", Outcome(RunMode::Rebuild, kError, 24, 700), 1, 1, 200, 600},
      {"a rebuild", Outcome(RunMode::Rebuild, kNormal, 0, 800), 0, 1, 200, 600},
      {"an update that adds a call", Outcome(RunMode::Update, kNormal, 0, 900, 2), 0, 0, 900, 900},
  };
  std::optional<HealthRecord> record;
  for (const Step& step : steps) {
    record = NextHealthRecord(record, step.outcome);
    EXPECT_EQ(record->Last.Time, step.outcome.Time) << step.what;
    EXPECT_EQ(record->FailedInARow, step.failed) << step.what;
    EXPECT_EQ(record->FailedSinceChange, step.since_change) << step.what;
    EXPECT_EQ(record->LastGoodUpdate, step.good) << step.what;
    EXPECT_EQ(record->LastChange, step.changed) << step.what;
    // What is written is what is read back.
    const std::string text = EncodeHealthRecord(*record);
    ASSERT_EQ(text.size(), kHealthRecordSize) << step.what;
    const std::optional<HealthRecord> read = DecodeHealthRecord(text);
    ASSERT_TRUE(read) << step.what << "\n" << text;
    // Comparing the two texts covers all the stored fields at once, without naming them one by
    // one.
    EXPECT_EQ(EncodeHealthRecord(*read), text) << step.what;
    // The next step starts from the decoded record, as a real run does from the file, so a count
    // lost in the text would spoil the steps after it.
    record = read;
  }
  // A damaged record before: the run starts a new one.
  const HealthRecord fresh =
      NextHealthRecord(std::nullopt, Outcome(RunMode::Update, kError, 31, 900));
  EXPECT_EQ(fresh.FailedInARow, 1u);
  EXPECT_EQ(fresh.LastGoodUpdate, 0);
}

TEST(RunOutcomeTest, EveryFieldSurvivesTheFile) {
  HealthRecord record;
  record.Last = Outcome(RunMode::ResetDates, kError, 24, 1767487262, 7);
  record.Last.ExitCode = 24;
  // Slots 3 and 10 and the KRVDWHAT flag share one number in the text: 8 + 1024 plus the bit above
  // the list slots.
  record.Last.Changed.Lists.set(3);
  record.Last.Changed.Lists.set(10);
  record.Last.Changed.DidWhat = true;
  record.Last.KeptBackups = true;
  record.Last.Detail = "/bbs/txt: Permission denied\r\nsecond line";
  record.LastGoodUpdate = 1767480000;
  record.LastChange = 1767470000;
  // The two counts differ, as do the three times, so that a mix-up of their keys would show.
  record.FailedInARow = 12;
  record.FailedSinceChange = 13;
  const std::optional<HealthRecord> read = DecodeHealthRecord(EncodeHealthRecord(record));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Last.Mode, RunMode::ResetDates);
  EXPECT_EQ(read->Last.Kind, kError);
  EXPECT_EQ(read->Last.Code, 24);
  EXPECT_EQ(read->Last.ExitCode, 24);
  EXPECT_EQ(read->Last.CallsAdded, 7u);
  EXPECT_EQ(read->Last.Changed.Lists, record.Last.Changed.Lists);
  EXPECT_TRUE(read->Last.Changed.DidWhat);
  EXPECT_TRUE(read->Last.KeptBackups);
  // The detail on one line: its line ends are blanks.
  EXPECT_EQ(read->Last.Detail, "/bbs/txt: Permission denied  second line");
  EXPECT_EQ(read->Last.Time, 1767487262);
  EXPECT_EQ(read->LastGoodUpdate, 1767480000);
  EXPECT_EQ(read->LastChange, 1767470000);
  EXPECT_EQ(read->FailedInARow, 12u);
  EXPECT_EQ(read->FailedSinceChange, 13u);
  EXPECT_EQ(read->Last.ErrorLine(), "Error #24: Error Writing the ASL/ASC Display Files");

  // A detail too long for the record is cut, never the record.
  record.Last.Detail = std::string(5000, 'x');
  // Only 240 of the 5000 bytes are kept, so the sum line still has its place at the end and the
  // record still decodes.
  EXPECT_EQ(EncodeHealthRecord(record).size(), kHealthRecordSize);
  ASSERT_TRUE(DecodeHealthRecord(EncodeHealthRecord(record)));
}

// The form KORVELIN.RUN has always had, which records written before still hold: the outcome's
// events are the watcher's and stay out of it.
TEST(RunOutcomeTest, TheHealthRecordKeepsItsForm) {
  HealthRecord record;
  record.Last = Outcome(RunMode::Update, kError, 26, 1767487262, 3);
  record.Last.Changed.Lists.set(10);
  record.Last.Detail = "/srv/bbs/TODAY.BBS: Input/output error";
  record.Last.Events.NewDay = true;
  record.Last.Events.FilesSkipped = 2;
  record.LastGoodUpdate = 1767480000;
  record.LastChange = 1767470000;
  record.FailedInARow = 1;
  record.FailedSinceChange = 2;
  const std::string text = EncodeHealthRecord(record);
  const std::string lines =
      "Korvelin run record 1\r\nended 1767487262\r\nmode 1\r\nkind E\r\ncode 26\r\nexit 26\r\n"
      "calls 3\r\nlists 1024\r\nbackups 0\r\ngood 1767480000\r\nchanged 1767470000\r\n"
      "failed 1\r\nunchanged 2\r\ndetail /srv/bbs/TODAY.BBS: Input/output error\r\n";
  ASSERT_EQ(text.size(), kHealthRecordSize);
  // The lines written out fix the keys, their order, the number 1 for Update and 1024 for list
  // slot 10 (1 << 10).
  EXPECT_EQ(text.substr(0, lines.size()), lines);
  // 14 is the length of the sum line with its line end; nothing but blanks may stand between the
  // last field and it.
  EXPECT_EQ(text.substr(lines.size(), kHealthRecordSize - 14 - lines.size()),
            std::string(kHealthRecordSize - 14 - lines.size(), ' '));
  const std::optional<HealthRecord> read = DecodeHealthRecord(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Last.Events, RunEvents{});
}

// What a run hands the watcher is what the watcher reads: every field, the events included.
TEST(RunOutcomeTest, TheOutcomeSurvivesTheChannel) {
  RunOutcome outcome = Outcome(RunMode::Update, kRunTime, 300, 1767487262, 65000);
  // An exit code other than the code 300 makes a swap of the two fields show.
  outcome.ExitCode = 255;
  outcome.Changed.Lists.set(0);
  outcome.Changed.Lists.set(9);
  outcome.Changed.DidWhat = true;
  outcome.KeptBackups = true;
  outcome.Detail = "/srv/bbs/KORVELIN.DAT: No space left on device\nsecond line";
  // The values follow the order of the members of RunEvents. 4000000000 is above the largest
  // signed 32-bit number, 2147483647, so it survives only when it is read as unsigned.
  outcome.Events = {true, true, true, 4000000000u, true, true};
  const std::string text = EncodeRunOutcome(outcome);
  EXPECT_LE(text.size(), kOutcomeRecordLimit);
  const std::optional<RunOutcome> read = DecodeRunOutcome(text);
  ASSERT_TRUE(read) << text;
  EXPECT_EQ(read->Mode, RunMode::Update);
  EXPECT_EQ(read->Kind, kRunTime);
  EXPECT_EQ(read->Code, 300);
  EXPECT_EQ(read->ExitCode, 255);
  EXPECT_EQ(read->CallsAdded, 65000u);
  EXPECT_EQ(read->Changed.Lists, outcome.Changed.Lists);
  EXPECT_TRUE(read->Changed.DidWhat);
  EXPECT_TRUE(read->KeptBackups);
  EXPECT_EQ(read->Detail, "/srv/bbs/KORVELIN.DAT: No space left on device second line");
  EXPECT_EQ(read->Time, 1767487262);
  EXPECT_EQ(read->Events, outcome.Events);
  EXPECT_EQ(read->ErrorLine(), "Run-Time Error (300) Occurred");
  // Each event on its own, so that none is read into another's place.
  for (size_t event = 0; event < 6; ++event) {
    RunOutcome one = Outcome(RunMode::Update, kNormal, 0, 1);
    // The null at index 3 holds the place of FilesSkipped, which is a count and not a bool; the
    // other branch below sets it to 1 instead.
    bool* flags[] = {
        &one.Events.DatabaseCreated,   &one.Events.IndexRepaired,       &one.Events.NewDay, nullptr,
        &one.Events.DeadLockTakenOver, &one.Events.ExcludedCallersNoted};
    if (flags[event] != nullptr) {
      *flags[event] = true;
    } else {
      one.Events.FilesSkipped = 1;
    }
    const std::optional<RunOutcome> back = DecodeRunOutcome(EncodeRunOutcome(one));
    ASSERT_TRUE(back) << event;
    EXPECT_EQ(back->Events, one.Events) << event;
  }
  // The longest detail still fits, and a health record is no outcome, nor the other way.
  outcome.Detail = std::string(5000, 'x');
  EXPECT_LE(EncodeRunOutcome(outcome).size(), kOutcomeRecordLimit);
  EXPECT_TRUE(DecodeRunOutcome(EncodeRunOutcome(outcome)));
  HealthRecord record;
  record.Last = outcome;
  // The 512 bytes are within the outcome's limit and the sum is right, so it is the blanks at the
  // end of the body, and after them the heading, that bar this text. The other way round the
  // length is enough, as the outcome text is shorter than 512 bytes.
  EXPECT_FALSE(DecodeRunOutcome(EncodeHealthRecord(record)));
  EXPECT_FALSE(DecodeHealthRecord(EncodeRunOutcome(outcome)));
}

// A record torn by a crash, cut short, of another size or of another origin is no record.
TEST(RunOutcomeTest, TornOrForeignRecordsAreNone) {
  HealthRecord record;
  record.Last = Outcome(RunMode::Update, kNormal, 0, 1000, 2);
  record.LastGoodUpdate = 1000;
  const std::string good = EncodeHealthRecord(record);
  HealthRecord other = record;
  other.Last = Outcome(RunMode::Update, kError, 27, 2000);
  const std::string newer = EncodeHealthRecord(other);
  struct Case {
    const char* what;
    std::string text;
  };
  std::string flipped = good;
  // Byte 40 is the digit of "mode 1": the heading line takes 23 bytes and "ended 1000" with its
  // line end 12, so the mode line starts at 35. The flip makes the digit 0, which passes the range
  // test, so only the sum can refuse this record.
  flipped[40] ^= 1;
  std::string bad_mode = good;
  bad_mode.replace(bad_mode.find("mode 1"), 6, "mode 9");
  // Summed again, so that only the mode is wrong.
  const size_t sum_at = kHealthRecordSize - 14;
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08x", Fnv1a32(std::string_view(bad_mode).substr(0, sum_at)));
  bad_mode.replace(sum_at + 4, 8, sum);
  std::string good_copy = good;
  // In the torn case the first 256 bytes already hold all the newer fields, and only blanks and
  // the older sum follow, so the sum is what gives it away.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"cut short", good.substr(0, 300)},
      {"one byte more", good + " "},
      {"torn: the new record's start over the old one's end",
       newer.substr(0, 256) + good.substr(256)},
      {"a flipped bit", flipped},
      {"another program's text", std::string(kHealthRecordSize, 'A')},
      {"a mode out of range, summed", bad_mode},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeHealthRecord(c.text)) << c.what;
  // The same summing of a good body gives a good record: the case above fails by its mode.
  bad_mode.replace(bad_mode.find("mode 9"), 6, "mode 1");
  std::snprintf(sum, sizeof sum, "%08x", Fnv1a32(std::string_view(bad_mode).substr(0, sum_at)));
  bad_mode.replace(sum_at + 4, 8, sum);
  // Equal texts also show that the summing by hand writes its digits just as the encoder does.
  EXPECT_EQ(bad_mode, good_copy);
  EXPECT_TRUE(DecodeHealthRecord(good));
}

// The outcome keeps what the report's detail line names: the path and the host's reason, and
// the mistake behind them.
TEST(RunOutcomeTest, TheOutcomeKeepsTheFailuresDetail) {
  RunProgress progress;
  progress.Mode = RunMode::Update;
  progress.CallsAdded = 2;
  progress.KeepBackups = true;
  struct Case {
    FailureDetail detail;
    std::string kept;
  };
  // Of a detail's six values the first, fifth and sixth reach the outcome, as path, reason and
  // hint; those between them are not kept.
  const Case cases[] = {
      {{"/srv/bbs/KORVELIN.NOW", "", "", "", "Read-only file system", ""},
       "/srv/bbs/KORVELIN.NOW: Read-only file system"},
      {{"/srv/bbs/CONFIG.EZY", "", "EZY", "", "No such file or directory",
        "EZY is not set: the current directory was taken"},
       "/srv/bbs/CONFIG.EZY: No such file or directory; EZY is not set: the current directory "
       "was taken"},
      {{"", "", "", "", "too short: 10 of 512 bytes", ""}, "too short: 10 of 512 bytes"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    RunEnded ended;
    ended.kind = kError;
    ended.code = 31;
    ended.detail = c.detail;
    const RunOutcome outcome = MakeRunOutcome(progress, ended, 31, 1234);
    EXPECT_EQ(outcome.Detail, c.kept);
    EXPECT_EQ(outcome.Code, 31);
    EXPECT_EQ(outcome.ExitCode, 31);
    EXPECT_EQ(outcome.CallsAdded, 2u);
    EXPECT_TRUE(outcome.KeptBackups);
    EXPECT_EQ(outcome.Time, 1234);
  }
}

TEST(RunOutcomeTest, WhatChangesTheDatabase) {
  struct Case {
    RunOutcome outcome;
    bool changed;
  };
  // No call is added here, so the changed lists alone must make this update count as a change.
  RunOutcome rolled = Outcome(RunMode::Update, kNormal, 0, 1);
  rolled.Changed = ChangedLists::Every();
  // The failed update with three calls is no change because failure is tested before the mode and
  // the calls. The export and the rebuild are none because they end well with no call added and no
  // list changed.
  const Case cases[] = {
      {Outcome(RunMode::Update, kNormal, 0, 1, 3), true},
      {Outcome(RunMode::Update, kNormal, 0, 1, 0), false},
      {rolled, true},
      {Outcome(RunMode::Update, kError, 27, 1, 3), false},
      {Outcome(RunMode::Import, kNormal, 0, 1), true},
      {Outcome(RunMode::Reindex, kNormal, 0, 1), true},
      {Outcome(RunMode::ResetDates, kNormal, 0, 1), true},
      {Outcome(RunMode::Export, kNormal, 0, 1), false},
      {Outcome(RunMode::Rebuild, kNormal, 0, 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome.ChangedDatabase(), c.changed)
        << ModeWord(c.outcome.Mode) << " calls " << c.outcome.CallsAdded;
  }
}

}  // namespace
}  // namespace korvelin
