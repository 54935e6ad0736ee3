#pragma once

// The few POSIX calls that the tests use to set up their surroundings (a fresh temporary
// directory, the environment, the local time), given on Windows as well, so that one test
// source serves both builds.  The program itself never uses them: it asks platform/.

#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#undef DeleteFile
#undef far
#undef near

#include <direct.h>

#include <cstdio>
#include <string>

/// Replaces the six X at the end of `pattern` and creates that directory, as POSIX does.
inline char* mkdtemp(char* pattern) {
  const size_t length = std::char_traits<char>::length(pattern);
  if (length < 6) return nullptr;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned value = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u ^
                     static_cast<unsigned>(GetTickCount()) ^ (++counter * 40503u);
    for (size_t i = length - 6; i < length; ++i, value /= 36) {
      pattern[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[value % 36];
    }
    if (_mkdir(pattern) == 0) return pattern;
  }
  return nullptr;
}

/// Sets the variable for this process and the programs it starts.  An empty value stays a set
/// variable, as on POSIX (the runtime's own _putenv would remove it).
inline int setenv(const char* name, const char* value, int /*overwrite*/) {
  if (*value != '\0') _putenv_s(name, value);
  return SetEnvironmentVariableA(name, value) ? 0 : -1;
}

inline int unsetenv(const char* name) {
  _putenv_s(name, "");
  SetEnvironmentVariableA(name, nullptr);
  return 0;
}

inline std::tm* localtime_r(const std::time_t* time, std::tm* result) {
  return localtime_s(result, time) == 0 ? result : nullptr;
}

/// The processor time this process has used, in seconds (std::clock counts wall time here).
inline double ProcessCpuSeconds() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}
#else
#include <stdlib.h>
#include <time.h>

/// The processor time this process has used, in seconds.
inline double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
#endif
