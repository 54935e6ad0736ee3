// The in-use lock where byte-range locks do not reach every node.  Two FUSE mounts (bindfs) of
// one installation stand in for two machines sharing the BBS directory: a lock taken through
// one is not seen through the other, as on SMB with nobrl or an NFS client whose lock manager
// was lost, while an exclusive creation or a hard link onto a name stays exclusive between
// them.  One mount alone is a FUSE file system on which a lock does not follow a file's second
// name.  A live run is never taken over, a dead one is, and eight nodes racing through two
// mounts over a day change keep every list exact with one holder at a time.  Skipped, with the
// reason, where FUSE cannot be used (no /dev/fuse, no bindfs, no right to mount).

#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "display/display_test_support.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string FindProgram(const char* name) {
  for (const char* directory : {"/usr/bin", "/bin", "/usr/local/bin", "/usr/sbin", "/sbin"}) {
    const fs::path path = fs::path(directory) / name;
    if (fs::exists(path)) return path.string();
  }
  return {};
}

// Mounts of an installation's root through bindfs, unmounted when the object goes.  `reason`
// says why there are none.
class Mounts {
 public:
  /// `command` mounts {source} on {point}; by default bindfs, or what KORVELIN_TEST_MOUNT says.
  Mounts(const Installation& bbs, int count, std::vector<std::string> command = {}) : bbs_(bbs) {
    // Another file system in bindfs's place, when KORVELIN_TEST_MOUNT names the command that
    // mounts {source} on {point} (for instance sshfs through an ssh server of this machine:
    // "sshfs -o StrictHostKeyChecking=no -p 2222 root@127.0.0.1:{source} {point}").
    if (!command.empty()) {
      // A test's own.
    } else if (const char* other = std::getenv("KORVELIN_TEST_MOUNT"); other != nullptr && *other) {
      std::istringstream words(other);
      for (std::string word; words >> word;) command.push_back(word);
    } else if (FindProgram("bindfs").empty()) {
      reason_ = "bindfs is not installed";
      return;
    } else {
      command = {FindProgram("bindfs"), "{source}", "{point}"};
    }
    if (!fs::exists("/dev/fuse")) {
      reason_ = "/dev/fuse is not there";
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "korvelin-mounts-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      reason_ = "no temporary directory for the mount points";
      return;
    }
    base_ = pattern;
    for (int i = 0; i < count; ++i) {
      const std::string point = base_ + "/machine" + std::to_string(i + 1);
      fs::create_directory(point);
      RunOptions options;
      options.timeout_seconds = 20;
      std::vector<std::string> argv = command;
      for (std::string& word : argv) {
        if (word.ends_with("{source}")) word.replace(word.size() - 8, 8, bbs.root());
        if (word == "{point}") word = point;
      }
      const RunResult r = RunProgram(argv, options);
      if (r.exit_code != 0) {
        reason_ = argv[0] + " cannot mount here: " + r.output;
        return;
      }
      points_.push_back(point);
    }
  }
  ~Mounts() {
    const std::string fusermount = !FindProgram("fusermount3").empty() ? FindProgram("fusermount3")
                                                                       : FindProgram("fusermount");
    for (const std::string& point : points_) {
      RunOptions options;
      options.timeout_seconds = 20;
      if (fusermount.empty() || RunProgram({fusermount, "-u", "-z", point}, options).exit_code) {
        RunProgram({"/bin/umount", "-l", point}, options);
      }
    }
    if (!base_.empty()) {
      std::error_code ignored;
      fs::remove_all(base_, ignored);
    }
  }

  bool usable() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  /// The system directory as machine `i` (0, 1, ...) sees it.
  std::string SystemDir(size_t i) const {
    return points_[i] + bbs_.system_dir().substr(bbs_.root().size());
  }

  /// `korvelin args` as machine `i` starts it (in `cwd`, by default its system directory).
  RunResult Run(size_t i, std::vector<std::string> args, int node = 1,
                const std::string& cwd = "") const {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = cwd.empty() ? SystemDir(i) : cwd;
    options.env["EZY"] = SystemDir(i);
    options.env["TASK"] = std::to_string(node);
    options.timeout_seconds = 120;
    return bbs_.Run(options);
  }

 private:
  const Installation& bbs_;
  std::string reason_;
  std::string base_;
  std::vector<std::string> points_;
};

