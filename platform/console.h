#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The local text console.  Text is CP437 and goes out through one filter, Cp437Text: each
// byte as its CP437 glyph in the locale's character set (UTF-8 has them all; another set shows
// `?` where it has none), NUL as a blank, so that no text from a file or a caller can send a
// control character (C0, DEL, C1) to the terminal in any locale.  Colours, clear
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
/// The console of the standard error stream: text written as the real console writes its own
/// (CP437 in the locale's form), never a colour or screen sequence; what a program this one
/// started writes on its standard error is passed on through it.  Flush after each line.
Console& TheErrorConsole();

/// A console on host descriptors with its choices fixed: `charset` is the host character set
/// the text is shown in (see Cp437TextFor), `ansi` writes the colour and screen sequences.  The
/// real console is one on descriptors 0 and 1 whose choices come from the locale, the terminal
/// and NO_COLOR (set, even empty, means no sequences).  Without `ansi`, ClearLine ends a line
/// that holds text (a prompt that a terminal would wipe must not run into the next line in a
/// file) and colours and ClearScreen write nothing.  Output is buffered until a key is read, Flush
/// is called or the process exits.
std::unique_ptr<Console> MakeDescriptorConsole(int input_fd, int output_fd,
                                               std::string_view charset, bool ansi);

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

/// How CP437 text is shown in a host character set: each byte as its glyph there, `?` where
/// the set has none, NUL as a blank.  Whatever the text holds, nothing of what comes out is a
/// control character in that set: no C0 control, no DEL and, outside UTF-8, no byte 0x80-0x9F
/// (a C1 control to a terminal of a single-byte set: 0x9B is CSI).  CP437's letters at
/// 0x80-0x9F come out as letters, its pictures at 0x01-0x1F and 0x7F as pictures or `?`.  The
/// console's own line ends and sequences are no text and are written beside it.
class Cp437Text {
 public:
  /// What bytes 0x80-0x9F are to the output: C1 controls (a terminal of a single-byte set on
  /// POSIX), or characters of the set (a Windows code page, turned into Unicode before the
  /// console acts on anything).
  enum class HighControls : bool { kControls, kCharacters };
  /// UTF-8: every byte as its glyph.
  static Cp437Text Utf8();
  /// A set whose form of a glyph `encode` gives (empty where the set has none).
  Cp437Text(const std::function<std::string(char32_t)>& encode, HighControls high);

  /// The bytes that show one CP437 byte.
  std::string_view Shown(unsigned char byte) const { return shown_[byte]; }
  /// Appends the form of `cp437` to `out`.
  void AppendTo(std::string& out, std::string_view cp437) const;

 private:
  Cp437Text() = default;
  std::array<std::string, 256> shown_;
};

/// The filter for a host character set by name: on POSIX an iconv name (the locale's codeset,
/// "UTF-8", "ISO-8859-1", "ANSI_X3.4-1968"), on Windows "UTF-8" or "CP" and a code page number.
/// A set the host cannot convert to is taken as ASCII.
Cp437Text Cp437TextFor(std::string_view charset);

/// The host character set of the console's output where it is no PC screen: the locale's
/// (POSIX), the console's or else the OEM code page (Windows).
std::string OutputCharset();

}  // namespace korvelin::platform
