// The watcher (`korvelin --watch`) beside a BBS that cannot start host programs: the real
// program with the real clock, a BBS played by the test writing TODAY.BBS as Ezycom does, and
// SIGTERM or SIGINT to end it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/unprivileged_user.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

// Long enough for a loaded machine; the watcher itself starts an update within 2 seconds.
constexpr int kLineSeconds = 20;

std::vector<CallerRecord> Calls(const std::string& prefix, int count, uint16_t first_log_on) {
  std::vector<CallerRecord> calls;
  for (int i = 0; i < count; ++i) {
    const auto log_on = static_cast<uint16_t>(first_log_on + i);
    calls.push_back(tools::MakeCaller(1, prefix + " " + std::to_string(i), "Alias", "Hometown",
                                      14400, log_on, static_cast<uint16_t>(log_on + 5), 0x08));
  }
  return calls;
}

// The text after "<date> <time> Node <n>: ".
std::string Outcome(const std::string& line) {
  const size_t colon = line.find(": ");
  return colon == std::string::npos ? line : line.substr(colon + 2);
}

// Who runs the watcher over whose installation: the tests' own user over its own, or root (a
// watcher started as root) over one of the BBS's unprivileged user, which the watcher must then
// work in with that user's rights alone.
enum class Watcher { kItsOwner, kRootOverTheBbsUsers };

// A file of /proc; empty for a process that has ended meanwhile, whose read fails (ESRCH) and
// is thrown by the stream's buffer.
std::string ProcFile(const std::string& path) {
  try {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  } catch (const std::exception&) {
    return "";
  }
}

// Field `number` of /proc/PID/stat as proc(5) counts them (4 the parent, 6 the session, 7 the
// controlling terminal); empty when the process is gone.
std::string StatField(pid_t pid, int number) {
  const std::string stat = ProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return "";
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  for (int i = 3; i <= number; ++i) fields >> field;
  return field;
}

// The processes whose parent is `parent` and that run the program with `argument` (past their
// exec, so that what they hold is their own).
std::vector<pid_t> ChildrenRunning(pid_t parent, const std::string& argument) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    if (StatField(pid, 4) != std::to_string(parent)) continue;
    const std::string command = ProcFile((entry.path() / "cmdline").string());
    if (Contains(command, std::string("\0", 1) + argument + std::string("\0", 1))) {
      children.push_back(pid);
    }
  }
  return children;
}

// Where a started watcher's standard output and error go: a pseudo-terminal that is the
// controlling terminal of the session, or one pipe (a service's journal stream), in which case
// JOURNAL_STREAM is set to `journal_stream` ("" for the pipe's own device and inode).
struct TerminalStreams {};
struct PipeStreams {
  std::string journal_stream;
};

