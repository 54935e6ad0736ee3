// A BBS under a real DOS emulator: DOSBox, headless, with the BBS's side played by KRVDOS.COM
// (tests/dos/krvdos.asm) and `korvelin --watch` beside it on the host.  The calls are appended
// to TODAY.BBS from DOS, the display files read back from DOS, one of them held open from DOS
// while the host rewrites it, and the day change made from DOS.  DOSBox 0.74's own ways are
// part of it: its DOS date stands still at the host's midnight, so the first call of the host's
// day still goes into the TODAY.BBS of the day before; it grants no DOS lock and holds nothing
// that the host can see, so a display file open on a DOS node is rewritten at once and the node
// goes on reading the whole old file from its handle.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/list_index.h"
#include "platform/poll_test_support.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

#if !defined(_WIN32)

namespace fs = std::filesystem;

constexpr int kWaitSeconds = 30;

std::string DosBox() {
  for (const char* path : {"/usr/bin/dosbox", "/usr/games/dosbox", "/usr/local/bin/dosbox"}) {
    if (fs::exists(path)) return path;
  }
  return {};
}

std::string DosProgram() {
#ifdef KORVELIN_DOS_PROGRAM
  if (fs::exists(KORVELIN_DOS_PROGRAM)) return KORVELIN_DOS_PROGRAM;
#endif
  return {};
}

CallerRecord Call(const std::string& name, uint16_t log_on) {
  return tools::MakeCaller(1, name, "Alias " + name, "Hometown", 14400, log_on,
                           static_cast<uint16_t>(log_on + 5), 0x0C);
}

// The text after "<date> <time> Node <n>: ".
std::string Outcome(const std::string& line) {
  const size_t colon = line.find(": ");
  return colon == std::string::npos ? line : line.substr(colon + 2);
}

class DosBoxTest : public ::testing::TestWithParam<RecordForm> {
 protected:
  DosBoxTest() : bbs_(GetParam()) {}
  void SetUp() override {
    dosbox_ = DosBox();
    if (dosbox_.empty()) GTEST_SKIP() << "DOSBox is not installed";
    program_ = DosProgram();
    if (program_.empty()) GTEST_SKIP() << "nasm was not found when the tests were built";
    tools::ConfigOptions options;
    options.in_use_timeout = 5;
    bbs_.Standard(options, 5, 3);
    first_day_ = {Call("First 0", 1000), Call("First 1", 1010), Call("First 2", 1020)};
    bbs_.WriteRecords("TODAY.BBS", first_day_);
    bbs_.SetDateRelative("TODAY.BBS", -1);
    bbs_.SetDateRelative("YESTER.BBS", -1);
    ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
    // The database was made yesterday; DOSBox started yesterday too and its date stood still.
    DateTodayListBack(bbs_);
    fs::copy_file(program_, bbs_.Path("KRVDOS.COM"));
    bbs_.WriteRecords("CALL1.REC", {Call("Dos Caller 1", 5)});
    bbs_.WriteRecords("CALL3.REC", {Call("Dos Caller 3", 30)});
  }

  // DOSBox started headless with a configuration of the test's own: drive C: is the system
  // directory, [autoexec] runs `steps` (each noted in DOSFAIL.TXT when it fails) and exits.
  std::unique_ptr<BackgroundRun> StartDosBox(const std::vector<std::string>& steps) {
    std::string conf =
        "[sdl]\nfullscreen=false\n[dosbox]\nmemsize=4\n[cpu]\ncycles=10000\n"
        "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\n"
        "mount c \"" +
        bbs_.system_dir() + "\"\nc:\n";
    for (const std::string& step : steps) {
      conf += step + "\nIF ERRORLEVEL 1 ECHO " + step + " >> DOSFAIL.TXT\n";
    }
    conf += "exit\n";
    const std::string conf_path = bbs_.root() + "/dosbox.conf";
    tools::WriteHostFile(conf_path, conf);
    RunOptions options;
    options.env["SDL_VIDEODRIVER"] = "dummy";
    options.env["SDL_AUDIODRIVER"] = "dummy";
    options.cwd = bbs_.root();
    return std::make_unique<BackgroundRun>(
        std::vector<std::string>{dosbox_, "-conf", conf_path, "-exit"}, options);
  }

  std::string NextOutcome(BackgroundRun& watcher) {
    const size_t seen = watcher.lines().size();
    if (!watcher.WaitForLines(seen + 1, kWaitSeconds)) {
      ADD_FAILURE() << "no line from the watcher; its errors: " << watcher.errors();
      return "";
    }
    return Outcome(watcher.lines()[seen]);
  }
  std::string Today() const { return bbs_.Read("DISPLAY/KRVTODAY.ASC"); }
  void Flag(const std::string& name) { tools::WriteHostFile(bbs_.Path(name), "go"); }

