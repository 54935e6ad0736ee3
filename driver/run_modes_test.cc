#include "driver/run_modes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/main_job_test_support.h"

namespace korvelin {
namespace {

using testing::Caller;

TEST(RunModesTest, EveryModeOnceAndOnlyTheViewerAndUsageWithoutTheLock) {
  const RunMode all[] = {RunMode::Usage,      RunMode::Update, RunMode::View,   RunMode::Rebuild,
                         RunMode::ResetDates, RunMode::Export, RunMode::Import, RunMode::Reindex};
  EXPECT_EQ(RunModes().size(), std::size(all));
  for (RunMode mode : all) {
    const RunModeEntry& entry = RunModeFor(mode);
    EXPECT_EQ(entry.Mode, mode);
    EXPECT_NE(entry.Operation, nullptr);
    EXPECT_EQ(entry.TakesLock, mode != RunMode::Usage && mode != RunMode::View)
        << static_cast<int>(mode);
  }
}

TEST(RunModesTest, WithoutKorvelinCfgEveryRunShowsTheUsageScreen) {
  for (const RunModeEntry& entry : RunModes()) {
    EXPECT_EQ(ModeToRun(entry.Mode, true), RunMode::Usage);
    EXPECT_EQ(ModeToRun(entry.Mode, false), entry.Mode);
  }
}

// The update as the driver runs it, display files included.
class UpdateRunTest : public testing::UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    WriteBbsConfiguration();
  }
  /// What the update did, as the run's outcome takes it.
  RunProgress Update(bool initialisation_run = false) {
    WebPages no_pages;
    BbsCallFiles call_files;
    RunProgress progress;
    RunContext context{::korvelin::Run(), no_pages, call_files};
    context.InitialisationRun = initialisation_run;
    context.Progress = &progress;
    UpdateAfterCaller(context);
    return progress;
  }
};

TEST_F(UpdateRunTest, OneCallerAddedShowsEveryLine) {
  WriteToday(StoredAnd({Caller("Jane Doe", 1400)}));
  Update();
  EXPECT_EQ(Screen(),
            "\n"
            "# Updating the Caller List Database.\n\n"
            "# Adding Jane Doe of Somewhere.\n"
            "# Updating the Caller List Database Index.\n"
            "# Updating Today's ASL/ASC Caller List Files (Real Names).\n\n"
            "# 1 Caller Added to the Caller List Database.\n\n");
  EXPECT_TRUE(Exists("DISPLAY/KRVTODAY.ASC"));
  EXPECT_TRUE(Exists("DISPLAY/KRVTODAY.ASL"));
  EXPECT_FALSE(Exists("DISPLAY/KRVDAY1.ASC")) << "only today's list changed";
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), dir_));
}

TEST_F(UpdateRunTest, SeveralCallersWithAliases) {
  ChangeRunState([&](RunState& run) { run.UseAliases = true; });
  WriteToday(StoredAnd({Caller("A", 1), Caller("B", 2), Caller("C", 3)}));
  Update();
  const std::string screen = Screen();
  EXPECT_NE(screen.find("# Adding A of Somewhere.\n# Adding B of Somewhere.\n"
                        "# Adding C of Somewhere.\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("# Updating Today's ASL/ASC Caller List Files (Aliases).\n\n"
                        "# 3 Callers Added to the Caller List Database.\n\n"),
            std::string::npos)
      << screen;
}

TEST_F(UpdateRunTest, UpToDate) {
  WriteToday(Stored());
  Update();
  EXPECT_EQ(Screen(), "\n# The Caller List Database is Fully up to Date - No Callers Added.\n\n");
  EXPECT_FALSE(Exists("DISPLAY/KRVTODAY.ASC"));
}

// The first call of a new day: the lists move on, every display file is rewritten, then every
// call of TODAY.BBS goes in.
TEST_F(UpdateRunTest, FirstCallOfANewDayRollsOver) {
  BackUp();
  WriteToday({Caller("Morning", 700), Caller("Noon", 1200)});
  SetFileDate("TODAY.BBS", 1994, 1, 12);
  Update();
  EXPECT_EQ(ListNames(kTodaySlot), (std::vector<std::string>{"Morning", "Noon"}));
  EXPECT_EQ(ListNames(kYesterdaySlot), Names(Stored()));
  const ListIndex index = StoredIndex();
  EXPECT_EQ(index[kTodaySlot].Day, 12);
  EXPECT_EQ(index[kYesterdaySlot].Day, 11);
  EXPECT_EQ(index[kBestSlot].Day, 10);  // 4 calls on the best day against 2
  for (int slot = 0; slot < kListSlots; ++slot) {
    const std::string base = "DISPLAY/" + ListBaseName(slot);
    EXPECT_TRUE(Exists(base + ".ASC")) << base;
    EXPECT_TRUE(Exists(base + ".ASL")) << base;
  }
  EXPECT_TRUE(Exists("DISPLAY/KRVDWHAT.ASC"));
  EXPECT_FALSE(Exists("KORVELIN.DA2"));
  const std::string screen = Screen();
  EXPECT_EQ(screen.rfind("\n# Korvelin v1.00 Maintenance\n\n"
                         "# Rebuilding the Caller List Database.\n"
                         "# Rebuilding ASL/ASC Caller List Files (Real Names).\n\n"
                         "# Korvelin v1.00 Maintenance Completed.\n\n\n\n"
                         "# Updating the Caller List Database.\n\n"
                         "# Adding Morning of Somewhere.\n# Adding Noon of Somewhere.\n",
                         0),
            0u)
      << screen;
  EXPECT_NE(screen.find("# 2 Callers Added to the Caller List Database.\n\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), dir_));
}

// A roll-over that fails leaves the old database and writes no display file.
TEST_F(UpdateRunTest, FailedRollOverWritesNoDisplayFile) {
  WriteToday({Caller("Morning", 700)});
  SetFileDate("TODAY.BBS", 1994, 1, 12);
  EXPECT_EQ(testing::ErrorCodeOf([this] { Update(); }), 21);  // no backup to roll over from
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "DISPLAY"));
}

