// The local viewer at a real terminal: the program runs in a pseudo-terminal of its own (a
// tmux pane of 80 characters by 25 unless a test asks for another height, driven through a
// private tmux server), keys are typed into it and the screen is read back as the terminal
// shows it.  After each run the shell in the pane records the terminal's mode, which must be
// the one it had before the program ran.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTmux = "/usr/bin/tmux";
constexpr const char* kRule = "\u2500";

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1)) {
    ++n;
  }
  return n;
}

std::string Repeat(const std::string& piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += piece;
  return text;
}

/// One run of the program in a terminal pane of 80 characters by `rows` (25 unless given).
class TerminalRun {
 public:
  /// With `exec`, the program takes the shell's place (its process number is written to the
  /// file "pid") and nothing runs after it.
  TerminalRun(const Installation& bbs, const std::string& args, bool exec = false, int rows = 25) {
    // Each run has a tmux server of its own: a server told to stop may still hold its socket
    // when the next run starts.
    static int runs = 0;
    dir_ = bbs.root() + "/tty" + std::to_string(++runs);
    fs::create_directories(dir_);
    socket_ = dir_ + "/tmux.sock";
    std::ofstream(dir_ + "/tmux.conf") << "set -g status off\n";
    // The shell keeps going when Ctrl-C ends the program, so that it can report the end; a trap
    // with a handler (unlike an ignored signal) is not passed on to the program.
    std::ofstream(dir_ + "/run.sh")
        << "trap true INT\n"
        << "cd " << Quoted(bbs.system_dir()) << " || exit 1\n"
        << "stty -g > " << Quoted(dir_ + "/mode-before") << "\n"
        << "echo $$ > " << Quoted(dir_ + "/pid") << "\n"
        << (exec ? "exec " : "") << "env EZY=" << Quoted(bbs.system_dir()) << " LC_ALL=C.UTF-8 "
        << Quoted(ProgramPath()) << " " << args << "\n"
        << "echo \"[exit $?]\"\n"
        << "stty -g > " << Quoted(dir_ + "/mode-after") << "\n"
        << "exec sleep 600\n";
    const RunResult started = Tmux({"-f", dir_ + "/tmux.conf", "new-session", "-d", "-x", "80",
                                    "-y", std::to_string(rows), "sh " + Quoted(dir_ + "/run.sh")});
    EXPECT_EQ(started.exit_code, 0) << started.output;
  }
  ~TerminalRun() { Tmux({"kill-server"}); }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  /// The screen as the terminal shows it; with `colours`, with its colour sequences.
  std::string Screen(bool colours = false) const {
    std::vector<std::string> args{"capture-pane", "-p"};
    if (colours) args.push_back("-e");
    return Tmux(args).output;
  }

  /// Waits until the screen shows `text` (at most ten seconds).
  bool WaitFor(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the screen never showed \"" << text << "\":\n" << Screen();
    return false;
  }

  /// Types characters as they are.
  void Type(const std::string& keys) const { Tmux({"send-keys", "-l", keys}); }
  /// Presses a named key: "Enter", "C-c".
  void Press(const std::string& key) const { Tmux({"send-keys", key}); }

  /// Waits for the program to end and returns its exit code (-1 when it does not end).
  int ExitCode() const {
    if (!WaitFor("[exit ")) return -1;
    const std::string screen = Screen();
    const size_t at = screen.find("[exit ") + 6;
    const size_t end = screen.find(']', at);
    if (end == std::string::npos) return -1;
    return std::stoi(screen.substr(at, end - at));
  }

  /// Closes the terminal: the tmux server ends, and the program loses its terminal.
  void Close() const { Tmux({"kill-server"}); }

  /// The process number of the shell, or of the program that took its place.
  int Pid() const { return std::stoi("0" + ReadText(dir_ + "/pid")); }

