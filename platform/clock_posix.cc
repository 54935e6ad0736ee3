#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace korvelin::platform {

LocalTime Now() {
  // time() and localtime_r, rather than a monotonic or high-resolution clock, so that a faked
  // system time (libfaketime in the tests) is what the program sees.
  return LocalTimeOf(SecondsSinceEpoch());
}

int64_t SecondsSinceEpoch() { return static_cast<int64_t>(time(nullptr)); }

LocalTime LocalTimeOf(int64_t seconds) {
  const auto now = static_cast<time_t>(seconds);
  struct tm local {};
  LocalTime result;
  if (localtime_r(&now, &local) == nullptr) return result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = local.tm_sec;
  return result;
}

void SleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec remaining;
  remaining.tv_sec = milliseconds / 1000;
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal that interrupts the sleep and returns (none of the program's own do) only
  // shortens it by nothing: the rest is slept.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace korvelin::platform
