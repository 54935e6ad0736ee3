/*
 * Builds a throwaway BBS directory tree, fills it with configuration and call-record files, and
 * starts the program under test against it. Installation supplies the defaults for the working
 * directory and EZY. ChildEnvironment then turns the run's options into the child's full
 * environment, for runs that are waited for and runs that go on beside the test alike. On POSIX, a
 * background run gathers output only while one of its waiting methods is pumping the pipes, so
 * lines() and errors() show what has been read so far.
 */
#include "tests/e2e/harness.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "platform/console.h"
#include "platform/portable_test_support.h"
#ifndef _WIN32
#include "tools/child_process.h"
#endif

namespace korvelin::e2e {

namespace fs = std::filesystem;

#ifndef _WIN32
// The path is a macro fixed when the tests are compiled, so the tests have to be built with
// KORVELIN_BINARY defined.
const char* ProgramPath() { return KORVELIN_BINARY; }
#endif

std::string ShownText(std::string_view cp437) {
#ifdef _WIN32
  const platform::Cp437Text text = platform::Cp437TextFor(platform::OutputCharset());
#else
  // The charset is named outright instead of asked of the test process, because the child runs
  // under the LANG=C that ChildEnvironment sets, whatever locale the tests have.
  const platform::Cp437Text text = platform::Cp437TextFor("ANSI_X3.4-1968");  // LANG=C
#endif
  std::string shown;
  for (const char c : cp437) {
    // Line ends bypass the conversion, which would otherwise treat the byte as a CP437 character.
    if (c == '\n') {
      shown += c;
    } else {
      text.AppendTo(shown, std::string_view(&c, 1));
    }
  }
  return shown;
}

YMD LocalDate(int days_from_today) {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days_from_today) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 become 2026 and 12.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// root_ is initialised from temp_, so temp_ must stay declared before it in the class.
Installation::Installation(RecordForm form)
    : temp_("korvelin-e2e"), root_(temp_.path()), form_(form) {
  system_dir_ = root_ + kSeparator + "BBS";
  display_dir_ = system_dir_ + kSeparator + "DISPLAY";
  // The display directory lies inside the system directory, so this one call makes both.
  fs::create_directories(display_dir_);
}

Installation::~Installation() = default;

// Each record file is written before its date is set, since writing it afterwards would give it a
// new modification time.
void Installation::Standard(const tools::ConfigOptions& options, int yesterday, int today) {
  WriteConfigEzy();
  if (form_ == RecordForm::Ezycom110) WriteLanguageEzy();
  WriteConstantEzy();
  WriteProgramConfig(options);
  WriteRecords("YESTER.BBS", tools::SampleCallers(yesterday, 1, form_));
  WriteRecords("TODAY.BBS", tools::SampleCallers(today, 2, form_));
  // The BBS closes YESTER.BBS the day after its calls, and TODAY.BBS today.
  SetDateRelative("YESTER.BBS", 0);
  SetDateRelative("TODAY.BBS", 0);
}

void Installation::WriteConfigEzy(const std::string& name) {
  tools::WriteHostFile(Path(name),
                       tools::ConfigEzyBytes(display_dir_, tools::VersionOfForm(form_)));
}

void Installation::WriteLanguageEzy() {
  tools::WriteHostFile(Path("LANGUAGE.EZY"),
                       tools::LanguageEzyBytes({{"ENGLISH", display_dir_, display_dir_, true}}));
}

void Installation::WriteConstantEzy() {
  tools::WriteHostFile(Path("CONSTANT.EZY"), tools::ConstantEzyBytes());
}

void Installation::WriteProgramConfig(const tools::ConfigOptions& options) {
  tools::WriteHostFile(Path("KORVELIN.CFG"), tools::ProgramConfigText(options));
}

void Installation::WriteRecords(const std::string& name, const std::vector<CallerRecord>& records) {
  tools::WriteHostFile(Path(name), tools::RecordsBytes(records, form_));
}

void Installation::SetDate(const std::string& name, int year, int month, int day, int hour) {
  tools::SetFileTime(Path(name), year, month, day, hour);
}

void Installation::SetDateRelative(const std::string& name, int days_from_today) {
  const YMD d = LocalDate(days_from_today);
  SetDate(name, d.year, d.month, d.day);
}

bool Installation::Exists(const std::string& name) const { return fs::exists(Path(name)); }

std::string Installation::Read(const std::string& name) const {
  return tools::ReadHostFile(Path(name));
}

// Parsing uses the same form_ as WriteRecords, so records are read back in the layout this
// installation wrote them in.
std::vector<CallerRecord> Installation::ReadRecords(const std::string& name) const {
  return tools::ParseRecords(Read(name), form_);
}

RunResult Installation::Run(std::vector<std::string> args) const {
  RunOptions options;
  options.args = std::move(args);
  return Run(std::move(options));
}

RunResult Installation::Run(RunOptions options) const {
  // An entry holding std::nullopt counts as present, so a test can run the program with EZY unset
  // and the default does not put it back.
  if (!options.env.count("EZY")) options.env["EZY"] = system_dir_;
  if (options.cwd.empty()) options.cwd = system_dir_;
  std::vector<std::string> argv{ProgramPath()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return RunProgram(argv, options);
}

#ifndef _WIN32
// Of the options, only the arguments, environment, working directory, fake time and user reach a
// background run; stdin_text and timeout_seconds have no effect here. The defaults repeat those of
// Run and must be changed together with them.
std::unique_ptr<BackgroundRun> Installation::Start(RunOptions options) const {
  if (!options.env.count("EZY")) options.env["EZY"] = system_dir_;
  if (options.cwd.empty()) options.cwd = system_dir_;
  std::vector<std::string> argv{ProgramPath()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return std::make_unique<BackgroundRun>(argv, options);
}

#endif

std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (const char* keep : {"PATH", "HOME", "TZ", "LANG", "LC_ALL", "TMPDIR"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
#ifdef _WIN32
  // What every Windows program expects to find.
  for (const char* keep : {"SystemRoot", "SystemDrive", "windir", "TEMP", "TMP", "COMSPEC"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
#endif
  // LC_ALL outranks LANG, so an inherited value would defeat the C locale that ShownText counts
  // on.
  env.erase("LC_ALL");
  env["LANG"] = "C";
  if (!options.fake_time.empty()) {
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                            "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1"}) {
      if (fs::exists(lib)) env["LD_PRELOAD"] = lib;
    }
    // The leading @ makes the faked clock start at the given time and run on from there, instead
    // of standing still.
    env["FAKETIME"] = "@" + options.fake_time;
    env["FAKETIME_DONT_RESET"] = "1";
    env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
    // Only the clock is faked: the dates of files (TODAY.BBS, YESTER.BBS) stay those the test
    // set, instead of moving by the distance between the fake and the real time.
    env["NO_FAKE_STAT"] = "1";
    // A sanitizer build refuses a preloaded library ahead of its runtime; libfaketime only
    // wraps the clock calls, so the order does not matter here.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  }
  // Applied last, so a test can override or remove anything set above, LANG and the libfaketime
  // settings included.
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> list;
  for (const auto& [name, value] : env) list.push_back(name + "=" + value);
  return list;
}

InUsePeriods ShortLockPeriods() {
  InUsePeriods periods;
#ifdef KORVELIN_TEST_PERIODS
  periods.life = 0.25;
  periods.quiet = 2;
#endif
  return periods;
}

void UseShortLockPeriods(std::map<std::string, std::optional<std::string>>& env) {
  const InUsePeriods periods = ShortLockPeriods();
  char text[64];
  // In a test build this gives "0.25 2": the life period, a space, then the quiet period.
  std::snprintf(text, sizeof text, "%g %g", periods.life, periods.quiet);
  env["KORVELIN_TEST_PERIODS"] = text;
}

}  // namespace korvelin::e2e

// The launcher on Linux; harness_win32.cc has Windows' own.
#ifndef _WIN32
namespace korvelin::e2e {
namespace {

// What the launcher starts for a run.
tools::ChildProgram ChildProgramOf(const std::vector<std::string>& argv,
                                   const RunOptions& options) {
  tools::ChildProgram program{argv, ChildEnvironment(options), options.cwd};
  if (options.as_user) {
    program.user = options.as_user->uid;
    program.group = options.as_user->gid;
  }
  return program;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  // Standard input fed, then closed, so that the end of input reads as Enter.
  const tools::ChildEnd end = tools::RunChild(ChildProgramOf(argv, options), options.stdin_text,
                                              true, options.timeout_seconds);
  RunResult result;
  result.exit_code = end.exit_code;
  result.timed_out = end.timed_out;
  result.output = end.output;
  return result;
}

}  // namespace korvelin::e2e

namespace korvelin::e2e {

BackgroundRun::BackgroundRun(const std::vector<std::string>& argv, const RunOptions& options)
    : child_(std::make_unique<tools::ChildProcess>(ChildProgramOf(argv, options), false,
                                                   tools::ChildOutput::kSeparate)) {}

// Defined here because destroying the unique_ptr needs the complete ChildProcess, which the header
// only declares.
BackgroundRun::~BackgroundRun() = default;

// True means only that a stream was still open on entry, not that anything was read: a timeout or
// a failed poll returns true as well. Callers therefore keep their own deadline.
bool BackgroundRun::Pump(int milliseconds) {
  pollfd descriptors[2] = {{child_->output_fd(), POLLIN, 0}, {child_->error_fd(), POLLIN, 0}};
  if (descriptors[0].fd < 0 && descriptors[1].fd < 0) return false;
  const int ready = poll(descriptors, 2, milliseconds);
  if (ready <= 0) return true;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // Any event leads to a read, not just POLLIN: a hang-up without data shows up as a read of 0,
    // which closes that stream below.
    if (descriptors[i].fd < 0 || descriptors[i].revents == 0) continue;
    const ssize_t n = read(descriptors[i].fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (i == 0) {
        child_->CloseOutput();
      } else {
        child_->CloseError();
      }
      continue;
    }
    if (i == 1) {
      errors_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // A line may arrive in pieces: "ab\ncd" adds "ab" to lines_ and keeps "cd" in partial_ until
    // its newline comes. Text never ended by a newline does not reach lines_.
    for (ssize_t k = 0; k < n; ++k) {
      if (buffer[k] == '\n') {
        lines_.push_back(partial_);
        partial_.clear();
      } else {
        partial_ += buffer[k];
      }
    }
  }
  return true;
}

// `count` is the total since the start of the run, not the number of further lines, so a count
// already reached returns at once.
bool BackgroundRun::WaitForLines(size_t count, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (lines_.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // The time left is worked out anew on each pass, so output trickling in cannot stretch the
    // wait beyond the deadline.
    if (left <= 0 || !Pump(static_cast<int>(left))) return lines_.size() >= count;
  }
  return true;
}

void BackgroundRun::Watch(int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !Pump(static_cast<int>(left))) return;
  }
}

int BackgroundRun::Stop(int signal_number, int seconds) {
  // kill() takes 0 as the caller's own process group and -1 as every process it may signal, so
  // such a pid must not get through.
  if (child_->pid() <= 0) return -1;
  kill(child_->pid(), signal_number);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    tools::ChildEnd end;
    if (child_->Ended(&end)) {
      // Output written just before the end may still be in the pipes, so they are read until both
      // close. The deadline still applies, as a descendant of the child could hold a pipe open.
      while ((child_->output_fd() >= 0 || child_->error_fd() >= 0) &&
             std::chrono::steady_clock::now() < deadline) {
        Pump(50);
      }
      return end.exit_code;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Reading goes on during the wait, because a child blocked on a full pipe could not get to its
    // end.
    Pump(20);
  }
}

}  // namespace korvelin::e2e
#endif
