#pragma once

#include <cstdint>

// The host's clock in local time, and sleeps that give the processor away.

namespace korvelin::platform {

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
};

/// The current local date and time.
LocalTime Now();

/// Seconds since 1 January 1970 UTC by the time of day (as the tests fake it, like Now()).
int64_t SecondsSinceEpoch();
/// The local date and time of `seconds` since 1 January 1970 UTC.
LocalTime LocalTimeOf(int64_t seconds);

/// Sleeps `milliseconds` without using the processor.
void SleepMilliseconds(int milliseconds);

}  // namespace korvelin::platform
