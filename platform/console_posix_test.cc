#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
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
    console_ = MakeDescriptorConsole(terminal_, terminal_, "UTF-8", true);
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
      {"Up", "\x1b[A"},
      {"PgDn", "\x1b[6~"},
      {"Delete", "\x1b[3~"},
      {"F1 (SS3)", "\x1bOP"},
      {"F5", "\x1b[15~"},
      {"Ctrl-Right", "\x1b[1;5C"},
      {"F1 (Linux console)", "\x1b[[A"},
      {"Alt-Up", "\x1b\x1b[A"},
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
  for (const unsigned short rows : std::initializer_list<unsigned short>{50, 25, 0}) {
    struct winsize size {};
    size.ws_row = rows;
    size.ws_col = 80;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(console_->ScreenRows(), rows);  // 0: a terminal that does not tell its size
  }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(MakeDescriptorConsole(terminal_, pipe_fds[1], "UTF-8", true)->ScreenRows(), 0);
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
    auto console = MakeDescriptorConsole(terminal, terminal, "UTF-8", true);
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

// The filter under the sets a sysop's locale may have: C (ASCII), UTF-8, Latin-1; KORVELIN's C1
// rule in KOI8-R, whose box pictures sit at 0x80-0x9F; a stateful set whose forms need ESC.
TEST(Cp437TextTest, EachByteIsItsGlyphInTheSetOrAQuestionMark) {
  struct Case {
    unsigned char byte;
    std::string_view ascii, utf8, latin1, koi8;
  };
  const Case cases[] = {
      {0x00, " ", " ", " ", " "},
      {0x01, "?", "☺", "?", "?"},
      {0x0A, "?", "◙", "?", "?"},  // a line feed in a name is no line end
      {0x0D, "?", "♪", "?", "?"},
      {0x14, "?", "¶", "\xB6", "?"},  // the pictures of 0x01-0x1F where the set has them
      {0x15, "?", "§", "\xA7", "?"},
      {0x1B, "?", "←", "?", "?"},  // ESC
      {'A', "A", "A", "A", "A"},
      {'[', "[", "[", "[", "["},
      {0x7F, "?", "⌂", "?", "?"},     // DEL
      {0x80, "?", "Ç", "\xC7", "?"},  // CP437's letters at 0x80-0x9F are letters
      {0x81, "?", "ü", "\xFC", "?"},
      {0x9B, "?", "¢", "\xA2", "?"},  // not CSI
      {0x9D, "?", "¥", "\xA5", "?"},  // not OSC
      {0xB3, "?", "│", "?", "?"},     // KOI8-R's │ is 0x81: a C1 byte
      {0xC4, "?", "─", "?", "?"},     // KOI8-R 0x80
      {0xC9, "?", "╔", "?", "\xA5"},
      {0xE1, "?", "ß", "\xDF", "?"},
      {0xF8, "?", "°", "\xB0", "?"},  // KOI8-R's ° is 0x9C
      {0xFE, "?", "■", "?", "?"},
      {0xFF, "?", "\u00A0", "\xA0", "?"},  // KOI8-R's no-break space is 0x9A
  };
  const Cp437Text ascii = Cp437TextFor("ANSI_X3.4-1968");
  const Cp437Text utf8 = Cp437TextFor("UTF-8");
  const Cp437Text latin1 = Cp437TextFor("ISO-8859-1");
  const Cp437Text koi8 = Cp437TextFor("KOI8-R");
  for (const Case& c : cases) {
    EXPECT_EQ(ascii.Shown(c.byte), c.ascii) << int{c.byte};
    EXPECT_EQ(utf8.Shown(c.byte), c.utf8) << int{c.byte};
    EXPECT_EQ(latin1.Shown(c.byte), c.latin1) << int{c.byte};
    EXPECT_EQ(koi8.Shown(c.byte), c.koi8) << int{c.byte};
  }
  // Greek alpha exists in JIS X 0208, but only behind an escape sequence.
  EXPECT_EQ(Cp437TextFor("ISO-2022-JP").Shown(0xE0), "?");
  EXPECT_EQ(Cp437TextFor("EUC-JP").Shown(0xE0), "\xA6\xC1");
}

TEST(Cp437TextTest, NoByteOfAnySetIsAControl) {
  for (const char* charset : {"ANSI_X3.4-1968", "ISO-8859-1", "ISO-8859-15", "KOI8-R", "CP1252",
                              "CP850", "EUC-JP", "GB18030", "ISO-2022-JP"}) {
    const Cp437Text text = Cp437TextFor(charset);
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    std::string shown;
    text.AppendTo(shown, all);
    for (const char c : shown) {
      const unsigned char b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b >= 0x20 && !(b >= 0x7F && b <= 0x9F)) << charset << " " << int{b};
    }
  }
}

// The set comes from the locale the user's environment names; the program's own locale
// stays C.
TEST(Cp437TextTest, TheOutputSetIsTheLocalesOrTheOneItsNameTells) {
  struct Case {
    const char* lc_all;
    std::string_view charset;
  };
  const Case cases[] = {
      {"C", "ANSI_X3.4-1968"},
      {"POSIX", "ANSI_X3.4-1968"},
      {"C.UTF-8", "UTF-8"},
      {"xx_YY.ISO-8859-1", "ISO-8859-1"},  // not installed: its name tells
      {"xx_YY.ISO-8859-15@euro", "ISO-8859-15"},
      {"xx_YY", "ANSI_X3.4-1968"},  // not installed, nothing told: ASCII
  };
  const char* saved = std::getenv("LC_ALL");
  const std::string before = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    setenv("LC_ALL", c.lc_all, 1);
    EXPECT_EQ(OutputCharset(), c.charset) << c.lc_all;
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C") << c.lc_all;
  }
  if (saved != nullptr) {
    setenv("LC_ALL", before.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace korvelin::platform
