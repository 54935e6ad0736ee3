#include "platform/clock.h"

#include <windows.h>

namespace korvelin::platform {

namespace {

LocalTime LocalTimeFrom(const SYSTEMTIME& time) {
  LocalTime result;
  result.year = time.wYear;
  result.month = time.wMonth;
  result.day = time.wDay;
  result.hour = time.wHour;
  result.minute = time.wMinute;
  result.second = time.wSecond;
  return result;
}

}  // namespace

LocalTime Now() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalTimeFrom(now);
}

namespace {

// 100-nanosecond intervals from 1601 to 1970.
constexpr int64_t kEpochIntervals = 116444736000000000LL;

}  // namespace

int64_t SecondsSinceEpoch() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const int64_t intervals =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return (intervals - kEpochIntervals) / 10000000;
}

LocalTime LocalTimeOf(int64_t seconds) {
  const auto intervals = static_cast<uint64_t>(seconds * 10000000 + kEpochIntervals);
  FILETIME utc{static_cast<DWORD>(intervals & 0xFFFFFFFF), static_cast<DWORD>(intervals >> 32)};
  SYSTEMTIME universal{}, local{};
  if (!FileTimeToSystemTime(&utc, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return {};
  }
  return LocalTimeFrom(local);
}

void SleepMilliseconds(int milliseconds) {
  if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace korvelin::platform
