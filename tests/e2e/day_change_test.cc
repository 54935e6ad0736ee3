// The BBS's day change as the program meets it.  A BBS that goes on writing one TODAY.BBS over
// the host's midnight (an emulator whose DOS date stands still, a BBS that appends on) leaves the
// calls of earlier days at its start: they stay in the lists they went into, and only the calls
// after them belong to the new day, for as many days as the BBS goes on so.  A BBS that begins a
// new TODAY.BBS (deletes YESTER.BBS, renames TODAY.BBS to it, starts an empty one) may do so at
// any moment of a run: the run sees the change whole or not at all.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/list_index.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

#ifndef _WIN32
#include "tools/child_process.h"
#endif

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

CallerRecord Call(const std::string& name, uint16_t log_on) {
  return tools::MakeCaller(1, name, "Alias " + name, "Hometown", 14400, log_on,
                           static_cast<uint16_t>(log_on + 5), 0x0C);
}

std::vector<CallerRecord> Calls(const std::string& prefix, int count, uint16_t first_log_on) {
  std::vector<CallerRecord> calls;
  for (int i = 0; i < count; ++i) {
    calls.push_back(
        Call(prefix + " " + std::to_string(i), static_cast<uint16_t>(first_log_on + i)));
  }
  return calls;
}

// The day lists, today's first, then yesterday's and back; and every call of them at most once.
void ExpectDays(const Installation& bbs, const std::vector<std::vector<std::string>>& days,
                const std::string& when) {
  for (size_t back = 0; back < days.size(); ++back) {
    const int slot = back == 0 ? kTodaySlot : kYesterdaySlot + 1 - static_cast<int>(back);
    EXPECT_EQ(ListNames(bbs, slot), days[back]) << when << ", " << back << " days back";
  }
  std::set<std::string> seen;
  for (int slot = 0; slot <= kTodaySlot; ++slot) {
    if (slot == kBestSlot) continue;
    for (const std::string& name : ListNames(bbs, slot)) {
      EXPECT_TRUE(seen.insert(name).second) << when << ": " << name << " twice";
    }
  }
  ExpectConsistent(bbs);
}

