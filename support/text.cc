#include "support/text.h"

#include <utility>

namespace korvelin {

namespace {

// Every text result is cut to the longest text the program holds.
std::string Capped(std::string_view t) { return std::string(t.substr(0, kMaxText)); }

std::vector<std::string>& StoredParameters() {
  static std::vector<std::string> parameters;
  return parameters;
}

// True when `parameter`, upper-cased, begins with `option`.
bool BeginsWithOption(std::string_view parameter, std::string_view option) {
  if (parameter.size() < option.size()) return false;
  return UpperCaseText(parameter.substr(0, option.size())) == option;
}

}  // namespace

std::string LeftPart(std::string_view t, int count) {
  if (count <= 0) return std::string();
  return Capped(t.substr(0, static_cast<size_t>(count)));
}

std::string RightPart(std::string_view t, int count) {
  if (count <= 0) return std::string();
  size_t n = static_cast<size_t>(count);
  if (n >= t.size()) return Capped(t);
  return Capped(t.substr(t.size() - n));
}

std::string PadRight(std::string_view t, uint8_t width) {
  std::string result(t.substr(0, width));
  result.resize(width, ' ');
  return result;
}

std::string PadLeft(std::string_view t, int width) {
  long spare = static_cast<long>(width) - static_cast<long>(t.size());
  if (spare > 0) {
    std::string result(
        static_cast<size_t>(spare) < kMaxText ? static_cast<size_t>(spare) : kMaxText, ' ');
    result.append(t);
    return Capped(result);
  }
  return RightPart(t, width);
}

std::string CentreText(std::string_view t, int width) {
  // The spare columns go half before the text; nothing follows it.  A text longer than the
  // width keeps its last characters (PadLeft to a width below its length).
  long length = static_cast<long>(t.size());
  long half = (static_cast<long>(width) - length) / 2;
  long target = half + length;
  if (target < 0) target = 0;
  if (target > static_cast<long>(kMaxText) + length) target = static_cast<long>(kMaxText) + length;
  return PadLeft(t, static_cast<int>(target));
}

std::string RepeatChar(uint8_t count, char c) { return std::string(count, c); }

bool BitIsSet(uint8_t bit, uint16_t value) {
  if (bit >= 16) return false;
  return (value & (1u << bit)) != 0;
}

std::string NumberToText(int32_t number) { return std::to_string(number); }

std::string UpperCaseText(std::string_view t) {
  std::string result = Capped(t);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

char LowerCaseChar(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

std::string LowerCaseText(std::string_view t) {
  std::string result = Capped(t);
  for (char& c : result) c = LowerCaseChar(c);
  return result;
}

uint8_t LastPosition(std::string_view sought, std::string_view searched, bool ignore_case) {
  std::string needle = ignore_case ? LowerCaseText(sought) : Capped(sought);
  std::string haystack = ignore_case ? LowerCaseText(searched) : Capped(searched);
  if (needle.empty()) return 0;
  // Each search resumes one character after the start of the previous match, so overlapping
  // occurrences count; the sum of the steps is the start of the last occurrence.
  size_t total = 0;
  size_t found = haystack.find(needle, 0);
  while (found != std::string::npos) {
    total = found + 1;
    found = haystack.find(needle, total);
  }
  return static_cast<uint8_t>(total);
}

std::string TrimRight(std::string_view t) {
  size_t end = t.size();
  while (end > 0 && t[end - 1] == ' ') --end;
  return Capped(t.substr(0, end));
}

std::string TrimLeft(std::string_view t) {
  size_t start = 0;
  while (start < t.size() && t[start] == ' ') ++start;
  return Capped(t.substr(start));
}

std::string AddBackslash(std::string_view path) {
  std::string result = TrimRight(path);
  // A text of the longest length has no room for the backslash and stays as it is.
  if (!result.empty() && result.back() != '\\' && result.size() < kMaxText) result.push_back('\\');
  return result;
}

std::string StripBackslash(std::string_view path) {
  std::string result = Capped(path);
  if (!result.empty() && result.back() == '\\') result.pop_back();
  return result;
}

std::string HarmlessText(std::string_view t) {
  std::string shown(t);
  for (char& c : shown) {
    if (IsControlByte(c)) c = kHarmlessChar;
  }
  return shown;
}

bool TextToNumber(std::string_view t, int64_t* value) {
  *value = 0;
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  if (i == t.size()) return false;
  // The limit is that of a signed 32-bit number; the magnitude of its lowest value is one more.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return false;
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

void SetParameters(std::vector<std::string> parameters) {
  StoredParameters() = std::move(parameters);
}

const std::vector<std::string>& Parameters() { return StoredParameters(); }

bool ParamPresent(std::string_view option, bool any_parameter) {
  const std::vector<std::string>& parameters = StoredParameters();
  if (parameters.empty()) return false;
  if (!any_parameter) return BeginsWithOption(parameters.front(), option);
  for (const std::string& parameter : parameters) {
    if (BeginsWithOption(parameter, option)) return true;
  }
  return false;
}

std::string ParamValue(std::string_view option) {
  for (const std::string& parameter : StoredParameters()) {
    if (BeginsWithOption(parameter, option)) {
      return Capped(std::string_view(parameter).substr(option.size()));
    }
  }
  return std::string();
}

}  // namespace korvelin
