#include "config/excluded_callers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/temp_directory_test_support.h"

namespace korvelin {
namespace {

struct MatchCase {
  std::string name;  // the Name field as stored
  int32_t baud;
  bool kept_out;
};

// The entries of one file against the calls it must and must not keep out.
TEST(ExcludedCallersTest, NamesPrefixesAndLocalCalls) {
  const ExcludedCallersFile file = ParseExcludedCallers({
      "; the sysop's own logons", "  Sysop Test  ", "", "mail*", "@local",
      "J\x81rgen M\x81ller",  // CP437: Jürgen Müller
      "Co*Sysop",             // a "*" inside a name is a character of the name
  });
  ASSERT_TRUE(file.Disregarded.empty()) << file.Disregarded;
  EXPECT_TRUE(file.PassedOver.empty());
  EXPECT_EQ(file.Entries, 5u);
  const std::vector<MatchCase> cases = {
      {"Sysop Test", 2400, true},
      {"SYSOP TEST", 2400, true},     // ASCII letters in either case
      {"sysop test   ", 2400, true},  // the spaces the BBS may leave after a name
      {" Sysop Test", 2400, true},
      {"Sysop Tester", 2400, false},  // a name is the whole name
      {"Sysop  Test", 2400, false},   // the spaces inside a name count
      {"Mail", 2400, true},           // a prefix is a name too
      {"MAILER DAEMON", 115200, true},
      {"Mai", 2400, false},
      {"The Mail Man", 2400, false},  // a prefix is the beginning of a name only
      {"Anybody", 0, true},           // @LOCAL: every call of baud 0
      {"Anybody", 300, false},
      {"Anybody", -1, false},
      {"J\x81rgen M\x81ller", 2400, true},
      {"J\x9Argen M\x9Aller", 2400, false},  // CP437 letters compare as they are (Ü is not ü)
      {"JüRGEN M\x81LLER", 2400, false},     // nor does UTF-8 text name a CP437 name
      {"J\x81RGEN M\x81LLER", 2400, true},   // its ASCII letters ignore their case
      {"Co*Sysop", 2400, true},
      {"Co Sysop", 2400, false},
      {"", 2400, false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(file.Callers.KeepsOut(c.name, c.baud), c.kept_out)
        << "\"" << c.name << "\" at " << c.baud;
  }
}

TEST(ExcludedCallersTest, NobodyWithoutEntries) {
  for (const std::vector<std::string>& lines :
       {std::vector<std::string>{}, {""}, {"; only a comment", "   ", "\t"}}) {
    const ExcludedCallersFile file = ParseExcludedCallers(lines);
    EXPECT_TRUE(file.Callers.empty());
    EXPECT_EQ(file.Entries, 0u);
    EXPECT_TRUE(file.Disregarded.empty());
    EXPECT_FALSE(file.Callers.KeepsOut("Anybody", 0));
  }
}

struct FaultCase {
  std::vector<std::string> lines;
  std::string disregarded;  // empty: the file is used
  std::vector<std::string> passed_over;
};

TEST(ExcludedCallersTest, LinesItCannotUse) {
  const std::string longest(kLongestExcludedLine, 'x');
  const std::vector<FaultCase> cases = {
      // A whole file that is not a list of names is disregarded: nobody is kept out.
      {{"Sysop", longest + "x"}, "line 2 is longer than 80 characters", {}},
      {{"; " + longest}, "line 1 is longer than 80 characters", {}},
      {{"Sysop", std::string("Mail\0er", 7)},
       "line 2 holds the byte 00 (hex), which no text "
       "file has",
       {}},
      {{"\x7F"
        "ELF"},
       "line 1 holds the byte 7F (hex), which no text file has",
       {}},
      // A line as long as allowed is a line like any other.
      {{"; " + longest.substr(2), "Sysop"}, "", {}},
      // A line that names nobody is passed over; the rest of the file is used.
      {{"@REMOTE", "Sysop"},
       "",
       {"line 1 \"@REMOTE\" is no entry the file knows (@LOCAL is "
        "the one)"}},
      {{"Sysop", " * "}, "", {"line 2 \"*\" would keep every caller out"}},
      {{std::string(kLongestCallerName + 1, 'n'), std::string(kLongestCallerName, 'n') + "*"},
       "",
       {"line 1 \"" + std::string(kLongestCallerName + 1, 'n') +
        "\" is longer than a Name (35 characters)"}},
  };
  for (const FaultCase& c : cases) {
    const ExcludedCallersFile file = ParseExcludedCallers(c.lines);
    EXPECT_EQ(file.Disregarded, c.disregarded) << c.lines.front();
    EXPECT_EQ(file.PassedOver, c.passed_over) << c.lines.front();
    if (!c.disregarded.empty()) {
      EXPECT_TRUE(file.Callers.empty());
      EXPECT_FALSE(file.Callers.KeepsOut("Sysop", 2400));
    } else {
      EXPECT_FALSE(file.Callers.empty());
    }
  }
}

TEST(ExcludedCallersTest, TooManyEntriesOrLinesDisregardTheFile) {
  std::vector<std::string> entries;
  for (size_t n = 0; n < kMostExcludedEntries; ++n)
    entries.push_back("Caller " + std::to_string(n));
  const ExcludedCallersFile most = ParseExcludedCallers(entries);
  EXPECT_TRUE(most.Disregarded.empty());
  EXPECT_TRUE(most.Callers.KeepsOut("caller 999", 2400));
  entries.push_back("One Too Many");
  const ExcludedCallersFile too_many = ParseExcludedCallers(entries);
  EXPECT_EQ(too_many.Disregarded, "it has more than 1000 entries");
  EXPECT_FALSE(too_many.Callers.KeepsOut("caller 999", 2400));

  std::vector<std::string> comments(kMostExcludedLines, "; a comment");
  comments.push_back("Sysop");
  EXPECT_EQ(ParseExcludedCallers(comments).Disregarded, "it has more than 4000 lines");
}

class ExcludedCallersFileTest : public ::testing::Test {
 protected:
  void Write(const std::string& bytes) {
    std::ofstream out(dir_.File("KORVELIN.EXC"), std::ios::binary);
    out << bytes;
  }
  testing::TempDirectory dir_{"korvelin-exc", testing::TempDirectory::Enter::kYes};
};

TEST_F(ExcludedCallersFileTest, AbsentOrEmptyKeepsNobodyOut) {
  ExcludedCallersFile file = ReadExcludedCallers();
  EXPECT_FALSE(file.Present);
  EXPECT_TRUE(file.Callers.empty());
  Write("");
  file = ReadExcludedCallers();
  EXPECT_TRUE(file.Present);
  EXPECT_TRUE(file.Callers.empty());
  EXPECT_TRUE(file.Disregarded.empty());
}

TEST_F(ExcludedCallersFileTest, DosAndUnixLineEnds) {
  for (const std::string& bytes : {std::string("; DOS\r\nSysop\r\n@LOCAL\r\nMail*\r\n\x1A"),
                                   std::string("; Unix\nSysop\n@LOCAL\nMail*"),
                                   std::string("Sysop\r\n\r\n@LOCAL\nMail*\r\n")}) {
    Write(bytes);
    const ExcludedCallersFile file = ReadExcludedCallers();
    EXPECT_TRUE(file.Disregarded.empty()) << file.Disregarded;
    EXPECT_EQ(file.Entries, 3u);
    EXPECT_TRUE(file.Callers.KeepsOut("SYSOP", 2400));
    EXPECT_TRUE(file.Callers.KeepsOut("Mailer", 2400));
    EXPECT_TRUE(file.Callers.KeepsOut("Someone", 0));
    EXPECT_FALSE(file.Callers.KeepsOut("Someone", 2400));
  }
}

TEST_F(ExcludedCallersFileTest, BinaryFileIsDisregardedAfterItsFirstLine) {
  // A file of another kind put in its place: read no further than its first fault.
  std::string bytes = "Sysop\n";
  bytes += std::string(kMostExcludedBytes - bytes.size(), '\0');
  Write(bytes);
  const ExcludedCallersFile file = ReadExcludedCallers();
  EXPECT_TRUE(file.Present);
  EXPECT_EQ(file.Disregarded, "line 2 is longer than 80 characters");
  EXPECT_TRUE(file.Callers.empty());

  // One byte past its bound: not read at all.
  Write("Sysop\n" + std::string(kMostExcludedBytes - 5, ' '));
  const ExcludedCallersFile larger = ReadExcludedCallers();
  EXPECT_TRUE(larger.Present);
  EXPECT_EQ(larger.Disregarded, "it is larger than 328000 bytes");
  EXPECT_TRUE(larger.Callers.empty());
}

TEST_F(ExcludedCallersFileTest, DirectoryInItsPlaceIsDisregarded) {
  std::filesystem::create_directory(dir_.File("KORVELIN.EXC"));
  const ExcludedCallersFile file = ReadExcludedCallers();
  EXPECT_TRUE(file.Present);
  EXPECT_FALSE(file.Disregarded.empty());
  EXPECT_TRUE(file.Callers.empty());
}

TEST(ExcludedCallersInstallTest, InstalledForTheRun) {
  EXPECT_TRUE(KeptOutCallers().empty());
  ExcludedCallers callers;
  callers.AddName("Sysop");
  InstallExcludedCallers(callers);
  EXPECT_TRUE(KeptOutCallers().KeepsOut("sysop", 2400));
  InstallExcludedCallers(ExcludedCallers());
  EXPECT_TRUE(KeptOutCallers().empty());
}

}  // namespace
}  // namespace korvelin
