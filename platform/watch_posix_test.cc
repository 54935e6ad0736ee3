#include "platform/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_directory_test_support.h"

namespace korvelin::platform {
namespace {

namespace fs = std::filesystem;

// This test program started again by RunThisProgram, with KORVELIN_CHILD_PROBE set: before any
// test runs it reports on its standard output what it holds of the terminal its parent was
// started from (one "name value" line each), says a word on its standard error and one on its
// channel for its outcome, and ends.
void ProbeWhatTheChildHolds() {
  // What the channel's descriptor is, looked at before anything else is opened.
  struct stat channel {};
  const bool channel_is_pipe = fstat(3, &channel) == 0 && S_ISFIFO(channel.st_mode);
  const int channel_flags = fcntl(3, F_GETFL);
  TakeOutcomeChannel();
  std::string report;
  const char* channel_named = std::getenv("KORVELIN_OUTCOME_CHANNEL");
  report += std::string("channel ") + (channel_named != nullptr ? channel_named : "unset") +
            (channel_is_pipe && (channel_flags & O_ACCMODE) == O_WRONLY ? " pipe-write-end" : "") +
            "\n";
  const auto say = [&report](const std::string& name, const std::string& value) {
    report += name + " " + value + "\n";
  };
  say("session", std::to_string(getsid(0)));
  say("pid", std::to_string(getpid()));
  std::ifstream stat_file("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  stat_file.close();
  // After the name in parentheses: state, parent, group, session, terminal.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 5; ++i) fields >> field;
  say("tty_nr", field);
  const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
  say("dev_tty", terminal >= 0 ? std::string("opened") : strerrorname_np(errno));
  std::string descriptors;
  DIR* directory = opendir("/proc/self/fd");
  for (dirent* entry; directory != nullptr && (entry = readdir(directory)) != nullptr;) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(directory)) continue;
    descriptors += std::string(descriptors.empty() ? "" : ",") + entry->d_name;
  }
  if (directory != nullptr) closedir(directory);
  say("fds", descriptors);
  say("stdin", fs::read_symlink("/proc/self/fd/0").string());
  int terminals = 0, pushed = 0;
  for (int fd : {0, 1, 2, terminal}) {
    if (fd < 0) continue;
    terminals += isatty(fd);
    const char key = '#';
    pushed += ioctl(fd, TIOCSTI, &key) == 0;
  }
  say("terminals", std::to_string(terminals));
  say("pushed", std::to_string(pushed));
  [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, report.data(), report.size());
  static constexpr char kWord[] = "a word on the standard error\n";
  written = write(STDERR_FILENO, kWord, sizeof kWord - 1);
  SendOutcome("the outcome, as data");
  // Once only: the channel is closed after it.
  SendOutcome("a second outcome");
  _exit(0);
}

[[maybe_unused]] const bool probe_asked =
    std::getenv("KORVELIN_CHILD_PROBE") != nullptr && (ProbeWhatTheChildHolds(), true);

std::map<std::string, std::string> Fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) fields[line.substr(0, space)] = line.substr(space + 1);
  }
  return fields;
}

