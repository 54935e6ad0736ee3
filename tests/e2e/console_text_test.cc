// Text from a file or a caller reaches the console as characters of the locale's own set, never
// as the controls a terminal obeys: ESC and OSC sequences, C1 bytes (0x9B is CSI to a terminal
// of a single-byte set) and the other C0 controls.  Under the C locale, as under cron, `su -`
// and serial consoles, what comes out is ASCII.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/temp_directory_test_support.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

// The locales are POSIX's; what Windows writes to a file or a pipe, in its code page, is tested
// beside its console.
#ifndef _WIN32

// A window title (OSC), a clear screen (CSI), the 8-bit CSI with a colour, BEL.
const std::string kSequences =
    "\x1b]0;owned\x07\x1b[2J\x9B"
    "31m\x07";

// The bytes of `output` that a terminal may act on: every one but printable ASCII and line
// feeds, under a locale whose set is ASCII (as decimal numbers).
std::string NotPlainAscii(const std::string& output) {
  std::string found;
  for (const char c : output) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\n') || b >= 0x7F) found += std::to_string(b) + " ";
  }
  return found;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  // Plants the hostile text.
  void (*plant)(Installation& bbs);
  // What the run shows of it: the text itself, each control as `?`.
  std::string shown;
};

void InUseLine(Installation& bbs) {
  tools::WriteHostFile(bbs.Path("KORVELIN.NOW"), "Korvelin v1.00 " + kSequences + "\r\n");
}
void LastError(Installation& bbs) {
  tools::WriteHostFile(bbs.Path("KORVELIN.ERR"),
                       "Korvelin v1.00 Error on 01/01/27 At 10:00:00\r\n \r\nError " + kSequences +
                           "\r\n \r\n" + std::string(76, '-') + "\r\n \r\n");
}
void BbsName(Installation& bbs) {
  tools::ConfigOptions options;
  options.bbs_name = "Board" + kSequences;
  bbs.WriteProgramConfig(options);
}
void CallerName(Installation& bbs) {
  std::vector<CallerRecord> today = bbs.ReadRecords("TODAY.BBS");
  today.push_back(tools::MakeCaller(1,
                                    "Eve\x9B"
                                    "31mX",
                                    "Eve",
                                    "Far\x9D"
                                    "0;t\x9C",
                                    2400, 900, 910, 0));
  bbs.WriteRecords("TODAY.BBS", today);
  bbs.SetDateRelative("TODAY.BBS", 0);
}
void KeptOutLine(Installation& bbs) {
  tools::WriteHostFile(bbs.Path("KORVELIN.EXC"),
                       "@\x9B"
                       "31mLOCAL\r\n");
}

const Case kCases[] = {
    {"KORVELIN.NOW's first line", {"--status"}, InUseLine, "Korvelin v1.00 ?]0;owned??[2J?31m?"},
    {"the last entry of KORVELIN.ERR", {"--status"}, LastError, "Error ?]0;owned??[2J?31m?"},
    {"the BBS name of KORVELIN.CFG", {"-L"}, BbsName, "Board?]0;owned??[2J?31m?"},
    {"a caller's name and location", {"-U"}, CallerName, "Adding Eve?31mX of Far?0;t?."},
    {"a line of KORVELIN.EXC", {"--status"}, KeptOutLine, "\"@?31mLOCAL\""},
};

class ConsoleTextTest : public ::testing::TestWithParam<bool> {};

TEST_P(ConsoleTextTest, NoControlOfAFileOrACallerReachesTheConsole) {
  const bool lc_all = GetParam();
  for (const Case& c : kCases) {
    Installation bbs;
    bbs.Standard();
    ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0) << c.what;
    c.plant(bbs);
    RunOptions options;
    options.args = c.args;
    options.stdin_text = "-";  // the list screen's way out
    // LC_ALL=C outweighs a UTF-8 LANG; without it LANG=C alone is the locale.
    if (lc_all) {
      options.env["LC_ALL"] = "C";
      options.env["LANG"] = "C.UTF-8";
    }
    const RunResult result = bbs.Run(options);
    EXPECT_EQ(NotPlainAscii(result.output), "") << c.what << "\n" << result.output;
    EXPECT_TRUE(Contains(result.output, c.shown)) << c.what << "\n" << result.output;
  }
}

// A Latin-1 locale of the test's own (made by localedef where the host has its sources): the
// CP437 letters come out as Latin-1's, the controls as `?`, and nothing in 0x80-0x9F.
TEST(ConsoleTextLatin1Test, LettersInTheLocalesSetAndNoC1Byte) {
  korvelin::testing::TempDirectory locales;
  RunOptions make;
  make.timeout_seconds = 120;
  const RunResult made = RunProgram(
      {"localedef", "-i", "en_US", "-f", "ISO-8859-1", locales.path() + "/en_US.ISO-8859-1"}, make);
  if (made.exit_code != 0) GTEST_SKIP() << "localedef cannot make a Latin-1 locale here";
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  std::vector<CallerRecord> today = bbs.ReadRecords("TODAY.BBS");
  // Ç, ü and ¢ of CP437 (bytes 0x80, 0x81, 0x9B), ESC, box drawing that Latin-1 lacks.
  today.push_back(tools::MakeCaller(1,
                                    "\x80"
                                    "a\x81\x9B\x1b[2J",
                                    "A", "\xC9\xCD", 2400, 900, 910, 0));
  bbs.WriteRecords("TODAY.BBS", today);
  bbs.SetDateRelative("TODAY.BBS", 0);
  RunOptions options;
  options.args = {"-U"};
  options.env["LOCPATH"] = locales.path();
  options.env["LC_ALL"] = "en_US.ISO-8859-1";
  const RunResult result = bbs.Run(options);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(Contains(result.output,
                       "Adding \xC7"
                       "a\xFC\xA2?[2J of ??.\n"))
      << result.output;
  for (const char c : result.output) {
    const unsigned char b = static_cast<unsigned char>(c);
    EXPECT_FALSE((b < 0x20 && c != '\n') || (b >= 0x7F && b <= 0x9F)) << int{b};
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, ConsoleTextTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& tested) {
                           return std::string(tested.param ? "LcAllC" : "LangC");
                         });
#endif  // _WIN32

}  // namespace
}  // namespace korvelin::e2e
