#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/in_use_lock.h"
#include "platform/temp_directory_test_support.h"
#include "tools/bbs_files.h"

// End-to-end fixtures: a real temporary BBS installation on disk and runs of the real
// build/korvelin binary against it.

namespace korvelin::tools {
class ChildProcess;  // tools/child_process.h, the launcher on Linux
}  // namespace korvelin::tools

namespace korvelin::e2e {

struct RunResult {
  int exit_code = -1;      // the process's exit code; 128 + signal when a signal ended it
  bool timed_out = false;  // killed after the run's time limit
  std::string output;      // standard output and standard error as written
};

/// A user of the host by number, and its group: who a test that runs as root has a run made by.
struct HostUser {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

struct RunOptions {
  std::vector<std::string> args;
  /// Environment variables set for the run (besides PATH, HOME, TZ); EZY defaults to the
  /// installation's system directory unless given here.  A value of std::nullopt unsets it.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_text;
  std::string cwd;  // default: the system directory
  int timeout_seconds = 60;
  /// Run under libfaketime at this local time ("2026-12-22 10:00:00"), when set.
  std::string fake_time;
  /// Run with this user's rights (the tests running as root); unset: the tests' own.  Linux
  /// only.
  std::optional<HostUser> as_user;
};

/// A run of the program that goes on beside the test (the watcher).  Its standard output is
/// read line by line as it comes; its standard error is kept apart.  Killed when destroyed.
class BackgroundRun {
 public:
  BackgroundRun(const std::vector<std::string>& argv, const RunOptions& options);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  /// Waits until the run has written `count` whole lines, for at most `seconds`; false when
  /// they did not come (the run ended, or the time ran out).
  bool WaitForLines(size_t count, int seconds);
  /// Reads what the run writes for `milliseconds` (to see that nothing more comes).
  void Watch(int milliseconds);
  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& errors() const { return errors_; }
  /// Sends `signal_number` and waits at most `seconds` for the end: the exit code, 128 +
  /// signal when a signal ended it, -1 when it did not end in time.
  int Stop(int signal_number, int seconds);

 private:
  // Reads what is ready within `milliseconds`; false when both streams have ended.
  bool Pump(int milliseconds);

  std::unique_ptr<tools::ChildProcess> child_;
  std::string partial_, errors_;
  std::vector<std::string> lines_;
};

/// A temporary BBS installation: the system directory (CONFIG.EZY, CONSTANT.EZY, TODAY.BBS,
/// YESTER.BBS, KORVELIN.CFG) and a display directory inside it.  Removed when destroyed.
class Installation {
 public:
  /// Creates the directory tree only; call the Write* functions (or Standard()) to fill it.
  /// `form` is the BBS's: its version in CONFIG.EZY, LANGUAGE.EZY for 1.10 and later (one
  /// language whose text directories are the display directory), and its call records.
  explicit Installation(RecordForm form = RecordForm::Ezycom102);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  /// A complete installation: config files, KORVELIN.CFG with `options`, YESTER.BBS with
  /// `yesterday` dated `yester_date` and TODAY.BBS with `today` dated today.
  void Standard(const tools::ConfigOptions& options = {}, int yesterday = 5, int today = 3);

  const std::string& root() const { return root_; }
  const std::string& system_dir() const { return system_dir_; }
  const std::string& display_dir() const { return display_dir_; }
  std::string Path(const std::string& name) const { return system_dir_ + kSeparator + name; }
  std::string DisplayFile(const std::string& name) const {
    return display_dir_ + kSeparator + name;
  }
  /// The host's own separator, so that the paths of an installation are spelt as a sysop of
  /// that host spells them (in CONFIG.EZY and EZY among them).
#ifdef _WIN32
  static constexpr char kSeparator = '\\';
#else
  static constexpr char kSeparator = '/';
#endif

  RecordForm form() const { return form_; }
  void WriteConfigEzy(const std::string& name = "CONFIG.EZY");
  /// LANGUAGE.EZY with one language whose ASC and ASL paths are the display directory.
  void WriteLanguageEzy();
  void WriteConstantEzy();
  void WriteProgramConfig(const tools::ConfigOptions& options);
  /// A file of records in the installation's form.
  void WriteRecords(const std::string& name, const std::vector<CallerRecord>& records);
  /// Sets a file's modification date (local, at noon unless an hour is given).
  void SetDate(const std::string& name, int year, int month, int day, int hour = 12);
  /// Sets a file's modification date to today moved by `days_from_today`.
  void SetDateRelative(const std::string& name, int days_from_today);

  bool Exists(const std::string& name) const;
  std::string Read(const std::string& name) const;
  /// A file of records in the installation's form.
  std::vector<CallerRecord> ReadRecords(const std::string& name) const;

  RunResult Run(RunOptions options) const;
  RunResult Run(std::vector<std::string> args) const;
  /// Starts the program beside the test, with the defaults of Run.
  std::unique_ptr<BackgroundRun> Start(RunOptions options) const;

 private:
  korvelin::testing::TempDirectory temp_;
  std::string root_, system_dir_, display_dir_;
  RecordForm form_;
};

/// Today's local date moved by `days`, as {year, month, day}.
struct YMD {
  int year, month, day;
};
YMD LocalDate(int days_from_today = 0);

/// The environment of a run: PATH, HOME, TZ and TMPDIR of the tests' own (and on Windows what
/// every program there expects), LANG=C, libfaketime for `fake_time`, then `options.env`.
std::vector<std::string> ChildEnvironment(const RunOptions& options);

/// The in-use lock's periods of a run whose environment UseShortLockPeriods made: in a test build
/// (KORVELIN_TEST_PERIODS) a life period of a quarter of a second and a quiet period of two,
/// still eight life periods; in any other build today's, which the program keeps there.
InUsePeriods ShortLockPeriods();
/// Asks the runs of `env` for ShortLockPeriods.
void UseShortLockPeriods(std::map<std::string, std::optional<std::string>>& env);

/// Runs a command line with the given environment; used for the BBS-side processes of a test.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options);

/// The path of the program under test.
const char* ProgramPath();

/// CP437 text of the program's own as a run of the harness shows it on its output: through the
/// console's filter for the harness's locale (LANG=C, so ASCII with `?` for the rest, on POSIX;
/// the console's code page on Windows); its line ends stay line ends.
std::string ShownText(std::string_view cp437);

}  // namespace korvelin::e2e
