#include "config/excluded_callers.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos_errors.h"
#include "support/file_access.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr char kCommentStart = ';';
constexpr char kPrefixMark = '*';

// Spaces (and the tabs an editor may put in) around an entry are no part of it; around a stored
// Name, only spaces.
std::string_view Trimmed(std::string_view text, std::string_view blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

constexpr std::string_view kEntryBlanks = " \t";
constexpr std::string_view kNameBlanks = " ";

char FoldedChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = FoldedChar(c);
  return folded;
}

// A byte that no text file of names holds: the control characters but the tab (the line ends
// and Ctrl-Z never reach a line).
bool IsNoText(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

std::string CountText(size_t count) { return NumberToText(static_cast<int32_t>(count)); }

std::string LineText(size_t number) { return "line " + CountText(number); }

}  // namespace

bool ExcludedCallers::KeepsOut(std::string_view name, int32_t baud) const {
  if (local_calls_ && baud == 0) return true;
  if (names_.empty() && prefixes_.empty()) return false;
  // A Name is at most 35 characters; the fold goes into a buffer on the stack, since every call
  // of a list shown passes here.
  std::array<char, kMaxText> buffer;
  const std::string_view trimmed = Trimmed(name, kNameBlanks).substr(0, buffer.size());
  std::transform(trimmed.begin(), trimmed.end(), buffer.begin(), FoldedChar);
  const std::string_view folded(buffer.data(), trimmed.size());
  if (std::binary_search(names_.begin(), names_.end(), folded, std::less<>())) return true;
  return std::any_of(prefixes_.begin(), prefixes_.end(),
                     [folded](const std::string& prefix) { return folded.starts_with(prefix); });
}

void ExcludedCallers::AddName(std::string_view name) {
  std::string folded = Folded(Trimmed(name, kEntryBlanks));
  const auto at = std::lower_bound(names_.begin(), names_.end(), folded);
  if (at == names_.end() || *at != folded) names_.insert(at, std::move(folded));
}

void ExcludedCallers::AddPrefix(std::string_view prefix) {
  prefixes_.push_back(Folded(Trimmed(prefix, kEntryBlanks)));
}

void ExcludedCallersParser::Disregard(std::string reason) {
  if (!disregarded()) result_.Disregarded = std::move(reason);
}

void ExcludedCallersParser::AddLine(std::string_view line) {
  result_.Present = true;
  if (disregarded()) return;
  const size_t number = ++lines_read_;
  if (number > kMostExcludedLines) {
    return Disregard("it has more than " + CountText(kMostExcludedLines) + " lines");
  }
  if (line.size() > kLongestExcludedLine) {
    return Disregard(LineText(number) + " is longer than " + CountText(kLongestExcludedLine) +
                     " characters");
  }
  if (const auto bad = std::find_if(line.begin(), line.end(), IsNoText); bad != line.end()) {
    return Disregard(LineText(number) + " holds the byte " +
                     HexWord(static_cast<unsigned char>(*bad)).substr(2) +
                     " (hex), which no text file has");
  }
  const std::string_view entry = Trimmed(line, kEntryBlanks);
  if (entry.empty() || entry.front() == kCommentStart) return;

  auto pass_over = [&](std::string_view why) {
    result_.PassedOver.push_back(LineText(number) + " \"" + std::string(entry) + "\" " +
                                 std::string(why));
  };
  if (entry.front() == '@') {
    if (Folded(entry) != kLocalCallsEntry) {
      return pass_over("is no entry the file knows (@LOCAL is the one)");
    }
  } else {
    const bool prefix = entry.back() == kPrefixMark;
    const std::string_view name =
        Trimmed(prefix ? entry.substr(0, entry.size() - 1) : entry, kEntryBlanks);
    if (name.empty()) return pass_over("would keep every caller out");
    if (name.size() > kLongestCallerName) {
      return pass_over("is longer than a Name (" + CountText(kLongestCallerName) + " characters)");
    }
  }
  if (++result_.Entries > kMostExcludedEntries) {
    return Disregard("it has more than " + CountText(kMostExcludedEntries) + " entries");
  }
  if (entry.front() == '@') {
    result_.Callers.AddLocalCalls();
  } else if (entry.back() == kPrefixMark) {
    result_.Callers.AddPrefix(entry.substr(0, entry.size() - 1));
  } else {
    result_.Callers.AddName(entry);
  }
}

ExcludedCallersFile ExcludedCallersParser::Finish() const {
  ExcludedCallersFile file = result_;
  if (disregarded()) file.Callers = ExcludedCallers();
  return file;
}

ExcludedCallersFile ParseExcludedCallers(const std::vector<std::string>& lines) {
  ExcludedCallersParser parser;
  for (const std::string& line : lines) parser.AddLine(line);
  return parser.Finish();
}

ExcludedCallersFile ReadExcludedCallers() {
  ExcludedCallersParser parser;
  TextFile file{std::string(kExcludedCallersFileName), kMostExcludedBytes};
  const int error = OpenTextFile(file, OpenAction::OpenExisting);
  if (error == platform::kErrFileNotFound || error == platform::kErrPathNotFound) {
    return parser.Finish();
  }
  if (error != 0) {
    parser.Disregard(platform::HeldByAnotherProcess(error)
                         ? "it is held by another process or may not be read (error " +
                               NumberToText(error) + ")"
                         : "it cannot be opened (error " + NumberToText(error) + ")");
    ExcludedCallersFile result = parser.Finish();
    result.Present = true;
    return result;
  }
  std::string line;
  int read_error = 0;
  while (!parser.disregarded() && file.ReadLine(&line, &read_error)) parser.AddLine(line);
  // What was read of a file past its bound counts for nothing.
  if (file.TooLarge()) {
    parser.Disregard("it is larger than " + CountText(kMostExcludedBytes) + " bytes");
  } else if (read_error != 0) {
    parser.Disregard("it cannot be read (error " + NumberToText(read_error) + ")");
  }
  file.Close();
  ExcludedCallersFile result = parser.Finish();
  result.Present = true;
  return result;
}

namespace {

ExcludedCallers& InstalledCallers() {
  static ExcludedCallers callers;
  return callers;
}

}  // namespace

const ExcludedCallers& KeptOutCallers() { return InstalledCallers(); }

void InstallExcludedCallers(const ExcludedCallers& callers) { InstalledCallers() = callers; }

}  // namespace korvelin
