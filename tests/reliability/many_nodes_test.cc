// Eight nodes of a busy BBS over several days.  A BBS thread per node takes calls one after the
// other: it appends the caller's record to TODAY.BBS (one whole record at a time, as Ezycom
// does) and runs `korvelin -U` on its node, so up to eight runs overlap.  At each day change
// the BBS waits until its nodes are idle, then turns TODAY.BBS into YESTER.BBS and begins a new
// TODAY.BBS dated a day later.  Meanwhile viewers (-L, keys from a pipe) and exports (-E0,
// -EALL) run beside them the whole time.
//
// Checks at the end: every run ended 0; every viewer and export ended 0 without an error
// report; every export of today's list held a leading part of that day's calls; today's list,
// yesterday's and the day before's hold exactly the calls of their days, in order, with their
// dates; the best day is the day with the most calls, with its date.
//
// Prints "nodes runs <n> viewers <v> exports <e> calls <c> days <d> failures <f>" and exits 0
// when every check held.
//
//   korvelin-many_nodes_test [CALLS_PER_DAY...]   (default 100 130 90)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "support/dates.h"
#include "tests/e2e/harness.h"
#include "tests/reliability/reliability_support.h"

namespace korvelin::reliability {
namespace {

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::RunOptions;
using e2e::RunResult;

constexpr int kNodes = 8;

struct Failures {
  std::mutex mutex;
  int count = 0;
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (++count <= 10) std::printf("FAILED %s\n", what.c_str());
  }
};

bool CleanEnd(const RunResult& r) {
  return r.exit_code == 0 && !r.timed_out && r.output.find("Error #") == std::string::npos &&
         r.output.find("Run-time error") == std::string::npos &&
         r.output.find("Sanitizer") == std::string::npos;
}

std::string ShortDateOf(const e2e::YMD& d) { return ShortDate(Date{d.day, d.month, d.year}); }

int Main(int argc, char** argv) {
  std::vector<int> per_day;
  for (int i = 1; i < argc; ++i) per_day.push_back(std::atoi(argv[i]));
  if (per_day.empty()) per_day = {100, 130, 90};

  Installation bbs;
  tools::ConfigOptions options;
  options.in_use_timeout = 300;
  bbs.Standard(options, 5, 3);
  if (const RunResult r = bbs.Run({"-U"}); r.exit_code != 0) {
    std::printf("FAILED the initialisation ended %d\n%s\n", r.exit_code, r.output.c_str());
    return 1;
  }

  // The calls of each day; the first day begins with the three calls of the initialisation.
  std::vector<std::vector<std::string>> days(per_day.size());
  for (const std::string& r : RecordsOf(bbs, "TODAY.BBS")) days[0].push_back(r);
  for (size_t d = 0; d < per_day.size(); ++d) {
    for (const CallerRecord& r :
         tools::SampleCallers(per_day[d], 1000 + static_cast<uint32_t>(d))) {
      CallerRecord call = r;
      call.Line = static_cast<uint8_t>(1 + days[d].size() % kNodes);
      days[d].push_back(tools::RecordBytes(call));
    }
  }

  Failures failures;
  std::atomic<int> runs{0}, viewers{0}, exports{0};
  std::atomic<bool> done{false};
  std::mutex today_file;  // the BBS writes TODAY.BBS one record at a time

  // Viewers and exports beside the nodes, until the last day is over.
  std::vector<std::thread> watchers;
  for (int v = 0; v < 2; ++v) {
    watchers.emplace_back([&, v] {
      while (!done) {
        RunOptions view;
        view.args = {"-L"};
        view.stdin_text = v == 0 ? "C0C1C*C2C" : "C*C0C";
        view.timeout_seconds = 120;
        const RunResult r = bbs.Run(view);
        ++viewers;
        if (!CleanEnd(r))
          failures.Add("viewer ended " + std::to_string(r.exit_code) + "\n" + r.output);
      }
    });
  }
  watchers.emplace_back([&] {
    for (int e = 0; !done; ++e) {
      RunOptions run;
      run.args = {e % 4 == 3 ? "-EALL" : "-E0"};
      run.timeout_seconds = 400;
      const RunResult r = bbs.Run(run);
      ++exports;
      if (!CleanEnd(r)) {
        failures.Add("export ended " + std::to_string(r.exit_code) + "\n" + r.output);
        continue;
      }
      // Today's export holds a leading part of the calls of one of the days (an export leaves
      // out calls whose log-on time is 0).
      const std::vector<std::string> got = RecordsOf(bbs, "KRVTODAY.BBS");
      bool leading = false;
      for (const std::vector<std::string>& day : days) {
        std::vector<std::string> exported;
        for (const std::string& record : day) {
          if (record[101] != 0 || record[102] != 0) exported.push_back(record);
        }
        leading |=
            got.size() <= exported.size() && std::equal(got.begin(), got.end(), exported.begin());
      }
      if (!leading) {
        failures.Add("an export of today's list of " + std::to_string(got.size()) +
                     " calls that is no day's leading calls");
      }
    }
  });

  for (size_t d = 0; d < days.size(); ++d) {
    const e2e::YMD date = e2e::LocalDate(static_cast<int>(d));
    {
      std::lock_guard<std::mutex> lock(today_file);
      if (d > 0) {
        // The BBS's day change, each file replaced whole so that no node finds it missing.
        const std::string yester = bbs.Path("YESTER.BBS.NEW");
        tools::WriteHostFile(yester, bbs.Read("TODAY.BBS"));
        fs::rename(yester, bbs.Path("YESTER.BBS"));
        bbs.SetDateRelative("YESTER.BBS", static_cast<int>(d) - 1);
        const std::string today = bbs.Path("TODAY.BBS.NEW");
        tools::WriteHostFile(today, "");
        tools::SetFileTime(today, date.year, date.month, date.day, 0, 1);
        fs::rename(today, bbs.Path("TODAY.BBS"));
      }
    }
    std::atomic<size_t> next{d == 0 ? 3u : 0u};
    std::vector<std::thread> nodes;
    for (int node = 1; node <= kNodes; ++node) {
      nodes.emplace_back([&, node] {
        for (;;) {
          {
            // The next call ends on this node: its record goes to the end of TODAY.BBS.
            std::lock_guard<std::mutex> lock(today_file);
            const size_t i = next++;
            if (i >= days[d].size()) break;
            // The day's date comes with the record: the file is replaced whole, already dated,
            // since the host's clock is still on the first day.
            const std::string next_file = bbs.Path("TODAY.BBS.NEW");
            tools::WriteHostFile(next_file, bbs.Read("TODAY.BBS") + days[d][i]);
            const int minute = static_cast<int>(i % 1380);
            tools::SetFileTime(next_file, date.year, date.month, date.day, minute / 60,
                               minute % 60);
            fs::rename(next_file, bbs.Path("TODAY.BBS"));
          }
          RunOptions run;
          run.args = {"-U"};
          run.env["TASK"] = std::to_string(node);
          run.timeout_seconds = 400;
          const RunResult r = bbs.Run(run);
          ++runs;
          if (!CleanEnd(r)) {
            failures.Add("node " + std::to_string(node) + " -U ended " +
                         std::to_string(r.exit_code) + "\n" + r.output);
          }
        }
      });
    }
    for (std::thread& t : nodes) t.join();
    // The day's last run has added the day's last call: today's list is the whole day.
    const Database day_end = ReadDatabase(bbs);
    if (!day_end.problem.empty() || day_end.lists[kTodaySlot] != days[d]) {
      failures.Add("at the end of day " + std::to_string(d) + " today's list holds " +
                   std::to_string(day_end.lists[kTodaySlot].size()) + " calls of " +
                   std::to_string(days[d].size()) + " " + day_end.problem);
    }
  }
  done = true;
  for (std::thread& t : watchers) t.join();

  // The last node's run after the last call already added it: one more run finds nothing new.
  if (const RunResult r = bbs.Run({"-U"}); !CleanEnd(r)) failures.Add("the last run failed");
  const Database db = ReadDatabase(bbs);
  if (!db.problem.empty()) failures.Add("index and markers disagree: " + db.problem);
  const size_t last = days.size() - 1;
  auto check_list = [&](int slot, size_t day, const char* what) {
    if (db.lists[slot] != days[day]) {
      failures.Add(std::string(what) + " holds " + std::to_string(db.lists[slot].size()) +
                   " calls, its day had " + std::to_string(days[day].size()));
    }
    const std::string date = ShortDateOf(e2e::LocalDate(static_cast<int>(day)));
    if (db.dates[slot] != date) failures.Add(std::string(what) + " dated " + db.dates[slot]);
  };
  check_list(kTodaySlot, last, "today's list");
  for (size_t back = 1; back <= last; ++back) {
    check_list(kTodaySlot - 1 - static_cast<int>(back), last - back,
               ("the list of " + std::to_string(back) + " days ago").c_str());
  }
  // The best day: the day with the most calls among the days that have ended (a tie goes to the
  // later day), against the first best day, yesterday's calls of the initialisation.
  size_t best_calls = 5;
  int best_day = -1;
  for (size_t day = 0; day < last; ++day) {
    if (days[day].size() >= best_calls) {
      best_calls = days[day].size();
      best_day = static_cast<int>(day);
    }
  }
  if (best_day >= 0) check_list(kBestSlot, static_cast<size_t>(best_day), "the best day");

  size_t calls = 0;
  for (const auto& day : days) calls += day.size();
  std::printf("nodes runs %d viewers %d exports %d calls %zu days %zu failures %d\n", runs.load(),
              viewers.load(), exports.load(), calls, days.size(), failures.count);
  return failures.count == 0 ? 0 : 1;
}

}  // namespace
}  // namespace korvelin::reliability

int main(int argc, char** argv) { return korvelin::reliability::Main(argc, argv); }
