// Runs cut off and runs that meet a full disk or a failing disk, for every maintaining run.
//
// For each scenario the run is first traced whole (strace -f -y), which gives every
// state-changing system call in order: writes to files, renames, deletions, truncations,
// flushes and creating opens.  Then, for each of those calls in turn, the run is started again
// from the same installation and
//   --crash   killed with SIGKILL at that call (it has not happened yet: the state is the one
//             after all calls before it); KORVELIN.NOW is left as the crash left it, and
//             the next ordinary run (-U), which takes a lock left so over, must end 0 with
//             nothing lost, nothing twice, the index matching the markers and every display
//             file up to date (a rebuild changes none) with nothing owed any more;
//   --faults  that call fails with ENOSPC, then with EIO, then with ENOSPC for it and every
//             later call of its kind (the disk stays full): the run must end with an ErrorCode or
//             a run-time error (never 0, never a signal or a sanitizer report), leave a database
//             that is the old one, a consistent one or one whose markers give all its lists, and
//             the next run without the fault must succeed, lose nothing and owe no display file.
// The whole trace of each scenario is also checked for order: a renamed file was flushed after
// its last write, its directory is flushed after the rename, and every write of the index comes
// after KORVELIN.DAT is flushed and in place.
//
// Prints one line per scenario ("crash <scenario> points <n> killed <k> survived <s>", "fault
// <scenario> <errno> points <n> failed-cleanly <f> fell-back <b> recovered <r>"; a run falls
// back when a copy that failed is made another way, and must then end as the untroubled run) and
// exits 0 when every check held, 1 when one did not, 77 when strace cannot be used here.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "database/reindex.h"
#include "tests/e2e/harness.h"
#include "tests/reliability/reliability_support.h"

