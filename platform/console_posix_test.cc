#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/console.h"

// The console on a terminal: raw keys, escape sequences read as one key, the terminal restored.

namespace korvelin::platform {
namespace {

// A pseudo-terminal: the console reads its slave side, the test types on its master side.
class PtyConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_, 0);
    console_ = MakeDescriptorConsole(terminal_, terminal_, true, true);
  }
  void TearDown() override {
    console_.reset();
    RestoreTerminal();
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
  }
  void Type(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int master_ = -1;
  int terminal_ = -1;
  std::unique_ptr<Console> console_;
};

TEST_F(PtyConsoleTest, AnEscapeSequenceIsOneIgnoredKey) {
  struct Case {
    const char* name;
    std::string_view typed;
  };
  const Case cases[] = {
      {"Up", "\x1b[A"},          {"PgDn", "\x1b[6~"},        {"Delete", "\x1b[3~"},
      {"F1 (SS3)", "\x1bOP"},    {"F5", "\x1b[15~"},         {"Ctrl-Right", "\x1b[1;5C"},
      {"F1 (Linux console)", "\x1b[[A"}, {"Alt-Up", "\x1b\x1b[A"},
  };
  for (const Case& c : cases) {
    // The key after the sequence comes through as itself: nothing of the sequence is left.
    Type(c.typed);
    Type("c");
    EXPECT_EQ(console_->ReadKey(), kKeyIgnored) << c.name;
    EXPECT_EQ(console_->ReadKey(), 'c') << c.name;
  }
  static_assert(kKeyIgnored < 0 || kKeyIgnored > 255, "no byte can be taken for it");
}

TEST_F(PtyConsoleTest, ScreenRowsAreTheTerminalsAndNoneForAPipe) {
  for (const unsigned short rows : {50, 25, 0}) {
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = 80;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(console_->ScreenRows(), rows);  // 0: a terminal that does not tell its size
  }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(MakeDescriptorConsole(terminal_, pipe_fds[1], true, true)->ScreenRows(), 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST_F(PtyConsoleTest, ALoneEscapeIsTheEscKey) {
  Type("\x1b");
  EXPECT_EQ(console_->ReadKey(), kKeyEscape);  // after the short wait for a sequence
  Type("\x1bn\x1b\r");
  EXPECT_EQ(console_->ReadKey(), kKeyEscape);  // Esc and a key: two keys
  EXPECT_EQ(console_->ReadKey(), 'n');
  EXPECT_EQ(console_->ReadKey(), kKeyEscape);
  EXPECT_EQ(console_->ReadKey(), kKeyEnter);
}

TEST_F(PtyConsoleTest, ASequenceCutShortDoesNotWaitForTheRest) {
  Type("\x1b[1;");
  EXPECT_EQ(console_->ReadKey(), kKeyIgnored);
  Type("y");
  EXPECT_EQ(console_->ReadKey(), 'y');
  Type("\x1bO");
  EXPECT_EQ(console_->ReadKey(), kKeyIgnored);
  Type("N");
  EXPECT_EQ(console_->ReadKey(), 'N');
}

TEST(TerminalConsoleTest, KeysComeRawFromATerminalUntilItIsRestored) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(terminal, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);

  {
    auto console = MakeDescriptorConsole(terminal, terminal, true, true);
    // Without canonical input a key arrives without its line; without ICRNL Enter stays 13.
    ASSERT_EQ(write(master, "x\r", 2), 2);
    EXPECT_EQ(console->ReadKey(), 'x');
    EXPECT_EQ(console->ReadKey(), kKeyEnter);
    struct termios raw {};
    ASSERT_EQ(tcgetattr(terminal, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(raw.c_iflag & ICRNL);
    EXPECT_TRUE(raw.c_lflag & ISIG);  // Ctrl-C still reaches the cleanup
  }
  RestoreTerminal();
  RestoreTerminal();  // a second call changes nothing
  struct termios after {};
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(terminal);
  close(master);
}

}  // namespace
}  // namespace korvelin::platform