class StoredDaysTest : public ::testing::TestWithParam<RecordForm> {
 protected:
  StoredDaysTest() : bbs_(GetParam()) {}
  void SetUp() override {
    tools::ConfigOptions options;
    options.in_use_timeout = 2;
    bbs_.Standard(options, 5, 3);
    bbs_.WriteRecords("YESTER.BBS", Calls("Yester", 5, 900));
    file_ = Calls("First", 3, 1000);
    Write(0);
    Update();
  }
  // TODAY.BBS as the BBS has it now, last written on today's date moved by `day`.
  void Write(int day) {
    bbs_.WriteRecords("TODAY.BBS", file_);
    bbs_.SetDateRelative("TODAY.BBS", day);
  }
  // The BBS adds calls to the TODAY.BBS it has and the program runs after them.
  RunResult CallsOn(int day, const std::vector<CallerRecord>& calls) {
    file_.insert(file_.end(), calls.begin(), calls.end());
    Write(day);
    return Update();
  }
  RunResult Update() {
    RunResult r = bbs_.Run({"-U"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r;
  }
  // YESTER.BBS as the BBS wrote it at today's day change, whole at last, and the run after it,
  // which completes yesterday's list with its `added` calls.
  void CompleteFromYesterBbs(const std::vector<CallerRecord>& calls, const std::string& added) {
    bbs_.WriteRecords("YESTER.BBS", calls);
    bbs_.SetDateRelative("YESTER.BBS", 0);
    const RunResult r = Update();
    EXPECT_TRUE(Contains(r.output, "Completing Yesterday's Caller List from YESTER.BBS."))
        << r.output;
    EXPECT_TRUE(Contains(r.output, " " + added + " Callers Added to the Caller List Database."))
        << r.output;
    EXPECT_FALSE(Contains(r.output, "Maintenance")) << r.output;
  }

  Installation bbs_;
  std::vector<CallerRecord> file_;  // the BBS's TODAY.BBS
};

TEST_P(StoredDaysTest, ThreeHostDaysOfOneTodayBbsThenTheBbssOwnDayChange) {
  const std::vector<std::string> first = Names(file_);
  const CallerRecord a = Call("Day0 A", 1100);
  CallsOn(0, {a});
  std::vector<std::string> day0 = first;
  day0.push_back("Day0 A");
  ExpectDays(bbs_, {day0}, "day 0");

  // Host day 1: the first call after midnight, TODAY.BBS still the same file.
  RunResult r = CallsOn(1, {Call("Day1 A", 1)});
  EXPECT_TRUE(Contains(r.output, "Maintenance")) << r.output;
  EXPECT_TRUE(Contains(r.output, " 1 Caller Added to the Caller List Database.")) << r.output;
  EXPECT_FALSE(Contains(r.output, "Adding First")) << r.output;
  CallsOn(1, Calls("Day1 B", 2, 300));
  const std::vector<std::string> day1{"Day1 A", "Day1 B 0", "Day1 B 1"};
  ExpectDays(bbs_, {day1, day0}, "day 1");

  // Host days 2 and 3, still without a new TODAY.BBS.
  CallsOn(2, {Call("Day2 A", 2)});
  CallsOn(2, {Call("Day2 B", 400)});
  const std::vector<std::string> day2{"Day2 A", "Day2 B"};
  ExpectDays(bbs_, {day2, day1, day0}, "day 2");
  r = CallsOn(3, {Call("Day3 A", 3)});
  EXPECT_TRUE(Contains(r.output, " 1 Caller Added to the Caller List Database.")) << r.output;
  ExpectDays(bbs_, {{"Day3 A"}, day2, day1, day0}, "day 3");
  // A run with nothing new adds nobody.
  r = Update();
  EXPECT_TRUE(Contains(r.output, "No Callers Added.")) << r.output;

  // The BBS's own day change on host day 3 (its emulator restarted): YESTER.BBS is the long
  // file, TODAY.BBS begins anew.  Its calls join today's list.
  bbs_.WriteRecords("YESTER.BBS", file_);
  bbs_.SetDateRelative("YESTER.BBS", 3);
  file_ = {Call("Day3 B", 500)};
  Write(3);
  Update();
  ExpectDays(bbs_, {{"Day3 A", "Day3 B"}, day2, day1, day0}, "the BBS's day change");
  // And the next host day with a TODAY.BBS of its own, as any BBS's.
  bbs_.WriteRecords("YESTER.BBS", file_);
  bbs_.SetDateRelative("YESTER.BBS", 3);
  file_ = {};
  CallsOn(4, {Call("Day4 A", 600)});
  ExpectDays(bbs_, {{"Day4 A"}, {"Day3 A", "Day3 B"}, day2, day1, day0}, "day 4");
}

// The BBS began its TODAY.BBS in the middle of a host day (its emulator restarted before
// midnight): the file begins with the end of today's list, and the next host day keeps those
// calls where they are.
TEST_P(StoredDaysTest, ATodayBbsBegunBeforeMidnightKeepsItsCallsInTheirDay) {
  CallsOn(0, {Call("Before Restart", 1100)});
  // The BBS's day change late on day 0: YESTER.BBS is the old file, TODAY.BBS begins anew.
  bbs_.WriteRecords("YESTER.BBS", file_);
  const std::vector<std::string> before = Names(file_);
  file_ = {};
  CallsOn(0, {Call("After Restart", 2300)});
  std::vector<std::string> day0 = before;
  day0.push_back("After Restart");
  ExpectDays(bbs_, {day0}, "day 0");
  // Past midnight the DOS date stands still: the same TODAY.BBS goes on.
  CallsOn(1, {Call("Past Midnight", 10)});
  ExpectDays(bbs_, {{"Past Midnight"}, day0}, "day 1");
}

// A run shown a short YESTER.BBS at the day change (a network client's cache serving the name's
// former size) moves the lists on without the calls it did not see.  The next run finds them in
// YESTER.BBS and adds them to yesterday's list, once, in order; yesterday then takes the best day.
TEST_P(StoredDaysTest, CallsAShortYesterBbsHidAtTheDayChangeReachYesterdaysListOnce) {
  // The BBS's file of day 0 went on past the three calls that today's list took.
  std::vector<CallerRecord> day0 = file_;
  const std::vector<CallerRecord> hidden = Calls("Late", 13, 1200);
  day0.insert(day0.end(), hidden.begin(), hidden.end());
  // The day change: the run is shown YESTER.BBS as long as the three calls, TODAY.BBS anew.
  bbs_.WriteRecords("YESTER.BBS", file_);
  bbs_.SetDateRelative("YESTER.BBS", 0);
  file_ = {Call("Day1 A", 10)};
  Write(1);
  RunResult r = Update();
  EXPECT_TRUE(Contains(r.output, "Maintenance")) << r.output;
  ExpectDays(bbs_, {{"Day1 A"}, Names(std::vector<CallerRecord>(day0.begin(), day0.begin() + 3))},
             "the day change, YESTER.BBS seen short");

  // YESTER.BBS as it is.
  CompleteFromYesterBbs(day0, "13");
  ExpectDays(bbs_, {{"Day1 A"}, Names(day0)}, "YESTER.BBS whole");
  EXPECT_EQ(ListNames(bbs_, kBestSlot), Names(day0));
  for (const char* list : {"KRVDAY1.ASC", "KRVBEST.ASL"}) {
    EXPECT_TRUE(Contains(tools::ReadHostFile(bbs_.DisplayFile(list)), "Late 12")) << list;
  }
  EXPECT_FALSE(bbs_.Exists("KORVELIN.OWE"));

  // Once: the runs after it find yesterday's list whole.
  r = Update();
  EXPECT_TRUE(Contains(r.output, "No Callers Added.")) << r.output;
  r = CallsOn(1, {Call("Day1 B", 20)});
  EXPECT_TRUE(Contains(r.output, " 1 Caller Added to the Caller List Database.")) << r.output;
  EXPECT_FALSE(Contains(r.output, "Yesterday")) << r.output;
  ExpectDays(bbs_, {{"Day1 A", "Day1 B"}, Names(day0)}, "the next call");
}

// A day whose calls no run stored, the run at the next day change shown YESTER.BBS short: the
// lists move on, the day's list empty.  The next run finds its calls in YESTER.BBS, dated the
// day after them as the BBS dates it, and adds them to yesterday's list, once.
TEST_P(StoredDaysTest, AnEmptyYesterdaysListIsCompletedFromItsDaysYesterBbs) {
  const std::vector<std::string> before = ListNames(bbs_, kYesterdaySlot);
  // Yesterday as a day of no stored call: today's list emptied and dated a day back.
  ASSERT_EQ(bbs_.Run({"-EALL"}).exit_code, 0);
  tools::WriteHostFile(bbs_.Path("KRVTODAY.BBS"), "");
  ASSERT_EQ(bbs_.Run({"-IALL"}).exit_code, 0);
  DateTodayListBack(bbs_);
  const std::vector<CallerRecord> unstored = Calls("Unstored", 2, 1300);
  bbs_.WriteRecords("YESTER.BBS", {});
  bbs_.SetDateRelative("YESTER.BBS", 0);
  file_ = {Call("Today A", 10)};
  Write(0);
  RunResult r = Update();
  EXPECT_TRUE(Contains(r.output, "Maintenance")) << r.output;
  ExpectDays(bbs_, {{"Today A"}, {}, before}, "the day change, YESTER.BBS seen empty");

  CompleteFromYesterBbs(unstored, "2");
  ExpectDays(bbs_, {{"Today A"}, Names(unstored), before}, "YESTER.BBS whole");
  r = Update();
  EXPECT_FALSE(Contains(r.output, "Completing")) << r.output;
  ExpectDays(bbs_, {{"Today A"}, Names(unstored), before}, "the run after");
  ExpectConsistent(bbs_);
}

INSTANTIATE_TEST_SUITE_P(BothRecordForms, StoredDaysTest,
                         ::testing::Values(RecordForm::Ezycom102, RecordForm::Ezycom110),
                         [](const ::testing::TestParamInfo<RecordForm>& tested) {
                           return tested.param == RecordForm::Ezycom110 ? "Ezycom148" : "Ezycom102";
                         });

#ifndef _WIN32
// The calls that open, date and read a file: not the sharing locks and the closes around them.
// Only these are traced.
constexpr const char* kLooks = "openat,open,newfstatat,fstat,statx,stat,pread64,read";

// A point of a run: the `nth` call of the system call `name` on one of the BBS's files.
struct Point {
  std::string name;
  int nth;
};

// The calls with which `korvelin -U` opens, dates and reads TODAY.BBS and YESTER.BBS, each
// numbered among the calls of its name, as strace sees them.
std::vector<Point> PointsOfARun(const Installation& bbs, const std::string& strace) {
  const std::string log = bbs.root() + "/points.log";
  RunOptions options;
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  options.timeout_seconds = 60;
  options.cwd = bbs.system_dir();
  const RunResult r = RunProgram({strace, "-f", "-qq", "-e", std::string("trace=") + kLooks, "-o",
                                  log, "-P", "TODAY.BBS", "-P", "YESTER.BBS", ProgramPath(), "-U"},
                                 options);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::ifstream in(log);
  std::map<std::string, int> counts;
  std::vector<Point> points;
  for (std::string line; std::getline(in, line);) {
    // "1234 openat(AT_FDCWD, ...": the pid (padded), then the call's name.
    const size_t name_start = line.find_first_not_of(' ', line.find(' '));
    const size_t paren = line.find('(', name_start);
    if (name_start == std::string::npos || paren == std::string::npos) continue;
    const std::string name = line.substr(name_start, paren - name_start);
    if ((std::string(",") + kLooks + ",").find("," + name + ",") == std::string::npos) continue;
    points.push_back({name, ++counts[name]});
  }
  if (points.empty()) {
    std::ifstream again(log);
    std::stringstream text;
    text << again.rdbuf();
    ADD_FAILURE() << "no calls on the BBS's files in the trace:\n" << text.str() << r.output;
  }
  return points;
}

// The BBS's day change: YESTER.BBS deleted, TODAY.BBS renamed to it, a new TODAY.BBS with the
// first call of the next day.
void ChangeDay(Installation& bbs, const CallerRecord& first_call) {
  fs::remove(bbs.Path("YESTER.BBS"));
  fs::rename(bbs.Path("TODAY.BBS"), bbs.Path("YESTER.BBS"));
  bbs.WriteRecords("TODAY.BBS", {first_call});
  bbs.SetDateRelative("TODAY.BBS", 1);
}

// `korvelin -U` under strace, stopped as it comes to the call at `point`: `change` is made to
// the BBS's files while it stands, then it goes on.  Returns the run's exit code; `*reached`
// tells whether the run came to the point (a run that saw the change early may not: the change
// is then made after it).
int RunWithChangeAt(Installation& bbs, const std::string& strace, const Point& point,
                    const std::function<void()>& change, bool* reached) {
  const std::string log = bbs.root() + "/stop.log";
  fs::remove(log);
  RunOptions options;
  options.env["EZY"] = bbs.system_dir();
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  tools::ChildProgram program{
      {strace, "-f", "-qq", "-e", std::string("trace=") + kLooks, "-o", log, "-P", "TODAY.BBS",
       "-P", "YESTER.BBS", "-e",
       "inject=" + point.name + ":signal=SIGSTOP:when=" + std::to_string(point.nth), ProgramPath(),
       "-U"},
      ChildEnvironment(options),
      bbs.system_dir()};
  tools::ChildProcess run(program, false, tools::ChildOutput::kDiscarded);
  *reached = false;
  tools::ChildEnd end;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!run.Ended(&end)) {
    if (std::chrono::steady_clock::now() > give_up) {
      run.Kill();
      return -1;
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string seen = text.str();
    const size_t stop = seen.find(" --- stopped by SIGSTOP ---");
    if (!*reached && stop != std::string::npos) {
      const size_t line_start =
          seen.rfind('\n', stop) == std::string::npos ? 0 : seen.rfind('\n', stop) + 1;
      const pid_t tracee = std::stoi(seen.substr(line_start, stop - line_start));
      *reached = true;
      change();
      kill(tracee, SIGCONT);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!*reached) change();
  return end.exit_code;
}

int RunWithDayChangeAt(Installation& bbs, const std::string& strace, const Point& point,
                       const CallerRecord& first_call, bool* reached) {
  return RunWithChangeAt(
      bbs, strace, point, [&] { ChangeDay(bbs, first_call); }, reached);
}

class DayChangeDuringARunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    strace_ = Strace();
    if (strace_.empty()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  }
  // A BBS whose database holds today's three calls; its TODAY.BBS has a fourth.  With
  // `initialised` false the run that follows creates the database itself.
  void Prepare(Installation& bbs, bool initialised) {
    tools::ConfigOptions options;
    options.in_use_timeout = 30;
    bbs.Standard(options, 5, 3);
    bbs.WriteRecords("YESTER.BBS", yester_);
    bbs.SetDateRelative("YESTER.BBS", 0);
    bbs.WriteRecords("TODAY.BBS", today_);
    if (initialised) {
      ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
    }
    std::vector<CallerRecord> more = today_;
    more.push_back(Call("Last Of The Day", 2350));
    bbs.WriteRecords("TODAY.BBS", more);
    bbs.SetDateRelative("TODAY.BBS", 0);
  }

  std::string strace_;
  const std::vector<CallerRecord> yester_ = Calls("Yester", 5, 900);
  const std::vector<CallerRecord> today_ = Calls("Today", 3, 1000);
  const CallerRecord next_ = Call("Next Day", 5);
};

TEST_F(DayChangeDuringARunTest, AnUpdateSeesTheDayChangeWholeAtEveryPoint) {
  std::vector<Point> points;
  {
    Installation dry;
    Prepare(dry, true);
    points = PointsOfARun(dry, strace_);
  }
  ASSERT_GE(points.size(), 4u);
  RecordProperty("points", static_cast<int>(points.size()));
  std::vector<std::string> the_day = Names(today_);
  the_day.push_back("Last Of The Day");
  int reached_points = 0;
  for (const Point& point : points) {
    const std::string at = point.name + " #" + std::to_string(point.nth);
    Installation bbs;
    Prepare(bbs, true);
    bool reached = false;
    EXPECT_EQ(RunWithDayChangeAt(bbs, strace_, point, next_, &reached), 0)
        << at << "\n"
        << (bbs.Exists("KORVELIN.ERR") ? bbs.Read("KORVELIN.ERR") : "");
    reached_points += reached ? 1 : 0;
    // Whatever the run saw, the next one finds every call in its day, once.
    const RunResult next = bbs.Run({"-U"});
    EXPECT_EQ(next.exit_code, 0) << at << "\n" << next.output;
    EXPECT_EQ(ListNames(bbs, kTodaySlot), std::vector<std::string>{"Next Day"}) << at;
    EXPECT_EQ(ListNames(bbs, kYesterdaySlot), the_day) << at;
    EXPECT_FALSE(bbs.Exists("KORVELIN.ERR")) << at;
    ExpectConsistent(bbs);
  }
  EXPECT_EQ(reached_points, static_cast<int>(points.size()));
}

TEST_F(DayChangeDuringARunTest, AnInitialisationReadsBothFilesOfOneSideOfTheChangeAtEveryPoint) {
  std::vector<Point> points;
  {
    Installation dry;
    Prepare(dry, false);
    points = PointsOfARun(dry, strace_);
  }
  ASSERT_GE(points.size(), 4u);
  std::vector<std::string> the_day = Names(today_);
  the_day.push_back("Last Of The Day");
  for (const Point& point : points) {
    const std::string at = point.name + " #" + std::to_string(point.nth);
    Installation bbs;
    Prepare(bbs, false);
    bool reached = false;
    EXPECT_EQ(RunWithDayChangeAt(bbs, strace_, point, next_, &reached), 0) << at;
    // Yesterday's list and the first best day are one YESTER.BBS, whichever the run found.
    EXPECT_EQ(ListNames(bbs, kBestSlot), ListNames(bbs, kYesterdaySlot)) << at;
    // Both files of one side of the change: after the next run the day that ended is
    // yesterday's list, whole, and the new day today's.
    const RunResult next = bbs.Run({"-U"});
    EXPECT_EQ(next.exit_code, 0) << at << "\n" << next.output;
    EXPECT_EQ(ListNames(bbs, kTodaySlot), std::vector<std::string>{"Next Day"}) << at;
    EXPECT_EQ(ListNames(bbs, kYesterdaySlot), the_day) << at;
    EXPECT_FALSE(bbs.Exists("KORVELIN.ERR")) << at;
    ExpectConsistent(bbs);
  }
}
// What a FUSE mount or a client's cache may show a run: a size that is not the size of the file
// it opened (the file its name has now, or one another machine's change has left behind), so
// that the file reads shorter than it claims.  The run opens it afresh, a bounded number of
// times, and goes on; only a file that never reads as long as it claims ends the run with 26.
TEST_F(DayChangeDuringARunTest, AFileThatReadsShortOfItsSizeIsOpenedAfresh) {
  const struct {
    const char* what;
    bool initialised;
    const char* file;
    const char* when;  // the reads of `file` that read nothing
    int exit_code;
  } cases[] = {
      {"TODAY.BBS, its first read", true, "TODAY.BBS", "1", 0},
      {"TODAY.BBS, its first three reads", true, "TODAY.BBS", "1..3", 0},
      {"TODAY.BBS as the database is created", false, "TODAY.BBS", "1", 0},
      {"YESTER.BBS as the database is created", false, "YESTER.BBS", "1", 0},
      {"TODAY.BBS, every read: really short", true, "TODAY.BBS", "1+", 26},
  };
  std::vector<std::string> the_day = Names(today_);
  the_day.push_back("Last Of The Day");
  for (const auto& c : cases) {
    Installation bbs;
    Prepare(bbs, c.initialised);
    const std::string dat = c.initialised ? bbs.Read("KORVELIN.DAT") : "";
    RunOptions options;
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    options.cwd = bbs.system_dir();
    const RunResult r = RunProgram(
        {strace_, "-f", "-qq", "-o", "/dev/null", "-P", c.file, "-e", "trace=pread64", "-e",
         std::string("inject=pread64:retval=0:when=") + c.when, ProgramPath(), "-U"},
        options);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.output;
    if (c.exit_code == 0) {
      EXPECT_EQ(ListNames(bbs, kTodaySlot), the_day) << c.what;
      EXPECT_EQ(ListNames(bbs, kYesterdaySlot), Names(yester_)) << c.what;
      ExpectConsistent(bbs);
    } else {
      EXPECT_TRUE(Contains(r.output, "Error #26: Error Reading TODAY.BBS")) << r.output;
      EXPECT_EQ(bbs.Read("KORVELIN.DAT"), dat) << c.what;
    }
  }
}

// TODAY.BBS cut short or grown in place as the run reads its size: the run goes on with the
// file as it reads, and the calls converge with the next run, each once.
TEST_F(DayChangeDuringARunTest, ATodayBbsThatShrinksOrGrowsAsItIsReadEndsNoRun) {
  const CallerRecord later = Call("Later Call", 2355);
  const struct {
    const char* what;
    int keep;  // records TODAY.BBS is cut to; -1: one more is appended instead
    std::vector<std::string> after;
  } cases[] = {
      {"cut to today's list", 3, {}},
      {"cut to one call", 1, {}},
      {"grown by a call", -1, {"Last Of The Day", "Later Call"}},
  };
  for (const auto& c : cases) {
    Installation bbs;
    Prepare(bbs, true);
    const std::string path = bbs.Path("TODAY.BBS");
    const size_t record = RecordSize(bbs.form());
    bool reached = false;
    const int code = RunWithChangeAt(
        bbs, strace_, Point{"pread64", 1},
        [&] {
          if (c.keep >= 0) {
            fs::resize_file(path, static_cast<uintmax_t>(c.keep) * record);
          } else {
            tools::AppendHostFile(path, tools::RecordBytes(later, bbs.form()));
          }
        },
        &reached);
    EXPECT_TRUE(reached) << c.what;
    EXPECT_EQ(code, 0) << c.what;
    const RunResult next = bbs.Run({"-U"});
    EXPECT_EQ(next.exit_code, 0) << c.what << "\n" << next.output;
    std::vector<std::string> expected = Names(today_);
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(ListNames(bbs, kTodaySlot), expected) << c.what;
    ExpectConsistent(bbs);
  }
}
#endif

}  // namespace
}  // namespace korvelin::e2e