namespace korvelin::reliability {
namespace {

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::RunOptions;
using e2e::RunResult;

constexpr const char* kTracedCalls =
    "write,pwrite64,writev,pwritev,pwritev2,rename,renameat,renameat2,unlink,unlinkat,"
    "ftruncate,fsync,fdatasync,openat,open,creat,copy_file_range,sendfile,link,linkat";

std::string g_strace;

// -------------------------------------------------------------------------------------------
// Scenarios

struct Scenario {
  std::string name;
  std::vector<std::string> args;
  std::function<void(Installation&)> setup;
  RecordForm form = RecordForm::Ezycom102;  // the BBS's and the database's
  int replaced_slot = -1;   // an import: this list may be the old one or the file's; 11: all
  std::string import_file;  // the file of a single import
  bool rolls_over = false;  // the oldest list is dropped by design
  bool appends = false;     // calls go in at the end of KORVELIN.DAT, in place
  bool completes_yesterday = false;  // yesterday's list takes the calls of YESTER.BBS it lacks
  // A fault at a write or flush of one of these files where it lies (not of a replacement
  // being written aside) must end the run with exactly this ErrorCode.
  std::map<std::string, int> in_place_write_error;
};

tools::ConfigOptions Options() {
  tools::ConfigOptions options;
  options.in_use_timeout = 3;  // a lock left behind must not hold the test for long
  return options;
}

void MustRun(Installation& bbs, const std::vector<std::string>& args) {
  const RunResult r = bbs.Run(args);
  if (r.exit_code != 0) {
    std::fprintf(stderr, "set-up run %s ended %d:\n%s\n", args.empty() ? "" : args[0].c_str(),
                 r.exit_code, r.output.c_str());
    std::exit(1);
  }
}

void Initialised(Installation& bbs) {
  bbs.Standard(Options(), 5, 3);
  MustRun(bbs, {"-U"});
}

Scenario Make(std::string name, std::vector<std::string> args,
              std::function<void(Installation&)> setup) {
  Scenario scenario;
  scenario.name = std::move(name);
  scenario.args = std::move(args);
  scenario.setup = std::move(setup);
  return scenario;
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> list;
  // The same-day update in both record forms: the append in place, its record KORVELIN.JNL
  // before it and the index after it.
  for (const RecordForm form : {RecordForm::Ezycom102, RecordForm::Ezycom110}) {
    list.push_back(Make(form == RecordForm::Ezycom102 ? "update-same-day" : "update-same-day-1.48",
                        {"-U"}, [form](Installation& bbs) {
                          Initialised(bbs);
                          for (const CallerRecord& r : tools::SampleCallers(2, 31, form)) {
                            tools::AppendHostFile(bbs.Path("TODAY.BBS"),
                                                  tools::RecordBytes(r, form));
                          }
                          bbs.SetDateRelative("TODAY.BBS", 0);
                        }));
    list.back().form = form;
    list.back().appends = true;
    // The append's write and flush of KORVELIN.DAT, and of its record: "Error Writing
    // KORVELIN.DAT".
    list.back().in_place_write_error = {{"KORVELIN.DAT", 27}, {"KORVELIN.JNL", 27}};
  }
  list.push_back(Make("update-roll-over", {"-U"}, [](Installation& bbs) {
    Initialised(bbs);
    // The BBS's day change: TODAY.BBS becomes YESTER.BBS, a new TODAY.BBS.
    fs::rename(bbs.Path("TODAY.BBS"), bbs.Path("YESTER.BBS"));
    bbs.WriteRecords("TODAY.BBS", tools::SampleCallers(4, 32));
    bbs.SetDateRelative("YESTER.BBS", 1);
    bbs.SetDateRelative("TODAY.BBS", 1);
  }));
  list.back().rolls_over = true;
  list.back().appends = true;
  // Calls that a run shown a short YESTER.BBS left out of yesterday's list: KORVELIN.DAT rebuilt
  // with them, the display files of yesterday and the best day owed first.
  list.push_back(Make("update-completes-yesterday", {"-U"}, [](Installation& bbs) {
    Initialised(bbs);
    for (const CallerRecord& r : tools::SampleCallers(3, 34)) {
      tools::AppendHostFile(bbs.Path("YESTER.BBS"), tools::RecordBytes(r, RecordForm::Ezycom102));
    }
  }));
  list.back().completes_yesterday = true;
  list.push_back(
      Make("initialisation", {"-U"}, [](Installation& bbs) { bbs.Standard(Options(), 5, 3); }));
  list.push_back(Make("rebuild-S", {"-S"}, Initialised));
  list.push_back(Make("reset-dates-D", {"-D251293"}, Initialised));
  // The markers rewritten in place fail as the append does.
  list.back().in_place_write_error = {{"KORVELIN.DAT", 27}};
  list.push_back(Make("import-one-I", {"-I1IMPORT.BBS"}, [](Installation& bbs) {
    Initialised(bbs);
    bbs.WriteRecords("IMPORT.BBS", tools::SampleCallers(4, 33));
  }));
  list.back().replaced_slot = 8;
  list.back().import_file = "IMPORT.BBS";
  list.push_back(Make("import-all-I", {"-IALL"}, [](Installation& bbs) {
    Initialised(bbs);
    MustRun(bbs, {"-EALL"});
  }));
  list.back().replaced_slot = 11;
  list.push_back(Make("reindex-R", {"-R"}, Initialised));
  list.push_back(Make("export-all-E", {"-EALL"}, Initialised));
  return list;
}

// -------------------------------------------------------------------------------------------
// Traces

struct TracedCall {
  std::string name;  // the system call
  std::string args;  // its arguments as strace shows them
  long result = 0;
  int nth = 0;  // 1-based among the calls of that name
  bool changes_state = false;
  // The flush of a directory right after a hard link: a backup made as a link falls back to a
  // copy when the link cannot be made durable.
  bool flushes_link = false;
};

std::vector<TracedCall> ParseTrace(const std::string& text) {
  static const std::regex line_re(R"(^(?:\d+ +)?([a-z_0-9]+)\((.*)\) += (-?\d+|\?).*$)");
  std::vector<TracedCall> calls;
  std::map<std::string, int> seen;
  // A call of one thread that another's interrupts is written in two lines, "pid name(args
  // <unfinished ...>" and later "pid <... name resumed>rest": it is joined again, in its place
  // at the end, where it has taken effect.  (The lock's life thread writes beside the run.)
  static const std::regex resumed_re(R"(^(\d+) +<\.\.\. [a-z_0-9]+ resumed>(.*)$)");
  constexpr std::string_view kUnfinished = " <unfinished ...>";
  std::map<std::string, std::string> unfinished;  // by pid
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (line.ends_with(kUnfinished)) {
      const std::string pid = line.substr(0, line.find(' '));
      unfinished[pid] = line.substr(0, line.size() - kUnfinished.size());
      continue;
    }
    if (std::regex_match(line, m, resumed_re)) {
      const auto begun = unfinished.find(m[1]);
      if (begun == unfinished.end()) continue;
      line = begun->second + std::string(m[2]);
      unfinished.erase(begun);
    }
    if (!std::regex_match(line, m, line_re)) continue;
    TracedCall call;
    call.name = m[1];
    call.args = m[2];
    call.result = m[3] == "?" ? 0 : std::stol(m[3]);
    call.nth = ++seen[call.name];
    const std::string& n = call.name;
    if (n == "write" || n == "pwrite64" || n == "writev" || n == "pwritev" || n == "pwritev2" ||
        n == "fsync" || n == "fdatasync" || n == "ftruncate" || n == "copy_file_range" ||
        n == "sendfile") {
      // Only calls on files count: the console and pipes change no state of the installation.
      const size_t open = call.args.find('<');
      call.changes_state = open != std::string::npos && call.args.compare(open + 1, 1, "/") == 0 &&
                           call.args.compare(open + 1, 5, "/dev/") != 0;
    } else if (n == "openat" || n == "open") {
      call.changes_state = call.args.find("O_CREAT") != std::string::npos;
    } else if (n == "creat" || n.rfind("rename", 0) == 0 || n.rfind("unlink", 0) == 0 ||
               n.rfind("link", 0) == 0) {
      call.changes_state = true;
    }
    if (n == "fsync" && call.changes_state) {
      for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (!it->changes_state) continue;
        call.flushes_link = it->name.rfind("link", 0) == 0 && it->result == 0;
        break;
      }
    }
    calls.push_back(call);
  }
  return calls;
}