void AddToday(Installation& bbs, const std::vector<CallerRecord>& calls) {
  for (const CallerRecord& call : calls) {
    tools::AppendHostFile(bbs.Path("TODAY.BBS"), tools::RecordBytes(call, bbs.form()));
  }
  bbs.SetDateRelative("TODAY.BBS", 0);
}

// A run of `korvelin -U` started as machine `directory` sees it, kept in its operation (it
// waits for today's display file, which a node holds) until the test lets it go or kills it.
class HeldRun {
 public:
  HeldRun(const Installation& bbs, const std::string& directory, const char* option = "-U",
          const std::string& waiting_text = "Updating Today's ASL/ASC Caller List Files")
      : node_(std::in_place, bbs.DisplayFile("KRVTODAY.ASC")), waiting_text_(waiting_text) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      // Nothing of the test's own goes with it: the node's pipe among them, whose end tells
      // the node to let go of the display file.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      if (chdir(directory.c_str()) != 0) _exit(127);
      setenv("EZY", directory.c_str(), 1);
      execl(ProgramPath(), ProgramPath(), option, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    char buffer[4096];
    const auto give_up = Clock::now() + std::chrono::seconds(25);
    while (output_.find(waiting_text_) == std::string::npos && Clock::now() < give_up) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
  }
  ~HeldRun() { Kill(); }
  bool holding() const { return output_.find(waiting_text_) != std::string::npos; }
  /// Pauses the run (as a machine that stops answering) and lets it go on.
  void Pause() { kill(pid_, SIGSTOP); }
  void Resume() { kill(pid_, SIGCONT); }
  /// The node lets go of the display file the run waits for.
  void ReleaseFile() { node_.reset(); }
  /// Waits for the run's end and returns its exit code, its output read to the end.
  int Finish() {
    char buffer[4096];
    for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;) {
      output_.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    close(out_);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(out_);
    pid_ = -1;
    node_.reset();  // the node has shown the display file
  }

 private:
  std::optional<display_test::FileLockHolder> node_;
  std::string waiting_text_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

class LockMountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools::ConfigOptions options;
    options.in_use_timeout = 60;  // the held run waits this long for its display file
    bbs_.Standard(options, 5, 3);
    ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
    // The waiting runs start where a KORVELIN.CFG of their own gives up after 3 seconds.
    waiter_dir_ = bbs_.root() + "/WAITER";
    fs::create_directory(waiter_dir_);
    options.in_use_timeout = 3;
    tools::WriteHostFile(waiter_dir_ + "/KORVELIN.CFG", tools::ProgramConfigText(options));
  }
  Installation bbs_;
  std::string waiter_dir_;
};

// On one mount and on two: a run that holds the lock is waited for (32 after the time-out,
// nothing changed, a note that byte-range locks do not reach), --status on the other side says
// so with exit 1, and once that run is killed the next takes its lock over at once.
TEST_F(LockMountsTest, ALiveRunIsNeverTakenOverAndADeadOneIsAtOnce) {
  for (const int machines : {1, 2}) {
    SCOPED_TRACE(std::to_string(machines) + " mount(s)");
    Mounts mounts(bbs_, machines);
    if (!mounts.usable()) GTEST_SKIP() << mounts.reason();
    fs::remove(bbs_.Path("KORVELIN.ERR"));
    AddToday(bbs_, {tools::MakeCaller(3, "Held Run Caller " + std::to_string(machines), "Alias",
                                      "Somewhere", 2400, 1200, 1210, 0)});
    HeldRun held(bbs_, mounts.SystemDir(0));
    ASSERT_TRUE(held.holding()) << held.output();
    const std::string dat = bbs_.Read("KORVELIN.DAT");
    const std::string lock = bbs_.Read("KORVELIN.NOW");
    const size_t other = static_cast<size_t>(machines - 1);

    const RunResult waiting = mounts.Run(other, {"-U"}, 2, waiter_dir_);
    EXPECT_EQ(waiting.exit_code, 32) << waiting.output;
    EXPECT_FALSE(Contains(waiting.output, "Taken Over")) << waiting.output;
    EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), dat);
    EXPECT_EQ(bbs_.Read("KORVELIN.NOW").substr(0, lock.size() - 12),
              lock.substr(0, lock.size() - 12));
    // Waiting for its display file, the held run shows life: its counter has moved.
    EXPECT_NE(bbs_.Read("KORVELIN.NOW"), lock);
    const std::string log = bbs_.Read("KORVELIN.ERR");
    // Where the lock follows the file (a plain directory, bindfs's one mount when the lock is
    // taken under the real name too) the run saw it held; otherwise it says what it saw.
    const bool unreached = Contains(log, "Byte-Range Locks do not Reach this Machine");
    if (machines == 2) {
      EXPECT_TRUE(unreached) << log;
    }

    const RunResult status = mounts.Run(other, {"--status"});
    EXPECT_EQ(status.exit_code, unreached ? 1 : 0) << status.output;
    EXPECT_TRUE(Contains(status.output, unreached ? "its byte-range lock does not reach"
                                                  : "In-use lock:        held: "))
        << status.output;

    held.Kill();
    const auto start = Clock::now();
    const RunResult next = mounts.Run(other, {"-U"}, 2);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(next.exit_code, 0) << next.output;
    EXPECT_TRUE(Contains(next.output, "KORVELIN.NOW Was Left by a Run That Died - Taken Over."))
        << next.output;
    EXPECT_LT(seconds, 3.0) << "waited for a lock whose run was gone";
    EXPECT_EQ(TodaysListBytes(bbs_), bbs_.Read("TODAY.BBS"));
    EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
    ExpectConsistent(bbs_);
  }
}

