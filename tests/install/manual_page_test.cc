// The manual page korvelin(1) against the program's own tables: every error code with its
// exact text, the run-time errors it names, the colour keys with their defaults, every option
// in both of its forms, the environment and the files.  A code or a key added to the program
// and forgotten in the page fails here, and so does a page entry that the program does not
// have.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/program_config.h"
#include "database/list_index.h"
#include "support/termination.h"
#include "support/text.h"
#include "viewer/usage.h"

namespace korvelin {
namespace {

std::vector<std::string> ReadPage() {
  std::ifstream in(std::string(KORVELIN_SOURCE_DIR) + "/man/korvelin.1");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a section (".SH name") or subsection (".SS name"), up to the next one of the
// same or a higher level.
std::vector<std::string> Section(const std::vector<std::string>& page, std::string_view macro,
                                 std::string_view name) {
  const std::string heading = std::string(macro) + " " + std::string(name);
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : page) {
    const bool new_section =
        line.rfind(".SH ", 0) == 0 || (macro == ".SS" && line.rfind(".SS ", 0) == 0);
    if (inside && new_section) break;
    if (line == heading) {
      inside = true;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

// The text a source line shows, for the escapes this page uses in plain text.
std::string Shown(std::string_view source) {
  std::string text;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\\' && i + 1 < source.size()) {
      const char next = source[i + 1];
      if (next == '-') {
        text += '-';
        ++i;
        continue;
      }
      if (next == 'e') {
        text += '\\';
        ++i;
        continue;
      }
      if (next == '&') {
        ++i;
        continue;
      }
    }
    text += source[i];
  }
  return text;
}

// The entries ".B <number>" followed by their text line.
std::map<int, std::string> NumberedEntries(const std::vector<std::string>& lines) {
  std::map<int, std::string> entries;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind(".B ", 0) != 0) continue;
    int64_t number = 0;
    if (!TextToNumber(lines[i].substr(3), &number)) continue;
    EXPECT_FALSE(entries.contains(static_cast<int>(number))) << "listed twice: " << number;
    entries[static_cast<int>(number)] = Shown(lines[i + 1]);
  }
  return entries;
}

// The tag lines of the .TP entries of a section.
std::vector<std::string> Tags(const std::vector<std::string>& lines) {
  std::vector<std::string> tags;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind(".TP", 0) == 0) tags.push_back(lines[i + 1]);
  }
  return tags;
}

bool AnyContains(const std::vector<std::string>& lines, std::string_view text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class ManualPage : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = ReadPage();
    ASSERT_FALSE(page_.empty()) << "man/korvelin.1 is missing or empty";
  }
  std::vector<std::string> page_;
};

TEST_F(ManualPage, ListsEveryErrorCodeWithItsExactText) {
  const auto listed =
      NumberedEntries(Section(Section(page_, ".SH", "EXIT STATUS"), ".SS", "Error codes"));
  int codes = 0;
  for (int code = 0; code <= UINT16_MAX; ++code) {
    const std::string text = ErrorCodeText(code);
    if (text == NumberToText(code)) continue;  // no text of its own: not an error code
    ++codes;
    const auto entry = listed.find(code);
    ASSERT_NE(entry, listed.end()) << "error code " << code << " (" << text << ") is missing";
    EXPECT_EQ(entry->second, text) << "error code " << code;
  }
  EXPECT_GT(codes, 0);
  for (const auto& [code, text] : listed) {
    EXPECT_NE(ErrorCodeText(code), NumberToText(code))
        << "the page lists " << code << " (" << text << "), which the program does not have";
  }
}

TEST_F(ManualPage, RunTimeErrorsCarryTheProgramsMessages) {
  const auto listed =
      NumberedEntries(Section(Section(page_, ".SH", "EXIT STATUS"), ".SS", "Run\\-time errors"));
  // The numbers the host's failures are reported as.
  for (const int number : {2, 3, 4, 5, 6, 15, 100, 101, 150, 162}) {
    EXPECT_TRUE(listed.contains(number)) << "run-time error " << number << " is missing";
  }
  constexpr size_t kPrefixLength = 17;  // "DOS ERROR      : " and the other classes
  for (const auto& [number, text] : listed) {
    EXPECT_EQ(text, RunTimeErrorText(number).substr(kPrefixLength)) << "run-time error " << number;
  }
}