  /// The terminal's mode before and after the program ran, as `stty -g` gives it.
  std::string ModeBefore() const { return ReadText(dir_ + "/mode-before"); }
  std::string ModeAfter() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(dir_ + "/mode-after") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ReadText(dir_ + "/mode-after");
  }

  /// Lets the program take in what was typed; a screen that must not change is read after it.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

 private:
  RunResult Tmux(std::vector<std::string> args) const {
    std::vector<std::string> argv{kTmux, "-S", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env["LC_ALL"] = "C.UTF-8";
    options.timeout_seconds = 20;
    return RunProgram(argv, options);
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_, socket_;
};

class ViewerTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kTmux)) GTEST_SKIP() << "tmux is not installed";
  }
  /// An installation whose database holds `today` callers today and 5 yesterday.
  void MakeInstallation(int today, tools::ConfigOptions options = {}) {
    options.bbs_name = "Pty Board";
    bbs_.Standard(options, 5, today);
    const RunResult created = bbs_.Run({"-U"});
    ASSERT_EQ(created.exit_code, 0) << created.output;
  }
  void ExpectTerminalRestored(const TerminalRun& run) {
    const std::string before = run.ModeBefore();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(run.ModeAfter(), before);
  }

  Installation bbs_;
};

const std::string kMenu =
    "  [0] Today's Callers, [1-9] Previous Days, [*] Best Day, [E]xplain DidWhat?";
const std::string kPrompt = "              Enter Selection [0-9], [*] or Hit [Enter] to Exit:";
const std::string kMore = "More (Y/n), [C]ont :";

TEST_F(ViewerTerminalTest, TodayFirstThenListsByDigitAndBestDayKey) {
  MakeInstallation(3);
  TerminalRun run(bbs_, "-L");
  ASSERT_TRUE(run.WaitFor("Hit [Enter] to Exit:"));
  const std::vector<std::string> rows = Rows(run.Screen());
  ASSERT_GE(rows.size(), 14u);
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], std::string(25, ' ') + "Today's Callers to Pty Board");
  EXPECT_EQ(rows[2], std::string(25, ' ') + Repeat(kRule, 28));
  EXPECT_EQ(rows[3], std::string(21, ' ') + "Korvelin v1.00 (C)2026 Korvelin Team");
  EXPECT_EQ(rows[4], "");
  EXPECT_EQ(rows[5],
            "No. Name                   Line Baud   Location         LogOn  LogOff  DidWhat?");
  EXPECT_EQ(rows[6], Repeat(kRule, 79));
  EXPECT_EQ(rows[7].substr(0, 4), "1   ");
  EXPECT_EQ(rows[9].substr(0, 4), "3   ");
  EXPECT_EQ(rows[10], "");
  EXPECT_EQ(rows[11], kMenu);
  EXPECT_EQ(rows[12], "");
  EXPECT_EQ(rows[13], kPrompt);

  run.Type("1");
  ASSERT_TRUE(run.WaitFor("(1 Day Ago)"));
  EXPECT_NE(run.Screen().find("Callers to Pty Board on the "), std::string::npos);
  EXPECT_EQ(Count(run.Screen(), "Today's Callers to"), 0u) << "the screen was cleared";
  ASSERT_TRUE(run.WaitFor("Hit [Enter] to Exit:"));
  run.Type("*");
  ASSERT_TRUE(run.WaitFor("Most Number of Callers to Pty Board Ever - "));
  run.Type("0");
  ASSERT_TRUE(run.WaitFor("Today's Callers to Pty Board"));
  ASSERT_TRUE(run.WaitFor("Hit [Enter] to Exit:"));
  run.Press("Enter");
  EXPECT_EQ(run.ExitCode(), 0);
  ExpectTerminalRestored(run);
}