// The times a run holds the lock for certain, from its trace: from the end of its link (or
// exclusive creation) of KORVELIN.NOW to the start of its removal of the name.  A call's start
// alone orders nothing: the file system may carry out one that started later first.
struct Hold {
  double from = 0, to = 0;
  std::string trace;  // the trace it was read from, for a report
};

std::vector<Hold> HoldsOf(const std::string& trace_file) {
  std::ifstream in(trace_file);
  std::vector<Hold> holds;
  const std::regex link(
      R"(^(\d+\.\d+) link(at)?\(.*"[^"]*KORVELIN\.NOW"(, 0)?\) = 0 <(\d+\.\d+)>)");
  const std::regex create(
      R"(^(\d+\.\d+) open(at)?\(.*"[^"]*KORVELIN\.NOW", [^)]*O_EXCL.*\) = \d+ <(\d+\.\d+)>)");
  const std::regex removal(
      R"(^(\d+\.\d+) unlink(at)?\((AT_FDCWD, )?"[^"]*KORVELIN\.NOW"(, 0)?\) = 0)");
  const std::regex stamp(R"(^(\d+\.\d+) )");
  std::string line;
  bool holding = false;
  double last = 0;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, stamp)) last = std::stod(m[1]);
    if (!holding && (std::regex_search(line, m, link) || std::regex_search(line, m, create))) {
      holds.push_back({std::stod(m[1]) + std::stod(m[m.size() - 1]), 0, trace_file});
      holding = true;
    } else if (holding && std::regex_search(line, m, removal)) {
      holds.back().to = std::stod(m[1]);
      holding = false;
    }
  }
  // A removal the trace does not show (the run's end checks that the lock is gone): held at
  // least until the run's last traced call.
  if (holding) holds.back().to = last;
  return holds;
}

// `korvelin -U` of node `node` on machine `machine`, traced (when strace is there) into
// `traces`/run<number> for ExpectOneHolderAtATime.
RunResult TracedUpdate(const Mounts& mounts, size_t machine, int node, const fs::path& traces,
                       int number) {
  static const std::string strace = FindProgram("strace");
  RunOptions run;
  run.cwd = mounts.SystemDir(machine);
  run.env["EZY"] = mounts.SystemDir(machine);
  run.env["TASK"] = std::to_string(node);
  run.env["ASAN_OPTIONS"] = "detect_leaks=0";
  run.timeout_seconds = 120;
  std::vector<std::string> argv;
  if (!strace.empty()) {
    argv = {strace, "-qq",
            "-ttt", "-T",
            "-e",   "trace=link,linkat,open,openat,unlink,unlinkat",
            "-o",   (traces / ("run" + std::to_string(number))).string()};
  }
  argv.push_back(ProgramPath());
  argv.push_back("-U");
  return RunProgram(argv, run);
}