  Installation bbs_;
  std::string dosbox_, program_;
  std::vector<CallerRecord> first_day_;
};

TEST_P(DosBoxTest, TheBbsUnderDosBoxWithTheWatcherBesideIt) {
  RunOptions watch;
  watch.args = {"--watch"};
  auto watcher = bbs_.Start(watch);
  ASSERT_EQ(NextOutcome(*watcher), "No Callers Added");

  auto dos = StartDosBox({
      "KRVDOS A CALL1.REC TODAY.BBS",
      "KRVDOS W GO1.FLG",
      "KRVDOS C DISPLAY\\KRVTODAY.ASC SEEN1.ASC",
      "KRVDOS C DISPLAY\\KRVDAY1.ASC SEEN2.ASC",
      "KRVDOS H DISPLAY\\KRVTODAY.ASC GO2.FLG HELD.ASC",
      "KRVDOS D",
      "KRVDOS A CALL3.REC TODAY.BBS",
      "KRVDOS W GO3.FLG",
      "KRVDOS C DISPLAY\\KRVTODAY.ASC SEEN3.ASC",
  });

  // The first call of the host's day, appended from DOS to the TODAY.BBS of the day before: a
  // new day of one call, the day before kept as it was.
  EXPECT_EQ(NextOutcome(*watcher), "New Day, 1 Caller Added");
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), std::vector<std::string>{"Dos Caller 1"});
  EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(first_day_));
  const std::string today_then = Today(), yesterday_then = bbs_.Read("DISPLAY/KRVDAY1.ASC");
  EXPECT_TRUE(Contains(today_then, "Dos Caller 1"));
  Flag("GO1.FLG");

  // DOS reads both display files back whole, then holds today's open.
  ASSERT_TRUE(korvelin::testing::PollUntil([&] { return bbs_.Exists("HOLDING.FLG"); },
                                           std::chrono::seconds(kWaitSeconds)))
      << dos->errors();
  EXPECT_EQ(bbs_.Read("SEEN1.ASC"), today_then);
  EXPECT_EQ(bbs_.Read("SEEN2.ASC"), yesterday_then);
  // DOSBox grants no DOS lock and holds nothing the host sees: a call on another node (here the
  // host) has the held file rewritten at once, without waiting for it.
  EXPECT_EQ(bbs_.Read("HOLD.RES"), "N");
  tools::AppendHostFile(bbs_.Path("TODAY.BBS"),
                        tools::RecordsBytes({Call("Host Caller 2", 20)}, GetParam()));
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");
  EXPECT_TRUE(Contains(Today(), "Host Caller 2"));
  Flag("GO2.FLG");

  // The node read the old file whole from its handle; then the day change from DOS (YESTER.BBS
  // deleted, TODAY.BBS renamed to it, a new TODAY.BBS) and a call in the new TODAY.BBS, on the
  // same host day: it joins today's list.
  // The watcher may see the new TODAY.BBS empty first.
  std::string outcome = NextOutcome(*watcher);
  for (int more = 0; more < 2 && outcome == "No Callers Added"; ++more) {
    outcome = NextOutcome(*watcher);
  }
  EXPECT_EQ(outcome, "1 Caller Added");
  EXPECT_EQ(bbs_.Read("HELD.ASC"), today_then);
  const std::vector<std::string> today{"Dos Caller 1", "Host Caller 2", "Dos Caller 3"};
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), today);
  Flag("GO3.FLG");
  EXPECT_EQ(dos->Stop(0, kWaitSeconds), 0) << dos->errors();

  EXPECT_EQ(bbs_.Read("SEEN3.ASC"), Today());
  EXPECT_EQ(bbs_.Read("DOSFAIL.TXT"), "");
  std::vector<std::string> yester_bbs = Names(first_day_);
  yester_bbs.insert(yester_bbs.end(), today.begin(), today.end() - 1);
  EXPECT_EQ(Names(bbs_.ReadRecords("YESTER.BBS")), yester_bbs);
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), today);
  EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(first_day_));
  EXPECT_EQ(watcher->Stop(SIGTERM, kWaitSeconds), 0) << watcher->errors();
  EXPECT_FALSE(bbs_.Exists("KORVELIN.ERR"));
  ExpectConsistent(bbs_);
}

INSTANTIATE_TEST_SUITE_P(BothRecordForms, DosBoxTest,
                         ::testing::Values(RecordForm::Ezycom102, RecordForm::Ezycom110),
                         [](const ::testing::TestParamInfo<RecordForm>& tested) {
                           return tested.param == RecordForm::Ezycom110 ? "Ezycom148" : "Ezycom102";
                         });

#endif

}  // namespace
}  // namespace korvelin::e2e