TEST_F(ViewerTerminalTest, MorePromptWithEnterThenN) {
  MakeInstallation(45);
  TerminalRun run(bbs_, "-L");
  ASSERT_TRUE(run.WaitFor(kMore));
  std::vector<std::string> rows = Rows(run.Screen());
  // The first screenful: the header and 16 callers, the prompt on the 24th line.
  ASSERT_GE(rows.size(), 24u);
  EXPECT_EQ(rows[22].substr(0, 4), "16  ");
  EXPECT_EQ(rows[23], kMore);
  EXPECT_EQ(run.Screen().find("\n17  "), std::string::npos);

  run.Press("Enter");
  ASSERT_TRUE(run.WaitFor("\n38  "));
  ASSERT_TRUE(run.WaitFor(kMore));
  const std::string second = run.Screen();
  // The first prompt was erased and caller 17 took its line.
  EXPECT_EQ(Count(second, kMore), 1u);
  EXPECT_EQ(Count(second, "\n17  "), 1u);
  EXPECT_EQ(second.find("\n39  "), std::string::npos);

  run.Type("n");
  ASSERT_TRUE(run.WaitFor(kPrompt));
  const std::string stopped = run.Screen();
  EXPECT_EQ(stopped.find("\n39  "), std::string::npos);
  EXPECT_EQ(Count(stopped, kMore), 0u);
  EXPECT_NE(stopped.find("\n38  "), std::string::npos);
  run.Type("=");
  EXPECT_EQ(run.ExitCode(), 0);
  ExpectTerminalRestored(run);
}

TEST_F(ViewerTerminalTest, ATallerTerminalIsFilledBeforeEachPrompt) {
  MakeInstallation(100);
  TerminalRun run(bbs_, "-L", false, 50);
  ASSERT_TRUE(run.WaitFor(kMore));
  std::vector<std::string> rows = Rows(run.Screen());
  // The header and 41 callers, the prompt on the 49th of 50 lines.
  ASSERT_GE(rows.size(), 49u);
  EXPECT_EQ(rows[47].substr(0, 4), "41  ");
  EXPECT_EQ(rows[48], kMore);
  EXPECT_EQ(run.Screen().find("\n42  "), std::string::npos);

  run.Press("Enter");
  ASSERT_TRUE(run.WaitFor("\n88  "));
  ASSERT_TRUE(run.WaitFor(kMore));
  // The next 47 callers fill the screen below the last two lines of the page before.
  rows = Rows(run.Screen());
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0].substr(0, 4), "40  ");
  EXPECT_EQ(rows[2].substr(0, 4), "42  ");
  EXPECT_EQ(rows[48].substr(0, 4), "88  ");
  EXPECT_EQ(rows[49], kMore);
  run.Type("n");
  ASSERT_TRUE(run.WaitFor(kPrompt));
  run.Type("=");
  EXPECT_EQ(run.ExitCode(), 0);
  ExpectTerminalRestored(run);
}

TEST_F(ViewerTerminalTest, ContinuousShowsTheRestAndNoLaterListPauses) {
  MakeInstallation(45);
  TerminalRun run(bbs_, "-L");
  ASSERT_TRUE(run.WaitFor(kMore));
  run.Type("C");
  ASSERT_TRUE(run.WaitFor(kPrompt));
  std::string screen = run.Screen();
  EXPECT_NE(screen.find("\n45  "), std::string::npos);
  EXPECT_EQ(Count(screen, kMore), 0u);

  run.Type("0");
  TerminalRun::Settle();
  ASSERT_TRUE(run.WaitFor(kPrompt));
  screen = run.Screen();
  EXPECT_NE(screen.find("\n45  "), std::string::npos);
  EXPECT_EQ(Count(screen, kMore), 0u);
  run.Type("-");
  EXPECT_EQ(run.ExitCode(), 0);
  ExpectTerminalRestored(run);
}

TEST_F(ViewerTerminalTest, ExplanationTwiceAndIgnoredKeys) {
  MakeInstallation(3);
  TerminalRun run(bbs_, "-L");
  ASSERT_TRUE(run.WaitFor(kPrompt));
  const std::string before = run.Screen();
  // Keys outside the menu change nothing and are not echoed.
  run.Type("A x/");
  TerminalRun::Settle();
  EXPECT_EQ(run.Screen(), before);

  run.Type("e");
  ASSERT_TRUE(run.WaitFor("Hit [Return] to Exit:"));
  run.Type("E");
  TerminalRun::Settle();
  const std::string twice = run.Screen();
  EXPECT_EQ(Count(twice, "DidWhat? Codes:"), 2u) << twice;
  EXPECT_EQ(Count(twice, "(N)ewuser Online,   (U)ploaded, (D)ownloaded,  (R)ead Mail, (S)ent Mail"),
            2u);
  EXPECT_EQ(Count(twice, "              Enter Selection [0-9], [=] or Hit [Return] to Exit:"), 2u);
  run.Press("Enter");
  EXPECT_EQ(run.ExitCode(), 0);
  ExpectTerminalRestored(run);
}