// From the traces of the runs: `expected` holds of the lock, none overlapping another.
void ExpectOneHolderAtATime(const fs::path& traces, size_t expected) {
  if (FindProgram("strace").empty()) return;
  std::vector<Hold> holds;
  for (const auto& entry : fs::directory_iterator(traces)) {
    for (const Hold& hold : HoldsOf(entry.path().string())) holds.push_back(hold);
  }
  EXPECT_EQ(holds.size(), expected);
  std::sort(holds.begin(), holds.end(),
            [](const Hold& a, const Hold& b) { return a.from < b.from; });
  for (size_t i = 1; i < holds.size(); ++i) {
    EXPECT_LE(holds[i - 1].to, holds[i].from)
        << "two runs held the lock at once: " << holds[i - 1].trace << ", " << holds[i].trace;
  }
}

// Eight nodes, four on each mount, take calls over two days (the first runs of the second day
// roll the lists over at once): every run ends 0, nobody takes a live lock over, every list
// holds exactly its day's calls, and no two runs hold the lock at the same time.
TEST_F(LockMountsTest, EightNodesOnTwoMountsKeepEveryListExactWithOneHolderAtATime) {
  Mounts mounts(bbs_, 2);
  if (!mounts.usable()) GTEST_SKIP() << mounts.reason();
  tools::ConfigOptions options;
  options.in_use_timeout = 120;
  bbs_.WriteProgramConfig(options);
  std::string pattern = (fs::temp_directory_path() / "korvelin-traces-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path traces = pattern;

  constexpr int kNodes = 8;
  const int per_day[] = {16, 16};
  std::vector<std::string> days[2];
  days[0].push_back(bbs_.Read("TODAY.BBS"));
  std::mutex today_file;
  std::mutex results_mutex;
  std::vector<std::string> failures;
  int run_number = 0;
  for (int d = 0; d < 2; ++d) {
    const YMD date = LocalDate(d);
    if (d == 1) {
      tools::WriteHostFile(bbs_.Path("YESTER.BBS"), bbs_.Read("TODAY.BBS"));
      bbs_.SetDateRelative("YESTER.BBS", 0);
      tools::WriteHostFile(bbs_.Path("TODAY.BBS"), "");
      tools::SetFileTime(bbs_.Path("TODAY.BBS"), date.year, date.month, date.day, 0, 1);
    }
    const std::vector<CallerRecord> calls =
        tools::SampleCallers(per_day[d], static_cast<uint32_t>(500 + 100 * d));
    size_t next = 0;
    std::vector<std::thread> nodes;
    for (int node = 1; node <= kNodes; ++node) {
      nodes.emplace_back([&, node] {
        for (;;) {
          int number = 0;
          {
            std::lock_guard<std::mutex> hold(today_file);
            if (next >= calls.size()) break;
            const std::string bytes = tools::RecordBytes(calls[next++], bbs_.form());
            days[d].push_back(bytes);
            const std::string file = bbs_.Path("TODAY.BBS.NEW");
            tools::WriteHostFile(file, bbs_.Read("TODAY.BBS") + bytes);
            tools::SetFileTime(file, date.year, date.month, date.day, 1, static_cast<int>(next));
            fs::rename(file, bbs_.Path("TODAY.BBS"));
            number = ++run_number;
          }
          const size_t machine = node <= kNodes / 2 ? 0 : 1;
          const RunResult r = TracedUpdate(mounts, machine, node, traces, number);
          if (r.exit_code != 0 || Contains(r.output, "Taken Over")) {
            std::lock_guard<std::mutex> hold(results_mutex);
            failures.push_back("node " + std::to_string(node) + " ended " +
                               std::to_string(r.exit_code) + "\n" + r.output);
          }
        }
      });
    }
    for (std::thread& t : nodes) t.join();
    std::string day;
    for (const std::string& bytes : days[d]) day += bytes;
    EXPECT_EQ(TodaysListBytes(bbs_), day) << "day " << d;
  }
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  std::string first_day;
  for (const std::string& bytes : days[0]) first_day += bytes;
  const ListIndex index = ReadIndex(bbs_);
  const std::string dat = bbs_.Read("KORVELIN.DAT");
  const size_t size = RecordSize(bbs_.form());
  EXPECT_EQ(
      dat.substr(index[kYesterdaySlot].FirstRecord * size, index[kYesterdaySlot].Count * size),
      first_day);
  ExpectConsistent(bbs_);
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));

  ExpectOneHolderAtATime(traces, static_cast<size_t>(per_day[0] + per_day[1]));
  fs::remove_all(traces);
}

