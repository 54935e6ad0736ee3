#include "platform/console.h"

#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>

// The console of Windows: CP437 text written as its glyphs in UTF-16 (so that no byte of a
// caller's name is ever taken for a control character: the glyphs of 0x01-0x1F and 0x7F are
// pictures, none is ESC), the PC colours as the console's own text attributes, keys from
// ReadConsoleInputW.  Without a console (output to a file or a pipe, keys from one) the text
// goes through the same filter as on Linux, in the console's output code page (the OEM code
// page when there is no console), `?` where the page has no glyph and never a control byte; one
// byte is one key, a line feed and the end of input read as Enter.

namespace korvelin::platform {
namespace {

// What RestoreTerminal puts back: the text attribute the console had before the first colour.
volatile LONG saved_attribute = -1;
HANDLE coloured_console = INVALID_HANDLE_VALUE;

// 0..15 in PC order (black, blue, green, cyan, red, magenta, brown, light grey, then bright)
// to the ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white), for a
// console on handles that was asked for sequences.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

class WindowsConsole : public Console {
 public:
  // `screen` writes through the console API (output_ is a console screen buffer); otherwise
  // bytes go to the handle, as UTF-8 glyphs with `utf8` and with ANSI sequences with `ansi`.
  WindowsConsole(HANDLE input, HANDLE output, bool screen, bool colours, std::string_view charset,
                 bool ansi)
      : input_(input),
        output_(output),
        screen_(screen),
        colours_(colours),
        text_(Cp437TextFor(charset)),
        ansi_(ansi),
        keys_from_console_(IsConsole(input)) {}
  ~WindowsConsole() override { FinishOutput(); }

  void Write(std::string_view cp437) override {
    if (cp437.empty()) return;
    if (screen_) {
      for (char c : cp437) {
        const unsigned char byte = static_cast<unsigned char>(c);
        wide_ += byte == 0 ? L' ' : static_cast<wchar_t>(Cp437Glyph(byte));
      }
    } else {
      text_.AppendTo(bytes_, cp437);
    }
    at_line_start_ = false;
    if (wide_.size() + bytes_.size() >= kFlushAt) Flush();
  }

  void NewLine() override {
    if (screen_) {
      wide_ += L"\r\n";
      Flush();  // the sysop sees each status line as it ends
    } else {
      bytes_ += '\n';
      if (bytes_.size() >= kFlushAt) Flush();
    }
    at_line_start_ = true;
  }

  void SetColour(int pc_colour) override {
    const int colour = pc_colour & 15;
    if (screen_) {
      if (!colours_) return;
      Flush();
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (!GetConsoleScreenBufferInfo(output_, &info)) return;
      if (saved_attribute < 0) {
        coloured_console = output_;
        InterlockedExchange(&saved_attribute, info.wAttributes);
      }
      // The background stays as the sysop has it.
      SetConsoleTextAttribute(output_, static_cast<WORD>((info.wAttributes & 0xF0) | colour));
      return;
    }
    if (!ansi_) return;
    bytes_ += "\x1b[" + std::to_string((colour < 8 ? 30 : 90) + kAnsiOfPc[colour & 7]) + "m";
    coloured_ = true;
  }

  void ClearScreen() override {
    if (screen_) {
      Flush();
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (!GetConsoleScreenBufferInfo(output_, &info)) return;
      const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
      Fill({0, 0}, cells, info.wAttributes);
      SetConsoleCursorPosition(output_, {0, 0});
    } else if (ansi_) {
      bytes_ += "\x1b[2J\x1b[H";
    } else {
      return;  // a file has no screen to clear
    }
    at_line_start_ = true;
  }

  void ClearLine() override {
    if (screen_) {
      Flush();
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (!GetConsoleScreenBufferInfo(output_, &info)) return;
      const COORD start = {0, info.dwCursorPosition.Y};
      Fill(start, static_cast<DWORD>(info.dwSize.X), info.wAttributes);
      SetConsoleCursorPosition(output_, start);
    } else if (ansi_) {
      bytes_ += "\r\x1b[K";
    } else if (!at_line_start_) {
      // A prompt that a screen would wipe must not run into the next line in a file.
      bytes_ += '\n';
    }
    at_line_start_ = true;
  }

  int ReadKey() override {
    Flush();
    return keys_from_console_ ? ReadConsoleKey() : ReadByteKey();
  }

  void Flush() override {
    if (!wide_.empty()) {
      size_t done = 0;
      while (done < wide_.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide_.size() - done, 8192));
        if (!WriteConsoleW(output_, wide_.data() + done, chunk, &written, nullptr) ||
            written == 0) {
          break;  // console output that cannot go out is lost, as on a PC
        }
        done += written;
      }
      wide_.clear();
    }
    size_t done = 0;
    while (done < bytes_.size()) {
      DWORD written = 0;
      if (!WriteFile(output_, bytes_.data() + done, static_cast<DWORD>(bytes_.size() - done),
                     &written, nullptr) ||
          written == 0) {
        break;
      }
      done += written;
    }
    bytes_.clear();
  }