bool WritesOrFlushes(const TracedCall& call) {
  const std::string& n = call.name;
  return n == "write" || n == "pwrite64" || n == "writev" || n == "pwritev" || n == "pwritev2" ||
         n == "fsync" || n == "fdatasync";
}

// The file that arguments name first: the path of a descriptor (strace -y) or a path argument.
std::string PathIn(const std::string& args) {
  const size_t open = args.find('<');
  if (open != std::string::npos) {
    const size_t close = args.find('>', open);
    return args.substr(open + 1, close - open - 1);
  }
  const size_t quote = args.find('"');
  if (quote == std::string::npos) return std::string();
  return args.substr(quote + 1, args.find('"', quote + 1) - quote - 1);
}

std::string PathOf(const TracedCall& call) {
  // A name relative to a directory descriptor (openat, renameat, unlinkat, linkat on a
  // directory the run holds): the directory's path, then the name.
  const std::string& args = call.args;
  const size_t open = args.find('<'), quote = args.find('"');
  if (call.name.find("at") != std::string::npos && open != std::string::npos &&
      quote != std::string::npos && open < quote) {
    const size_t close = args.find('>', open);
    if (close != std::string::npos && close + 3 == quote && args.compare(close + 1, 2, ", ") == 0) {
      const std::string name = args.substr(quote + 1, args.find('"', quote + 1) - quote - 1);
      return args.substr(open + 1, close - open - 1) + "/" + name;
    }
  }
  return PathIn(args);
}