// A run dies holding the lock; eight runs, four on each mount, start at once after it: one of
// them takes the dead run's lock over, the others wait their turn, no two hold it at once, and
// nothing of the takeover is left behind.  (A waiter that moved a live lock aside and back, once
// another had taken the dead one's, left the name free for a third.)
TEST_F(LockMountsTest, EightWaitersOfADeadRunOnTwoMountsTakeItOverOnce) {
  Mounts mounts(bbs_, 2);
  if (!mounts.usable()) GTEST_SKIP() << mounts.reason();
  tools::ConfigOptions options;
  options.in_use_timeout = 120;
  bbs_.WriteProgramConfig(options);
  AddToday(bbs_, {tools::MakeCaller(3, "Caller Of The Dead Run", "Alias", "Somewhere", 2400, 1200,
                                    1210, 0)});
  {
    HeldRun held(bbs_, mounts.SystemDir(0));
    ASSERT_TRUE(held.holding()) << held.output();
  }  // killed holding it
  ASSERT_TRUE(bbs_.Exists("KORVELIN.NOW"));
  AddToday(bbs_, tools::SampleCallers(8, 700));
  std::string pattern = (fs::temp_directory_path() / "korvelin-traces-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path traces = pattern;

  constexpr int kNodes = 8;
  std::vector<RunResult> results(kNodes);
  std::vector<std::thread> nodes;
  for (int node = 1; node <= kNodes; ++node) {
    nodes.emplace_back([&, node] {
      results[static_cast<size_t>(node - 1)] =
          TracedUpdate(mounts, node <= kNodes / 2 ? 0 : 1, node, traces, node);
    });
  }
  for (std::thread& t : nodes) t.join();
  int takeovers = 0;
  for (const RunResult& r : results) {
    EXPECT_EQ(r.exit_code, 0) << r.output;
    if (Contains(r.output, "KORVELIN.NOW Was Left by a Run That Died - Taken Over.")) ++takeovers;
  }
  EXPECT_EQ(takeovers, 1);
  EXPECT_EQ(TodaysListBytes(bbs_), bbs_.Read("TODAY.BBS"));
  ExpectConsistent(bbs_);
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
  for (const auto& entry : fs::directory_iterator(bbs_.system_dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".KORVELIN.NOW."))
        << "left behind: " << entry.path();
  }
  ExpectOneHolderAtATime(traces, kNodes);
  fs::remove_all(traces);
}

// -------------------------------------------------------------------------------------------
// --check-locks on two machines at once: the lock, and the probes of what each sees of the
// other's changes

bool CanUnshare() {
  static const bool can = [] {
    if (FindProgram("unshare").empty()) return false;
    RunOptions options;
    options.timeout_seconds = 20;
    return RunProgram(
               {FindProgram("unshare"), "--uts", "--pid", "--fork", "--mount-proc", "/bin/true"},
               options)
               .exit_code == 0;
  }();
  return can;
}

// `korvelin --status --check-locks` as machine `machine` starts it, beside the test; the second
// machine in host name and process name spaces of its own, as another host would be.
std::unique_ptr<BackgroundRun> StartCheck(const Mounts& mounts, size_t machine) {
  RunOptions options;
  options.cwd = mounts.SystemDir(machine);
  options.env["EZY"] = mounts.SystemDir(machine);
  std::vector<std::string> argv = {ProgramPath(), "--status", "--check-locks"};
  if (machine > 0) {
    argv = {
        FindProgram("unshare"),
        "--uts",
        "--pid",
        "--fork",
        "--mount-proc",
        "/bin/sh",
        "-c",
        "hostname machine" + std::to_string(machine + 1) + " && exec \"$0\" --status --check-locks",
        ProgramPath()};
  }
  return std::make_unique<BackgroundRun>(argv, options);
}

struct CheckEnds {
  int holder_exit = -1, looker_exit = -1;
  std::string holder, looker;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The check on both machines: the first holds, the second looks once the first says it holds.
CheckEnds CheckBothMachines(const Mounts& mounts) {
  CheckEnds ends;
  std::unique_ptr<BackgroundRun> holder = StartCheck(mounts, 0);
  // The title, the system directory, the node, then the hold.
  if (!holder->WaitForLines(4, 30)) {
    ends.holder = Joined(holder->lines()) + holder->errors();
    return ends;
  }
  std::unique_ptr<BackgroundRun> looker = StartCheck(mounts, 1);
  ends.looker_exit = looker->Stop(0, 150);
  ends.holder_exit = holder->Stop(0, 150);
  ends.holder = Joined(holder->lines()) + holder->errors();
  ends.looker = Joined(looker->lines()) + looker->errors();
  return ends;
}

void ExpectNoProbesLeft(const Installation& bbs) {
  for (const auto& entry : fs::directory_iterator(bbs.system_dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".KORVELIN.NOW."))
        << "left behind: " << entry.path();
  }
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
}

