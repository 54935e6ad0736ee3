// A caller's Name, Alias and Location are text from outside: the BBS writes whatever the caller
// typed.  In the display files and on the local screen every control byte shows as the harmless
// character, so that the only colour codes and commands in a display file are the program's
// own; the database and the export files keep the bytes as the BBS wrote them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "support/text.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

// Ctrl-K "b0" and a digit (a colour code of the BBS), ESC with a clear-screen sequence, BEL,
// FF, NUL, Ctrl-Z and DEL.
std::string Hostile(const std::string& word) {
  return word +
         "\x0B"
         "b0C" +
         "\x1B[2J" + "\x07" + "\x0C" + std::string(1, '\0') + "\x1A" + "\x7F" + "Z";
}

std::vector<CallerRecord> Calls(bool hostile) {
  std::vector<CallerRecord> calls;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    auto text = [&](const std::string& word) { return hostile ? Hostile(word) : word; };
    calls.push_back(tools::MakeCaller(1, text("Nm" + n), text("Al" + n), text("Lc" + n), 2400,
                                      static_cast<uint16_t>(800 + i), 900, 0));
  }
  return calls;
}

// The same calls as the BBS wrote them and as the display files must show them.
std::vector<CallerRecord> Shown(std::vector<CallerRecord> calls) {
  for (CallerRecord& c : calls) {
    c.Name.Set(HarmlessText(c.Name.Text()));
    c.Alias.Set(HarmlessText(c.Alias.Text()));
    c.Location.Set(HarmlessText(c.Location.Text()));
  }
  return calls;
}

// The control bytes of a display file other than its line ends, the form feed of its first
// line and the Ctrl-K of its colour codes.
int StrayControlBytes(const std::string& file) {
  int stray = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    const char c = file[i];
    if (!IsControlByte(c) || c == '\r' || c == '\n' || (c == '\x0C' && i == 0)) continue;
    if (c == '\x0B' && file.compare(i + 1, 2, "b0") == 0) continue;
    ++stray;
  }
  return stray;
}

// A database made from the sample files, then the BBS's TODAY.BBS with `calls` more.
void Install(Installation& bbs, const std::vector<CallerRecord>& calls) {
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  std::vector<CallerRecord> today = bbs.ReadRecords("TODAY.BBS");
  today.insert(today.end(), calls.begin(), calls.end());
  bbs.WriteRecords("TODAY.BBS", today);
  bbs.SetDateRelative("TODAY.BBS", 0);
}

// In both record forms of the BBS's call files: 106 bytes (Ezycom 1.02) and 128 (1.10 on).
class CallerTextTest : public ::testing::TestWithParam<RecordForm> {};

TEST_P(CallerTextTest, ControlBytesNeverReachDisplayFilesOrTheScreenButStayInTheDatabase) {
  Installation hostile(GetParam()), clean(GetParam());
  const std::vector<CallerRecord> calls = Calls(true);
  Install(hostile, calls);
  Install(clean, Shown(calls));

  const RunResult update = hostile.Run({"-U"});
  ASSERT_EQ(update.exit_code, 0) << update.output;
  ASSERT_EQ(clean.Run({"-U"}).exit_code, 0);
  // The status lines name each caller with the control bytes made harmless.
  EXPECT_TRUE(
      Contains(update.output, ShownText("\xFE Adding Nm0?b0C?[2J?????Z of Lc0?b0C?[2J?????Z.\n")))
      << update.output;
  EXPECT_EQ(StrayControlBytes(update.output), 0) << update.output;

  // Byte for byte the files of callers who typed '?' where the control bytes were: the same
  // colour codes, no more, with real names and with aliases.
  auto expect_same_files = [&](const std::string& shown_text) {
    for (const char* name : {"DISPLAY/KRVTODAY.ASC", "DISPLAY/KRVTODAY.ASL"}) {
      const std::string file = hostile.Read(name);
      EXPECT_EQ(file, clean.Read(name)) << name;
      EXPECT_EQ(StrayControlBytes(file), 0) << name;
      EXPECT_TRUE(Contains(file, shown_text)) << name;
    }
  };
  expect_same_files("Nm2?b0C?[2J");
  ASSERT_EQ(hostile.Run({"-S", "-A"}).exit_code, 0);
  ASSERT_EQ(clean.Run({"-S", "-A"}).exit_code, 0);
  expect_same_files("Al2?b0C?[2J");

  // The database and an export keep every byte as the BBS wrote it.
  const std::string today_bytes = hostile.Read("TODAY.BBS");
  const ListIndex index = ReadIndex(hostile);
  EXPECT_EQ(
      hostile.Read("KORVELIN.DAT").substr(index[kTodaySlot].FirstRecord * RecordSize(GetParam())),
      today_bytes);
  ASSERT_EQ(hostile.Run({"-E0"}).exit_code, 0);
  EXPECT_EQ(hostile.Read("KRVTODAY.BBS"), today_bytes);

  // The list screen from a pipe shows the same harmless text.
  RunOptions view;
  view.args = {"-L"};
  view.stdin_text = "-";
  const RunResult screen = hostile.Run(view);
  ASSERT_EQ(screen.exit_code, 0) << screen.output;
  EXPECT_TRUE(Contains(screen.output, "Nm1?b0C?[2J?????Z")) << screen.output;
  EXPECT_EQ(StrayControlBytes(screen.output), 0) << screen.output;
}

INSTANTIATE_TEST_SUITE_P(BothRecordForms, CallerTextTest,
                         ::testing::Values(RecordForm::Ezycom102, RecordForm::Ezycom110),
                         [](const ::testing::TestParamInfo<RecordForm>& tested) {
                           return tested.param == RecordForm::Ezycom110 ? "Ezycom148" : "Ezycom102";
                         });

}  // namespace
}  // namespace korvelin::e2e
