#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text and number utilities.  A text is at most 255 single-byte characters of code page 437;
// every operation returns at most 255 characters.  Case changes know the 26 ASCII letters only.

namespace korvelin {

inline constexpr size_t kMaxText = 255;

std::string LeftPart(std::string_view t, int count);
std::string RightPart(std::string_view t, int count);
std::string PadRight(std::string_view t, uint8_t width);
std::string PadLeft(std::string_view t, int width);
std::string CentreText(std::string_view t, int width);

/// The columns of the local screen and of the display files' lines: one less than 80, so that a
/// full line never makes the screen scroll.
inline constexpr int kScreenWidth = 79;
std::string RepeatChar(uint8_t count, char c);
bool BitIsSet(uint8_t bit, uint16_t value);
std::string NumberToText(int32_t number);
std::string UpperCaseText(std::string_view t);
char LowerCaseChar(char c);
std::string LowerCaseText(std::string_view t);
/// 1-based position of the last occurrence of `sought` in `searched`, 0 when there is none.
uint8_t LastPosition(std::string_view sought, std::string_view searched, bool ignore_case);
std::string TrimRight(std::string_view t);
std::string TrimLeft(std::string_view t);
std::string AddBackslash(std::string_view path);
std::string StripBackslash(std::string_view path);

/// What a caller's text (Name, Alias, Location) shows in place of a control byte (below 0x20,
/// and 0x7F) in the display files and on the local screen.  The BBS reads Ctrl-K sequences and
/// other control characters in its display files as commands (a colour, a page, a clear
/// screen), and a terminal reads them as commands too: a caller's text must stay text.  It is
/// plain ASCII, so that it is the same in the .ASC and the .ASL files.  The database, the index
/// and the export files keep the bytes as the BBS wrote them.
inline constexpr char kHarmlessChar = '?';
/// True for a byte that a caller's text never shows as it is.
constexpr bool IsControlByte(char c) {
  return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
}
/// `t` as a caller's text is shown: every control byte made kHarmlessChar, the length kept.
std::string HarmlessText(std::string_view t);

/// Reads a text as a whole number the way the program's settings and options are read: leading
/// spaces allowed, an optional sign, decimal digits and nothing else.  Returns false (and 0)
/// for anything else, also for a number beyond 32 bits.
bool TextToNumber(std::string_view t, int64_t* value);

/// The command-line parameters of the run, numbered from 1 (index 0 here is parameter 1).
void SetParameters(std::vector<std::string> parameters);
const std::vector<std::string>& Parameters();

/// True when parameter 1 (or, with `any_parameter`, any parameter) begins, upper-cased, with
/// `option` (given in upper case).
bool ParamPresent(std::string_view option, bool any_parameter);
/// The rest, as typed, of the first parameter that begins with `option`; empty when none does.
std::string ParamValue(std::string_view option);

}  // namespace korvelin