// A process in the place of root's shell: the leader of a session whose controlling terminal is
// a pseudo-terminal, which its standard streams are too, holding one more descriptor of it that
// is not closed on exec.  It starts the probe as the watcher starts an update and tells the test
// what came of it.  Injected input is seen on the terminal at once: it is in raw mode.
TEST(RunThisProgramTest, ChildHoldsNothingOfTheTerminal) {
  int master = -1, terminal = -1;
  ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t shell = fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    close(master);
    close(result[0]);
    std::string told;
    if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(10);
    termios raw{};
    tcgetattr(terminal, &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    for (int fd : {0, 1, 2}) dup2(terminal, fd);
    [[maybe_unused]] const int leaked = dup(terminal);
    // The control: the shell itself may push input into its terminal, and the test sees it.
    const char key = '!';
    int pending = 0;
    const bool pushes = ioctl(terminal, TIOCSTI, &key) == 0;
    ioctl(terminal, FIONREAD, &pending);
    told += "control " + std::to_string(pushes ? pending : -1) + "\n";
    tcflush(terminal, TCIFLUSH);
    std::string output, errors, outcome;
    setenv("KORVELIN_CHILD_PROBE", "1", 1);
    // A variable of the parent's by the channel's name does not reach the child.
    setenv("KORVELIN_OUTCOME_CHANNEL", "7", 1);
    const ChildEnd end = RunThisProgram(
        {"probe"}, {}, 1000, [&](std::string_view piece) { output += piece; },
        [&](std::string_view piece) { errors += piece; },
        [&](std::string_view piece) { outcome += piece; });
    pending = -1;
    ioctl(terminal, FIONREAD, &pending);
    told += output + "exit " + std::to_string(end.started ? end.exit_code : -1) + "\nerrors " +
            errors + "pending " + std::to_string(pending) + "\nshell_session " +
            std::to_string(getsid(0)) + "\noutcome " + outcome + "\n";
    [[maybe_unused]] ssize_t written = write(result[1], told.data(), told.size());
    _exit(0);
  }
  close(result[1]);
  close(terminal);
  std::string told;
  char buffer[4096];
  for (ssize_t got; (got = read(result[0], buffer, sizeof buffer)) > 0;) {
    told.append(buffer, static_cast<size_t>(got));
  }
  close(result[0]);
  int status = 0;
  ASSERT_EQ(waitpid(shell, &status, 0), shell);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::map<std::string, std::string> fields = Fields(told);
  EXPECT_EQ(fields["exit"], "0") << told;
  if (fields["control"] != "1") {
    // TIOCSTI is refused to every process here (dev.tty.legacy_tiocsti=0): no one can push.
    std::cout << "note: this kernel refuses TIOCSTI to all, the shell's included\n";
  }
  // A session of its own, not the shell's, and no controlling terminal.
  EXPECT_EQ(fields["session"], fields["pid"]) << told;
  EXPECT_NE(fields["session"], fields["shell_session"]) << told;
  EXPECT_EQ(fields["tty_nr"], "0") << told;
  EXPECT_EQ(fields["dev_tty"], "ENXIO") << told;
  // The null device, two pipes and the channel, nothing else: not the descriptor the shell left
  // open.  The channel is the write end of a pipe, named by its variable, and what the child
  // sent there is what the parent read, once.
  EXPECT_EQ(fields["fds"], "0,1,2,3") << told;
  EXPECT_EQ(fields["channel"], "3 pipe-write-end") << told;
  EXPECT_EQ(fields["outcome"], "the outcome, as data") << told;
  EXPECT_EQ(fields["stdin"], "/dev/null") << told;
  EXPECT_EQ(fields["terminals"], "0") << told;
  // Nothing pushed, nothing waiting in the terminal's input, nothing written on it.
  EXPECT_EQ(fields["pushed"], "0") << told;
  EXPECT_EQ(fields["pending"], "0") << told;
  EXPECT_EQ(fields["errors"], "a word on the standard error") << told;
  fcntl(master, F_SETFL, O_NONBLOCK);
  const ssize_t shown = read(master, buffer, sizeof buffer);
  EXPECT_LE(shown, 0) << std::string(buffer, static_cast<size_t>(std::max<ssize_t>(shown, 0)));
  close(master);
}

// A run not started by the watcher never writes its outcome into what its descriptor 3 happens
// to be, whatever the environment says: only into the write end of a pipe.
TEST(OutcomeChannelTest, OnlyThePipesWriteEndIsTaken) {
  korvelin::testing::TempDirectory temp("korvelin-channel");
  const std::string file = temp.path() + "/KORVELIN.DAT";
  struct Case {
    const char* what;
    const char* variable;
    int kind;  // 0: a file at 3, 1: a pipe's write end at 3, 2: a pipe's read end at 3
    bool sent;
  };
  const Case cases[] = {
      {"a file named", "3", 0, false},
      {"a pipe's read end", "3", 2, false},
      {"another descriptor named", "4", 1, false},
      {"not a number", "3x", 1, false},
      {"unset", nullptr, 1, false},
      {"the write end of a pipe", "3", 1, true},
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::trunc) << "";
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int target = c.kind == 0   ? open(file.c_str(), O_WRONLY)
                         : c.kind == 1 ? channel[1]
                                       : channel[0];
      if (target < 0 || dup2(target, 3) != 3) _exit(10);
      if (c.variable != nullptr) {
        setenv("KORVELIN_OUTCOME_CHANNEL", c.variable, 1);
      } else {
        unsetenv("KORVELIN_OUTCOME_CHANNEL");
      }
      TakeOutcomeChannel();
      SendOutcome("the outcome");
      _exit(0);
    }
    close(channel[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    fcntl(channel[0], F_SETFL, O_NONBLOCK);
    char buffer[64];
    const ssize_t got = read(channel[0], buffer, sizeof buffer);
    close(channel[0]);
    EXPECT_EQ(got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string(),
              c.sent ? "the outcome" : "")
        << c.what;
    std::ifstream written(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "") << c.what;
  }
}

class ChangeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = temp_.path();
    Write("TODAY.BBS", "one call");
    Write("YESTER.BBS", "calls");
  }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }
  void Write(const std::string& name, const std::string& text, bool append = false) {
    std::ofstream(Path(name), append ? std::ios::app : std::ios::trunc) << text;
  }

  korvelin::testing::TempDirectory temp_{"korvelin-watch"};
  std::string directory_;
};

// Every way the BBS changes TODAY.BBS is seen, whatever the case of the name on disk; what
// happens to other files of the directory (the program's own) is not.
TEST_F(ChangeWatchTest, SeesEveryChangeOfTheFileAndNothingElse) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool seen;
  };
  const std::vector<Case> cases = {
      {"appended", [&] { Write("TODAY.BBS", "another", true); }, true},
      {"renamed away", [&] { fs::rename(Path("TODAY.BBS"), Path("YESTER.BBS")); }, true},
      {"created", [&] { Write("TODAY.BBS", "new day"); }, true},
      {"date set", [&] { fs::last_write_time(Path("TODAY.BBS"), fs::file_time_type{}); }, true},
      {"renamed into place",
       [&] {
         Write("TODAY.NEW", "calls");
         fs::rename(Path("TODAY.NEW"), Path("today.bbs"));
       },
       true},
      {"deleted", [&] { fs::remove(Path("today.bbs")); }, true},
      {"another file written",
       [&] {
         Write("KORVELIN.DAT", "records");
         Write("TODAY.BAK", "x");
         fs::rename(Path("KORVELIN.DAT"), Path("KORVELIN.DA2"));
       },
       false},
      {"read", [&] { std::ifstream(Path("YESTER.BBS")).get(); }, false},
  };
  std::string reason;
  const auto watch = ChangeWatch::Open(directory_, "TODAY.BBS", &reason);
  ASSERT_NE(watch, nullptr) << reason;
  for (const Case& c : cases) {
    c.change();
    const ChangeWatch::Result result = watch->Wait(c.seen ? 5000 : 300);
    EXPECT_EQ(result, c.seen ? ChangeWatch::Result::kChanged : ChangeWatch::Result::kTimedOut)
        << c.what;
    while (watch->Wait(100) == ChangeWatch::Result::kChanged) {
      // the rest of the events of one change
    }
  }
}

TEST_F(ChangeWatchTest, WaitsItsTimeWithoutChanges) {
  std::string reason;
  const auto watch = ChangeWatch::Open(directory_, "TODAY.BBS", &reason);
  ASSERT_NE(watch, nullptr) << reason;
  const int64_t start = MonotonicMilliseconds();
  EXPECT_EQ(watch->Wait(200), ChangeWatch::Result::kTimedOut);
  EXPECT_GE(MonotonicMilliseconds() - start, 200);
  EXPECT_EQ(ChangeWatch::Open(directory_ + "/missing", "TODAY.BBS", &reason), nullptr);
  EXPECT_FALSE(reason.empty());
}

// A poll tells a file apart by its size, its date and the file itself: a new file of the same
// size and date renamed over it is a change too.
TEST_F(ChangeWatchTest, SignatureChangesWithSizeDateAndFile) {
  const auto date = fs::last_write_time(Path("TODAY.BBS"));
  const FileSignature first = ReadFileSignature(Path("TODAY.BBS"));
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 8u);
  EXPECT_EQ(ReadFileSignature(Path("TODAY.BBS")), first);

  Write("TODAY.NEW", "one call");
  fs::last_write_time(Path("TODAY.NEW"), date);
  fs::rename(Path("TODAY.NEW"), Path("TODAY.BBS"));
  const FileSignature replaced = ReadFileSignature(Path("TODAY.BBS"));
  EXPECT_EQ(replaced.size, first.size);
  EXPECT_EQ(replaced.modified_ns, first.modified_ns);
  EXPECT_NE(replaced, first);

  fs::last_write_time(Path("TODAY.BBS"), date + std::chrono::seconds(1));
  EXPECT_NE(ReadFileSignature(Path("TODAY.BBS")), replaced);
  fs::remove(Path("TODAY.BBS"));
  EXPECT_FALSE(ReadFileSignature(Path("TODAY.BBS")).exists);
  EXPECT_EQ(SecondsSinceLastWrite(Path("TODAY.BBS")), -1);
  EXPECT_LE(SecondsSinceLastWrite(Path("YESTER.BBS")), 5);
}

}  // namespace
}  // namespace korvelin::platform