constexpr const char* kSafe =
    "Probe check:        safe: this machine sees another's changes at once";
constexpr const char* kUnsafe = "Probe check:        unsafe: this machine sees another's changes ";

// Through two bindfs mounts each machine sees the other's changes at once: the holder says so
// and all is well; the looking machine says so too, and needs the sysop only for the byte-range
// locks that do not reach between the mounts.  The mounts keep no file's size in the kernel
// (attr_timeout=0): with the second that FUSE keeps it by default, a file replaced through one
// mount just after the other listed the directory shows there with its old size, and the check
// says so (measured in 3 checks of 3 on a busy machine, never with the option).
TEST_F(LockMountsTest, CheckLocksOnTwoMountsSeesTheOthersChangesAtOnce) {
  if (!CanUnshare()) GTEST_SKIP() << "unshare cannot make host name and process name spaces here";
  if (FindProgram("bindfs").empty()) GTEST_SKIP() << "bindfs is not installed";
  Mounts mounts(bbs_, 2, {FindProgram("bindfs"), "-o", "attr_timeout=0", "{source}", "{point}"});
  if (!mounts.usable()) GTEST_SKIP() << mounts.reason();
  const CheckEnds ends = CheckBothMachines(mounts);
  EXPECT_EQ(ends.holder_exit, 0) << ends.holder;
  EXPECT_TRUE(Contains(ends.holder, "Lock check:         holding KORVELIN.NOW for 30 s"))
      << ends.holder;
  EXPECT_TRUE(Contains(ends.holder, "Lock check:         released\n")) << ends.holder;
  EXPECT_TRUE(Contains(ends.holder, kSafe)) << ends.holder;
  EXPECT_TRUE(Contains(ends.holder, "All is well.\n")) << ends.holder;
  EXPECT_EQ(ends.looker_exit, 1) << ends.looker;
  EXPECT_TRUE(Contains(ends.looker, "Lock holder:        ")) << ends.looker;
  EXPECT_TRUE(Contains(ends.looker, kSafe)) << ends.looker;
  EXPECT_TRUE(Contains(ends.looker, "Needs the sysop: byte-range locks.\n")) << ends.looker;
  ExpectNoProbesLeft(bbs_);
}

// An ssh server of the test's own on the loopback, which logs root in by a key of the test's
// own: what sshfs mounts the installation through.  Stopped when the object goes.
class LoopbackSsh {
 public:
  LoopbackSsh() {
    const std::string keygen = FindProgram("ssh-keygen");
    sshfs_ = FindProgram("sshfs");
    if (!fs::exists(kServer) || keygen.empty() || sshfs_.empty()) {
      reason_ = "openssh-server (sshd, ssh-keygen) or sshfs is not installed";
      return;
    }
    if (geteuid() != 0) {
      reason_ = "the ssh server of the test logs root in: the tests do not run as root";
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "korvelin-ssh-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      reason_ = "no temporary directory for the ssh server";
      return;
    }
    dir_ = pattern;
    RunOptions quick;
    quick.timeout_seconds = 30;
    for (const char* key : {"host_key", "client_key"}) {
      const RunResult made =
          RunProgram({keygen, "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/" + key}, quick);
      if (made.exit_code != 0) {
        reason_ = "ssh-keygen failed: " + made.output;
        return;
      }
    }
    fs::copy_file(dir_ + "/client_key.pub", dir_ + "/authorized_keys");
    port_ = FreePort();
    if (port_ == 0) {
      reason_ = "no free port on the loopback";
      return;
    }
    std::ofstream(dir_ + "/sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_
        << "/host_key\nAuthorizedKeysFile " << dir_
        << "/authorized_keys\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
           "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPidFile "
        << dir_ << "/sshd.pid\nSubsystem sftp internal-sftp\n";
    // The server's privilege separation directory, as its package makes it at boot.
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);
    RunOptions options;
    server_ = std::make_unique<BackgroundRun>(
        std::vector<std::string>{kServer, "-D", "-e", "-f", dir_ + "/sshd_config"}, options);
    if (!Listening()) reason_ = "the ssh server did not start: " + server_->errors();
  }
  ~LoopbackSsh() {
    if (server_) server_->Stop(SIGTERM, 10);
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  bool usable() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  /// The sshfs command that mounts {source} on {point} with the mount options `extra`.
  std::vector<std::string> MountCommand(const std::string& extra) const {
    return {sshfs_, "-o",
            "IdentityFile=" + dir_ +
                "/client_key,StrictHostKeyChecking=no,UserKnownHostsFile="
                "/dev/null,BatchMode=yes,port=" +
                std::to_string(port_) + extra,
            "root@127.0.0.1:{source}", "{point}"};
  }

 private:
  static constexpr const char* kServer = "/usr/sbin/sshd";

  static int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    close(s);
    return port;
  }
  // Polls the port until the server answers there, for at most 20 seconds.
  bool Listening() const {
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < give_up) {
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port_));
      const bool answered =
          s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      if (s >= 0) close(s);
      if (answered) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string reason_, dir_, sshfs_;
  int port_ = 0;
  std::unique_ptr<BackgroundRun> server_;
};

