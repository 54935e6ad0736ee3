// korvelin-bench: each run mode of korvelin against sample installations of about 1,000, 10,000
// and 65,000 caller records on tmpfs, side by side with `cp` of the same installation's files,
// measured in the same run.
//
//   korvelin-bench [--sizes 1000,10000,65000] [--runs 5] [--korvelin PATH] [--dir DIR]
//                  [--csv FILE] [--svg FILE] [--no-strace] [--waits] [--keep]
//                  [--modes "-U same day,-S"] [--today-calls N] [--bbs-version 1.02|1.48]
//
// The installations are of Ezycom 1.02 (106-byte records) and of 1.48 (128-byte records, its
// display directory named in LANGUAGE.EZY), one after the other with the same targets; with
// --bbs-version, of that version alone.  --csv and --svg take the figures of the first.
//
// For every mode: one warm-up run, then --runs timed runs, each against the same starting
// database (restored before every run, untimed), in turn with the runs of its baseline.
// Printed per mode: the median wall time, the median CPU time (user + system, from wait4), the
// largest peak resident set (wait4 ru_maxrss), the system calls of one further run (the
// total of `strace -f -c`, the process start included) and the bytes another one writes to files
// (its writes and kernel copies under `strace -f -y`, files only).  Beside each mode the same
// figures for its baseline, `cp` of KORVELIN.DAT (for -S: `cp` of the display files it writes; for
// -L: nothing), and the ratio of the median wall times.  --waits adds a ten-second wait for
// KORVELIN.NOW and one for a busy display file, and ten seconds of a watcher at rest
// (`--watch --interval=1`), and reports the CPU time they use.  --svg writes
// a plot of wall time against records.  See bench/README.md.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "support/dates.h"
#include "tools/bbs_files.h"
#include "tools/child_process.h"

namespace fs = std::filesystem;
using korvelin::CallerRecord;
using korvelin::kListSlots;
using korvelin::kTodaySlot;
using korvelin::ListIndex;
namespace tools = korvelin::tools;

namespace {

struct Options {
  std::vector<int> sizes{1000, 10000, 65000};
  int runs = 5;
  std::string korvelin;
  std::string dir;
  std::string csv;
  std::string svg;
  bool strace = true;
  bool waits = false;
  bool keep = false;               // leave the installations in place
  std::vector<std::string> modes;  // empty: all
  int today_calls = -1;            // calls in today's list; -1: a list's even share
  std::vector<korvelin::RecordForm> forms{korvelin::RecordForm::Ezycom102,
                                          korvelin::RecordForm::Ezycom110};
};

// The record form of the installations being measured.
korvelin::RecordForm g_form = korvelin::RecordForm::Ezycom102;

// One measured run of a process.
struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;
  long max_rss_kib = 0;
  int exit_code = -1;
};

// The figures of one command over its runs.
struct Figures {
  double wall_ms = 0;  // medians
  double cpu_ms = 0;
  long max_rss_kib = 0;  // the largest of the runs
  long syscalls = -1;    // -1: not counted
  long written = -1;     // bytes written to files in one run; -1: not counted
};

struct Command {
  std::vector<std::string> argv;
  std::string cwd;
  std::string stdin_text;  // fed through a pipe, then its end
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "korvelin-bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<std::string> Environment(const std::string& system_dir) {
  std::vector<std::string> env = {"EZY=" + system_dir, "TASK=1", "NO_COLOR=1",
                                  "PATH=/usr/bin:/bin"};
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  return env;
}

// Runs a command to its end with standard output and error thrown away.  Called in the
// spawner only (see RunOnce).
Sample SpawnAndWait(const Command& command, const std::vector<std::string>& env) {
  const korvelin::tools::ChildEnd end =
      korvelin::tools::RunChild({command.argv, env, command.cwd}, command.stdin_text, false, 0);
  Sample s;
  s.wall_ms = end.wall_ms;
  s.cpu_ms = end.cpu_ms;
  s.max_rss_kib = end.max_rss_kib;
  s.exit_code = end.exit_code;
  return s;
}

// The peak resident set that wait4 reports for a child counts the memory of the process it was
// forked from (the copy exists until exec), so the programs are started by a spawner forked at
// the start, before the benchmark holds any sample database, rather than by the benchmark.
struct Spawner {
  int to = -1, from = -1;
};

