// A small BBS simulator: plays days of calls on an installation the way an Ezycom BBS does.
// After every call it appends the caller's record to TODAY.BBS and starts `korvelin -U` on the
// node where the call ended; when a new day begins, TODAY.BBS becomes YESTER.BBS and a new
// TODAY.BBS begins.  The first day is today; later days carry later file dates.
//
//   korvelin-bbs-sim DIR [--korvelin PATH] [--days N] [--calls N] [--nodes N] [--seed N]
//                        [--quiet] [--show]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/text.h"
#include "tools/bbs_files.h"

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

/// Runs korvelin -U for a node and returns its exit code; its output goes to `output`.
int RunKorvelin(const Options& o, int node, std::string* output) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "EZY=", 4) != 0 && std::strncmp(*e, "TASK=", 5) != 0) {
      env_text.push_back(*e);
    }
  }
  env_text.push_back("EZY=" + fs::absolute(o.dir).string());
  env_text.push_back("TASK=" + std::to_string(node));
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = o.korvelin;
  std::string mode = "-U";
  char* argv[] = {program.data(), mode.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    output->append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// The line of korvelin's output that tells what the run did.
std::string Outcome(const std::string& output) {
  std::string outcome;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.find("Added to the Caller List Database") != std::string::npos ||
        line.find("Fully up to Date") != std::string::npos) {
      outcome += TrimLeft(line.substr(line.find(' ') + 1));
    } else if (line.find("Maintenance Completed") != std::string::npos) {
      outcome += "new day: lists rolled on; ";
    } else if (line.find("Initialisation Complete") != std::string::npos) {
      outcome += "database created; ";
    }
  }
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
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](int* out) {
      if (i + 1 < argc) *out = std::atoi(argv[++i]);
    };
    if (a == "--korvelin" && i + 1 < argc) {
      o.korvelin = argv[++i];
    } else if (a == "--days") {
      value(&o.days);
    } else if (a == "--calls") {
      value(&o.calls);
    } else if (a == "--nodes") {
      value(&o.nodes);
    } else if (a == "--seed") {
      int s = 0;
      value(&s);
      o.seed = static_cast<uint32_t>(s);
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--show") {
      o.show = true;
    } else if (o.dir.empty() && !a.empty() && a[0] != '-') {
      o.dir = a;
    } else {
      std::fprintf(stderr, "usage: korvelin-bbs-sim DIR [--korvelin PATH] [--days N] "
                           "[--calls N] [--nodes N] [--seed N] [--quiet] [--show]\n");
      return 2;
    }
  }
  if (o.dir.empty() || o.days < 1 || o.calls < 1 || o.nodes < 1 || o.nodes > 250) {
    std::fprintf(stderr, "korvelin-bbs-sim: give a directory, and days, calls and nodes >= 1\n");
    return 2;
  }
  const bool colour = isatty(1) && std::getenv("NO_COLOR") == nullptr;
  std::mt19937 random(o.seed);
  const Day first = DayFromToday(0);
  MakeSampleInstallation(o.dir, first.year, first.month, first.day, 6, 1);
  const std::string today = (fs::path(o.dir) / "TODAY.BBS").string();
  const std::string yester = (fs::path(o.dir) / "YESTER.BBS").string();
  if (!o.quiet) {
    std::printf("A BBS of %d nodes on %s: %d days of calls; korvelin -U runs after each.\n\n",
                o.nodes, fs::absolute(o.dir).c_str(), o.days);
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
      minute += 1 + static_cast<int>(random() % static_cast<uint32_t>((23 * 60 - minute) / (calls - c + 1) + 1));
      if (minute > 23 * 60 + 50) minute = 23 * 60 + 50;
      CallerRecord caller = SampleCallers(1, ++seed)[0];
      const int node = 1 + static_cast<int>(random() % static_cast<uint32_t>(o.nodes));
      caller.Line = static_cast<uint8_t>(node);
      const int length = 2 + static_cast<int>(random() % 40u);
      const int off = minute + length;
      caller.LogOn = static_cast<uint16_t>((minute / 60) * 100 + minute % 60);
      caller.LogOff = static_cast<uint16_t>(((off / 60) % 24) * 100 + off % 60);
      AppendHostFile(today, RecordBytes(caller));
      SetFileTime(today, day.year, day.month, day.day, (off / 60) % 24, off % 60);
      std::string output;
      const int code = RunKorvelin(o, node, &output);
      if (!o.quiet) {
        std::printf("%s %02d:%02d  node %d  %-24s %-20s korvelin -U: %s\n", day.label.c_str(),
                    (off / 60) % 24, off % 60, node, Text(caller.Name.Text()).c_str(),
                    Text(caller.Location.Text()).c_str(),
                    code == 0 ? Outcome(output).c_str() : ("FAILED, exit code " + std::to_string(code)).c_str());
      }
      if (code != 0) {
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