// The watcher as a sysop starts it from a shell: a process in the shell's place leads a session
// (on a terminal, the one whose controlling terminal it is), and the watcher is its foreground
// job with its standard output and error on that terminal or pipe.  The test reads the screen
// from the other side and types on it.
class ShellStartedWatcher {
 public:
  ShellStartedWatcher(const Installation& bbs, const std::vector<std::string>& args,
                      const std::variant<TerminalStreams, PipeStreams>& streams) {
    const bool on_terminal = std::holds_alternative<TerminalStreams>(streams);
    int written_end = -1, told[2];
    if (on_terminal) {
      if (openpty(&read_end_, &written_end, nullptr, nullptr, nullptr) != 0) return;
    } else {
      int ends[2];
      if (pipe(ends) != 0) return;
      read_end_ = ends[0];
      written_end = ends[1];
    }
    RunOptions options;
    options.env["EZY"] = bbs.system_dir();
    if (!on_terminal) {
      const std::string& named = std::get<PipeStreams>(streams).journal_stream;
      struct stat pipe_status;
      fstat(written_end, &pipe_status);
      options.env["JOURNAL_STREAM"] = !named.empty() ? named
                                                     : std::to_string(pipe_status.st_dev) + ":" +
                                                           std::to_string(pipe_status.st_ino);
    }
    std::vector<std::string> argv = {ProgramPath(), "--watch"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = ChildEnvironment(options);
    std::vector<char*> argv_pointers, environment_pointers;
    for (std::string& argument : argv) argv_pointers.push_back(argument.data());
    for (std::string& variable : environment) environment_pointers.push_back(variable.data());
    argv_pointers.push_back(nullptr);
    environment_pointers.push_back(nullptr);
    const std::string directory = bbs.system_dir();

    if (pipe(told) != 0) return;
    shell_ = fork();
    if (shell_ == 0) {
      close(read_end_);
      close(told[0]);
      if (setsid() < 0 || (on_terminal && ioctl(written_end, TIOCSCTTY, 0) != 0)) _exit(120);
      const pid_t job = fork();
      if (job == 0) {
        // The job's own group, made the terminal's foreground group as a shell does.
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &old);
        setpgid(0, 0);
        if (on_terminal) tcsetpgrp(written_end, getpid());
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (!on_terminal) {
          const int null_device = open("/dev/null", O_RDONLY);
          dup2(null_device, 0);
        }
        for (int fd : {on_terminal ? 0 : 1, 1, 2}) dup2(written_end, fd);
        close(told[1]);
        if (chdir(directory.c_str()) != 0) _exit(121);
        execve(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
        _exit(122);
      }
      [[maybe_unused]] ssize_t written = write(told[1], &job, sizeof job);
      int status = 0;
      while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(written_end);
    close(told[1]);
    if (read(told[0], &watcher_, sizeof watcher_) != sizeof watcher_) watcher_ = -1;
    close(told[0]);
  }
  ~ShellStartedWatcher() {
    if (watcher_ > 0 && shell_ > 0) kill(watcher_, SIGKILL);
    if (shell_ > 0) waitpid(shell_, nullptr, 0);
    if (read_end_ >= 0) close(read_end_);
  }
  ShellStartedWatcher(const ShellStartedWatcher&) = delete;
  ShellStartedWatcher& operator=(const ShellStartedWatcher&) = delete;

  pid_t watcher() const { return watcher_; }
  pid_t shell() const { return shell_; }
  const std::string& screen() const { return screen_; }

  /// Reads the screen until `text` is on it, for at most `seconds`.
  bool WaitForText(const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!Contains(screen_, text)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{read_end_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = read(read_end_, buffer, sizeof buffer);
      if (got <= 0) return false;
      screen_.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  void Type(const std::string& keys) {
    [[maybe_unused]] ssize_t written = write(read_end_, keys.data(), keys.size());
  }
  /// The watcher's exit code as its shell tells it; -1 when it did not end.
  int Wait() {
    int status = 0;
    if (waitpid(shell_, &status, 0) != shell_) return -1;
    shell_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int read_end_ = -1;
  pid_t shell_ = -1, watcher_ = -1;
  std::string screen_;
};

class WatchTest : public ::testing::TestWithParam<Watcher> {
 protected:
  void SetUp() override {
    tools::ConfigOptions options;
    options.in_use_timeout = 1;
    bbs_.Standard(options, 4, 2);
    if (GetParam() == Watcher::kRootOverTheBbsUsers) {
      std::string reason;
      owner_ = UnprivilegedUser(&reason);
      if (!owner_) GTEST_SKIP() << reason;
      GiveToUser(bbs_, *owner_);
    }
  }
  void TearDown() override {
    // What the watcher and its updates made is the BBS's, never root's.
    if (!owner_ || IsSkipped()) return;
    for (const char* name : {"KORVELIN.DAT", "KORVELIN.IDX"}) {
      if (bbs_.Exists(name)) {
        EXPECT_EQ(NotOwnedBy(bbs_.Path(name), owner_->uid), std::vector<std::string>{});
      }
    }
    EXPECT_EQ(NotOwnedBy(bbs_.display_dir(), owner_->uid), std::vector<std::string>{});
  }

  std::unique_ptr<BackgroundRun> StartWatcher(std::vector<std::string> args = {}) {
    RunOptions options;
    options.args = {"--watch"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return bbs_.Start(options);
  }

  // Waits for the watcher's next line and returns what it says.
  std::string NextOutcome(BackgroundRun& watcher) {
    const size_t seen = watcher.lines().size();
    if (!watcher.WaitForLines(seen + 1, kLineSeconds)) {
      ADD_FAILURE() << "no line from the watcher; its errors: " << watcher.errors();
      return "";
    }
    return Outcome(watcher.lines()[seen]);
  }

  void Append(const std::vector<CallerRecord>& calls) {
    tools::AppendHostFile(bbs_.Path("TODAY.BBS"), tools::RecordsBytes(calls));
  }

  Installation bbs_;
  std::optional<HostUser> owner_;
};

INSTANTIATE_TEST_SUITE_P(Owners, WatchTest,
                         ::testing::Values(Watcher::kItsOwner, Watcher::kRootOverTheBbsUsers),
                         [](const ::testing::TestParamInfo<Watcher>& tested) {
                           return tested.param == Watcher::kItsOwner ? "ItsOwner"
                                                                     : "RootOverTheBbsUsers";
                         });

// The BBS's day seen through the watcher, on a database made yesterday: a call of yesterday's
// renamed into place, the day change as Ezycom makes it (YESTER.BBS deleted, TODAY.BBS
// renamed to YESTER.BBS, a new TODAY.BBS created), a TODAY.BBS renamed into place and a burst of
// calls each give one update, and the program's own writes (a -S run beside it rewrites every
// display file and backs the database up) give none.
TEST_P(WatchTest, UpdatesAfterEachChangeOfTodayAndOnlyThen) {
  std::vector<CallerRecord> yesterday = Calls("Yesterday", 2, 900);
  bbs_.WriteRecords("TODAY.BBS", yesterday);
  bbs_.SetDateRelative("TODAY.BBS", -1);
  bbs_.SetDateRelative("YESTER.BBS", -1);
  const YMD day = LocalDate(-1);
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  DateTodayListBack(bbs_);
  auto watcher = StartWatcher();
  EXPECT_EQ(NextOutcome(*watcher), "No Callers Added");

  // The day before ends with one more call (written, then dated back as that day's).
  const std::string staged = bbs_.Path("TODAY.NEW");
  yesterday.push_back(Calls("Late", 1, 2300)[0]);
  tools::WriteHostFile(staged, tools::RecordsBytes(yesterday));
  tools::SetFileTime(staged, day.year, day.month, day.day);
  fs::rename(staged, bbs_.Path("TODAY.BBS"));
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");

  // The day change, step by step as the BBS makes it.
  fs::remove(bbs_.Path("YESTER.BBS"));
  fs::rename(bbs_.Path("TODAY.BBS"), bbs_.Path("YESTER.BBS"));
  std::vector<CallerRecord> today = Calls("Today", 1, 10);
  bbs_.WriteRecords("TODAY.BBS", today);
  EXPECT_EQ(NextOutcome(*watcher), "New Day, 1 Caller Added");

  const std::vector<CallerRecord> more = Calls("More", 1, 100);
  Append(more);
  today.insert(today.end(), more.begin(), more.end());
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");

  // A burst: three calls written one after the other give one update after them.
  const std::vector<CallerRecord> burst = Calls("Burst", 3, 200);
  for (const CallerRecord& call : burst) Append({call});
  today.insert(today.end(), burst.begin(), burst.end());
  EXPECT_EQ(NextOutcome(*watcher), "3 Callers Added");

  const RunResult rebuild = bbs_.Run({"-S", "-B"});
  ASSERT_EQ(rebuild.exit_code, 0) << rebuild.output;
  watcher->Watch(2500);
  EXPECT_EQ(watcher->lines().size(), 5u)
      << "an update nobody asked for: " << watcher->lines().back();

  EXPECT_EQ(watcher->Stop(SIGTERM, kLineSeconds), 0) << watcher->errors();
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
  EXPECT_EQ(ListNames(bbs_, kTodaySlot), Names(today));
  EXPECT_EQ(ListNames(bbs_, kYesterdaySlot), Names(yesterday));
  ExpectConsistent(bbs_);
  for (const std::string& line : watcher->lines()) {
    // "22/12/26 07:15:03 Node 1: ..."
    EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 1), "// ") << line;
    EXPECT_EQ(line.substr(17, 9), " Node 1: ") << line;
  }
}

// The watcher's line is made from the outcome each update hands it, never from the text the
// update shows the sysop: calls added, none added, and a failure with its error line, whose
// report (the error and the detail of where and why) is passed on as the update wrote it.
TEST_P(WatchTest, EachLineIsMadeFromTheUpdatesOutcome) {
  ASSERT_EQ(bbs_.Run({"-U"}).exit_code, 0);
  auto watcher = StartWatcher();
  EXPECT_EQ(NextOutcome(*watcher), "No Callers Added");
  Append(Calls("Added", 2, 30));
  EXPECT_EQ(NextOutcome(*watcher), "2 Callers Added");
  Append(Calls("Single", 1, 40));
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");

  // A TODAY.BBS that is no file: the update fails with 26 and says where and why.
  fs::remove(bbs_.Path("TODAY.BBS"));
  fs::create_directory(bbs_.Path("TODAY.BBS"));
  EXPECT_EQ(NextOutcome(*watcher), "Error #26: Error Reading TODAY.BBS");
  const std::string detail = "Detail         : " + bbs_.Path("TODAY.BBS") + " (by EZY): ";
  EXPECT_TRUE(Contains(watcher->errors(), "\nError #26: Error Reading TODAY.BBS\n" + detail))
      << watcher->errors();
  // The health record of --status holds the same outcome.
  const RunResult status = bbs_.Run({"--status"});
  EXPECT_TRUE(Contains(status.output, "Error #26: Error Reading TODAY.BBS")) << status.output;

  fs::remove(bbs_.Path("TODAY.BBS"));
  bbs_.WriteRecords("TODAY.BBS", Calls("Back", 1, 50));
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");
  EXPECT_EQ(watcher->Stop(SIGTERM, kLineSeconds), 0) << watcher->errors();
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
}

// A writer that change notification cannot see (here through a second name of TODAY.BBS in
// another directory, as a writer on another machine of a network file system is not seen): the
// poll of TODAY.BBS's size and date finds the call, and only the poll does.
TEST_P(WatchTest, PollFindsChangesThatNotificationMisses) {
  const std::string elsewhere = bbs_.root() + "/ELSEWHERE";
  fs::create_directory(elsewhere);
  fs::create_hard_link(bbs_.Path("TODAY.BBS"), elsewhere + "/TODAY.BBS");
  auto watcher = StartWatcher({"--interval=5"});
  EXPECT_EQ(NextOutcome(*watcher), "Database Created, No Callers Added");
  tools::AppendHostFile(elsewhere + "/TODAY.BBS", tools::RecordsBytes(Calls("Remote", 2, 30)));
  watcher->Watch(2000);  // notification has not seen it; the first poll is 5 s after the start
  EXPECT_EQ(watcher->lines().size(), 1u);
  EXPECT_EQ(NextOutcome(*watcher), "2 Callers Added");
  EXPECT_EQ(watcher->Stop(SIGTERM, kLineSeconds), 0);
  EXPECT_EQ(ListNames(bbs_, kTodaySlot).size(), 4u);
}

// An update that fails (another node's lock outlasts the time-out: 32) is reported and logged as
// usual and the watcher goes on; a TODAY.BBS that is gone for a moment starts no update; SIGINT
// ends the watcher like SIGTERM.
TEST_P(WatchTest, FailingUpdateDoesNotEndTheWatcher) {
  auto watcher = StartWatcher({"-N3"});
  EXPECT_EQ(NextOutcome(*watcher), "Database Created, No Callers Added");
  EXPECT_NE(watcher->lines()[0].find(" Node 3: "), std::string::npos) << watcher->lines()[0];

  tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"), "held by hand\r\n");
  Append(Calls("Waiting", 1, 40));
  EXPECT_EQ(NextOutcome(*watcher),
            "Error #32: Korvelin in Use (Check if KORVELIN.NOW incorrectly Exists)");
  EXPECT_TRUE(bbs_.Exists("KORVELIN.NOW"));
  EXPECT_TRUE(Contains(bbs_.Read("KORVELIN.ERR"), "Error #32: "));
  // The update's report on its standard error, passed on by the watcher before its line.
  EXPECT_TRUE(Contains(watcher->errors(),
                       "\nError #32: Korvelin in Use (Check if KORVELIN.NOW incorrectly Exists)\n"))
      << watcher->errors();

  fs::remove(bbs_.Path("KORVELIN.NOW"));
  const std::string today = bbs_.Read("TODAY.BBS");
  fs::remove(bbs_.Path("TODAY.BBS"));
  watcher->Watch(1500);
  EXPECT_EQ(watcher->lines().size(), 2u);
  tools::WriteHostFile(bbs_.Path("TODAY.BBS"), today);
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");

  EXPECT_EQ(watcher->Stop(SIGINT, kLineSeconds), 0);
  EXPECT_FALSE(bbs_.Exists("KORVELIN.NOW"));
}

// A stop while an update waits for another node's lock: the update is given a few seconds to
// finish, then asked to stop too; nothing of the watcher's is left behind.
TEST_P(WatchTest, StopDuringAnUpdateLeavesNoLock) {
  tools::ConfigOptions options;
  options.in_use_timeout = 60;
  bbs_.WriteProgramConfig(options);
  auto watcher = StartWatcher();
  EXPECT_EQ(NextOutcome(*watcher), "Database Created, No Callers Added");
  tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"), "held by hand\r\n");
  Append(Calls("Waiting", 1, 40));
  watcher->Watch(1500);  // the update is now waiting for the lock
  EXPECT_EQ(watcher->Stop(SIGTERM, kLineSeconds), 0) << watcher->errors();
  ASSERT_EQ(watcher->lines().size(), 2u);
  EXPECT_EQ(Outcome(watcher->lines()[1]), "Update Ended by Signal 15");
  EXPECT_EQ(bbs_.Read("KORVELIN.NOW"), "held by hand\r\n");
  EXPECT_FALSE(bbs_.Exists("KORVELIN.DA2"));
}

// The installation as a sysop names it: an EZY relative to where the watcher is started
// reaches every update (which runs in the system directory); an EZY naming a directory that is
// not there ends the watcher with 5, logged, also when the directory it is started in holds a
// CONFIG.EZY (where a run would go on with that file and fail later).
TEST_P(WatchTest, FindsTheSystemDirectoryAsEveryRunDoes) {
  RunOptions relative;
  relative.args = {"--watch"};
  relative.env["EZY"] = "BBS";
  relative.cwd = bbs_.root();
  auto watcher = bbs_.Start(relative);
  EXPECT_EQ(NextOutcome(*watcher), "Database Created, No Callers Added");
  Append(Calls("Relative", 1, 50));
  EXPECT_EQ(NextOutcome(*watcher), "1 Caller Added");
  EXPECT_EQ(watcher->Stop(SIGTERM, kLineSeconds), 0) << watcher->errors();
  EXPECT_FALSE(fs::exists(bbs_.root() + "/BBS/BBS"));

  RunOptions missing;
  missing.args = {"--watch"};
  missing.env["EZY"] = bbs_.root() + "/NOWHERE";
  const RunResult result = bbs_.Run(missing);  // started in the system directory
  EXPECT_EQ(result.exit_code, 5) << result.output;
  EXPECT_TRUE(Contains(result.output,
                       "Error #5: Invalid Ezycom System Path (Check EZY Environment Variable)"))
      << result.output;
  // The directory EZY names is not there: the screen and the standard error say it all, and
  // the start directory gets no log.
  EXPECT_TRUE(Contains(result.output, "Detail         : " + bbs_.root() + "/NOWHERE (by EZY): "))
      << result.output;
  EXPECT_FALSE(bbs_.Exists("KORVELIN.ERR"));
}

// Started on a terminal (root's, in the run as root), the watcher keeps nothing of it within
// reach of the BBS's user: a live update (waiting for a KORVELIN.NOW held by the test) has a
// session of its own, no controlling terminal and no descriptor of the watcher's but the null
// device and two pipes; the watcher itself has let go of the terminal as its controlling
// terminal, reads no key from it and cannot be attached to by its user.  The terminal's Ctrl-C
// still stops it.
TEST_P(WatchTest, NoProcessOfTheBbsUserHoldsTheTerminal) {
  tools::ConfigOptions options;
  options.in_use_timeout = 60;
  bbs_.WriteProgramConfig(options);
  ShellStartedWatcher terminal(bbs_, {}, TerminalStreams{});
  ASSERT_GT(terminal.watcher(), 0);
  ASSERT_TRUE(terminal.WaitForText("Node 1: Database Created, No Callers Added", kLineSeconds))
      << terminal.screen();
  tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"), "held by hand\r\n");
  Append(Calls("Waiting", 1, 40));
  std::vector<pid_t> updates;
  for (int tries = 0; updates.empty() && tries < kLineSeconds * 20; ++tries) {
    updates = ChildrenRunning(terminal.watcher(), "-U");
    if (updates.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(updates.size(), 1u) << "no update of the watcher's to look at";
  const pid_t update = updates[0];
  const std::string proc = "/proc/" + std::to_string(update);

  EXPECT_EQ(StatField(update, 6), std::to_string(update)) << "the update leads no session";
  EXPECT_NE(StatField(update, 6), StatField(terminal.watcher(), 6));
  EXPECT_EQ(StatField(update, 7), "0") << "the update has a controlling terminal";
  // 0 to 3 as the watcher gave them (3: the channel for the update's outcome); any other is
  // one the update opened itself, in the installation or on the way to it, never one of the
  // watcher's (the shell left the terminal open for it as well).
  std::vector<int> descriptors;
  for (const std::string& name : DirectoryEntries(proc + "/fd")) {
    descriptors.push_back(std::atoi(name.c_str()));
  }
  std::sort(descriptors.begin(), descriptors.end());
  ASSERT_GE(descriptors.size(), 4u);
  EXPECT_EQ(std::vector<int>(descriptors.begin(), descriptors.begin() + 4),
            (std::vector<int>{0, 1, 2, 3}));
  for (size_t i = 4; i < descriptors.size(); ++i) {
    std::error_code gone;  // closed again since the listing
    const std::string target =
        fs::read_symlink(proc + "/fd/" + std::to_string(descriptors[i]), gone).string();
    if (gone) continue;
    EXPECT_TRUE(target.starts_with(bbs_.root()) || bbs_.root().starts_with(target + "/"))
        << descriptors[i] << ": " << target;
  }
  EXPECT_EQ(fs::read_symlink(proc + "/fd/0"), "/dev/null");
  const std::string output = fs::read_symlink(proc + "/fd/1");
  const std::string errors = fs::read_symlink(proc + "/fd/2");
  const std::string channel = fs::read_symlink(proc + "/fd/3");
  EXPECT_TRUE(output.starts_with("pipe:")) << output;
  EXPECT_TRUE(errors.starts_with("pipe:")) << errors;
  EXPECT_TRUE(channel.starts_with("pipe:")) << channel;
  EXPECT_NE(output, errors);
  EXPECT_NE(channel, output);
  EXPECT_NE(channel, errors);

  const pid_t watcher = terminal.watcher();
  EXPECT_EQ(StatField(watcher, 6), std::to_string(terminal.shell())) << "not the shell's session";
  EXPECT_EQ(StatField(watcher, 7), "0") << "the watcher kept the terminal as its own";
  std::ifstream status_file("/proc/" + std::to_string(watcher) + "/status");
  const std::string status((std::istreambuf_iterator<char>(status_file)), {});
  const size_t uid = status.find("\nUid:\t");
  ASSERT_NE(uid, std::string::npos);
  if (std::atoi(status.c_str() + uid + 6) != 0) {
    // A process that cannot be dumped has its /proc entries owned by root, out of its user's
    // reach (no ptrace, no /proc/PID/mem or fd).
    struct stat entry;
    ASSERT_EQ(stat(("/proc/" + std::to_string(watcher) + "/fd").c_str(), &entry), 0);
    EXPECT_EQ(entry.st_uid, 0u) << "the watcher can be attached to by its user";
  }
  if (geteuid() == 0) {
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(watcher) + "/fd/0"), "/dev/null");
  }

  terminal.Type("\x03");
  EXPECT_TRUE(terminal.WaitForText("watcher stopped", kLineSeconds)) << terminal.screen();
  EXPECT_EQ(terminal.Wait(), 0) << terminal.screen();
  EXPECT_TRUE(Contains(terminal.screen(), "Node 1: Update Ended by Signal 15"))
      << terminal.screen();
  EXPECT_EQ(bbs_.Read("KORVELIN.NOW"), "held by hand\r\n");
}

// Under systemd (JOURNAL_STREAM naming the very pipe that the watcher's output and errors go
// to) each line carries its priority for the journal and no time of its own, so that the errors
// are the failed update's lines and nothing else; with JOURNAL_STREAM naming another file the
// lines stand as they do on a terminal.
TEST_P(WatchTest, LinesCarryTheirPriorityForTheJournal) {
  int other[2];
  ASSERT_EQ(pipe(other), 0);
  struct stat other_status;
  ASSERT_EQ(fstat(other[0], &other_status), 0);
  const std::string exists =
      "Error #32: Korvelin in Use (Check if KORVELIN.NOW incorrectly Exists)";
  const std::vector<std::string> journal_lines = {
      "<6>Korvelin v1.00 watching " + bbs_.Path("TODAY.BBS") + " for node 1, polling every 30 s",
      "<6>Node 1: Database Created, No Callers Added",
      "<4>Node 1: 1 Caller Added, KORVELIN.EXC Needs a Look (KORVELIN.ERR)",
      "<3>" + exists,
      "<3>Node 1: " + exists,
      "<6>Korvelin v1.00 watcher stopped",
  };
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "the journal" : "another file");
    for (const char* name : {"KORVELIN.DAT", "KORVELIN.IDX"}) fs::remove(bbs_.Path(name));
    ShellStartedWatcher watcher(bbs_, {},
                                PipeStreams{journal ? ""
                                                    : std::to_string(other_status.st_dev) + ":" +
                                                          std::to_string(other_status.st_ino)});
    ASSERT_GT(watcher.watcher(), 0);
    ASSERT_TRUE(watcher.WaitForText("Node 1: Database Created, No Callers Added\n", kLineSeconds))
        << watcher.screen();
    tools::WriteHostFile(bbs_.Path("KORVELIN.EXC"), std::string(100, 'X') + "\r\n");
    Append(Calls("Noted", 1, 40));
    ASSERT_TRUE(watcher.WaitForText("Needs a Look (KORVELIN.ERR)\n", kLineSeconds))
        << watcher.screen();
    fs::remove(bbs_.Path("KORVELIN.EXC"));
    tools::WriteHostFile(bbs_.Path("KORVELIN.NOW"), "held by hand\r\n");
    Append(Calls("Failed", 1, 50));
    ASSERT_TRUE(watcher.WaitForText("Node 1: " + exists + "\n", kLineSeconds)) << watcher.screen();
    fs::remove(bbs_.Path("KORVELIN.NOW"));
    kill(watcher.watcher(), SIGTERM);
    EXPECT_TRUE(watcher.WaitForText("watcher stopped\n", kLineSeconds)) << watcher.screen();
    EXPECT_EQ(watcher.Wait(), 0);

    std::vector<std::string> lines;
    std::istringstream screen(watcher.screen());
    for (std::string line; std::getline(screen, line);) {
      // "22/12/26 07:15:03 Node 1: ..." with a time of its own: the time taken away.
      if (!journal && line.size() > 18 && line.substr(17, 6) == " Node ") {
        EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 1) + line.substr(11, 1) +
                      line.substr(14, 1),
                  "// ::")
            << line;
        line = line.substr(18);
      }
      lines.push_back(line);
    }
    std::vector<std::string> expected = journal_lines;
    if (!journal) {
      for (std::string& line : expected) line = line.substr(3);
    }
    EXPECT_EQ(lines, expected);
  }
  close(other[0]);
  close(other[1]);
}

TEST_P(WatchTest, RefusesOptionsItDoesNotKnow) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-P"},
                                             {"-U"},
                                             {"--interval=0"},
                                             {"--interval=3601"},
                                             {"--interval=1x"},
                                             {"--interval"},
                                             {"-A", "extra"}}) {
    RunOptions options;
    options.args = {"--watch"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    const RunResult result = bbs_.Run(options);
    EXPECT_EQ(result.exit_code, 2) << args[0] << ": " << result.output;
    EXPECT_TRUE(Contains(result.output, "korvelin --watch: ")) << result.output;
  }
  EXPECT_FALSE(bbs_.Exists("KORVELIN.DAT"));
}

}  // namespace
}  // namespace korvelin::e2e
