// The Ezycom versions sysops run: the version at the start of CONFIG.EZY fixes the record form
// of the BBS's call files (106 bytes for 1.0x, 128 for 1.10 and later), a database follows the
// BBS when it moves from one form to the other, and from 1.10 on the display files go to each
// language's text directories of LANGUAGE.EZY.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "display/display_test_support.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

// Copies a system directory's tree over another, entry by entry (the Windows build's
// std::filesystem cannot copy a directory onto one that exists).
void CopyTree(const fs::path& from, const fs::path& to) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    }
  }
}

CallerRecord Call(const std::string& name, uint16_t log_on, int32_t baud = 14400) {
  return tools::MakeCaller(1, name, "Alias " + name, "Hometown", baud, log_on,
                           static_cast<uint16_t>(log_on + 7), 0x0C);
}

std::vector<CallerRecord> Calls(const std::string& prefix, int count, uint16_t first = 800) {
  std::vector<CallerRecord> calls;
  for (int i = 0; i < count; ++i) {
    calls.push_back(Call(prefix + " " + std::to_string(i), static_cast<uint16_t>(first + i)));
  }
  return calls;
}

// CONFIG.EZY with any version text, as the bytes of its first field.
void WriteVersion(const Installation& bbs, const std::string& version_field) {
  std::string config = tools::ConfigEzyBytes(bbs.display_dir());
  config.replace(0, version_field.size(), version_field);
  tools::WriteHostFile(bbs.Path("CONFIG.EZY"), config);
}

std::string Pascal(const std::string& text) { return std::string(1, char(text.size())) + text; }

// An installation of the given form with YESTER.BBS of 2 calls and TODAY.BBS of 3, dated today.
void Install(Installation& bbs, int in_use_timeout = 2) {
  tools::ConfigOptions options;
  options.in_use_timeout = in_use_timeout;
  bbs.Standard(options, 2, 3);
  bbs.WriteRecords("YESTER.BBS", Calls("Yester", 2, 900));
  bbs.WriteRecords("TODAY.BBS", Calls("Today", 3, 1000));
  bbs.SetDateRelative("YESTER.BBS", 0);
  bbs.SetDateRelative("TODAY.BBS", 0);
}

RunResult Ok(const Installation& bbs, std::vector<std::string> args) {
  RunResult r = bbs.Run(std::move(args));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r;
}

// The viewer from a pipe, given its keys.
RunResult View(const Installation& bbs, const std::string& keys) {
  RunOptions view;
  view.args = {"-L"};
  view.stdin_text = keys;
  RunResult r = bbs.Run(view);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r;
}

// The version text decides; a text that is no version leaves it to the size of TODAY.BBS
// (then YESTER.BBS), and where that shows nothing, to the 1.02 form.
TEST(EzycomVersionTest, VersionTextOrFileSizesFixTheRecordForm) {
  const struct {
    const char* what;
    std::string version_field;
    RecordForm written;  // the form of TODAY.BBS and YESTER.BBS
    int today_calls;
    RecordForm expected;
  } cases[] = {
      {"1.02", Pascal("1.02"), RecordForm::Ezycom102, 3, RecordForm::Ezycom102},
      {"1.09", Pascal("1.09"), RecordForm::Ezycom102, 3, RecordForm::Ezycom102},
      {"1.10", Pascal("1.10"), RecordForm::Ezycom110, 3, RecordForm::Ezycom110},
      {"1.48g0", Pascal("1.48g0"), RecordForm::Ezycom110, 3, RecordForm::Ezycom110},
      {"2.00", Pascal("2.00"), RecordForm::Ezycom110, 3, RecordForm::Ezycom110},
      // 53 records of 128 bytes are 64 of 106: the version still decides.
      {"1.48 with a size of both", Pascal("1.48"), RecordForm::Ezycom110, 53,
       RecordForm::Ezycom110},
      {"garbage, 106-byte files", Pascal("Ezycom!"), RecordForm::Ezycom102, 3,
       RecordForm::Ezycom102},
      {"garbage, 128-byte files", Pascal("vX.Y"), RecordForm::Ezycom110, 3, RecordForm::Ezycom110},
      {"wild length byte",
       std::string("\xFF"
                   "1.48g0",
                   7),
       RecordForm::Ezycom110, 3, RecordForm::Ezycom110},
      {"empty text, TODAY.BBS of both sizes, YESTER.BBS of 128", Pascal(""), RecordForm::Ezycom110,
       53, RecordForm::Ezycom110},
  };
  for (const auto& c : cases) {
    Installation bbs(c.written);
    Install(bbs);
    WriteVersion(bbs, c.version_field);
    bbs.WriteRecords("TODAY.BBS", Calls("Today", c.today_calls, 1000));
    bbs.SetDateRelative("TODAY.BBS", 0);
    Ok(bbs, {"-U"});
    // Eleven markers, yesterday's calls twice (yesterday and the best day), today's calls.
    const size_t records = 11 + 2 * 2 + static_cast<size_t>(c.today_calls);
    EXPECT_EQ(bbs.Read("KORVELIN.DAT").size(), records * RecordSize(c.expected)) << c.what;
    ExpectConsistent(bbs);
  }
  // A size of neither form and no version: the 1.02 form, the piece at the end ignored.
  Installation bbs(RecordForm::Ezycom102);
  Install(bbs);
  WriteVersion(bbs, Pascal("?"));
  tools::AppendHostFile(bbs.Path("TODAY.BBS"), "xyz");
  bbs.SetDateRelative("TODAY.BBS", 0);
  Ok(bbs, {"-U"});
  EXPECT_EQ(bbs.Read("KORVELIN.DAT").size(), 18 * kRecordSize102);
}