// The database was made from this TODAY.BBS in this run: whatever its date, nothing is new.
TEST_F(UpdateRunTest, AfterInitialisationNothingIsAddedTwice) {
  WriteToday(Stored());
  SetFileDate("TODAY.BBS", 1994, 1, 10);
  Update(true);
  EXPECT_EQ(Screen(), "\n# The Caller List Database is Fully up to Date - No Callers Added.\n\n");
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes);
}

// A run appended a call and was cut off before it wrote the index: the call stays, once.
TEST_F(UpdateRunTest, CutOffAppendIsRepairedFirst) {
  const CallerRecord late = Caller("Cut Off", 1500);
  WriteBytes("KORVELIN.DAT", db_.bytes + testing::Bytes(late));
  WriteToday(StoredAnd({late, Caller("Next", 1600)}));
  Update();
  EXPECT_EQ(ListNames(kTodaySlot),
            (std::vector<std::string>{"Caller 10.0", "Caller 10.1", "Cut Off", "Next"}));
  EXPECT_NE(Screen().find("# 1 Caller Added to the Caller List Database."), std::string::npos);
}

// What the update did is handed back as data, for its outcome (and the watcher's line): the
// calls added and the events, as they happened, the same count as its closing line.
enum class Day { kOneCall, kUpToDate, kNewDay, kAppendCutOffBeforeItsIndex };
struct ProgressCase {
  const char* what;
  Day day;
  uint32_t calls;
  bool new_day, index_repaired;
  const char* closing;
};

class UpdateProgressTest : public UpdateRunTest,
                           public ::testing::WithParamInterface<ProgressCase> {
 protected:
  void Prepare(Day day) {
    const CallerRecord late = Caller("Cut Off", 1500);
    switch (day) {
      case Day::kOneCall: WriteToday(StoredAnd({Caller("Jane Doe", 1400)})); break;
      case Day::kUpToDate: WriteToday(Stored()); break;
      case Day::kNewDay:
        BackUp();
        WriteToday({Caller("Morning", 700), Caller("Noon", 1200)});
        SetFileDate("TODAY.BBS", 1994, 1, 12);
        break;
      case Day::kAppendCutOffBeforeItsIndex:
        WriteBytes("KORVELIN.DAT", db_.bytes + testing::Bytes(late));
        WriteToday(StoredAnd({late, Caller("Next", 1600)}));
        break;
    }
  }
};

TEST_P(UpdateProgressTest, WhatTheUpdateDidIsItsProgress) {
  const ProgressCase& c = GetParam();
  Prepare(c.day);
  const RunProgress progress = Update();
  RunEvents events;
  events.NewDay = c.new_day;
  events.IndexRepaired = c.index_repaired;
  EXPECT_EQ(progress.CallsAdded, c.calls);
  EXPECT_EQ(progress.Events, events);
  EXPECT_NE(Screen().find(c.closing), std::string::npos) << Screen();
}

INSTANTIATE_TEST_SUITE_P(
    Updates, UpdateProgressTest,
    ::testing::Values(
        ProgressCase{"OneCall", Day::kOneCall, 1, false, false,
                     "# 1 Caller Added to the Caller List Database."},
        ProgressCase{"UpToDate", Day::kUpToDate, 0, false, false, "No Callers Added."},
        ProgressCase{"NewDay", Day::kNewDay, 2, true, false,
                     "# 2 Callers Added to the Caller List Database."},
        ProgressCase{"AppendCutOffBeforeItsIndex", Day::kAppendCutOffBeforeItsIndex, 1, false, true,
                     "# 1 Caller Added to the Caller List Database."}),
    [](const ::testing::TestParamInfo<ProgressCase>& tested) { return tested.param.what; });

}  // namespace
}  // namespace korvelin
