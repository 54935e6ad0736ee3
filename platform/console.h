#pragma once

#include <memory>
#include <string>
#include <string_view>

// The local text console.  Text is CP437: on a UTF-8 locale every byte is written as its CP437
// glyph in UTF-8 (0x01-0x1F and 0x7F included, so a caller's name can never send a control
// sequence to the terminal; NUL shows as a blank); on another locale the bytes go out unchanged.  Colours, clear
// screen and clear line are ANSI sequences, written only when standard output is a terminal
// and NO_COLOR is not set.  Keys come from a raw terminal (no echo, Enter as 13) restored on
// every way out, or from a pipe, one byte a key, with the end of input read as Enter.

namespace korvelin::platform {

inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;
/// A key that is no byte: what ReadKey gives for a cursor, editing or function key of a
/// terminal (its whole escape sequence at once), so that no screen takes one of its bytes for a
/// key of its own.  Outside 0..255, it matches no key that a screen looks for.
inline constexpr int kKeyIgnored = 256;

class Console {
 public:
  virtual ~Console() = default;
  /// Writes CP437 text without a line end.
  virtual void Write(std::string_view cp437) = 0;
  /// Ends the current line.
  virtual void NewLine() = 0;
  /// Sets the foreground to a PC text colour 0..15; the background is never changed.
  virtual void SetColour(int pc_colour) = 0;
  virtual void ClearScreen() = 0;
  /// Moves the cursor to column 1 of the current line and clears it to its end.
  virtual void ClearLine() = 0;
  /// Reads one key without echo: 13 for Enter (and for a line feed or the end of input from a
  /// pipe).  From a terminal an escape sequence (arrows, PgDn, Delete, F-keys) reads as one
  /// kKeyIgnored and a lone Esc as 27; from a pipe or file every byte is one key.
  virtual int ReadKey() = 0;
  virtual void Flush() = 0;
  /// The rows of the terminal that the output goes to, or 0 when it goes to no terminal or the
  /// terminal does not tell its size.
  virtual int ScreenRows() = 0;
};

/// The console of the run: the real one unless a test has put another in its place.
Console& TheConsole();
/// Puts `console` in place of the real console (nullptr restores the real one).
void SetConsole(Console* console);

/// A console on host descriptors with its choices fixed: `utf8` writes each CP437 byte as its
/// UTF-8 glyph, `ansi` writes the colour and screen sequences.  The real console is one on
/// descriptors 0 and 1 whose choices come from the locale, the terminal and NO_COLOR (set, even
/// empty, means no sequences).  Without `ansi`, ClearLine ends a line that holds text (a
/// prompt that a terminal would wipe must not run into the next line in a file) and colours
/// and ClearScreen write nothing.  Output is buffered until a key is read, Flush is called or
/// the process exits.
std::unique_ptr<Console> MakeDescriptorConsole(int input_fd, int output_fd, bool utf8, bool ansi);

/// Puts the terminal back in its normal mode if raw keys had changed it.  Safe to call from a
/// signal handler and more than once.
void RestoreTerminal();

/// A console that keeps everything in memory, for tests: text as written, "\n" for line ends,
/// and markers for the screen operations: "{c:N}" colour, "{cls}", "{clr}".
class MemoryConsole : public Console {
 public:
  void Write(std::string_view cp437) override { output += cp437; }
  void NewLine() override { output += '\n'; }
  void SetColour(int pc_colour) override;
  void ClearScreen() override { output += "{cls}"; }
  void ClearLine() override { output += "{clr}"; }
  int ReadKey() override;
  void Flush() override {}
  int ScreenRows() override { return rows; }

  std::string output;
  std::string keys;  // keys still to be read; Enter once they run out
  int rows = 0;      // what ScreenRows tells: no terminal unless a test gives it rows
};

/// The Unicode character that the PC shows for one CP437 byte (0 stays NUL).
char32_t Cp437Glyph(unsigned char byte);
/// The CP437 byte that shows `glyph`, or -1 when code page 437 has none.
int Cp437FromUnicode(char32_t glyph);

/// The UTF-8 form of one CP437 byte (0 stays NUL).
std::string_view Cp437ToUtf8(unsigned char byte);

}  // namespace korvelin::platform
