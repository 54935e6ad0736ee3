// A small BBS simulator: plays days of calls on an installation the way an Ezycom BBS does.
// After every call it appends the caller's record to TODAY.BBS and starts `korvelin -U` on the
// node where the call ended; when a new day begins, TODAY.BBS becomes YESTER.BBS and a new
// TODAY.BBS begins.  The first day is today; later days carry later file dates.
//
//   korvelin-bbs-sim DIR [--korvelin PATH] [--days N] [--calls N] [--nodes N] [--seed N]
//                        [--bbs-version 1.02|1.48] [--quiet] [--show]
//
// The BBS is an Ezycom 1.48 (128-byte call records) unless --bbs-version 1.02 is given.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver/run_outcome.h"
#include "platform/console.h"
#include "support/text.h"
#include "tools/bbs_files.h"
#include "tools/child_process.h"
#include "tools/tool_options.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace korvelin;
using namespace korvelin::tools;

namespace {

struct Options {
  std::string dir;
  std::string korvelin = "korvelin";
  int days = 3;
  int calls = 6;
  int nodes = 3;
  uint32_t seed = 7;
  RecordForm form = RecordForm::Ezycom110;
  char drive = 0;
  bool quiet = false;
  bool show = false;
};

struct Day {
  int year, month, day;
  std::string label;  // "Tue 22 Dec"
};

Day DayFromToday(int offset) {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(offset) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char label[32];
  std::strftime(label, sizeof label, "%a %d %b %Y", &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, label};
}

/// Runs korvelin -U for a node and returns its exit code; its output goes to `output`, the
/// outcome it hands back (as it does to the watcher) to `outcome`.
int RunKorvelin(const Options& o, int node, std::string* output,
                std::optional<korvelin::RunOutcome>* outcome) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "EZY=", 4) != 0 && std::strncmp(*e, "TASK=", 5) != 0 &&
        std::strncmp(*e, "KORVELIN_DRIVE_", 15) != 0) {
      environment.push_back(*e);
    }
  }
  for (const std::string& setting : SampleEnvironment(o.dir, o.drive)) {
    environment.push_back(setting);
  }
  environment.push_back("TASK=" + std::to_string(node));
  korvelin::tools::ChildProgram program{{o.korvelin, "-U"}, environment, ""};
  program.outcome_channel = true;
  const korvelin::tools::ChildEnd end = korvelin::tools::RunChild(program, "", true, 0);
  *output += end.output;
  *outcome = korvelin::DecodeRunOutcome(end.outcome);
  return end.exit_code;
}

/// The calls a BBS call file holds.
size_t CallsIn(const std::string& path, RecordForm form) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : static_cast<size_t>(size / RecordSize(form));
}

std::string Calls(size_t count) {
  return std::to_string(count) + (count == 1 ? " call" : " calls");
}

/// What a run of korvelin -U did, in plain words, from the outcome it handed back: the database
/// created (from the calls YESTER.BBS and TODAY.BBS held before the run), the lists moved on at
/// a new day, and then what the update found in TODAY.BBS.
std::string Outcome(const korvelin::RunOutcome& run, size_t yesterday_calls, size_t today_calls) {
  std::vector<std::string> steps;
  if (run.Events.DatabaseCreated) {
    steps.push_back("created the database from YESTER.BBS (" + Calls(yesterday_calls) +
                    ") and TODAY.BBS (" + Calls(today_calls) + ")");
  }
  if (run.Events.NewDay) steps.push_back("new day: moved the lists on");
  if (run.CallsAdded > 0) {
    steps.push_back("added " + Calls(run.CallsAdded));
  } else {
    // The database just made holds every call of TODAY.BBS already, this one included.
    steps.push_back(run.Events.DatabaseCreated ? "the update found nothing new"
                                               : "found no new call");
  }
  std::string outcome;
  for (const std::string& step : steps) outcome += (outcome.empty() ? "" : ", then ") + step;
  return outcome;
}