// The BBS's records are stored byte for byte, the free space of the 128-byte form included;
// a 32-bit Baud shows in decimal, "Local" at 0 and "?" when negative, in the columns of 1.02.
TEST(EzycomVersionTest, LongRecordsAreKeptWholeAndTheirBaudShown) {
  Installation bbs(RecordForm::Ezycom110);
  Install(bbs);
  std::vector<CallerRecord> today = {Call("Telnet", 1000, 115200), Call("Console", 1001, 0),
                                     Call("Odd", 1002, -1), Call("Huge", 1003, 2147483647)};
  for (size_t i = 0; i < today.size(); ++i) today[i].FreeSpace.fill(static_cast<uint8_t>(i + 1));
  bbs.WriteRecords("TODAY.BBS", today);
  bbs.SetDateRelative("TODAY.BBS", 0);
  Ok(bbs, {"-U"});
  const std::string dat = bbs.Read("KORVELIN.DAT");
  const ListIndex index = ReadIndex(bbs);
  EXPECT_EQ(dat.substr(index[kTodaySlot].FirstRecord * kRecordSize110),
            tools::RecordsBytes(today, RecordForm::Ezycom110));
  const std::string shown = tools::ReadHostFile(bbs.DisplayFile("KRVTODAY.ASL"));
  for (const char* column : {"1   Telnet                  1   115200 Hometown",
                             "2   Console                 1   Local  Hometown",
                             "3   Odd                     1   ?      Hometown",
                             "4   Huge                    1   2147483Hometown"}) {
    std::string plain;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == '\x0B' && i + 3 < shown.size()) {
        i += 3;  // a colour code
        continue;
      }
      plain += shown[i];
    }
    EXPECT_TRUE(Contains(plain, column)) << column << "\n" << plain;
  }
  // The viewer shows the same.
  const RunResult r = View(bbs, "\r");
  EXPECT_TRUE(Contains(r.output, "115200 Hometown")) << r.output;
}