  // The rows of the console window (not of its scroll-back buffer).
  int ScreenRows() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!IsConsole(output_) || !GetConsoleScreenBufferInfo(output_, &info)) return 0;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
  }

  void FinishOutput() {
    if (coloured_) bytes_ += "\x1b[0m";
    coloured_ = false;
    Flush();
  }

 private:
  void Fill(COORD start, DWORD cells, WORD attribute) {
    DWORD done = 0;
    FillConsoleOutputCharacterW(output_, L' ', cells, start, &done);
    FillConsoleOutputAttribute(output_, attribute, cells, start, &done);
  }

  // A key from the console: its character in CP437; Enter as 13; a key that gives no
  // character (cursor, editing and function keys) as kKeyIgnored; Shift, Ctrl, Alt and the
  // locks alone are no key at all.
  int ReadConsoleKey() {
    for (;;) {
      INPUT_RECORD record;
      DWORD got = 0;
      if (!ReadConsoleInputW(input_, &record, 1, &got) || got == 0) return kKeyEnter;
      if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      switch (key.wVirtualKeyCode) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_LWIN:
        case VK_RWIN: continue;
        default: break;
      }
      const wchar_t character = key.uChar.UnicodeChar;
      if (character == 0) return kKeyIgnored;
      if (character == L'\r' || character == L'\n') return kKeyEnter;
      const int byte = Cp437FromUnicode(static_cast<char32_t>(character));
      return byte < 0 ? kKeyIgnored : byte;
    }
  }

  int ReadByteKey() {
    unsigned char byte = 0;
    DWORD got = 0;
    // The end of the input, or one that has gone: Enter, so that nothing waits for a key that
    // can never come.
    if (!ReadFile(input_, &byte, 1, &got, nullptr) || got == 0) return kKeyEnter;
    return byte == '\n' ? kKeyEnter : byte;
  }

  static constexpr size_t kFlushAt = 16 * 1024;
  HANDLE input_, output_;
  bool screen_, colours_;
  const Cp437Text text_;
  bool ansi_;
  bool keys_from_console_;
  std::wstring wide_;
  std::string bytes_;
  bool at_line_start_ = true;
  bool coloured_ = false;
};

WindowsConsole* real_console = nullptr;
Console* console_override = nullptr;

void FinishRealConsole() {
  if (real_console != nullptr) real_console->FinishOutput();
  RestoreTerminal();
}

Console& RealConsole() {
  if (real_console == nullptr) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool screen = IsConsole(output);
    const bool colours = screen && std::getenv("NO_COLOR") == nullptr;
    // Never destroyed: code that runs at exit may still write.
    real_console = new WindowsConsole(GetStdHandle(STD_INPUT_HANDLE), output, screen, colours,
                                      OutputCharset(), false);
    std::atexit(FinishRealConsole);
  }
  return *real_console;
}

}  // namespace

Console& TheConsole() { return console_override != nullptr ? *console_override : RealConsole(); }

void SetConsole(Console* console) { console_override = console; }

Console& TheErrorConsole() {
  // Never destroyed, as the real console.
  static WindowsConsole* const error_console = [] {
    const HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    return new WindowsConsole(GetStdHandle(STD_INPUT_HANDLE), output, IsConsole(output), false,
                              OutputCharset(), false);
  }();
  return *error_console;
}

std::unique_ptr<Console> MakeDescriptorConsole(int input_fd, int output_fd,
                                               std::string_view charset, bool ansi) {
  return std::make_unique<WindowsConsole>(reinterpret_cast<HANDLE>(_get_osfhandle(input_fd)),
                                          reinterpret_cast<HANDLE>(_get_osfhandle(output_fd)),
                                          false, false, charset, ansi);
}

Cp437Text Cp437TextFor(std::string_view charset) {
  if (charset == "UTF-8") return Cp437Text::Utf8();
  UINT page = 0;
  if (charset.starts_with("CP")) {
    for (char c : charset.substr(2)) {
      if (c < '0' || c > '9') {
        page = 0;
        break;
      }
      page = page * 10 + static_cast<UINT>(c - '0');
    }
  }
  if (page == CP_UTF8) return Cp437Text::Utf8();
  CPINFO info;
  const bool known = page != 0 && GetCPInfo(page, &info);
  return Cp437Text(
      [known, page](char32_t glyph) -> std::string {
        if (!known) return glyph < 0x80 ? std::string(1, static_cast<char>(glyph)) : std::string();
        const wchar_t wide = static_cast<wchar_t>(glyph);
        char form[8];
        BOOL defaulted = FALSE;
        // No best fit: a glyph the page lacks is `?`, not a look-alike chosen by Windows.
        const int length = WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, &wide, 1, form,
                                               sizeof form, nullptr, &defaulted);
        if (length <= 0 || defaulted) return std::string();
        return std::string(form, static_cast<size_t>(length));
      },
      Cp437Text::HighControls::kCharacters);
}

std::string OutputCharset() {
  UINT page = GetConsoleOutputCP();
  if (page == 0) page = GetOEMCP();
  return page == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(page);
}

void RestoreTerminal() {
  const LONG attribute = InterlockedExchange(&saved_attribute, -1);
  if (attribute >= 0 && coloured_console != INVALID_HANDLE_VALUE) {
    SetConsoleTextAttribute(coloured_console, static_cast<WORD>(attribute));
  }
}

}  // namespace korvelin::platform
