#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvelin::platform {
namespace {

TEST(ConsoleTest, Cp437BytesBecomeTheirGlyphs) {
  struct Case {
    unsigned char byte;
    std::string_view glyph;
  };
  const Case cases[] = {
      {0x01, "☺"}, {0x0A, "◙"}, {0x1B, "←"}, {'A', "A"},    {0x7F, "⌂"},
      {0x80, "Ç"}, {0xB3, "│"}, {0xC9, "╔"}, {0xE1, "ß"},   {0xFE, "■"},
      {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUtf8(c.byte), c.glyph) << int{c.byte};
  EXPECT_EQ(Cp437ToUtf8(0), std::string_view("\0", 1));
}

TEST(ConsoleTest, EveryByteHasItsOwnPrintableGlyph) {
  std::set<std::string_view> glyphs;
  for (int byte = 1; byte < 256; ++byte) {
    const std::string_view glyph = Cp437ToUtf8(static_cast<unsigned char>(byte));
    ASSERT_FALSE(glyph.empty()) << byte;
    const unsigned char lead = static_cast<unsigned char>(glyph[0]);
    EXPECT_TRUE(lead >= 0x20 && lead != 0x7F) << byte;  // never a C0 control or DEL
    if (glyph.size() == 2 && lead == 0xC2) {
      EXPECT_GE(static_cast<unsigned char>(glyph[1]), 0xA0) << byte;  // never a C1 control
    }
    glyphs.insert(glyph);
  }
  EXPECT_EQ(glyphs.size(), 255u);
}

TEST(ConsoleTest, MemoryConsoleRecordsOutputAndHandsOutKeys) {
  MemoryConsole memory;
  SetConsole(&memory);
  Console& console = TheConsole();
  EXPECT_EQ(&console, &memory);
  console.SetColour(12);
  console.Write("\xFE Update");
  console.NewLine();
  console.ClearScreen();
  console.ClearLine();
  EXPECT_EQ(memory.output, "{c:12}\xFE Update\n{cls}{clr}");
  memory.keys = "q\x1b";
  EXPECT_EQ(console.ReadKey(), 'q');
  EXPECT_EQ(console.ReadKey(), 27);
  EXPECT_EQ(console.ReadKey(), kKeyEnter);
  SetConsole(nullptr);
  EXPECT_NE(&TheConsole(), &memory);
}

// A console on pipes, as the real one is on a pipe or a file.
class PipeConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(input_), 0);
    ASSERT_EQ(pipe(output_), 0);
  }
  void TearDown() override {
    for (int fd : {input_[0], input_[1], output_[0], output_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void Type(std::string_view keys) {
    ASSERT_EQ(write(input_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(input_[1]);
    input_[1] = -1;
  }
  std::string Shown() {
    close(output_[1]);
    output_[1] = -1;
    std::string shown;
    char chunk[256];
    ssize_t got;
    while ((got = read(output_[0], chunk, sizeof chunk)) > 0) shown.append(chunk, got);
    return shown;
  }
  int input_[2] = {-1, -1};
  int output_[2] = {-1, -1};
};

TEST_F(PipeConsoleTest, Utf8TextWithoutSequences) {
  Type("ab\n");
  {
    auto console = MakeDescriptorConsole(input_[0], output_[1], true, false);
    console->SetColour(14);
    console->Write(std::string_view("\x01Hi\x1b[2J\0", 8));
    console->ClearScreen();
    console->ClearLine();  // the line held text: it is ended
    console->ClearLine();  // nothing to end
    console->Write("More");
    EXPECT_EQ(console->ReadKey(), 'a');
    EXPECT_EQ(console->ReadKey(), 'b');
    EXPECT_EQ(console->ReadKey(), kKeyEnter);  // the line feed
    EXPECT_EQ(console->ReadKey(), kKeyEnter);  // the end of the input
    EXPECT_EQ(console->ReadKey(), kKeyEnter);
    console->NewLine();
  }
  EXPECT_EQ(Shown(), "☺Hi←[2J \nMore\n");
}

TEST_F(PipeConsoleTest, EscapeBytesFromAPipeAreOneKeyEach) {
  Type("\x1b[6~\x1bOP");
  auto console = MakeDescriptorConsole(input_[0], output_[1], true, false);
  for (int expected : {27, int{'['}, int{'6'}, int{'~'}, 27, int{'O'}, int{'P'}, kKeyEnter}) {
    EXPECT_EQ(console->ReadKey(), expected);
  }
}

TEST_F(PipeConsoleTest, AnsiSequencesAndBytesUnchanged) {
  {
    auto console = MakeDescriptorConsole(input_[0], output_[1], false, true);
    console->SetColour(1);
    console->SetColour(14);
    console->SetColour(6);
    console->Write("\x01\xFE");
    console->ClearLine();
    console->ClearScreen();
    console->Flush();
  }
  EXPECT_EQ(Shown(), "\x1b[34m\x1b[93m\x1b[33m\x01\xFE\r\x1b[K\x1b[2J\x1b[H\x1b[0m");
}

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
