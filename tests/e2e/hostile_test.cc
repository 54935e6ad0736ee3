// Hostile installations: damaged database files, wild length bytes, BBS configuration files cut
// short, absurd node numbers and parameters of thousands of characters.  Each run ends with its
// own ErrorCode or a reported run-time error (or, where the input is merely odd, normally), never
// with a crash or a hang, and leaves the database as it found it (an index that the sound list
// markers contradict is repaired from them, as every maintaining run repairs it).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"

namespace korvelin::e2e {
namespace {

constexpr int kAnyRunTimeError = -1;

struct HostileCase {
  const char* name;
  std::function<void(Installation&)> damage;
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
  int expected;  // the exit code, or kAnyRunTimeError for a reported run-time error
  // An index that the sound markers of KORVELIN.DAT contradict is repaired from them before a
  // rebuild or an export reads a list: the run ends normally with the index placing the lists
  // where they were, and KORVELIN.DAT left alone.
  bool repairs_index = false;
  // Today's last calls whose records the damage cut short: a repaired index holds whole
  // records only (the next update stores them again from TODAY.BBS).
  size_t calls_cut = 0;
};

void SetWord(std::string& bytes, size_t at, unsigned value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void ChangeIndex(Installation& bbs, int slot, size_t field, unsigned value) {
  std::string index = bbs.Read("KORVELIN.IDX");
  SetWord(index, static_cast<size_t>(slot) * 10 + field, value);
  tools::WriteHostFile(bbs.Path("KORVELIN.IDX"), index);
}

void Truncate(Installation& bbs, const std::string& name, size_t size) {
  tools::WriteHostFile(bbs.Path(name), bbs.Read(name).substr(0, size));
}

// A record whose three texts claim 255 characters and whose numbers are all ones.
std::string WildRecord() {
  std::string record = tools::RecordBytes(tools::SampleCallers(1, 5)[0]);
  for (size_t at : {1u, 37u, 73u}) record[at] = static_cast<char>(255);
  for (size_t at = 99; at < 106; ++at) record[at] = static_cast<char>(0xFF);
  return record;
}

std::vector<HostileCase> Cases() {
  const std::string thousands(5000, '9');
  return {
      {"index cut to 100 bytes, rebuild",
       [](Installation& b) { Truncate(b, "KORVELIN.IDX", 100); },
       {"-S"},
       {},
       22},
      {"index cut to 100 bytes, update",
       [](Installation& b) { Truncate(b, "KORVELIN.IDX", 100); },
       {"-U"},
       {},
       22},
      {"index of no bytes, viewer",
       [](Installation& b) { Truncate(b, "KORVELIN.IDX", 0); },
       {"-L"},
       {},
       22},
      {"database cut inside its last record, rebuild",
       [](Installation& b) { Truncate(b, "KORVELIN.DAT", b.Read("KORVELIN.DAT").size() - 50); },
       {"-S"},
       {},
       0,
       true,
       1},
      {"database cut inside its last record, viewer",
       [](Installation& b) { Truncate(b, "KORVELIN.DAT", b.Read("KORVELIN.DAT").size() - 50); },
       {"-L"},
       {},
       21},
      {"database cut to half a record, export",
       [](Installation& b) { Truncate(b, "KORVELIN.DAT", 53); },
       {"-E0"},
       {},
       21},
      {"FirstRecord beyond the file, rebuild",
       [](Installation& b) { ChangeIndex(b, 8, 6, 60000); },
       {"-S"},
       {},
       0,
       true},
      {"FirstRecord beyond the file, export",
       [](Installation& b) { ChangeIndex(b, 8, 6, 60000); },
       {"-E1"},
       {},
       0,
       true},
      {"FirstRecord beyond the file of an empty list, export",
       [](Installation& b) { ChangeIndex(b, 6, 6, 60000); },
       {"-E3"},
       {},
       0,
       true},
      {"Count beyond the file, rebuild",
       [](Installation& b) { ChangeIndex(b, 10, 8, 65535); },
       {"-S"},
       {},
       0,
       true},
      {"Count beyond the file, viewer",
       [](Installation& b) { ChangeIndex(b, 10, 8, 65535); },
       {"-L"},
       {},
       21},
      {"a marker naming slot 11, reindex",
       [](Installation& b) {
         std::string dat = b.Read("KORVELIN.DAT");
         dat.replace(1, 22, std::string("\x15") + "Database Position #11");
         tools::WriteHostFile(b.Path("KORVELIN.DAT"), dat);
       },
       {"-R"},
       {},
       37},
      {"length bytes of 255 in the stored calls, rebuild",
       [](Installation& b) {
         std::string dat = b.Read("KORVELIN.DAT");
         const std::string wild = WildRecord();
         dat.replace(dat.size() - 106, 106, wild);
         tools::WriteHostFile(b.Path("KORVELIN.DAT"), dat);
       },
       {"-S"},
       {},
       0},
      {"length bytes of 255 in the stored calls, viewer",
       [](Installation& b) {
         std::string dat = b.Read("KORVELIN.DAT");
         dat.replace(dat.size() - 106, 106, WildRecord());
         tools::WriteHostFile(b.Path("KORVELIN.DAT"), dat);
       },
       {"-L"},
       {},
       0},
      {"CONFIG.EZY of 100 bytes",
       [](Installation& b) { Truncate(b, "CONFIG.EZY", 100); },
       {"-S"},
       {},
       kAnyRunTimeError},
      {"CONSTANT.EZY of 100 bytes",
       [](Installation& b) { Truncate(b, "CONSTANT.EZY", 100); },
       {"-U"},
       {},
       kAnyRunTimeError},
      {"a display path of 255 characters",
       [](Installation& b) {
         tools::WriteHostFile(b.Path("CONFIG.EZY"), tools::ConfigEzyBytes(std::string(255, 'D')));
       },
       {"-S"},
       {},
       kAnyRunTimeError},
      {"TASK of thousands of digits", [](Installation&) {}, {"-S"}, {{"TASK", thousands}}, 0},
      {"TASK below zero", [](Installation&) {}, {"-S"}, {{"TASK", "-40000"}}, 0},
      {"-N of thousands of characters", [](Installation&) {}, {"-S", "-N" + thousands}, {}, 0},
      {"-E of thousands of digits", [](Installation&) {}, {"-E" + thousands}, {}, 34},
      {"-I of thousands of characters",
       [](Installation&) {},
       {"-I3" + std::string(5000, 'X')},
       {},
       35},
      {"-I of thousands of letters", [](Installation&) {}, {"-I" + std::string(5000, 'X')}, {}, 34},
      {"a first parameter of thousands of characters",
       [](Installation&) {},
       {std::string(5000, 'X')},
       {},
       0},
      {"KORVELIN.CFG with lines of thousands of characters",
       [](Installation& b) {
         tools::WriteHostFile(b.Path("KORVELIN.CFG"),
                              std::string(10000, 'B') + "\r\n" + std::string(10000, '*') +
                                  "\r\nYes\r\nYes\r\nYes\r\n" + std::string(3000, '9') + "\r\n" +
                                  "TIT=" + std::string(3000, '7') + "\r\n");
       },
       {"-S"},
       {},
       0},
      // With CONFIG.EZY in the current directory the BBS is found there; the system directory
      // named by EZY then cannot be entered.
      {"EZY of thousands of characters",
       [](Installation&) {},
       {"-S"},
       {{"EZY", "/" + std::string(5000, 'E')}},
       kAnyRunTimeError},
  };
}

class HostileTest : public ::testing::TestWithParam<size_t> {};

TEST_P(HostileTest, EndsWithItsCodeAndLeavesTheDatabaseAlone) {
  const HostileCase c = Cases()[GetParam()];
  SCOPED_TRACE(c.name);
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  std::vector<std::vector<std::string>> lists;
  for (int slot = 0; slot < kListSlots; ++slot) lists.push_back(ListNames(bbs, slot));
  c.damage(bbs);
  const std::string dat = bbs.Read("KORVELIN.DAT"), idx = bbs.Read("KORVELIN.IDX");

  RunOptions run;
  run.args = c.args;
  run.env = c.env;
  run.timeout_seconds = 30;
  const RunResult r = bbs.Run(run);
  ASSERT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("runtime error:"), std::string::npos) << r.output;
  if (c.expected == kAnyRunTimeError) {
    EXPECT_NE(r.output.find("Run-time error occurred"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Exitcode = " + std::to_string(r.exit_code)), std::string::npos)
        << r.output;
  } else {
    EXPECT_EQ(r.exit_code, c.expected) << r.output;
    if (c.expected != 0) {
      EXPECT_NE(r.output.find("Error #" + std::to_string(c.expected) + ": "), std::string::npos)
          << r.output;
    }
  }
  EXPECT_TRUE(bbs.Read("KORVELIN.DAT") == dat) << "KORVELIN.DAT changed";
  if (c.repairs_index) {
    EXPECT_TRUE(Contains(r.output, "Repairing the Caller List Database Index from its Markers."))
        << r.output;
    std::vector<std::string>& today = lists[static_cast<size_t>(kTodaySlot)];
    ASSERT_GE(today.size(), c.calls_cut);
    today.resize(today.size() - c.calls_cut);
    for (int slot = 0; slot < kListSlots; ++slot) {
      EXPECT_EQ(ListNames(bbs, slot), lists[static_cast<size_t>(slot)]) << slot;
    }
  } else {
    EXPECT_TRUE(bbs.Read("KORVELIN.IDX") == idx) << "KORVELIN.IDX changed";
  }
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
}

INSTANTIATE_TEST_SUITE_P(Installations, HostileTest, ::testing::Range<size_t>(0, Cases().size()));

// TODAY.BBS records with length bytes of 255 and numbers at their limits are stored byte for
// byte, and the display line of such a caller keeps to its columns.
TEST(HostileTodayFileTest, WildRecordsAreStoredAsReadAndShownWithinTheirFields) {
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  tools::AppendHostFile(bbs.Path("TODAY.BBS"), WildRecord());
  bbs.SetDateRelative("TODAY.BBS", 0);
  const RunResult r = bbs.Run({"-U"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string dat = bbs.Read("KORVELIN.DAT");
  EXPECT_TRUE(dat.substr(dat.size() - 106) == WildRecord());
  const std::string shown = tools::RenderDisplayFile(bbs.Read("DISPLAY/KRVTODAY.ASC"), false);
  size_t longest = 0, start = 0;
  while (start < shown.size()) {
    size_t end = shown.find('\n', start);
    if (end == std::string::npos) end = shown.size();
    // Columns, not bytes: the rendering turns each CP437 character into one UTF-8 character.
    size_t columns = 0;
    for (size_t i = start; i < end; ++i)
      columns += (static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80;
    longest = std::max(longest, columns);
    start = end + 1;
  }
  EXPECT_LE(longest, 80u) << shown;
}

}  // namespace
}  // namespace korvelin::e2e