// sshfs through a local ssh server: with its caches, each machine is served sizes of files the
// other has replaced since, and both say so (exit 1, the file system's caching); with its caches
// off and the kernel's cache of file sizes off too, each sees the other's changes at once.
TEST_F(LockMountsTest, CheckLocksTellsAnSshfsCacheFromNone) {
  if (!CanUnshare()) GTEST_SKIP() << "unshare cannot make host name and process name spaces here";
  LoopbackSsh ssh;
  if (!ssh.usable()) GTEST_SKIP() << ssh.reason();
  const struct {
    const char* options;
    bool safe;
  } cases[] = {{"", false}, {",cache=no,dir_cache=no,attr_timeout=0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("sshfs -o ...") + c.options);
    Mounts mounts(bbs_, 2, ssh.MountCommand(c.options));
    if (!mounts.usable()) GTEST_SKIP() << mounts.reason();
    const CheckEnds ends = CheckBothMachines(mounts);
    EXPECT_TRUE(Contains(ends.holder, "Lock check:         released\n")) << ends.holder;
    if (c.safe) {
      EXPECT_EQ(ends.holder_exit, 0) << ends.holder;
      EXPECT_TRUE(Contains(ends.holder, kSafe)) << ends.holder;
      EXPECT_TRUE(Contains(ends.looker, kSafe)) << ends.looker;
      EXPECT_EQ(ends.looker_exit, 1) << ends.looker;
      EXPECT_TRUE(Contains(ends.looker, "Needs the sysop: byte-range locks.\n")) << ends.looker;
    } else {
      for (const std::string* output : {&ends.holder, &ends.looker}) {
        EXPECT_TRUE(Contains(*output, kUnsafe)) << *output;
        EXPECT_TRUE(Contains(*output,
                             " s late (a file replaced there showed here with "
                             "another's size)"))
            << *output;
        EXPECT_TRUE(Contains(*output, "the file system's caching.\n")) << *output;
      }
      EXPECT_EQ(ends.holder_exit, 1) << ends.holder;
      EXPECT_EQ(ends.looker_exit, 1) << ends.looker;
    }
    ExpectNoProbesLeft(bbs_);
  }
}

// A check killed while it probes leaves its probes, named as the lock's leftovers are: the next
// run that takes the lock removes them once they are a minute older than its lock.
TEST_F(LockMountsTest, TheProbesOfAKilledCheckAreRemovedAsTheLocksLeftovers) {
  RunOptions options;
  options.cwd = bbs_.system_dir();
  options.env["EZY"] = bbs_.system_dir();
  BackgroundRun check({ProgramPath(), "--status", "--check-locks"}, options);
  ASSERT_TRUE(check.WaitForLines(4, 30)) << Joined(check.lines()) << check.errors();
  const auto probes = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(bbs_.system_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".KORVELIN.NOW.") && name.ends_with(".tmp")) {
        found.push_back(entry.path());
      }
    }
    return found;
  };
  // Its three probes: polled for, as the check makes them after its first line about the lock.
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (probes().size() < 3 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  check.Stop(SIGKILL, 10);
  const std::vector<fs::path> left = probes();
  ASSERT_GE(left.size(), 3u);
  for (const fs::path& probe : left) {
    fs::last_write_time(probe, fs::last_write_time(probe) - std::chrono::minutes(2));
  }
  const RunResult next = bbs_.Run({"-U"});
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_TRUE(Contains(next.output, "KORVELIN.NOW Was Left by a Run That Died - Taken Over."))
      << next.output;
  EXPECT_TRUE(probes().empty());
  ExpectNoProbesLeft(bbs_);
}