Spawner& TheSpawner() {
  static Spawner spawner;
  return spawner;
}

void WriteAllOrDie(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) Fail("spawner pipe write failed");
    p += done;
    n -= static_cast<size_t>(done);
  }
}

bool ReadAll(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t done = read(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

void SendText(int fd, const std::string& text) {
  const uint64_t n = text.size();
  WriteAllOrDie(fd, &n, sizeof n);
  WriteAllOrDie(fd, text.data(), text.size());
}

bool ReceiveText(int fd, std::string* text) {
  uint64_t n = 0;
  if (!ReadAll(fd, &n, sizeof n)) return false;
  text->assign(n, '\0');
  return ReadAll(fd, text->data(), n);
}

void SendList(int fd, const std::vector<std::string>& list) {
  SendText(fd, std::to_string(list.size()));
  for (const std::string& item : list) SendText(fd, item);
}

bool ReceiveList(int fd, std::vector<std::string>* list) {
  std::string count;
  if (!ReceiveText(fd, &count)) return false;
  list->assign(std::stoul(count), std::string());
  for (std::string& item : *list) {
    if (!ReceiveText(fd, &item)) return false;
  }
  return true;
}

void StartSpawner() {
  int requests[2], answers[2];
  if (pipe(requests) != 0 || pipe(answers) != 0) Fail("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    close(requests[1]);
    close(answers[0]);
    for (;;) {
      Command command;
      std::vector<std::string> env;
      if (!ReceiveList(requests[0], &command.argv) || !ReceiveText(requests[0], &command.cwd) ||
          !ReceiveText(requests[0], &command.stdin_text) || !ReceiveList(requests[0], &env)) {
        _exit(0);
      }
      const Sample s = SpawnAndWait(command, env);
      WriteAllOrDie(answers[1], &s, sizeof s);
    }
  }
  close(requests[0]);
  close(answers[1]);
  TheSpawner() = {requests[1], answers[0]};
}

// Runs a command through the spawner.
Sample RunOnce(const Command& command, const std::vector<std::string>& env) {
  const Spawner& spawner = TheSpawner();
  SendList(spawner.to, command.argv);
  SendText(spawner.to, command.cwd);
  SendText(spawner.to, command.stdin_text);
  SendList(spawner.to, env);
  Sample s;
  if (!ReadAll(spawner.from, &s, sizeof s)) Fail("the spawner has gone");
  return s;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The system calls of one run: the "total" line of `strace -f -c -U calls,name`, which has the
// calls column alone.
long CountSyscalls(const Command& command, const std::vector<std::string>& env,
                   const std::string& scratch) {
  const std::string report = scratch + "/strace.txt";
  Command traced = command;
  traced.argv.insert(traced.argv.begin(),
                     {"/usr/bin/strace", "-f", "-c", "-U", "calls,name", "-o", report, "--"});
  const Sample s = RunOnce(traced, env);
  if (s.exit_code != 0) return -1;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    long calls = 0;
    std::string name;
    if (fields >> calls >> name && name == "total") return calls;
  }
  return -1;
}

// The bytes one run writes to files: the results of its writes (write, pwrite64, writev,
// pwritev, pwritev2) and of the kernel's copies (copy_file_range, sendfile) as `strace -f -y`
// shows them, counted only for descriptors of files (a path beginning with "/", not a device
// under /dev/ but tmpfs's /dev/shm): the console, pipes and /dev/null are not.  A clone that shares
// extents writes nothing and counts nothing, as it costs the disk nothing.
long CountBytesWritten(const Command& command, const std::vector<std::string>& env,
                       const std::string& scratch) {
  const std::string report = scratch + "/writes.txt";
  Command traced = command;
  traced.argv.insert(traced.argv.begin(),
                     {"/usr/bin/strace", "-f", "-y", "-qq", "-e",
                      "trace=write,pwrite64,writev,pwritev,pwritev2,copy_file_range,sendfile", "-o",
                      report, "--"});
  const Sample s = RunOnce(traced, env);
  if (s.exit_code != 0) return -1;
  std::ifstream in(report);
  long bytes = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t call = line.find_first_not_of("0123456789 ");
    const size_t open = line.find('(', call);
    const size_t equals = line.rfind(") = ");
    if (call == std::string::npos || open == std::string::npos || equals == std::string::npos) {
      continue;
    }
    const std::string name = line.substr(call, open - call);
    const long result = std::atol(line.c_str() + equals + 4);
    if (result <= 0) continue;
    // The descriptor written: the second one named by copy_file_range, the first otherwise.
    size_t at = line.find('<', open);
    if (name == "copy_file_range" && at != std::string::npos)
      at = line.find('<', line.find('>', at));
    if (at == std::string::npos) continue;
    const std::string path = line.substr(at + 1, line.find('>', at) - at - 1);
    const bool device = path.rfind("/dev/", 0) == 0 && path.rfind("/dev/shm/", 0) != 0;
    if (path.rfind("/", 0) == 0 && !device) bytes += result;
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// The sample installation

struct LocalDate {
  int year, month, day;
};

LocalDate DaysFromToday(int days) {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  // Noon of that day, so that a change of daylight saving time does not move the date.
  tm.tm_hour = 12;
  t = std::mktime(&tm);
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// A database of `records` records (the eleven markers included): every list the same length
// (today's `today_calls` long when that is not -1), the best day taking what is left over.  With
// `day_before`, every list is dated one day earlier, so that the next update rolls the lists
// over.
struct Database {
  std::string dat;
  std::string idx;
  std::string today_bbs;  // TODAY.BBS for the run that follows
};

Database MakeDatabase(int records, bool day_before, int today_calls) {
  const int callers = records - kListSlots;
  korvelin::PerSlot<int> counts;
  counts.fill(callers / kListSlots);
  if (today_calls >= 0) {
    counts[kTodaySlot] = std::min(today_calls, callers);
    for (int slot = 0; slot < kTodaySlot; ++slot) {
      counts[slot] = (callers - counts[kTodaySlot]) / 10;
    }
  }
  int placed = 0;
  for (int count : counts) placed += count;
  counts[korvelin::kBestSlot] += callers - placed;
  const int shift = day_before ? -1 : 0;
  Database db;
  ListIndex index{};
  uint32_t out = 0;
  for (int slot = 0; slot < kListSlots; ++slot) {
    int days = slot == kTodaySlot ? 0 : slot == korvelin::kBestSlot ? -47 : slot - 9;
    const LocalDate d = DaysFromToday(days + shift);
    korvelin::Date date;
    date.year = d.year;
    date.month = d.month;
    date.day = d.day;
    db.dat += tools::RecordBytes(korvelin::MarkerFor(slot, date), g_form);
    ++out;
    korvelin::SetEntryDate(index[slot], date);
    index[slot].FirstRecord = static_cast<uint16_t>(out);
    const std::vector<CallerRecord> list =
        tools::SampleCallers(counts[slot], 7000u + static_cast<uint32_t>(slot), g_form);
    index[slot].Count = static_cast<uint16_t>(list.size());
    db.dat += tools::RecordsBytes(list, g_form);
    out += static_cast<uint32_t>(list.size());
  }
  db.idx.resize(kListSlots * korvelin::kListIndexEntrySize);
  for (int slot = 0; slot < kListSlots; ++slot) {
    korvelin::EncodeListIndexEntry(index[slot],
                                   reinterpret_cast<uint8_t*>(db.idx.data()) +
                                       static_cast<size_t>(slot) * korvelin::kListIndexEntrySize);
  }
  // On the same day TODAY.BBS holds today's list and one call more; on the next day it holds
  // the first call of the day.
  db.today_bbs =
      day_before
          ? tools::RecordBytes(tools::SampleCallers(1, 99, g_form).front(), g_form)
          : tools::RecordsBytes(
                tools::SampleCallers(counts[kTodaySlot] + 1, 7000u + kTodaySlot, g_form), g_form);
  return db;
}

struct Installation {
  std::string root, system, display, scratch, copies;
  Database same_day, roll_over;
  int records = 0;
};

void Restore(const Installation& inst, const Database& db) {
  tools::WriteHostFile(inst.system + "/KORVELIN.DAT", db.dat);
  tools::WriteHostFile(inst.system + "/KORVELIN.IDX", db.idx);
  tools::WriteHostFile(inst.system + "/TODAY.BBS", db.today_bbs);
  // TODAY.BBS was written just now, on the day that runs: its date is today's.
  for (const char* name : {"KORVELIN.DA2", "KORVELIN.ID2", "KORVELIN.NOW"}) {
    fs::remove(inst.system + "/" + name);
  }
}

Installation MakeInstallation(const std::string& base, int records, int today_calls) {
  Installation inst;
  inst.records = records;
  inst.root = base + "/" + std::to_string(records);
  inst.system = inst.root + "/BBS";
  inst.display = inst.system + "/DISPLAY";
  inst.scratch = inst.root + "/scratch";
  inst.copies = inst.root + "/copies";
  fs::remove_all(inst.root);
  for (const std::string& d : {inst.display, inst.scratch, inst.copies}) fs::create_directories(d);
  tools::WriteHostFile(inst.system + "/CONFIG.EZY",
                       tools::ConfigEzyBytes(inst.display, tools::VersionOfForm(g_form)));
  if (g_form == korvelin::RecordForm::Ezycom110) {
    tools::WriteHostFile(inst.system + "/LANGUAGE.EZY",
                         tools::LanguageEzyBytes({{"ENGLISH", inst.display, inst.display, true}}));
  }
  tools::WriteHostFile(inst.system + "/CONSTANT.EZY", tools::ConstantEzyBytes());
  tools::ConfigOptions options;
  options.bbs_name = "The Benchmark Board";
  options.page_pause = false;
  options.in_use_timeout = 10;
  tools::WriteHostFile(inst.system + "/KORVELIN.CFG", tools::ProgramConfigText(options));
  tools::WriteHostFile(inst.system + "/YESTER.BBS",
                       tools::RecordsBytes(tools::SampleCallers(40, 5, g_form), g_form));
  inst.same_day = MakeDatabase(records, false, today_calls);
  inst.roll_over = MakeDatabase(records, true, today_calls);
  Restore(inst, inst.same_day);
  return inst;
}

// ---------------------------------------------------------------------------------------------
// The modes

struct Mode {
  std::string name;
  std::vector<std::string> args;
  bool roll_over = false;         // starts from the database of the day before
  bool display_baseline = false;  // compared with cp of the display files
  bool viewer = false;            // keys from a pipe, no baseline
  bool on_request = false;        // measured only when named with --modes
};

const std::vector<Mode>& Modes() {
  static const std::vector<Mode> modes = {
      {"-U same day", {"-U"}},
      {"-U roll-over", {"-U"}, true},
      {"-S", {"-S"}, false, true},
      {"-R", {"-R"}},
      {"-D", {"-D01/01/26"}},
      {"-E ALL", {"-EALL"}},
      {"-I ALL", {"-IALL"}},
      {"-L pipe", {"-L"}, false, false, true},
      // The backups kept: copies of their own, where the runs above make second names.
      {"-U same day -B", {"-U", "-B"}, false, false, false, true},
      {"-S -B", {"-S", "-B"}, false, true, false, true},
      {"-R -B", {"-R", "-B"}, false, false, false, true},
  };
  return modes;
}

// The keys of a sysop looking at every list in turn, then leaving.
constexpr const char* kViewerKeys = "0123456789*E\r";

// The figures of a mode's program runs and of its baseline's runs, taken in turn (program,
// baseline, program, ...) so that both meet the same load of the machine.
struct Pair {
  Figures program, baseline;
};

Pair Measure(const Options& options, const Installation& inst, const Command& program,
             const Database& start, const Command* baseline) {
  const std::vector<std::string> env = Environment(inst.system);
  std::vector<double> wall[2], cpu[2];
  Figures figures[2];
  auto fresh_copies = [&] {
    fs::remove_all(inst.copies);
    fs::create_directories(inst.copies);
  };
  for (int run = 0; run <= options.runs; ++run) {
    for (int side = 0; side < 2; ++side) {
      const Command* command = side == 0 ? &program : baseline;
      if (command == nullptr) continue;
      if (side == 0) Restore(inst, start);
      fresh_copies();
      const Sample s = RunOnce(*command, env);
      if (s.exit_code != 0) {
        std::string line;
        for (const std::string& a : command->argv) line += a + " ";
        Fail("exit code " + std::to_string(s.exit_code) + " from " + line);
      }
      if (run == 0) continue;  // the warm-up
      wall[side].push_back(s.wall_ms);
      cpu[side].push_back(s.cpu_ms);
      figures[side].max_rss_kib = std::max(figures[side].max_rss_kib, s.max_rss_kib);
    }
  }
  for (int side = 0; side < 2; ++side) {
    if (wall[side].empty()) continue;
    figures[side].wall_ms = Median(wall[side]);
    figures[side].cpu_ms = Median(cpu[side]);
    if (!options.strace) continue;
    Restore(inst, start);
    fresh_copies();
    figures[side].syscalls = CountSyscalls(side == 0 ? program : *baseline, env, inst.scratch);
    Restore(inst, start);
    fresh_copies();
    figures[side].written = CountBytesWritten(side == 0 ? program : *baseline, env, inst.scratch);
  }
  return {figures[0], figures[1]};
}

struct Row {
  int records;
  std::string mode;
  Figures program, baseline;
  std::string baseline_name;
};

Command ProgramCommand(const Options& options, const Installation& inst, const Mode& mode) {
  Command c;
  c.argv = {options.korvelin};
  c.argv.insert(c.argv.end(), mode.args.begin(), mode.args.end());
  c.cwd = inst.system;
  if (mode.viewer) c.stdin_text = kViewerKeys;
  return c;
}

std::vector<std::string> DisplayFiles(const Installation& inst) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(inst.display)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Cell(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : "%.2f", value);
  return text;
}

std::string Count(long value) { return value < 0 ? "-" : std::to_string(value); }

// Bytes as KiB, one decimal.
std::string Kib(long bytes) {
  if (bytes < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024);
  return text;
}

void PrintHeader() {
  std::printf("%-7s %-14s %9s %9s %8s %8s %9s | %-9s %9s %9s %8s %8s %9s | %6s\n", "records",
              "mode", "wall ms", "cpu ms", "rss KiB", "syscalls", "KiB wr", "baseline", "wall ms",
              "cpu ms", "rss KiB", "syscalls", "KiB wr", "ratio");
}

void PrintRow(const Row& r) {
  const bool has_baseline = !r.baseline_name.empty();
  std::printf("%-7d %-14s %9s %9s %8ld %8s %9s | %-9s %9s %9s %8s %8s %9s | %6s\n", r.records,
              r.mode.c_str(), Cell(r.program.wall_ms).c_str(), Cell(r.program.cpu_ms).c_str(),
              r.program.max_rss_kib, Count(r.program.syscalls).c_str(),
              Kib(r.program.written).c_str(), r.baseline_name.c_str(),
              has_baseline ? Cell(r.baseline.wall_ms).c_str() : "",
              has_baseline ? Cell(r.baseline.cpu_ms).c_str() : "",
              has_baseline ? std::to_string(r.baseline.max_rss_kib).c_str() : "",
              has_baseline ? Count(r.baseline.syscalls).c_str() : "",
              has_baseline ? Kib(r.baseline.written).c_str() : "",
              has_baseline ? Cell(r.program.wall_ms / r.baseline.wall_ms).c_str() : "");
  std::fflush(stdout);
}

std::vector<Row> BenchSize(const Options& options, const std::string& base, int records) {
  Installation inst = MakeInstallation(base, records, options.today_calls);
  const std::vector<std::string> env = Environment(inst.system);
  // The export files that -I ALL reads, and the display files that -S writes, made once.
  for (const char* arg : {"-EALL", "-S"}) {
    Restore(inst, inst.same_day);
    if (RunOnce(Command{{options.korvelin, arg}, inst.system, ""}, env).exit_code != 0) {
      Fail(std::string("korvelin ") + arg + " failed while setting up");
    }
  }
  const Command cp_database{
      {"/bin/cp", inst.system + "/KORVELIN.DAT", inst.copies + "/KORVELIN.DAT"}, inst.system, ""};
  Command cp_display{{"/bin/cp"}, inst.system, ""};
  for (const std::string& f : DisplayFiles(inst)) cp_display.argv.push_back(f);
  cp_display.argv.push_back(inst.copies);

  std::vector<Row> rows;
  for (const Mode& mode : Modes()) {
    const bool named =
        std::find(options.modes.begin(), options.modes.end(), mode.name) != options.modes.end();
    if (options.modes.empty() ? mode.on_request : !named) continue;
    Row row;
    row.records = records;
    row.mode = mode.name;
    const Database& start = mode.roll_over ? inst.roll_over : inst.same_day;
    const Command* baseline = nullptr;
    if (!mode.viewer) {
      row.baseline_name = mode.display_baseline ? "cp ASC/L" : "cp DAT";
      baseline = mode.display_baseline ? &cp_display : &cp_database;
    }
    const Pair figures =
        Measure(options, inst, ProgramCommand(options, inst, mode), start, baseline);
    row.program = figures.program;
    row.baseline = figures.baseline;
    PrintRow(row);
    rows.push_back(row);
  }
  if (!options.keep) fs::remove_all(inst.root);
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Waits

// CPU time of a run that waits its ten seconds for something that never frees itself.
void BenchWaits(const Options& options, const std::string& base) {
  Installation inst = MakeInstallation(base, 1000, -1);
  const std::vector<std::string> env = Environment(inst.system);
  const Command update{{options.korvelin, "-U"}, inst.system, ""};

  tools::WriteHostFile(inst.system + "/KORVELIN.NOW", "held by the benchmark\r\n");
  Sample lock_wait = RunOnce(update, env);
  fs::remove(inst.system + "/KORVELIN.NOW");

  // A BBS node showing today's display file holds a record lock on it.
  Restore(inst, inst.same_day);
  if (RunOnce(Command{{options.korvelin, "-S"}, inst.system, ""}, env).exit_code != 0) {
    Fail("korvelin -S failed while setting up");
  }
  Restore(inst, inst.same_day);
  const std::string held = inst.display + "/KRVTODAY.ASC";
  const int fd = open(held.c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) Fail("cannot hold " + held);
  Sample display_wait = RunOnce(update, env);
  close(fd);

  std::printf("\nwaits (InUseTimeout 10 s):\n");
  std::printf("  KORVELIN.NOW held:  exit %d, wall %.0f ms, cpu %.1f ms (%.2f%% of a core)\n",
              lock_wait.exit_code, lock_wait.wall_ms, lock_wait.cpu_ms,
              100 * lock_wait.cpu_ms / lock_wait.wall_ms);
  std::printf("  KRVTODAY.ASC held:  exit %d, wall %.0f ms, cpu %.1f ms (%.2f%% of a core)\n",
              display_wait.exit_code, display_wait.wall_ms, display_wait.cpu_ms,
              100 * display_wait.cpu_ms / display_wait.wall_ms);

  // The watcher at rest, polling every second: a watcher kept up 12 s less one kept up 2 s
  // (each with its update at start, and its children's time counted) is ten seconds of rest.
  Restore(inst, inst.same_day);
  const auto watch_for = [&](int seconds) {
    return RunOnce(Command{{"/usr/bin/timeout", "--preserve-status", "-s", "TERM",
                            std::to_string(seconds), options.korvelin, "--watch", "--interval=1"},
                           inst.system,
                           ""},
                   env);
  };
  const Sample short_watch = watch_for(2);
  const Sample long_watch = watch_for(12);
  const double rest_ms = long_watch.cpu_ms - short_watch.cpu_ms;
  std::printf(
      "  watcher at rest:    exit %d, 10 s polling every second, cpu %.1f ms "
      "(%.3f%% of a core)\n",
      long_watch.exit_code, rest_ms, 100 * rest_ms / 10000);
  fs::remove_all(inst.root);
}

// ---------------------------------------------------------------------------------------------
// Output files

void WriteCsv(const std::string& path, const std::vector<Row>& rows) {
  std::ofstream out(path);
  out << "records,mode,wall_ms,cpu_ms,rss_kib,syscalls,written_bytes,baseline,baseline_wall_ms,"
         "baseline_cpu_ms,baseline_rss_kib,baseline_syscalls,baseline_written_bytes\n";
  for (const Row& r : rows) {
    out << r.records << "," << r.mode << "," << r.program.wall_ms << "," << r.program.cpu_ms << ","
        << r.program.max_rss_kib << "," << r.program.syscalls << "," << r.program.written << ","
        << r.baseline_name << "," << r.baseline.wall_ms << "," << r.baseline.cpu_ms << ","
        << r.baseline.max_rss_kib << "," << r.baseline.syscalls << "," << r.baseline.written
        << "\n";
  }
}

// Wall time against records, one line per mode and one for each baseline, logarithmic axes.
void WriteSvg(const std::string& path, const std::vector<Row>& rows) {
  std::map<std::string, std::vector<std::pair<double, double>>> series;
  std::vector<std::string> order;
  auto add = [&](const std::string& name, double x, double y) {
    if (!series.count(name)) order.push_back(name);
    series[name].push_back({x, y});
  };
  for (const Row& r : rows) add(r.mode, r.records, r.program.wall_ms);
  for (const Row& r : rows) {
    if (r.baseline_name == "cp DAT" && r.mode == "-U same day") {
      add("cp KORVELIN.DAT", r.records, r.baseline.wall_ms);
    }
    if (r.baseline_name == "cp ASC/L") add("cp display files", r.records, r.baseline.wall_ms);
  }
  double x_min = 1e18, x_max = 0, y_min = 1e18, y_max = 0;
  for (const auto& [name, points] : series) {
    for (const auto& [x, y] : points) {
      x_min = std::min(x_min, x);
      x_max = std::max(x_max, x);
      y_min = std::min(y_min, y);
      y_max = std::max(y_max, y);
    }
  }
  if (x_max <= 0) return;
  const double lx0 = std::log10(x_min) - 0.1, lx1 = std::log10(x_max) + 0.1;
  const double ly0 = std::floor(std::log10(std::max(y_min, 0.01))),
               ly1 = std::ceil(std::log10(y_max));
  const int width = 820, height = 520, left = 70, right = 200, top = 30, bottom = 50;
  auto px = [&](double x) {
    return left + (std::log10(x) - lx0) / (lx1 - lx0) * (width - left - right);
  };
  auto py = [&](double y) {
    return height - bottom -
           (std::log10(std::max(y, 0.01)) - ly0) / (ly1 - ly0) * (height - top - bottom);
  };
  static const char* const kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                         "#8c564b", "#e377c2", "#7f7f7f", "#000000", "#17becf"};
  std::ofstream out(path);
  out << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
      << "' font-family='sans-serif' font-size='12'>\n"
      << "<rect width='100%' height='100%' fill='white'/>\n"
      << "<text x='" << left
      << "' y='18' font-size='14'>korvelin: median wall time against "
         "caller records (log-log)</text>\n";
  for (double e = ly0; e <= ly1; ++e) {
    const double y = py(std::pow(10, e));
    out << "<line x1='" << left << "' x2='" << width - right << "' y1='" << y << "' y2='" << y
        << "' stroke='#ddd'/><text x='" << left - 8 << "' y='" << y + 4 << "' text-anchor='end'>"
        << std::pow(10, e) << " ms</text>\n";
  }
  std::vector<double> xs;
  for (const Row& r : rows) xs.push_back(r.records);
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  for (double x : xs) {
    out << "<line x1='" << px(x) << "' x2='" << px(x) << "' y1='" << top << "' y2='"
        << height - bottom << "' stroke='#ddd'/><text x='" << px(x) << "' y='"
        << height - bottom + 18 << "' text-anchor='middle'>" << x << "</text>\n";
  }
  out << "<text x='" << (left + width - right) / 2 << "' y='" << height - 10
      << "' text-anchor='middle'>caller records in KORVELIN.DAT</text>\n";
  int n = 0;
  for (const std::string& name : order) {
    const char* colour = kColours[n % 10];
    const bool baseline = name.rfind("cp ", 0) == 0;
    std::string points;
    for (const auto& [x, y] : series[name]) {
      points += std::to_string(px(x)) + "," + std::to_string(py(y)) + " ";
      out << "<circle cx='" << px(x) << "' cy='" << py(y) << "' r='3' fill='" << colour << "'/>\n";
    }
    out << "<polyline fill='none' stroke='" << colour << "' stroke-width='" << (baseline ? 3 : 1.5)
        << "'" << (baseline ? " stroke-dasharray='6,3'" : "") << " points='" << points << "'/>\n";
    const int ly = top + 10 + 18 * n;
    out << "<line x1='" << width - right + 15 << "' x2='" << width - right + 45 << "' y1='" << ly
        << "' y2='" << ly << "' stroke='" << colour << "' stroke-width='" << (baseline ? 3 : 1.5)
        << "'" << (baseline ? " stroke-dasharray='6,3'" : "") << "/><text x='" << width - right + 52
        << "' y='" << ly + 4 << "'>" << name << "</text>\n";
    ++n;
  }
  out << "</svg>\n";
}

std::vector<int> ParseSizes(const std::string& text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const int n = std::atoi(item.c_str());
    // Eleven markers and a call in each list at least; the index's record numbers are 16-bit.
    if (n < 2 * kListSlots + 1 || n > 65000) Fail("sizes are 23..65000 records: " + item);
    sizes.push_back(n);
  }
  if (sizes.empty()) Fail("no sizes");
  return sizes;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--sizes") {
      o.sizes = ParseSizes(value());
    } else if (a == "--runs") {
      o.runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--korvelin") {
      o.korvelin = value();
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--csv") {
      o.csv = value();
    } else if (a == "--svg") {
      o.svg = value();
    } else if (a == "--no-strace") {
      o.strace = false;
    } else if (a == "--modes") {
      // Mode names as printed, separated by commas: "-U same day,-S".
      std::stringstream in(value());
      for (std::string item; std::getline(in, item, ',');) o.modes.push_back(item);
    } else if (a == "--today-calls") {
      o.today_calls = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--bbs-version") {
      korvelin::RecordForm form;
      if (!tools::TakeBbsVersion(value(), &form)) Fail("--bbs-version takes 1.02 or 1.48");
      o.forms = {form};
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--waits") {
      o.waits = true;
    } else {
      Fail(
          "usage: korvelin-bench [--sizes N,N,...] [--runs N] [--korvelin PATH] [--dir DIR] "
          "[--csv FILE] [--svg FILE] [--no-strace] [--waits] [--keep] [--modes M,M] "
          "[--today-calls N] [--bbs-version 1.02|1.48]");
    }
  }
  if (o.korvelin.empty()) {
    // Beside the benchmark in the build directory.
    o.korvelin = (fs::canonical("/proc/self/exe").parent_path() / "korvelin").string();
  }
  o.korvelin = fs::absolute(o.korvelin).string();
  if (!fs::exists(o.korvelin)) Fail("no program at " + o.korvelin);
  if (o.strace && !fs::exists("/usr/bin/strace")) {
    std::fprintf(stderr, "korvelin-bench: no /usr/bin/strace, system calls not counted\n");
    o.strace = false;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  StartSpawner();
  Options options = ParseOptions(argc, argv);
  const std::string base =
      options.dir.empty() ? "/dev/shm/korvelin-bench-" + std::to_string(getpid()) : options.dir;
  fs::create_directories(base);
  std::printf("korvelin-bench: %s, %d runs after a warm-up, in %s\n", options.korvelin.c_str(),
              options.runs, base.c_str());
  std::printf(
      "wall, cpu: medians; rss: largest peak (wait4); syscalls: strace -f -c total of "
      "one run; KiB wr: bytes written to files in one run (strace -f -y); ratio: wall / "
      "baseline wall\n\n");
  std::vector<Row> rows;
  for (const korvelin::RecordForm form : options.forms) {
    g_form = form;
    std::printf("Ezycom %s installations: %s\n", std::string(tools::VersionOfForm(form)).c_str(),
                korvelin::RecordFormText(form).c_str());
    PrintHeader();
    for (int size : options.sizes) {
      std::vector<Row> size_rows = BenchSize(options, base, size);
      if (form == options.forms.front())
        rows.insert(rows.end(), size_rows.begin(), size_rows.end());
    }
    std::printf("\n");
  }
  g_form = options.forms.front();
  if (options.waits) BenchWaits(options, base);
  if (!options.csv.empty()) WriteCsv(options.csv, rows);
  if (!options.svg.empty()) WriteSvg(options.svg, rows);
  if (options.dir.empty() && !options.keep) fs::remove_all(base);
  return 0;
}