// The sysop moved the BBS from 1.02 to 1.48: the first maintaining run converts the database
// under the lock, after the backups (which keep it as it was), with one status line; every call
// is kept and the new 128-byte calls are appended after them.
TEST(EzycomVersionTest, UpgradedBbsHasItsDatabaseConvertedOnce) {
  Installation old_bbs(RecordForm::Ezycom102);
  Install(old_bbs);
  Ok(old_bbs, {"-U"});
  std::vector<std::vector<std::string>> lists;
  for (int slot = 0; slot < kListSlots; ++slot) lists.push_back(ListNames(old_bbs, slot));
  const std::string old_dat = old_bbs.Read("KORVELIN.DAT");

  // The same directory, now run by Ezycom 1.48.
  Installation bbs(RecordForm::Ezycom110);
  CopyTree(old_bbs.system_dir(), bbs.system_dir());
  bbs.WriteConfigEzy();
  bbs.WriteLanguageEzy();
  std::vector<CallerRecord> today = Calls("Today", 3, 1000);
  today.push_back(Call("Telnet", 1100, 115200));
  bbs.WriteRecords("TODAY.BBS", today);
  bbs.SetDateRelative("TODAY.BBS", 0);

  // A viewer first: it reads the old form as it is and converts nothing.
  const RunResult viewed = View(bbs, "1\r");
  EXPECT_TRUE(Contains(viewed.output, "Yester 1")) << viewed.output;
  EXPECT_EQ(bbs.Read("KORVELIN.DAT"), old_dat);

  const RunResult r = Ok(bbs, {"-U", "-B"});
  EXPECT_TRUE(Contains(
      r.output, ShownText("\xFE Converting the Caller List Database to 128-Byte Records.\n")))
      << r.output;
  EXPECT_TRUE(Contains(r.output, ShownText("\xFE 1 Caller Added to the Caller List Database.")))
      << r.output;
  EXPECT_EQ(bbs.Read("KORVELIN.DA2"), old_dat);
  EXPECT_EQ(bbs.Read("KORVELIN.DAT").size() % kRecordSize110, 0u);
  ExpectConsistent(bbs);
  lists[kTodaySlot].push_back("Telnet");
  for (int slot = 0; slot < kListSlots; ++slot) {
    EXPECT_EQ(ListNames(bbs, slot), lists[static_cast<size_t>(slot)]) << "slot " << slot;
  }
  const std::vector<CallerRecord> stored = bbs.ReadRecords("KORVELIN.DAT");
  EXPECT_EQ(stored.back().Baud, 115200);
  EXPECT_EQ(stored[ReadIndex(bbs)[kTodaySlot].FirstRecord].Baud, 14400);
  EXPECT_TRUE(Contains(tools::ReadHostFile(bbs.DisplayFile("KRVTODAY.ASC")), "115200"));

  // Once converted, a run finds nothing to convert.
  const RunResult again = Ok(bbs, {"-S"});
  EXPECT_FALSE(Contains(again.output, "Converting")) << again.output;
}

// The rare way back, 1.48 to 1.02, by an import run: speeds above 65,535 are kept as 65,535,
// every call stays; the list imported in the 128-byte form is converted on the way in.
TEST(EzycomVersionTest, DowngradedBbsAndImportsOfTheOtherForm) {
  Installation bbs(RecordForm::Ezycom110);
  Install(bbs);
  bbs.WriteRecords("TODAY.BBS", {Call("Telnet", 1000, 115200), Call("Modem", 1001, 33600)});
  bbs.SetDateRelative("TODAY.BBS", 0);
  Ok(bbs, {"-U"});
  // An export of the best day in the 128-byte form, to be imported after the move.
  Ok(bbs, {"-E10"});
  ASSERT_EQ(bbs.Read("KRVBEST.BBS").size(), 2 * kRecordSize110);

  Installation back(RecordForm::Ezycom102);
  CopyTree(bbs.system_dir(), back.system_dir());
  back.WriteConfigEzy();
  const RunResult r = Ok(back, {"-I3KRVBEST.BBS"});
  EXPECT_TRUE(Contains(r.output, "Converting the Caller List Database to 106-Byte Records."))
      << r.output;
  ExpectConsistent(back);
  EXPECT_EQ(ListNames(back, ListSlot(3)), (std::vector<std::string>{"Yester 0", "Yester 1"}));
  const std::vector<CallerRecord> stored = back.ReadRecords("KORVELIN.DAT");
  const ListIndexEntry today = ReadIndex(back)[kTodaySlot];
  EXPECT_EQ(stored[today.FirstRecord].Baud, 65535);
  EXPECT_EQ(stored[today.FirstRecord + 1].Baud, 33600);

  // A file whose size fits both forms (53 records of 128 bytes) is taken in the database's.
  back.WriteRecords("BOTH.BBS", Calls("Both", 64));
  Ok(back, {"-I4BOTH.BBS"});
  EXPECT_EQ(ListNames(back, ListSlot(4)).size(), 64u);
  ExpectConsistent(back);
}

