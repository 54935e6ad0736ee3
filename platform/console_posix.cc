#include "platform/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvelin::platform {
namespace {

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
  DescriptorConsole(int input_fd, int output_fd, std::string_view charset, bool ansi)
      : input_fd_(input_fd),
        output_fd_(output_fd),
        text_(Cp437TextFor(charset)),
        ansi_(ansi),
        line_by_line_(isatty(output_fd) != 0) {}
  ~DescriptorConsole() override { FinishOutput(); }

  void Write(std::string_view cp437) override {
    if (cp437.empty()) return;
    text_.AppendTo(pending_, cp437);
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

  int ScreenRows() override {
    struct winsize size {};
    if (!isatty(output_fd_) || ioctl(output_fd_, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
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
  const Cp437Text text_;
  bool ansi_;
  bool line_by_line_;
  std::string pending_;
  bool at_line_start_ = true;
  bool coloured_ = false;
  bool unbuffered_ = false;
  int pushed_back_ = -1;  // a key read after a lone ESC, handed out next
};

bool NamesUtf8(std::string_view name) {
  for (size_t i = 0; i + 4 <= name.size(); ++i) {
    if (strncasecmp(name.data() + i, "UTF-8", 5) == 0 ||
        strncasecmp(name.data() + i, "UTF8", 4) == 0) {
      return true;
    }
  }
  return false;
}

// The form of one glyph in the set of `convert` (from UTF-32LE), empty where it has none.
std::string Encode(iconv_t convert, char32_t glyph) {
  char in[4] = {static_cast<char>(glyph & 0xFF), static_cast<char>((glyph >> 8) & 0xFF),
                static_cast<char>((glyph >> 16) & 0xFF), static_cast<char>(glyph >> 24)};
  char out[32];
  char* in_at = in;
  char* out_at = out;
  size_t in_left = sizeof in, out_left = sizeof out;
  iconv(convert, nullptr, nullptr, nullptr, nullptr);  // each glyph from the initial state
  if (iconv(convert, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) ||
      in_left != 0) {
    return std::string();
  }
  // A stateful set's way back to its initial state belongs to the glyph's form.
  if (iconv(convert, nullptr, nullptr, &out_at, &out_left) == static_cast<size_t>(-1)) {
    return std::string();
  }
  return std::string(out, static_cast<size_t>(out_at - out));
}

}  // namespace

Cp437Text Cp437TextFor(std::string_view charset) {
  if (NamesUtf8(charset)) return Cp437Text::Utf8();
  const iconv_t convert = iconv_open(std::string(charset).c_str(), "UTF-32LE");
  if (convert == reinterpret_cast<iconv_t>(-1)) {
    return Cp437Text(
        [](char32_t glyph) {
          return glyph < 0x80 ? std::string(1, static_cast<char>(glyph)) : std::string();
        },
        Cp437Text::HighControls::kControls);
  }
  Cp437Text text([convert](char32_t glyph) { return Encode(convert, glyph); },
                 Cp437Text::HighControls::kControls);
  iconv_close(convert);
  return text;
}

// The user's locale's character set.  The process's own locale is left as it was, so that
// nothing else in the program changes behaviour with the user's settings.
std::string OutputCharset() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  std::string charset;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    charset = nl_langinfo(CODESET);
  } else {
    // The named locale is not installed here; its name still tells the terminal's set
    // ("de_DE.ISO-8859-1@euro"), and without one the set is ASCII's.
    const char* name = std::getenv("LC_ALL");
    if (name == nullptr || *name == '\0') name = std::getenv("LC_CTYPE");
    if (name == nullptr || *name == '\0') name = std::getenv("LANG");
    const std::string_view named = name != nullptr ? name : "";
    const size_t dot = named.find('.');
    if (dot != std::string_view::npos) {
      charset = std::string(named.substr(dot + 1, named.find('@', dot) - dot - 1));
    }
  }
  setlocale(LC_CTYPE, saved.c_str());
  return charset.empty() ? "ANSI_X3.4-1968" : charset;
}

namespace {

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
    real_console = new DescriptorConsole(STDIN_FILENO, STDOUT_FILENO, OutputCharset(), ansi);
    std::atexit(FinishRealConsole);
  }
  return *real_console;
}

}  // namespace

Console& TheConsole() { return console_override != nullptr ? *console_override : RealConsole(); }

void SetConsole(Console* console) { console_override = console; }

Console& TheErrorConsole() {
  // Never destroyed, as the real console.
  static DescriptorConsole* const error_console =
      new DescriptorConsole(STDIN_FILENO, STDERR_FILENO, OutputCharset(), false);
  return *error_console;
}

std::unique_ptr<Console> MakeDescriptorConsole(int input_fd, int output_fd,
                                               std::string_view charset, bool ansi) {
  return std::make_unique<DescriptorConsole>(input_fd, output_fd, charset, ansi);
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

}  // namespace korvelin::platform
