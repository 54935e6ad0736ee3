#include "platform/console.h"

#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvelin::platform {
namespace {

// Code page 437: the glyph of every byte, the control range and 0x7F included, since the PC
// shows them as pictures rather than obeying them.
constexpr char32_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

struct Glyph {
  char bytes[4] = {};
  unsigned char length = 0;
};

constexpr Glyph EncodeUtf8(char32_t c) {
  Glyph glyph;
  if (c < 0x80) {
    glyph.bytes[0] = static_cast<char>(c);
    glyph.length = 1;
  } else if (c < 0x800) {
    glyph.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    glyph.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    glyph.length = 2;
  } else {
    glyph.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    glyph.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    glyph.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    glyph.length = 3;
  }
  return glyph;
}

constexpr std::array<Glyph, 256> MakeGlyphs() {
  std::array<Glyph, 256> glyphs{};
  for (size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = EncodeUtf8(kCp437[i]);
  return glyphs;
}

constexpr std::array<Glyph, 256> kGlyphs = MakeGlyphs();

// The terminal as it was before raw keys, for RestoreTerminal (also from a signal handler).
struct termios saved_terminal;
int raw_terminal_fd = -1;
volatile sig_atomic_t raw_active = 0;
// The terminal that colours were sent to, so that an end by a signal can reset them too.
volatile sig_atomic_t coloured_terminal_fd = -1;
bool restore_registered = false;

void EnterRawMode(int fd) {
  if (raw_active) return;
  struct termios raw;
  if (tcgetattr(fd, &saved_terminal) != 0) return;
  raw = saved_terminal;
  // One key at a time, no echo, Enter as CR (13).  Signals stay on, so that Ctrl-C reaches the
  // cleanup that puts the terminal back.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw_terminal_fd = fd;
  raw_active = 1;  // before the change, so that a signal in between restores in any case
  if (!restore_registered) {
    restore_registered = true;
    std::atexit(RestoreTerminal);
  }
  if (tcsetattr(fd, TCSANOW, &raw) != 0) raw_active = 0;
}

// 0..15 in PC order (black, blue, green, cyan, red, magenta, brown, light grey, then bright)
// to the ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class DescriptorConsole : public Console {
 public:
  DescriptorConsole(int input_fd, int output_fd, bool utf8, bool ansi)
      : input_fd_(input_fd),
        output_fd_(output_fd),
        utf8_(utf8),
        ansi_(ansi),
        line_by_line_(isatty(output_fd) != 0) {}
  ~DescriptorConsole() override { FinishOutput(); }

  void Write(std::string_view cp437) override {
    if (cp437.empty()) return;
    for (char c : cp437) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (!utf8_) {
        pending_ += c;
      } else if (byte == 0) {
        pending_ += ' ';  // the PC shows NUL as a blank
      } else {
        pending_ += Cp437ToUtf8(byte);
      }
    }
    at_line_start_ = false;
    FlushIfFull();
  }

  void NewLine() override {
    pending_ += '\n';
    at_line_start_ = true;
    // A sysop at the screen sees each status line as it ends, not when the run is over.
    if (line_by_line_) {
      Flush();
    } else {
      FlushIfFull();
    }
  }

  void SetColour(int pc_colour) override {
    if (!ansi_) return;
    const int colour = pc_colour & 15;
    const int code = (colour < 8 ? 30 : 90) + kAnsiOfPc[colour & 7];
    pending_ += "\x1b[";
    pending_ += std::to_string(code);
    pending_ += 'm';
    coloured_ = true;
    coloured_terminal_fd = output_fd_;
  }

  void ClearScreen() override {
    if (!ansi_) return;
    pending_ += "\x1b[2J\x1b[H";
    at_line_start_ = true;
  }

  void ClearLine() override {
    if (ansi_) {
      pending_ += "\r\x1b[K";
    } else if (!at_line_start_) {
      pending_ += '\n';
    }
    at_line_start_ = true;
  }

  int ReadKey() override {
    Flush();
    if (pushed_back_ >= 0) {
      const int key = pushed_back_;
      pushed_back_ = -1;
      return key;
    }
    const bool terminal = isatty(input_fd_) != 0;
    if (terminal) EnterRawMode(input_fd_);
    unsigned char key = 0;
    if (!ReadByte(key, -1)) {
      // The end of the input, or a terminal that has gone: Enter, so that nothing waits for a
      // key that can never come.
      return kKeyEnter;
    }
    if (key == '\n') return kKeyEnter;
    if (terminal && key == kKeyEscape) return ReadEscapeSequence();
    return key;
  }

