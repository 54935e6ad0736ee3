// The -S run against a real installation: every display file compared byte for byte, with a
// colour table of the sysop's own, the menu line on and off, aliases, a display file held by a
// BBS node, and a display directory that cannot be written.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "display/display_test_support.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

using tools::MakeCaller;

// The BBS colour code of a colour given as its hex digit.
std::string K(char digit) {
  return std::string(
             "\x0B"
             "b0") +
         digit;
}

std::string Centred(const std::string& text) {
  return std::string((79 - text.size()) / 2, ' ') + text;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// The sysop's colours.  Several neighbours share a colour, so that codes are left out: the
// title rule (TUN = TIT), the header rule (HUN = HEA), the first caller number (CAL = HUN) and
// the location (LOC = BAU).
const std::vector<std::string> kColourLines = {"Colours of the caller lists:",
                                               "TIT=14",
                                               "TUN=14",
                                               "COP=3",
                                               "HEA=9",
                                               "HUN=9",
                                               "CAL=9",
                                               "NAM=13",
                                               "LIN= 2",
                                               "BAU=6",
                                               "LOC=6",
                                               "ONT=7",
                                               "OFF=8",
                                               "DID=5",
                                               "CMD=1",
                                               "DWH=12"};

const char kBbsName[] = "Korvelin Test Board";

struct List {
  int slot;
  Date date;
  std::vector<CallerRecord> callers;
};

// Eleven lists: seven empty day lists, two days ago (a year stored as 93), yesterday, the best
// day and today.
std::vector<List> Lists() {
  std::vector<List> lists;
  for (int slot = 0; slot <= 6; ++slot) lists.push_back({slot, {slot + 1, 1, 1990}, {}});
  lists.push_back(
      {7,
       {21, 12, 93},
       {MakeCaller(1, "Alice Archer", "Arrow", "Amsterdam", 2400, 805, 830, 0x01),
        MakeCaller(2, "Bert Brown", "Bear", "Birmingham, England", 14400, 1015, 1100, 0x0C)}});
  lists.push_back({8, {4, 1, 1994}, {MakeCaller(3, "Carla Cruz", "Cobra", "", 0, 1359, 1401, 0)}});
  lists.push_back({9,
                   {24, 12, 1993},
                   {MakeCaller(1, "Dan Dare", "Pilot", "Space", 28800, 0, 5, 0xFF),
                    MakeCaller(2, "Eve Evans", "Eve", "Exeter", 9600, 1200, 1300, 0x20),
                    MakeCaller(1, "Frank Fox", "Fox", "Frankfurt", 1200, 2330, 2359, 0x40)}});
  lists.push_back(
      {10,
       {5, 1, 1994},
       {MakeCaller(1, "Gina Gold", "Goldie", "Glasgow", 33600, 700, 730, 0x12),
        MakeCaller(4, "Henry Hill with a very long name", "HH", "Hull", 2400, 800, 900, 0x80)}});
  return lists;
}

// KORVELIN.DAT and KORVELIN.IDX of the lists: each list its marker and then its callers.
void WriteDatabase(const Installation& bbs) {
  std::vector<CallerRecord> records;
  std::string index;
  for (const List& list : Lists()) {
    CallerRecord marker = MakeCaller(0, "Database Position #" + std::to_string(list.slot),
                                     "Date: " + ShortDate(list.date), kMarkerLocation, 0, 0, 0, 0);
    records.push_back(marker);
    ListIndexEntry entry;
    SetEntryDate(entry, list.date);
    entry.FirstRecord = static_cast<uint16_t>(records.size());
    entry.Count = static_cast<uint16_t>(list.callers.size());
    records.insert(records.end(), list.callers.begin(), list.callers.end());
    uint8_t bytes[kListIndexEntrySize];
    EncodeListIndexEntry(entry, bytes);
    index.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  tools::WriteHostFile(bbs.Path("KORVELIN.DAT"), tools::RecordsBytes(records));
  tools::WriteHostFile(bbs.Path("KORVELIN.IDX"), index);
}

struct Setup {
  bool menu_line = true;
  char best_day_key = '*';
  int in_use_timeout = 1;
};

void MakeInstallation(Installation& bbs, const Setup& setup) {
  bbs.WriteConfigEzy();
  bbs.WriteConstantEzy();
  tools::ConfigOptions options;
  options.bbs_name = kBbsName;
  options.best_day_key = setup.best_day_key;
  options.append_menu_line = setup.menu_line;
  options.in_use_timeout = setup.in_use_timeout;
  options.colour_lines = kColourLines;
  bbs.WriteProgramConfig(options);
  WriteDatabase(bbs);
}

// The expected bytes of one display file: the seven header lines, the caller lines as given
// and the menu line when `menu`.  `rule` is the rule character of the file's form.
std::string Expected(const std::string& title, char rule, const std::vector<std::string>& callers,
                     bool menu, char best_day_key = '*') {
  std::vector<std::string> lines = {
      "\x0C",
      K('E') + Centred(title),
      Centred(std::string(title.size(), rule)),  // TUN is TIT's colour: no code
      K('3') + Centred("Korvelin v1.00 (C)2026 Korvelin Team"),
      " ",
      K('9') + "No. Name                   Line Baud   Location         LogOn  LogOff  DidWhat?",
      std::string(79, rule),  // HUN is HEA's colour: no code
  };
  lines.insert(lines.end(), callers.begin(), callers.end());
  if (menu) {
    lines.push_back(" ");
    lines.push_back(K('1') + Centred(std::string("[0] Today's Callers, [1-9] Previous Days, [") +
                                     best_day_key + "] Best Day, [E]xplain DidWhat?"));
  }
  return Lines(lines);
}

// The titles of the eleven lists.
std::string Title(int slot) {
  const std::string board = kBbsName;
  switch (slot) {
    case 7: return "Callers to " + board + " on the 21st December 1993 (2 Days Ago)";
    case 8: return "Callers to " + board + " on the 4th January 1994 (1 Day Ago)";
    case 9: return "Most Number of Callers to " + board + " Ever - 24th December 1993";
    case 10: return "Today's Callers to " + board;
    default: return "Callers to " + board + " (" + std::to_string(9 - slot) + " Days Ago)";
  }
}

// The caller lines of each list.  The first caller number follows the header rule in the same
// colour (9) and goes without a code; a later one follows a DID field (5) and has its code.
std::vector<std::string> CallerLines(int slot, bool aliases) {
  auto name = [aliases](const char* real, const char* alias) {
    std::string text = aliases ? alias : real;
    text.resize(24, ' ');
    return K('D') + text;
  };
  switch (slot) {
    case 7:
      return {"1   " + name("Alice Archer", "Arrow") + K('2') + "1   " + K('6') +
                  "2400   Amsterdam        " + K('7') + "08:05  " + K('8') + "08:30   " + K('5') +
                  "N-------",
              K('9') + "2   " + name("Bert Brown", "Bear") + K('2') + "2   " + K('6') +
                  "14400  Birmingham, Eng  " + K('7') + "10:15  " + K('8') + "11:00   " + K('5') +
                  "--DR----"};
    case 8:
      return {"1   " + name("Carla Cruz", "Cobra") + K('2') + "3   " + K('6') +
              "Local                   " + K('7') + "13:59  " + K('8') + "14:01   " + K('5') +
              "--------"};
    case 9:
      return {"1   " + name("Dan Dare", "Pilot") + K('2') + "1   " + K('6') +
                  "28800  Space            " + K('7') + "00:00  " + K('8') + "00:05   " + K('5') +
                  "NUDRSOCP",
              K('9') + "2   " + name("Eve Evans", "Eve") + K('2') + "2   " + K('6') +
                  "9600   Exeter           " + K('7') + "12:00  " + K('8') + "13:00   " + K('5') +
                  "-----O--",
              K('9') + "3   " + name("Frank Fox", "Fox") + K('2') + "1   " + K('6') +
                  "1200   Frankfurt        " + K('7') + "23:30  " + K('8') + "23:59   " + K('5') +
                  "------C-"};
    case 10:
      return {"1   " + name("Gina Gold", "Goldie") + K('2') + "1   " + K('6') +
                  "33600  Glasgow          " + K('7') + "07:00  " + K('8') + "07:30   " + K('5') +
                  "-U--S---",
              K('9') + "2   " + name("Henry Hill with a very l", "HH") + K('2') + "4   " + K('6') +
                  "2400   Hull             " + K('7') + "08:00  " + K('8') + "09:00   " + K('5') +
                  "-------P"};
    default: return {};
  }
}

const char kDidWhatFile[] =
    "\x0B"
    "b0C"
    "DidWhat? Codes:\r\n"
    " \r\n"
    "(N)ewUser Online,   (U)ploaded, (D)ownloaded,  (R)ead Mail, (S)ent Mail\r\n"
    "(O)nline Game/Door, (C)hatted with Sysop/User, (P)aged the Sysop\r\n"
    " \r\n";

void ExpectEveryDisplayFile(const Installation& bbs, bool menu, bool aliases) {
  for (int slot = 0; slot < kListSlots; ++slot) {
    const std::string base = ListBaseName(slot);
    const std::vector<std::string> callers = CallerLines(slot, aliases);
    EXPECT_EQ(tools::ReadHostFile(bbs.DisplayFile(base + ".ASC")),
              Expected(Title(slot), '\xC4', callers, menu))
        << base << ".ASC";
    EXPECT_EQ(tools::ReadHostFile(bbs.DisplayFile(base + ".ASL")),
              Expected(Title(slot), '-', callers, menu))
        << base << ".ASL";
  }
  EXPECT_EQ(tools::ReadHostFile(bbs.DisplayFile("KRVDWHAT.ASC")), kDidWhatFile);
}

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.is_regular_file();
  return n;
}

TEST(DisplayFilesEndToEnd, RebuildWritesEveryListWithTheMenuLine) {
  Installation bbs;
  MakeInstallation(bbs, {});
  const std::string database = bbs.Read("KORVELIN.DAT");
  const std::string index = bbs.Read("KORVELIN.IDX");

  const RunResult run = bbs.Run({"-S"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find(" Rebuilding ASL/ASC Caller List Files (Real Names)."),
            std::string::npos)
      << run.output;
  ExpectEveryDisplayFile(bbs, /*menu=*/true, /*aliases=*/false);
  EXPECT_EQ(FilesIn(bbs.display_dir()), 23u);
  // A rebuild changes nothing of the database and leaves no backups behind.
  EXPECT_EQ(bbs.Read("KORVELIN.DAT"), database);
  EXPECT_EQ(bbs.Read("KORVELIN.IDX"), index);
  EXPECT_FALSE(bbs.Exists("KORVELIN.DA2"));
  EXPECT_FALSE(bbs.Exists("KORVELIN.ID2"));
}

TEST(DisplayFilesEndToEnd, RebuildWithAliasesAndWithoutMenuLine) {
  Installation bbs;
  MakeInstallation(bbs, {.menu_line = false});
  // Old, longer files are replaced whole.
  tools::WriteHostFile(bbs.DisplayFile("KRVTODAY.ASC"), std::string(10000, 'x'));
  tools::WriteHostFile(bbs.DisplayFile("KRVDWHAT.ASC"), std::string(10000, 'x'));

  const RunResult run = bbs.Run({"-S", "-A"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find(" Rebuilding ASL/ASC Caller List Files (Aliases)."), std::string::npos)
      << run.output;
  ExpectEveryDisplayFile(bbs, /*menu=*/false, /*aliases=*/true);
}

TEST(DisplayFilesEndToEnd, BestDayKeyOfTheSysopsChoice) {
  Installation bbs;
  MakeInstallation(bbs, {.best_day_key = 'B'});
  ASSERT_EQ(bbs.Run({"/S"}).exit_code, 0);
  EXPECT_EQ(tools::ReadHostFile(bbs.DisplayFile("KRVBEST.ASL")),
            Expected(Title(9), '-', CallerLines(9, false), true, 'B'));
}

// A BBS node shows KRVDAY1.ASC to a caller all through the rebuild: that list is skipped with
// its two messages and keeps its old files; every other list is written.
TEST(DisplayFilesEndToEnd, ListHeldByANodeIsSkipped) {
  Installation bbs;
  MakeInstallation(bbs, {.in_use_timeout = 1});
  tools::WriteHostFile(bbs.DisplayFile("KRVDAY1.ASC"), "shown by node 2");
  tools::WriteHostFile(bbs.DisplayFile("KRVDAY1.ASL"), "old");
  display_test::FileLockHolder node(bbs.DisplayFile("KRVDAY1.ASC"));

  const RunResult run = bbs.Run({"-S"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find(" KRVDAY1.ASC File is Currently in Use."), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(" Skipping Update of KRVDAY1.ASC"), std::string::npos) << run.output;
  EXPECT_EQ(tools::ReadHostFile(bbs.DisplayFile("KRVDAY1.ASC")), "shown by node 2");
  EXPECT_EQ(tools::ReadHostFile(bbs.DisplayFile("KRVDAY1.ASL")), "old");
  EXPECT_EQ(tools::ReadHostFile(bbs.DisplayFile("KRVTODAY.ASL")),
            Expected(Title(10), '-', CallerLines(10, false), true));
}

TEST(DisplayFilesEndToEnd, UnwritableDisplayDirectoryEndsWith24) {
  Installation bbs;
  MakeInstallation(bbs, {});
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no directory that refuses every user's new files";
#endif
  // A directory that nobody, not even the super-user, can create files in.
  tools::WriteHostFile(bbs.Path("CONFIG.EZY"), tools::ConfigEzyBytes("/proc"));
  const std::string database = bbs.Read("KORVELIN.DAT");

  const RunResult run = bbs.Run({"-S"});
  EXPECT_EQ(run.exit_code, 24) << run.output;
  EXPECT_NE(run.output.find("Error Writing the ASL/ASC Display Files"), std::string::npos)
      << run.output;
  EXPECT_EQ(bbs.Read("KORVELIN.DAT"), database);
}

}  // namespace
}  // namespace korvelin::e2e