// LANGUAGE.EZY of several languages: each ASC path takes the .ASC files and KRVDWHAT.ASC, each
// ASL path the .ASL files, every directory once however it is spelt, empty paths skipped, a
// relative path taken from the system directory; a list held in one directory is skipped there
// only.
TEST(EzycomVersionTest, DisplayFilesGoToEveryLanguagesDirectories) {
  Installation bbs(RecordForm::Ezycom110);
  Install(bbs, 1);
  const std::string text = bbs.system_dir() + "/TEXT", asl = bbs.system_dir() + "/ASL",
                    german = bbs.system_dir() + "/LANG/DE";
  for (const std::string& d : {text, asl, german}) fs::create_directories(d);
  tools::WriteHostFile(bbs.Path("LANGUAGE.EZY"),
                       tools::LanguageEzyBytes({{"GERMAN", "lang\\de\\", "LANG\\DE", false},
                                                {"ENGLISH", text, asl, true},
                                                {"UNUSED", "", "", false},
                                                {"SCOTS", text + "/", "", false}}));
  tools::WriteHostFile(asl + "/KRVTODAY.ASL", "shown by node 2");
  display_test::FileLockHolder node(asl + "/KRVTODAY.ASL");

  const RunResult r = Ok(bbs, {"-U"});
  EXPECT_TRUE(Contains(r.output, " KRVTODAY.ASL File is Currently in Use.")) << r.output;
  node.Release();
  EXPECT_EQ(tools::ReadHostFile(asl + "/KRVTODAY.ASL"), "shown by node 2");
  for (const std::string& dir : {text, german}) {
    EXPECT_TRUE(fs::exists(dir + "/KRVTODAY.ASC")) << dir;
    EXPECT_TRUE(fs::exists(dir + "/KRVBEST.ASC")) << dir;
    EXPECT_TRUE(fs::exists(dir + "/KRVDWHAT.ASC")) << dir;
  }
  EXPECT_FALSE(fs::exists(text + "/KRVTODAY.ASL"));
  EXPECT_TRUE(fs::exists(german + "/KRVTODAY.ASL"));
  EXPECT_TRUE(fs::exists(asl + "/KRVBEST.ASL"));
  EXPECT_FALSE(fs::exists(asl + "/KRVBEST.ASC"));
  EXPECT_FALSE(fs::exists(asl + "/KRVDWHAT.ASC"));
  // The path at offset 147 is no longer the BBS's: nothing goes there.
  EXPECT_FALSE(fs::exists(bbs.DisplayFile("KRVTODAY.ASC")));
  // The .ASC and .ASL of a list differ only in their rule lines, wherever they went.
  const std::string asc_file = tools::ReadHostFile(text + "/KRVBEST.ASC");
  const std::string asl_file = tools::ReadHostFile(asl + "/KRVBEST.ASL");
  EXPECT_EQ(asc_file.size(), asl_file.size());
  EXPECT_EQ(asl_file, tools::ReadHostFile(german + "/KRVBEST.ASL"));
}

// A BBS of 1.10 or later without its display directories ends with 38, reported and logged,
// before the database changes (or is created); the runs that write no display file go on.
TEST(EzycomVersionTest, MissingOrUselessLanguageFileEndsWith38) {
  const struct {
    const char* what;
    bool present;
    std::string bytes;
  } cases[] = {
      {"missing", false, ""},
      {"shorter than a record", true, std::string(1000, 'x')},
      {"no path at all", true, tools::LanguageEzyBytes({{"ENGLISH", "", "", true}})},
  };
  for (const auto& c : cases) {
    for (const bool existing_database : {false, true}) {
      Installation bbs(RecordForm::Ezycom110);
      Install(bbs);
      if (existing_database) Ok(bbs, {"-U"});
      fs::remove(bbs.Path("LANGUAGE.EZY"));
      if (c.present) tools::WriteHostFile(bbs.Path("LANGUAGE.EZY"), c.bytes);
      bbs.WriteRecords("TODAY.BBS", Calls("Today", 4, 1000));
      bbs.SetDateRelative("TODAY.BBS", 0);
      const std::string dat = existing_database ? bbs.Read("KORVELIN.DAT") : "";
      const std::string idx = existing_database ? bbs.Read("KORVELIN.IDX") : "";
      for (const char* mode : {"-U", "-S", "-D"}) {
        const RunResult r = bbs.Run({mode});
        EXPECT_EQ(r.exit_code, 38) << c.what << " " << mode << "\n" << r.output;
        EXPECT_TRUE(Contains(r.output, "Cannot Find LANGUAGE.EZY")) << c.what << "\n" << r.output;
        EXPECT_EQ(bbs.Exists("KORVELIN.DAT"), existing_database) << c.what << " " << mode;
        if (existing_database) {
          EXPECT_EQ(bbs.Read("KORVELIN.DAT"), dat) << c.what << " " << mode;
          EXPECT_EQ(bbs.Read("KORVELIN.IDX"), idx) << c.what << " " << mode;
        }
        EXPECT_FALSE(bbs.Exists("KORVELIN.NOW")) << c.what;
      }
      EXPECT_TRUE(Contains(bbs.Read("KORVELIN.ERR"), "Cannot Find LANGUAGE.EZY")) << c.what;
      if (existing_database) {
        const RunResult exported = bbs.Run({"-E0"});
        EXPECT_EQ(exported.exit_code, 0) << c.what << "\n" << exported.output;
      }
    }
  }
}

}  // namespace
}  // namespace korvelin::e2e