TEST_F(ManualPage, ListsEveryColourKeyWithItsDefault) {
  const auto files = Section(page_, ".SH", "FILES");
  const ColourTableType defaults = DefaultColourTable();
  for (size_t key = 0; key < static_cast<size_t>(kColourKeys); ++key) {
    const std::string tag = std::string(".B ") + kColourKeyNames[key];
    bool found = false;
    for (size_t i = 0; i + 1 < files.size(); ++i) {
      if (files[i] != tag) continue;
      found = true;
      const std::string expected = "(default " + NumberToText(defaults[key]) + ")";
      EXPECT_NE(files[i + 1].find(expected), std::string::npos)
          << kColourKeyNames[key] << ": " << files[i + 1] << " lacks " << expected;
    }
    EXPECT_TRUE(found) << "colour key " << kColourKeyNames[key] << " is missing";
  }
}

TEST_F(ManualPage, DescribesEveryOptionInBothForms) {
  const auto tags = Tags(Section(page_, ".SH", "OPTIONS"));
  for (const char letter : std::string_view("ULSDEIR?ABPN")) {
    const std::string dash = std::string("\\-") + letter;
    const std::string slash = std::string("/") + letter;
    bool found = false;
    for (const std::string& tag : tags) {
      if (tag.find(dash) != std::string::npos && tag.find(slash) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << "no entry for -" << letter << " and /" << letter;
  }
  EXPECT_TRUE(AnyContains(tags, "\\-\\-help"));
  EXPECT_TRUE(AnyContains(tags, "\\-\\-version"));
  // The version the page gives is the program's.
  EXPECT_TRUE(AnyContains(Section(page_, ".SH", "OPTIONS"), ProgramTitle()));
  bool header_found = false;
  for (const std::string& line : page_) {
    if (line.rfind(".TH ", 0) == 0) {
      header_found = true;
      EXPECT_NE(line.find("Korvelin " + std::string(ProgramVersion)), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(header_found);
}

// --help's own table of what the usage screen does not name: a line added there and not here
// fails.
TEST_F(ManualPage, DescribesEveryOptionAndVariableThatHelpAdds) {
  const auto options = Tags(Section(page_, ".SH", "OPTIONS"));
  const auto environment = Tags(Section(page_, ".SH", "ENVIRONMENT"));
  const auto files = Tags(Section(page_, ".SH", "FILES"));
  for (const HelpEntry& entry : HelpEntries()) {
    std::string roff;
    for (const char c : entry.name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    const char* section = entry.kind == HelpEntry::Kind::kOption        ? "OPTIONS"
                          : entry.kind == HelpEntry::Kind::kEnvironment ? "ENVIRONMENT"
                                                                        : "FILES";
    const auto& tags = entry.kind == HelpEntry::Kind::kOption        ? options
                       : entry.kind == HelpEntry::Kind::kEnvironment ? environment
                                                                     : files;
    EXPECT_TRUE(AnyContains(tags, roff)) << entry.name << " is missing from " << section;
  }
}

TEST_F(ManualPage, NamesTheEnvironmentAndTheFiles) {
  const auto environment = Tags(Section(page_, ".SH", "ENVIRONMENT"));
  for (const char* name : {"EZY", "TASK", "KORVELIN_DRIVE_", "NO_COLOR"}) {
    EXPECT_TRUE(AnyContains(environment, name)) << name;
  }
  const auto files = Tags(Section(page_, ".SH", "FILES"));
  for (const char* name :
       {"KORVELIN.CFG", "KORVELIN.DAT", "KORVELIN.IDX", "KORVELIN.DA2", "KORVELIN.ID2",
        "KORVELIN.NOW", "KORVELIN.OWE", "KORVELIN.ERR", "KORVELIN.EXC", "KRVDWHAT.ASC",
        "CONFIG.EZY", "CONSTANT.EZY", "TODAY.BBS", "YESTER.BBS"}) {
    EXPECT_TRUE(AnyContains(files, name)) << name;
  }
  for (const int slot : {kTodaySlot, kYesterdaySlot, 0, kBestSlot}) {
    for (const char* extension : {".ASC", ".ASL", ".BBS"}) {
      const std::string name = ListBaseName(slot) + extension;
      EXPECT_TRUE(AnyContains(files, name)) << name;
    }
  }
}

}  // namespace
}  // namespace korvelin