  void Flush() override {
    size_t done = 0;
    while (done < pending_.size()) {
      const ssize_t written = write(output_fd_, pending_.data() + done, pending_.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;  // console output that cannot go out is lost, as on a PC
      done += static_cast<size_t>(written);
    }
    pending_.clear();
  }

  // Puts the colour back and writes everything out; what comes later goes out at once.
  void FinishOutput() {
    if (coloured_) pending_ += "\x1b[0m";
    coloured_ = false;
    Flush();
    unbuffered_ = true;
  }

 private:
  void FlushIfFull() {
    if (unbuffered_ || pending_.size() >= kFlushAt) Flush();
  }

  // Reads one byte, waiting at most `timeout_ms` for it (-1: as long as it takes).  False at
  // the end of the input, on an error and when the time runs out.
  bool ReadByte(unsigned char& byte, int timeout_ms) {
    for (;;) {
      if (timeout_ms >= 0) {
        pollfd ready{input_fd_, POLLIN, 0};
        const int got = poll(&ready, 1, timeout_ms);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
      }
      const ssize_t got = read(input_fd_, &byte, 1);
      if (got == 1) return true;
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
  }

  // After an ESC from the terminal: a cursor, editing or function key sends the rest of its
  // sequence at once (CSI: ESC [ parameters final, the Linux console's F1..F5 ESC [ [ letter;
  // SS3: ESC O letter), and the whole sequence is one key that no screen acts on.  An ESC
  // with nothing after it within kEscapeWaitMs is the Esc key itself; any other byte after it
  // is the next key on its own.
  int ReadEscapeSequence() {
    unsigned char byte = 0;
    // ESC ESC [ A and the like: Alt with a key that sends a sequence, still one key.
    do {
      if (!ReadByte(byte, kEscapeWaitMs)) return kKeyEscape;
    } while (byte == kKeyEscape);
    if (byte == 'O') {
      ReadByte(byte, kEscapeWaitMs);  // the final letter
      return kKeyIgnored;
    }
    if (byte != '[') {
      pushed_back_ = byte == '\n' ? kKeyEnter : byte;
      return kKeyEscape;
    }
    bool first = true;
    // Parameter (0x30..0x3F) and intermediate (0x20..0x2F) bytes up to the final one
    // (0x40..0x7E); a sequence that stops short or runs on ends after kMaxSequence bytes.
    for (int i = 0; i < kMaxSequence && ReadByte(byte, kEscapeWaitMs); ++i) {
      if (first && byte == '[') {
        ReadByte(byte, kEscapeWaitMs);
        break;
      }
      first = false;
      if (byte >= 0x40 && byte <= 0x7E) break;
      if (byte < 0x20 || byte > 0x3F) break;  // not part of a sequence: dropped with it
    }
    return kKeyIgnored;
  }

  static constexpr int kEscapeWaitMs = 30;
  static constexpr int kMaxSequence = 32;
  static constexpr size_t kFlushAt = 16 * 1024;
  int input_fd_, output_fd_;
  bool utf8_, ansi_;
  bool line_by_line_;
  std::string pending_;
  bool at_line_start_ = true;
  bool coloured_ = false;
  bool unbuffered_ = false;
  int pushed_back_ = -1;  // a key read after a lone ESC, handed out next
};

bool NamesUtf8(const char* text) {
  if (text == nullptr) return false;
  const std::string_view name(text);
  for (size_t i = 0; i + 4 <= name.size(); ++i) {
    if (strncasecmp(name.data() + i, "UTF-8", 5) == 0 || strncasecmp(name.data() + i, "UTF8", 4) == 0) {
      return true;
    }
  }
  return false;
}

// Whether the user's locale writes UTF-8.  The process's own locale is left as it was, so that
// nothing else in the program changes behaviour with the user's settings.
bool LocaleIsUtf8() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    utf8 = NamesUtf8(nl_langinfo(CODESET));
  } else {
    // The named locale is not installed here; its name still tells the terminal's encoding.
    const char* name = std::getenv("LC_ALL");
    if (name == nullptr || *name == '\0') name = std::getenv("LC_CTYPE");
    if (name == nullptr || *name == '\0') name = std::getenv("LANG");
    utf8 = NamesUtf8(name);
  }
  setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

DescriptorConsole* real_console = nullptr;
Console* console_override = nullptr;

void FinishRealConsole() {
  if (real_console != nullptr) real_console->FinishOutput();
}

Console& RealConsole() {
  if (real_console == nullptr) {
    const bool ansi = isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr;
    // Never destroyed: code that runs at exit may still write, and the exit hook writes out
    // what is buffered.
    real_console = new DescriptorConsole(STDIN_FILENO, STDOUT_FILENO, LocaleIsUtf8(), ansi);
    std::atexit(FinishRealConsole);
  }
  return *real_console;
}

}  // namespace

Console& TheConsole() { return console_override != nullptr ? *console_override : RealConsole(); }

void SetConsole(Console* console) { console_override = console; }

std::unique_ptr<Console> MakeDescriptorConsole(int input_fd, int output_fd, bool utf8, bool ansi) {
  return std::make_unique<DescriptorConsole>(input_fd, output_fd, utf8, ansi);
}

void RestoreTerminal() {
  if (coloured_terminal_fd >= 0) {
    static constexpr char kReset[] = "\x1b[0m";
    const ssize_t ignored = write(coloured_terminal_fd, kReset, sizeof kReset - 1);
    (void)ignored;
    coloured_terminal_fd = -1;
  }
  if (!raw_active) return;
  raw_active = 0;
  tcsetattr(raw_terminal_fd, TCSANOW, &saved_terminal);
}

void MemoryConsole::SetColour(int pc_colour) {
  output += "{c:";
  output += std::to_string(pc_colour);
  output += '}';
}

int MemoryConsole::ReadKey() {
  if (keys.empty()) return kKeyEnter;
  const unsigned char key = static_cast<unsigned char>(keys.front());
  keys.erase(0, 1);
  return key;
}

std::string_view Cp437ToUtf8(unsigned char byte) {
  const Glyph& glyph = kGlyphs[byte];
  return std::string_view(glyph.bytes, glyph.length);
}

}  // namespace korvelin::platform