// A run paused (SIGSTOP) while it waits for a display file that a node holds, past the quiet
// seconds, has its lock taken over by a run of another machine (its own host name and process
// name spaces, through the other mount), which adds a call.  Let go on, the paused run writes
// nothing: it ends 41 before its first display file would replace the newer run's, and leaves
// the display files and KORVELIN.OWE as the run that took the lock left them.  For -U and -S.
TEST_F(LockMountsTest, APausedRunWhoseLockWasTakenOverWritesNothing) {
  Mounts mounts(bbs_, 2);
  if (!mounts.usable()) GTEST_SKIP() << mounts.reason();
  const std::string unshare = FindProgram("unshare");
  if (unshare.empty()) GTEST_SKIP() << "unshare is not installed";
  const struct {
    const char* option;
    const char* waiting_text;
  } runs[] = {
      {"-U", "Updating Today's ASL/ASC Caller List Files"},
      {"-S", "Rebuilding ASL/ASC Caller List Files"},
  };
  int number = 0;
  for (const auto& paused_run : runs) {
    SCOPED_TRACE(paused_run.option);
    AddToday(bbs_, {tools::MakeCaller(3, "Paused Run Caller " + std::to_string(++number), "Alias",
                                      "Somewhere", 2400, 1200, 1210, 0)});
    HeldRun held(bbs_, mounts.SystemDir(0), paused_run.option, paused_run.waiting_text);
    ASSERT_TRUE(held.holding()) << held.output();
    held.Pause();
    held.ReleaseFile();

    // The other machine: a call, then its run, which waits out the paused run's quiet seconds.
    const std::string newer = "Newer Machine Caller " + std::to_string(number);
    AddToday(bbs_, {tools::MakeCaller(4, newer, "Alias", "Elsewhere", 2400, 1300, 1310, 0)});
    RunOptions options;
    options.cwd = mounts.SystemDir(1);
    options.env["EZY"] = mounts.SystemDir(1);
    options.env["TASK"] = "2";
    UseShortLockPeriods(options.env);  // the quiet period waited out, as short as the build lets
    options.timeout_seconds = 120;
    const RunResult other = RunProgram(
        {unshare, "--uts", "--pid", "--fork", "--mount-proc", ProgramPath(), "-U"}, options);
    if (Contains(other.output, "unshare failed") || Contains(other.output, "unshare: ")) {
      held.Resume();
      held.Kill();
      GTEST_SKIP() << "no name spaces of its own for the other machine: " << other.output;
    }
    ASSERT_EQ(other.exit_code, 0) << other.output;
    ASSERT_TRUE(Contains(other.output, "Taken Over")) << other.output;
    const std::string asc = tools::ReadHostFile(bbs_.DisplayFile("KRVTODAY.ASC"));
    const std::string asl = tools::ReadHostFile(bbs_.DisplayFile("KRVTODAY.ASL"));
    ASSERT_TRUE(Contains(asc, newer));
    const bool owed = bbs_.Exists("KORVELIN.OWE");
    const std::string owe = owed ? bbs_.Read("KORVELIN.OWE") : "";

    held.Resume();
    EXPECT_EQ(held.Finish(), 41) << held.output();
    EXPECT_TRUE(Contains(held.output(), "Error #41: Korvelin Lost the In Use Lock"))
        << held.output();
    EXPECT_EQ(tools::ReadHostFile(bbs_.DisplayFile("KRVTODAY.ASC")), asc);
    EXPECT_EQ(tools::ReadHostFile(bbs_.DisplayFile("KRVTODAY.ASL")), asl);
    EXPECT_EQ(bbs_.Exists("KORVELIN.OWE"), owed);
    if (owed) {
      EXPECT_EQ(bbs_.Read("KORVELIN.OWE"), owe);
    }
    EXPECT_EQ(TodaysListBytes(bbs_), bbs_.Read("TODAY.BBS"));
    EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
    ExpectConsistent(bbs_);
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace korvelin::e2e
