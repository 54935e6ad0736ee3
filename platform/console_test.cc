#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvelin::platform {
namespace {

// ASCII by its host name: what a console shows under the C locale.
#ifdef _WIN32
constexpr std::string_view kAscii = "CP20127";
#else
constexpr std::string_view kAscii = "ANSI_X3.4-1968";
#endif

int OpenPipe(int fds[2]) {
#ifdef _WIN32
  return _pipe(fds, 1 << 16, _O_BINARY);
#else
  return pipe(fds);
#endif
}

TEST(ConsoleTest, Cp437BytesBecomeTheirGlyphs) {
  struct Case {
    unsigned char byte;
    std::string_view glyph;
  };
  const Case cases[] = {
      {0x01, "☺"}, {0x0A, "◙"}, {0x1B, "←"}, {'A', "A"},  {0x7F, "⌂"},      {0x80, "Ç"},
      {0xB3, "│"}, {0xC9, "╔"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00A0"},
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
    ASSERT_EQ(OpenPipe(input_), 0);
    ASSERT_EQ(OpenPipe(output_), 0);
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
    while ((got = read(output_[0], chunk, sizeof chunk)) > 0) {
      shown.append(chunk, static_cast<size_t>(got));
    }
    return shown;
  }
  int input_[2] = {-1, -1};
  int output_[2] = {-1, -1};
};

TEST_F(PipeConsoleTest, Utf8TextWithoutSequences) {
  Type("ab\n");
  {
    auto console = MakeDescriptorConsole(input_[0], output_[1], "UTF-8", false);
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
  auto console = MakeDescriptorConsole(input_[0], output_[1], "UTF-8", false);
  for (int expected : {27, int{'['}, int{'6'}, int{'~'}, 27, int{'O'}, int{'P'}, kKeyEnter}) {
    EXPECT_EQ(console->ReadKey(), expected);
  }
}

TEST_F(PipeConsoleTest, OwnSequencesStayAndTheTextIsFilteredInAscii) {
  {
    auto console = MakeDescriptorConsole(input_[0], output_[1], kAscii, true);
    console->SetColour(1);
    console->SetColour(14);
    console->SetColour(6);
    console->Write(
        "\x01\xFE\x1b[2J\x9B"
        "1mA");
    console->ClearLine();
    console->ClearScreen();
    console->NewLine();
    console->Flush();
  }
  EXPECT_EQ(Shown(), "\x1b[34m\x1b[93m\x1b[33m???[2J?1mA\r\x1b[K\x1b[2J\x1b[H\n\x1b[0m");
}

TEST(ConsoleTest, ASetTheHostCannotConvertToIsAscii) {
  const Cp437Text text = Cp437TextFor("NO-SUCH-SET");
  EXPECT_EQ(text.Shown('A'), "A");
  for (int byte = 1; byte < 256; ++byte) {
    if (byte >= 0x20 && byte < 0x7F) continue;
    EXPECT_EQ(text.Shown(static_cast<unsigned char>(byte)), "?") << byte;
  }
  EXPECT_EQ(text.Shown(0), " ");
}

TEST(ConsoleTest, AGlyphWhoseFormHoldsAControlIsAQuestionMark) {
  // The forms a set might give: a C0 byte, DEL, a C1 byte (a control only where the output
  // takes it for one), a shift sequence.
  const auto encode = [](char32_t glyph) -> std::string {
    switch (glyph) {
      case 0x00C7: return "\x87";      // CP437 0x80, Ç
      case 0x00FC: return "\x1b$B&A";  // CP437 0x81, ü
      case 0x00E9: return "\x7F";      // CP437 0x82, é
      case 0x00E2: return "\xE2";      // CP437 0x83, â
      default: return glyph < 0x80 ? std::string(1, static_cast<char>(glyph)) : std::string();
    }
  };
  const Cp437Text terminal(encode, Cp437Text::HighControls::kControls);
  const Cp437Text code_page(encode, Cp437Text::HighControls::kCharacters);
  std::string shown;
  terminal.AppendTo(shown,
                    "\x80\x81\x82\x83\x01"
                    "A");
  EXPECT_EQ(shown, "???\xE2?A");
  shown.clear();
  code_page.AppendTo(shown,
                     "\x80\x81\x82\x83\x01"
                     "A");
  EXPECT_EQ(shown, "\x87??\xE2?A");
}

}  // namespace
}  // namespace korvelin::platform