std::string SecondPath(const TracedCall& call) {
  size_t quote = call.args.find('"');
  quote = call.args.find('"', call.args.find('"', quote + 1) + 1);
  if (quote == std::string::npos) return std::string();
  return call.args.substr(quote + 1, call.args.find('"', quote + 1) - quote - 1);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a temporary name stands for: ".KORVELIN.DAT.1a2b3c4d.tmp" is KORVELIN.DAT.
std::string LogicalName(const std::string& path) {
  std::string name = BaseName(path);
  if (name.size() > 14 && name[0] == '.' && name.ends_with(".tmp")) {
    name = name.substr(1, name.size() - 1 - 13);
  }
  return name;
}

// The order that power loss needs, checked on the trace of a whole run.  Returns the problems.
// `appends`: the run appends to KORVELIN.DAT in place, which its record KORVELIN.JNL must
// precede on stable storage (renamed into place, its directory flushed), and which it must not
// outlive the index: it goes only once the new index is in place.
std::vector<std::string> CheckOrder(const std::vector<TracedCall>& calls, bool appends) {
  std::vector<std::string> problems;
  bool journal_renamed = false, journal_durable = false, index_after_journal = false;
  std::set<std::string> dirty;              // written since its last flush (by host path)
  std::set<std::string> flushed;            // flushed at least once
  std::set<std::string> pending_rename;     // a temporary of this logical name not yet renamed
  std::set<std::string> renames_unflushed;  // renames whose directory is not flushed yet
  auto dat_settled = [&](std::string* why) {
    for (const std::string& path : dirty) {
      if (LogicalName(path) == "KORVELIN.DAT") {
        *why = "KORVELIN.DAT written and not flushed";
        return false;
      }
    }
    if (pending_rename.count("KORVELIN.DAT")) {
      *why = "the new KORVELIN.DAT not yet renamed into place";
      return false;
    }
    return true;
  };
  for (const TracedCall& call : calls) {
    if (call.result < 0) continue;
    const std::string path = PathOf(call);
    const std::string& n = call.name;
    if (n == "write" || n == "pwrite64" || n == "writev" || n == "pwritev" || n == "ftruncate" ||
        n == "copy_file_range") {
      if (!call.changes_state) continue;
      // The kernel's copy writes to its second descriptor.
      const std::string written =
          n == "copy_file_range" ? PathIn(call.args.substr(call.args.find('>') + 1)) : PathOf(call);
      dirty.insert(written);
      const std::string logical = LogicalName(written);
      if (appends && BaseName(written) == "KORVELIN.DAT" && !journal_durable) {
        problems.push_back(
            "KORVELIN.DAT written in place before KORVELIN.JNL was on stable storage");
      }
      if (BaseName(written) != logical) pending_rename.insert(logical);
      if (logical == "KORVELIN.IDX") {
        std::string why;
        if (!dat_settled(&why)) {
          problems.push_back("index write while " + why);
        }
        if (!renames_unflushed.empty()) {
          problems.push_back("index write before the directory of a rename was flushed");
        }
      }
    } else if (n == "fsync" || n == "fdatasync") {
      dirty.erase(path);
      flushed.insert(path);
      renames_unflushed.erase(path);
    } else if (n.rfind("rename", 0) == 0) {
      // strace shows the names as the program gave them, relative to the current directory.
      const std::string from = BaseName(path), to = BaseName(SecondPath(call));
      bool was_flushed = false, still_dirty = false;
      for (const std::string& p : flushed) was_flushed |= BaseName(p) == from;
      for (const std::string& p : dirty) still_dirty |= BaseName(p) == from;
      if (!was_flushed || still_dirty) {
        problems.push_back("rename of " + from + " over " + to + " before it was flushed");
      }
      pending_rename.erase(LogicalName(from));
      renames_unflushed.insert("rename of " + to);
      if (to == "KORVELIN.JNL") journal_renamed = true;
      if (to == "KORVELIN.IDX" && journal_durable) index_after_journal = true;
    } else if (n.rfind("unlink", 0) == 0 && BaseName(path) == "KORVELIN.JNL" && appends &&
               !index_after_journal) {
      problems.push_back("KORVELIN.JNL removed before the new index was in place");
      // The directory's flush follows as the next flush of a directory: find it by name below.
    }
    if ((n == "fsync" || n == "fdatasync") && !renames_unflushed.empty()) {
      // A flush of a directory settles the renames made in it: descriptors of directories carry
      // a path without a file name of the program's own.
      const std::string base = BaseName(path);
      if (base.find('.') == std::string::npos) {
        renames_unflushed.clear();
        if (journal_renamed) journal_durable = true;
      }
    }
  }
  if (!renames_unflushed.empty()) problems.push_back("a rename whose directory was never flushed");
  return problems;
}

// -------------------------------------------------------------------------------------------
// Runs under strace

RunResult Traced(const Installation& bbs, const std::vector<std::string>& args,
                 const std::string& inject, const std::string& log) {
  std::vector<std::string> argv{g_strace, "-f", "-qq", "-o", log.empty() ? "/dev/null" : log};
  if (!log.empty()) argv.push_back("-y");
  argv.push_back("-e");
  argv.push_back(std::string("trace=") + kTracedCalls);
  if (!inject.empty()) {
    argv.push_back("-e");
    argv.push_back(inject);
  }
  argv.push_back(e2e::ProgramPath());
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.env["EZY"] = bbs.system_dir();
  // A sanitized build: the leak checker cannot work under ptrace; every other check stays on.
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  options.cwd = bbs.system_dir();
  options.timeout_seconds = 60;
  return e2e::RunProgram(argv, options);
}

// -------------------------------------------------------------------------------------------
// Checks

struct Before {
  Snapshot snapshot;
  Database db;
  std::vector<std::string> today_file, yester_file, import_file;
  // The database and export files as the untroubled run leaves them.
  std::map<std::string, std::string> clean_result;
};

bool Contains(const std::vector<std::string>& list, const std::string& record) {
  return std::find(list.begin(), list.end(), record) != list.end();
}

// The display files show the database as it is: a rebuild writes every one of them as it is.
// Returns the first that it changes, "" when none.
std::string StaleDisplayFile(Installation& bbs) {
  std::map<std::string, std::string> shown;
  for (int slot = 0; slot < kListSlots; ++slot) {
    for (const char* ext : {".ASC", ".ASL"}) {
      const std::string name = "DISPLAY/" + ListBaseName(slot) + ext;
      shown[name] = bbs.Exists(name) ? bbs.Read(name) : std::string("(none)");
    }
  }
  const RunResult rebuild = bbs.Run({"-S"});
  if (rebuild.exit_code != 0)
    return "the rebuild after the next run ended " + std::to_string(rebuild.exit_code) + ":\n" +
           rebuild.output;
  for (const auto& [name, bytes] : shown) {
    if (bbs.Read(name) != bytes) return name + " was stale after the next run";
  }
  return std::string();
}

// The checks after the next ordinary run: "" when all held.
// `rebuild`: also check the display files with a rebuild (after a kill; a fault's run reports
// its failure, and the debt it left is shown paid by the record's removal).
std::string CheckAfterNextRun(const Scenario& scenario, const Before& before, Installation& bbs,
                              const RunResult& next, bool rebuild) {
  if (next.exit_code != 0) {
    return "the next run ended " + std::to_string(next.exit_code) + ":\n" + next.output;
  }
  if (bbs.Exists("KORVELIN.NOW")) return "KORVELIN.NOW left by the next run";
  if (bbs.Exists("KORVELIN.JNL")) return "KORVELIN.JNL (the append's record) left by the next run";
  const Database after = ReadDatabase(bbs);
  if (!after.problem.empty()) return "index and markers disagree: " + after.problem;

  const std::vector<std::string> today_file = RecordsOf(bbs, "TODAY.BBS");
  const std::vector<std::string>& today = after.lists[10];
  for (size_t i = 0; i < today.size(); ++i) {
    for (size_t j = i + 1; j < today.size(); ++j) {
      if (SameCallBytes(today[i], today[j])) return "a call twice in today's list";
    }
  }
  if (today != today_file) {
    return "today's list (" + std::to_string(today.size()) + ") is not TODAY.BBS (" +
           std::to_string(today_file.size()) + ")";
  }

  std::vector<std::string> everything;
  for (const auto& list : after.lists)
    everything.insert(everything.end(), list.begin(), list.end());
  auto missing = [&](const std::vector<std::string>& records, const std::string& from) {
    for (const std::string& r : records) {
      if (!Contains(everything, r)) return "a call of " + from + " is missing";
    }
    return std::string();
  };
  for (int slot = scenario.rolls_over ? 1 : 0; slot < 11; ++slot) {
    const std::vector<std::string>& old_list = before.db.lists[slot];
    if (scenario.replaced_slot == slot || scenario.replaced_slot == 11) {
      const std::vector<std::string> file = scenario.replaced_slot == 11
                                                ? RecordsOf(bbs, ListBaseName(slot) + ".BBS")
                                                : before.import_file;
      if (after.lists[slot] != old_list && after.lists[slot] != file) {
        return "list of slot " + std::to_string(slot) + " is neither the old one nor the file's";
      }
      continue;
    }
    if (std::string m = missing(old_list, "slot " + std::to_string(slot)); !m.empty()) return m;
  }
  if (std::string m = missing(before.today_file, "TODAY.BBS"); !m.empty()) return m;
  if (scenario.completes_yesterday && after.lists[kYesterdaySlot] != RecordsOf(bbs, "YESTER.BBS")) {
    return "yesterday's list (" + std::to_string(after.lists[kYesterdaySlot].size()) +
           ") is not YESTER.BBS, each call once";
  }
  if (!before.db.exists) {
    if (std::string m = missing(before.yester_file, "YESTER.BBS"); !m.empty()) return m;
  }
  if (bbs.Exists("KORVELIN.OWE")) return "display files still owed after the next run";
  return rebuild ? StaleDisplayFile(bbs) : std::string();
}

bool Reported(const RunResult& r) {
  return r.output.find("Error #") != std::string::npos ||
         r.output.find("Run-time error occurred") != std::string::npos;
}

// A signal, a hang or a sanitizer report.  Exit codes from 128 up are also run-time errors of
// the program's own (150..162 device errors, 200..207 faults), which come with their report.
bool Crashed(const RunResult& r) {
  return r.timed_out || (r.exit_code >= 128 && !Reported(r)) || r.exit_code < 0 ||
         r.output.find("Sanitizer") != std::string::npos ||
         r.output.find("runtime error:") != std::string::npos;
}

struct Outcome {
  bool reached = false;  // the injected call happened (the run was killed or saw the fault)
  bool passed = false;
  bool fell_back = false;     // the failed call was made good another way and the run ended 0
  bool journal_left = false;  // the killed run left KORVELIN.JNL for the next run
  std::string problem;
};

Outcome TryPoint(const Scenario& scenario, const Before& before, const TracedCall& call,
                 const std::string& action) {
  Outcome outcome;
  Installation bbs(scenario.form);
  RestoreSnapshot(before.snapshot, bbs);
  // "error=ENOSPC+": the disk stays full, every call of that kind fails from this one on.
  const bool onward = action.back() == '+';
  const std::string inject = "inject=" + call.name + ":" +
                             (onward ? action.substr(0, action.size() - 1) : action) +
                             ":when=" + std::to_string(call.nth) + (onward ? "+" : "");
  const RunResult run = Traced(bbs, scenario.args, inject, "");
  const bool kill = action.rfind("signal=", 0) == 0;
  auto fail = [&](const std::string& what) {
    outcome.problem = scenario.name + " " + inject + ": " + what + "\n--- the run:\n" + run.output;
    return outcome;
  };
  if (kill) {
    outcome.reached = run.exit_code == 128 + 9;
    if (!outcome.reached && run.exit_code != 0)
      return fail("ended " + std::to_string(run.exit_code));
    outcome.journal_left = bbs.Exists("KORVELIN.JNL");
    // A lock the killed run held stays as the crash left it: the next run must take it over
    // at once (it would otherwise wait out the time-out and end with 32).
  } else {
    outcome.reached = run.exit_code != 0;
    if (Crashed(run)) return fail("crashed: exit " + std::to_string(run.exit_code));
    const bool reported = Reported(run);
    if (!outcome.reached) {
      // Two copies fall back to another way on any failure, which then meets no fault: the
      // kernel's copy between files to a plain copy, a backup made as a hard link (whose
      // directory cannot be flushed) to a copy.  The run must then have done exactly what the
      // untroubled run did.
      if (call.name != "copy_file_range" && call.name.rfind("link", 0) != 0 && !call.flushes_link) {
        return fail("ended 0 although " + call.name + " failed");
      }
      for (const auto& [name, bytes] : before.clean_result) {
        if (!bbs.Exists(name) || bbs.Read(name) != bytes) {
          return fail("ended 0 after the plain copy, but " + name +
                      " differs from the untroubled run's");
        }
      }
      outcome.reached = true;
      outcome.fell_back = true;
    } else if (!reported) {
      return fail("ended " + std::to_string(run.exit_code) + " without a report");
    } else if (const auto expected = scenario.in_place_write_error.find(BaseName(PathOf(call)));
               expected != scenario.in_place_write_error.end() && WritesOrFlushes(call) &&
               run.exit_code != expected->second) {
      return fail("ended " + std::to_string(run.exit_code) + " instead of " +
                  std::to_string(expected->second));
    }
    if (bbs.Exists("KORVELIN.NOW")) {
      fs::remove(bbs.Path("KORVELIN.NOW"));
      return fail("KORVELIN.NOW left behind by the failed run");
    }
    const Database left = ReadDatabase(bbs);
    if (left.exists && !left.problem.empty()) {
      // Cut off between the records and their index: the markers must still give every list.
      const std::vector<std::string> records = RecordsOf(bbs, "KORVELIN.DAT");
      std::set<int> slots;
      for (const std::string& r : records) {
        const CallerRecord record = DecodeRecord(r);
        if (IsMarker(record)) slots.insert(MarkerSlot(record));
      }
      if (slots.size() < 11)
        return fail("left a database without all its markers: " + left.problem);
    }
  }
  RunOptions next;
  next.args = {"-U"};
  next.timeout_seconds = 60;
  const RunResult after = bbs.Run(next);
  if (Crashed(after)) return fail("the next run crashed:\n" + after.output);
  if (std::string problem = CheckAfterNextRun(scenario, before, bbs, after, kill);
      !problem.empty()) {
    return fail(problem);
  }
  outcome.passed = true;
  return outcome;
}

// The checks themselves must be able to fail: a trace out of order and a database whose index
// does not match its markers are caught.
bool ChecksCatchFaults() {
  const std::string renamed_unflushed =
      "1 openat(AT_FDCWD</d>, \".KORVELIN.IDX.0a0b0c0d.tmp\", O_RDWR|O_CREAT|O_EXCL, 0666) = 3\n"
      "1 pwrite64(3</d/.KORVELIN.IDX.0a0b0c0d.tmp>, \"x\"..., 110, 0) = 110\n"
      "1 rename(\".KORVELIN.IDX.0a0b0c0d.tmp\", \"KORVELIN.IDX\") = 0\n"
      "1 fsync(4</d>) = 0\n";
  const std::string index_before_records =
      "1 pwrite64(3</d/KORVELIN.DAT>, \"x\"..., 106, 0) = 106\n"
      "1 pwrite64(4</d/.KORVELIN.IDX.0a0b0c0d.tmp>, \"x\"..., 110, 0) = 110\n"
      "1 fsync(4</d/.KORVELIN.IDX.0a0b0c0d.tmp>) = 0\n"
      "1 rename(\".KORVELIN.IDX.0a0b0c0d.tmp\", \"KORVELIN.IDX\") = 0\n"
      "1 fsync(5</d>) = 0\n";
  const std::string append_without_record =
      "1 pwrite64(3</d/KORVELIN.DAT>, \"x\"..., 106, 0) = 106\n"
      "1 fsync(3</d/KORVELIN.DAT>) = 0\n";
  if (CheckOrder(ParseTrace(renamed_unflushed), false).empty()) return false;
  if (CheckOrder(ParseTrace(index_before_records), false).empty()) return false;
  if (CheckOrder(ParseTrace(append_without_record), true).empty()) return false;
  Installation bbs;
  Initialised(bbs);
  if (!ReadDatabase(bbs).problem.empty()) return false;
  std::string index = bbs.Read("KORVELIN.IDX");
  index[108] = static_cast<char>(index[108] - 1);  // today's list one call short
  tools::WriteHostFile(bbs.Path("KORVELIN.IDX"), index);
  return !ReadDatabase(bbs).problem.empty();
}

int Main(int argc, char** argv) {
  const bool crash = argc > 1 && std::strcmp(argv[1], "--crash") == 0;
  const bool faults = argc > 1 && std::strcmp(argv[1], "--faults") == 0;
  if (!crash && !faults) {
    std::fprintf(stderr, "usage: %s --crash | --faults [SCENARIO...]\n", argv[0]);
    return 2;
  }
  g_strace = StracePath();
  if (g_strace.empty()) {
    std::printf("SKIPPED: strace is not installed or cannot trace here (apt-get install strace)\n");
    return 77;
  }
  if (!ChecksCatchFaults()) {
    std::printf("FAILED the checks of this program do not catch a known fault\n");
    return 1;
  }
  std::set<std::string> only(argv + 2, argv + argc);
  const unsigned threads = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
  bool all_passed = true;
  std::mutex report;

  for (const Scenario& scenario : Scenarios()) {
    if (!only.empty() && !only.count(scenario.name)) continue;
    Before before;
    {
      Installation master(scenario.form);
      scenario.setup(master);
      before.snapshot = TakeSnapshot(master);
      before.db = ReadDatabase(master);
      before.today_file = RecordsOf(master, "TODAY.BBS");
      before.yester_file = RecordsOf(master, "YESTER.BBS");
      if (!scenario.import_file.empty())
        before.import_file = RecordsOf(master, scenario.import_file);
    }
    // The whole run, traced: the kill points and the order of the calls.
    std::vector<TracedCall> points;
    {
      Installation bbs(scenario.form);
      RestoreSnapshot(before.snapshot, bbs);
      const std::string log = bbs.root() + "/trace.txt";
      const RunResult clean = Traced(bbs, scenario.args, "", log);
      if (clean.exit_code != 0) {
        std::printf("%s: the untroubled run ended %d\n%s\n", scenario.name.c_str(), clean.exit_code,
                    clean.output.c_str());
        all_passed = false;
        continue;
      }
      for (const char* name : {"KORVELIN.DAT", "KORVELIN.IDX", "KRVTODAY.BBS", "KRVDAY1.BBS",
                               "KRVDAY5.BBS", "KRVBEST.BBS"}) {
        if (bbs.Exists(name)) before.clean_result[name] = bbs.Read(name);
      }
      const std::vector<TracedCall> calls = ParseTrace(tools::ReadHostFile(log));
      for (const TracedCall& call : calls) {
        if (!call.changes_state) continue;
        // Deletions ignore their failures by design (lock, backups, files not there): they are
        // crash points, not fault points.
        if (faults && call.name.rfind("unlink", 0) == 0) continue;
        // The lock's signs of life (its counter rewritten every few seconds, and flushed) come
        // when the clock says, not at a place of the run; their failure changes nothing.
        if ((call.name == "pwritev" || call.name == "fdatasync") &&
            BaseName(PathOf(call)) == "KORVELIN.NOW") {
          continue;
        }
        // The health record, rewritten as the run ends: a failure of it is passed over by design
        // (the run's own report says what failed), so it is a crash point only.
        if (faults && call.args.find("KORVELIN.RUN") != std::string::npos) continue;
        points.push_back(call);
      }
      if (crash) {
        const std::vector<std::string> problems = CheckOrder(calls, scenario.appends);
        for (const std::string& p : problems) {
          std::printf("order %s: %s\n", scenario.name.c_str(), p.c_str());
        }
        std::printf("order %s calls %zu problems %zu\n", scenario.name.c_str(), calls.size(),
                    problems.size());
        if (!problems.empty()) all_passed = false;
      }
    }
    const std::vector<std::string> actions =
        crash ? std::vector<std::string>{"signal=SIGKILL"}
              : std::vector<std::string>{"error=ENOSPC", "error=EIO", "error=ENOSPC+"};
    for (const std::string& action : actions) {
      std::vector<Outcome> outcomes(points.size());
      RunInParallel(points.size(), threads,
                    [&](size_t i) { outcomes[i] = TryPoint(scenario, before, points[i], action); });
      size_t reached = 0, passed = 0, shown = 0, fell_back = 0, journal_left = 0;
      for (const Outcome& o : outcomes) {
        reached += o.reached;
        journal_left += o.journal_left;
        fell_back += o.fell_back;
        passed += o.passed;
        if (!o.passed && shown++ < 20) {
          std::lock_guard<std::mutex> lock(report);
          std::printf("FAILED %s\n", o.problem.c_str());
        }
      }
      if (passed != points.size()) all_passed = false;
      if (crash) {
        std::printf("crash %s points %zu killed %zu survived %zu journal-left %zu\n",
                    scenario.name.c_str(), points.size(), reached, passed, journal_left);
        // The kills inside an append must have left its record for the next run to act on.
        if (scenario.appends && journal_left == 0) {
          std::printf("FAILED %s: no kill left KORVELIN.JNL\n", scenario.name.c_str());
          all_passed = false;
        }
      } else {
        std::printf("fault %s %s points %zu failed-cleanly %zu fell-back %zu recovered %zu\n",
                    scenario.name.c_str(),
                    action.back() == '+' ? "ENOSPC-onward" : action.substr(6).c_str(),
                    points.size(), reached - fell_back, fell_back, passed);
      }
      std::fflush(stdout);
    }
  }
  return all_passed ? 0 : 1;
}

}  // namespace
}  // namespace korvelin::reliability

int main(int argc, char** argv) { return korvelin::reliability::Main(argc, argv); }
