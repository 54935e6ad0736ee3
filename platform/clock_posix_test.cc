#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

namespace korvelin::platform {
namespace {

TEST(ClockTest, NowIsTheLocalTimeOfTheSystemClock) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const time_t before = time(nullptr);
    const LocalTime now = Now();
    if (time(nullptr) != before) continue;  // the second changed meanwhile: read again
    struct tm local {};
    ASSERT_NE(localtime_r(&before, &local), nullptr);
    EXPECT_EQ(now.year, local.tm_year + 1900);
    EXPECT_EQ(now.month, local.tm_mon + 1);
    EXPECT_EQ(now.day, local.tm_mday);
    EXPECT_EQ(now.hour, local.tm_hour);
    EXPECT_EQ(now.minute, local.tm_min);
    EXPECT_EQ(now.second, local.tm_sec);
    return;
  }
  FAIL() << "the clock never held still for a second";
}

// The seconds since 1970 are the time of day's, and their local time is the one of Now().
TEST(ClockTest, SecondsSinceEpochAndTheirLocalTime) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int64_t seconds = SecondsSinceEpoch();
    const LocalTime now = Now();
    if (SecondsSinceEpoch() != seconds) continue;  // the second changed meanwhile: read again
    EXPECT_EQ(seconds, static_cast<int64_t>(time(nullptr)));
    const LocalTime local = LocalTimeOf(seconds);
    EXPECT_EQ(local.year, now.year);
    EXPECT_EQ(local.month, now.month);
    EXPECT_EQ(local.day, now.day);
    EXPECT_EQ(local.hour, now.hour);
    EXPECT_EQ(local.minute, now.minute);
    EXPECT_EQ(local.second, now.second);
    // A day earlier is the day before at the same time of day (no change of clock between).
    const LocalTime before = LocalTimeOf(seconds - 86400);
    struct tm expected {};
    const time_t earlier = static_cast<time_t>(seconds - 86400);
    ASSERT_NE(localtime_r(&earlier, &expected), nullptr);
    EXPECT_EQ(before.day, expected.tm_mday);
    EXPECT_EQ(before.hour, expected.tm_hour);
    return;
  }
  FAIL() << "the clock never held still for a second";
}

double ProcessorSeconds() {
  struct timespec used {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

TEST(ClockTest, SleepWaitsWithoutUsingTheProcessor) {
  const auto start = std::chrono::steady_clock::now();
  const double processor_start = ProcessorSeconds();
  SleepMilliseconds(120);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  EXPECT_GE(waited, 120);
  EXPECT_LT(waited, 1000);
  EXPECT_LT(ProcessorSeconds() - processor_start, 0.05);

  const auto again = std::chrono::steady_clock::now();
  SleepMilliseconds(0);
  SleepMilliseconds(-5);
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace korvelin::platform