std::string Text(std::string_view t) {
  std::string out;
  for (char c : t) out += platform::Cp437ToUtf8(static_cast<unsigned char>(c));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const ToolUsage usage{
      "korvelin-bbs-sim", "DIR",
      "Plays days of calls on a fresh sample installation in DIR the way an Ezycom BBS does:\n"
      "after every call the caller goes into TODAY.BBS and korvelin -U runs on the node of\n"
      "the call; at a new day TODAY.BBS becomes YESTER.BBS.  One line per call says what the\n"
      "run did.",
      1, 1};
  const std::vector<ToolOption> options = {
      {"--korvelin", "PATH", "the program to run (default: korvelin on the PATH)",
       [&](const std::string& v) {
         o.korvelin = v;
         return !v.empty();
       }},
      {"--days", "N", "days of calls, the first today (default 3)",
       [&](const std::string& v) { return TakeNumber(v, 1, 1000, &o.days); }},
      {"--calls", "N", "calls a day at least, up to twice as many (default 6)",
       [&](const std::string& v) { return TakeNumber(v, 1, 1000, &o.calls); }},
      {"--nodes", "N", "nodes of the BBS, 1 to 250 (default 3)",
       [&](const std::string& v) { return TakeNumber(v, 1, 250, &o.nodes); }},
      {"--seed", "N", "seed of the callers and their times (default 7)",
       [&](const std::string& v) {
         int seed = 0;
         if (!TakeNumber(v, 0, std::numeric_limits<int>::max(), &seed)) return false;
         o.seed = static_cast<uint32_t>(seed);
         return true;
       }},
      {"--bbs-version", "V",
       "the Ezycom the BBS runs: 1.48 (128-byte records, the default) or 1.02",
       [&](const std::string& v) { return TakeBbsVersion(v, &o.form); }},
      {"--drive", "X",
       "name DIR as the root of drive X: (X:\\DISPLAY), as a DOS emulator "
       "mounts it; the paths then fit the BBS's files wherever DIR is",
       [&](const std::string& v) { return TakeDriveLetter(v, &o.drive); }},
      {"--quiet", "", "no line per call", [&](const std::string&) { return o.quiet = true; }},
      {"--show", "", "at the end, show today's and the best day's display files",
       [&](const std::string&) { return o.show = true; }},
  };
  std::vector<std::string> operands;
  const int ended = ReadToolCommandLine(argc, argv, usage, options, &operands);
  if (ended >= 0) return ended;
  o.dir = operands[0];
  const std::string fault = SampleInstallationFault(o.dir, o.form, o.drive);
  if (!fault.empty()) return Refuse(usage, options, fault);

  const bool colour = isatty(1) && std::getenv("NO_COLOR") == nullptr;
  std::mt19937 random(o.seed);
  const Day first = DayFromToday(0);
  MakeSampleInstallation(o.dir, first.year, first.month, first.day, 6, 1, o.form, o.drive);
  const std::string today = (fs::path(o.dir) / "TODAY.BBS").string();
  const std::string yester = (fs::path(o.dir) / "YESTER.BBS").string();
  if (!o.quiet) {
    std::printf(
        "An Ezycom %s BBS of %d nodes on %s: %d days of calls; korvelin -U runs after "
        "each.\n\n",
        std::string(VersionOfForm(o.form)).c_str(), o.nodes, fs::absolute(o.dir).c_str(), o.days);
  }

  uint32_t seed = o.seed * 1000;
  for (int d = 0; d < o.days; ++d) {
    const Day day = DayFromToday(d);
    if (d > 0) {
      // The BBS's day change: yesterday's calls move to YESTER.BBS, a new TODAY.BBS begins.
      fs::rename(today, yester);
      SetFileTime(yester, day.year, day.month, day.day, 0, 1);
      WriteHostFile(today, "");
      SetFileTime(today, day.year, day.month, day.day, 0, 1);
    }
    // A busier day now and then, so that the best day changes hands.
    const int calls = o.calls + static_cast<int>(random() % static_cast<uint32_t>(o.calls + 1));
    int minute = d == 0 ? 9 * 60 + 30 : 5;
    for (int c = 0; c < calls; ++c) {
      minute += 1 + static_cast<int>(
                        random() % static_cast<uint32_t>((23 * 60 - minute) / (calls - c + 1) + 1));
      if (minute > 23 * 60 + 50) minute = 23 * 60 + 50;
      CallerRecord caller = SampleCallers(1, ++seed, o.form)[0];
      const int node = 1 + static_cast<int>(random() % static_cast<uint32_t>(o.nodes));
      caller.Line = static_cast<uint8_t>(node);
      const int length = 2 + static_cast<int>(random() % 40u);
      const int off = minute + length;
      caller.LogOn = static_cast<uint16_t>((minute / 60) * 100 + minute % 60);
      caller.LogOff = static_cast<uint16_t>(((off / 60) % 24) * 100 + off % 60);
      AppendHostFile(today, RecordBytes(caller, o.form));
      SetFileTime(today, day.year, day.month, day.day, (off / 60) % 24, off % 60);
      const size_t yesterday_calls = CallsIn(yester, o.form);
      const size_t today_calls = CallsIn(today, o.form);
      std::string output;
      std::optional<korvelin::RunOutcome> outcome;
      const int code = RunKorvelin(o, node, &output, &outcome);
      const bool ended_well = code == 0 && outcome && !outcome->Failed();
      if (!o.quiet) {
        std::printf("%s %02d:%02d  node %d  %-24s %-20s korvelin -U: %s\n", day.label.c_str(),
                    (off / 60) % 24, off % 60, node, Text(caller.Name.Text()).c_str(),
                    Text(caller.Location.Text()).c_str(),
                    ended_well  ? Outcome(*outcome, yesterday_calls, today_calls).c_str()
                    : code != 0 ? ("FAILED, exit code " + std::to_string(code)).c_str()
                                : "FAILED, it handed back no outcome");
      }
      if (!ended_well) {
        std::fwrite(output.data(), 1, output.size(), stdout);
        return 1;
      }
    }
  }
  if (o.show) {
    for (const char* name : {"KRVTODAY.ASC", "KRVBEST.ASC"}) {
      const std::string path = (fs::path(o.dir) / "DISPLAY" / name).string();
      std::printf("\n== DISPLAY/%s, as the callers see it ==\n", name);
      const std::string shown = RenderDisplayFile(ReadHostFile(path), colour);
      std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
  }
  return 0;
}
