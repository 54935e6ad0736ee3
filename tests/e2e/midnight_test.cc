// The program against a clock that it does not own: runs under libfaketime at a chosen local
// date and time, to see the waits that pass midnight end on time and the dates and stamps that
// come from the system clock.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

// Two seconds before midnight, at the end of February of a leap year.
constexpr const char* kBeforeMidnight = "2028-02-29 23:59:58";

bool FakeTimeInstalled() {
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1"}) {
    if (fs::exists(lib)) return true;
  }
  return false;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

class MidnightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeTimeInstalled()) GTEST_SKIP() << "libfaketime is not installed";
    // The library is there: it must fake the clock of a child, or nothing below means anything.
    RunOptions probe;
    probe.fake_time = kBeforeMidnight;
    const RunResult date = RunProgram({"/bin/date", "+%Y-%m-%d %H:%M"}, probe);
    ASSERT_EQ(date.output, "2028-02-29 23:59\n") << "libfaketime does not fake a child's clock";
  }

  // A run under the fake clock, timed on the real one.
  RunResult TimedRun(const Installation& bbs, std::vector<std::string> args, const char* fake_time,
                     double& seconds) {
    RunOptions options;
    options.args = std::move(args);
    options.fake_time = fake_time;
    options.timeout_seconds = 20;  // a wait that never ends fails the test, not the suite
    const auto start = std::chrono::steady_clock::now();
    RunResult r = bbs.Run(options);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }
};

TEST_F(MidnightTest, LockWaitPastMidnightEndsAfterItsTimeOutAndLogsTheNewDay) {
  Installation bbs;
  tools::ConfigOptions options;
  options.in_use_timeout = 3;
  bbs.Standard(options);
  tools::WriteHostFile(bbs.Path("KORVELIN.NOW"), "held by another node\r\n");
  double seconds = 0;
  const RunResult r = TimedRun(bbs, {"-S"}, kBeforeMidnight, seconds);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 32) << r.output;
  EXPECT_TRUE(Contains(r.output, " Korvelin is in use Elsewhere - Please Wait\n")) << r.output;
  // 23:59:58 to 00:00:01 on whole seconds of the clock.
  EXPECT_GE(seconds, 2.0);
  EXPECT_LT(seconds, 5.0);
  EXPECT_TRUE(bbs.Exists("KORVELIN.NOW"));
  // The log entry is stamped by the clock of the run: already the next day.
  const std::string stamp = FirstLine(bbs.Read("KORVELIN.ERR"));
  EXPECT_TRUE(
      std::regex_match(stamp, std::regex(R"(Korvelin v1\.00 Error on 01/03/28 At 00:00:0\d)")))
      << stamp;
}

TEST_F(MidnightTest, PauseAtEndPastMidnightLastsFiveSeconds) {
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  double seconds = 0;
  const RunResult r = TimedRun(bbs, {"-S", "-P"}, kBeforeMidnight, seconds);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_GE(seconds, 4.0);
  EXPECT_LE(seconds, 6.5);
}

TEST_F(MidnightTest, ErrorLogStampsTheDateAndTimeOfTheClock) {
  Installation bbs;
  bbs.Standard();
  // An empty TODAY.BBS: the initialisation of the database ends with 26.
  bbs.WriteRecords("TODAY.BBS", {});
  double seconds = 0;
  const RunResult r = TimedRun(bbs, {"-S"}, "2031-07-04 09:05:07", seconds);
  EXPECT_EQ(r.exit_code, 26) << r.output;
  const std::string stamp = FirstLine(bbs.Read("KORVELIN.ERR"));
  EXPECT_TRUE(
      std::regex_match(stamp, std::regex(R"(Korvelin v1\.00 Error on 04/07/31 At 09:05:0[7-9])")))
      << stamp;
}

TEST_F(MidnightTest, InitialisationDatesTheListsFromTheSystemDate) {
  Installation bbs;
  bbs.Standard({}, 5, 3);
  // The BBS closed YESTER.BBS on the fake day, after yesterday's calls.
  bbs.SetDate("YESTER.BBS", 2028, 3, 1, 0);
  bbs.SetDate("TODAY.BBS", 2028, 3, 1);
  double seconds = 0;
  const RunResult r = TimedRun(bbs, {"-S"}, "2028-03-01 10:00:00", seconds);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const ListIndex index = ReadIndex(bbs);
  const std::vector<CallerRecord> records = bbs.ReadRecords("KORVELIN.DAT");
  struct Expected {
    int slot;
    int year, month, day;
    const char* marker_date;
  };
  const Expected expected[] = {
      {kTodaySlot, 2028, 3, 1, "Date: 01/03/28"},       // the system date
      {kYesterdaySlot, 2028, 2, 29, "Date: 29/02/28"},  // the day before it
      {0, 2028, 2, 21, "Date: 21/02/28"},               // nine days before it
      {kBestSlot, 2028, 2, 29, "Date: 29/02/28"},       // the YESTER.BBS date less one day
  };
  for (const Expected& e : expected) {
    const ListIndexEntry& entry = index[static_cast<size_t>(e.slot)];
    const int year = entry.Year < 1900 ? entry.Year + 1900 : entry.Year;
    EXPECT_EQ(year, e.year) << e.slot;
    EXPECT_EQ(entry.Month, e.month) << e.slot;
    EXPECT_EQ(entry.Day, e.day) << e.slot;
    ASSERT_GE(entry.FirstRecord, 1) << e.slot;
    ASSERT_LE(entry.FirstRecord, records.size()) << e.slot;
    EXPECT_EQ(records[entry.FirstRecord - 1u].Alias.Text(), e.marker_date) << e.slot;
  }
  ExpectConsistent(bbs);
}

}  // namespace
}  // namespace korvelin::e2e