TEST_F(ViewerTerminalTest, ColoursAreTheConfiguredPcColours) {
  tools::ConfigOptions options;
  options.page_pause = false;
  options.colour_lines = {"TIT=14", "TUN=9", "NAM=13", "LOC=2", "CMD=6", "PRO=12"};
  MakeInstallation(2, options);
  TerminalRun run(bbs_, "-L");
  ASSERT_TRUE(run.WaitFor(kPrompt));
  const std::string screen = run.Screen(true);
  // PC yellow is bright yellow, light blue bright blue, light magenta bright magenta, green
  // green, brown yellow, light red bright red.
  EXPECT_NE(screen.find("\x1b[93m" + std::string(25, ' ') + "Today's Callers"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\x1b[94m" + std::string(25, ' ') + kRule), std::string::npos);
  EXPECT_NE(screen.find("\x1b[95m"), std::string::npos);
  EXPECT_NE(screen.find("\x1b[32m"), std::string::npos);
  EXPECT_NE(screen.find("\x1b[33m" + kMenu), std::string::npos);
  EXPECT_NE(screen.find("\x1b[91m" + kPrompt), std::string::npos);
  run.Press("Enter");
  EXPECT_EQ(run.ExitCode(), 0);
  ExpectTerminalRestored(run);
}

TEST_F(ViewerTerminalTest, AllWhiteWithLocalColourOff) {
  tools::ConfigOptions options;
  options.local_colour = false;
  MakeInstallation(2, options);
  TerminalRun run(bbs_, "-L");
  ASSERT_TRUE(run.WaitFor(kPrompt));
  const std::string screen = run.Screen(true);
  int sequences = 0;
  for (size_t at = screen.find("\x1b["); at != std::string::npos;
       at = screen.find("\x1b[", at + 1)) {
    const size_t end = screen.find('m', at);
    ASSERT_NE(end, std::string::npos);
    const std::string parameters = screen.substr(at + 2, end - at - 2);
    EXPECT_TRUE(parameters == "97" || parameters == "0" || parameters == "39" || parameters.empty())
        << "colour sequence " << parameters;
    ++sequences;
  }
  EXPECT_GT(sequences, 0);
  run.Press("Enter");
  EXPECT_EQ(run.ExitCode(), 0);
}

TEST_F(ViewerTerminalTest, EveryExitKeyLeavesTheTerminalAsItWas) {
  MakeInstallation(3);
  for (const std::string key : {"Enter", "-", "="}) {
    TerminalRun run(bbs_, "-L");
    ASSERT_TRUE(run.WaitFor(kPrompt));
    if (key == "Enter") {
      run.Press(key);
    } else {
      run.Type(key);
    }
    EXPECT_EQ(run.ExitCode(), 0) << key;
    ExpectTerminalRestored(run);
  }
}

TEST_F(ViewerTerminalTest, InterruptAtAMorePromptRestoresTheTerminal) {
  MakeInstallation(30);
  TerminalRun run(bbs_, "-L");
  ASSERT_TRUE(run.WaitFor(kMore));
  run.Press("C-c");
  EXPECT_EQ(run.ExitCode(), 130);
  ExpectTerminalRestored(run);
}

// True once the process has ended (a zombie that nobody has reaped yet has ended too).
bool ProcessEnded(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(ViewerTerminalTest, ClosedTerminalEndsTheViewer) {
  MakeInstallation(30);
  TerminalRun run(bbs_, "-L", /*exec=*/true);
  ASSERT_TRUE(run.WaitFor(kMore));
  const int pid = run.Pid();
  ASSERT_GT(pid, 0);
  ASSERT_FALSE(ProcessEnded(pid));
  run.Close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ProcessEnded(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ProcessEnded(pid)) << "the viewer is still waiting for a key that cannot come";
}

}  // namespace
}  // namespace korvelin::e2e
