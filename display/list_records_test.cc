#include "display/list_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/excluded_callers.h"
#include "config/settings_test_support.h"
#include "database/caller_record.h"
#include "display/display_files.h"
#include "display/display_test_support.h"
#include "display/web_pages.h"
#include "platform/console.h"
#include "support/run_state.h"

namespace korvelin {
namespace {

using display_test::Caller;
using display_test::ReadBytes;
using display_test::RecordBytes;
using display_test::TempDirectory;
using display_test::WriteBytes;

// The lists of both record forms with callers kept out by KORVELIN.EXC's entries.
class ShownRecordsTest : public ::testing::TestWithParam<RecordForm> {
 protected:
  void SetUp() override {
    InstallSettings(ProgramSettings{});
    ChangeSettings([&](ProgramSettings& s) {
      s.BbsName = "Test BBS";
      s.AppendMenuLine = true;
      s.InUseTimeout = 1;
    });
    ChangeBbsSystem([&](BbsSystem& bbs) { bbs.SystemPath = dir_.path() + "/"; });
    SetDatabaseForm(GetParam());
    for (int slot = 0; slot < kListSlots; ++slot) index_[slot] = PlaceholderEntry(slot);
    platform::SetConsole(&console_);
  }
  void TearDown() override {
    platform::SetConsole(nullptr);
    InstallExcludedCallers(ExcludedCallers());
    InstallSettings(ProgramSettings{});
    ChangeBbsSystem([&](BbsSystem& bbs) { bbs.SystemPath.clear(); });
    SetDatabaseForm(RecordForm::Ezycom102);
  }

  // KORVELIN.DAT with a filler record, the callers of `slot`'s list and a record after it.
  void PutList(int slot, const std::vector<CallerRecord>& callers) {
    std::string bytes = RecordBytes(Caller(0, "Sysop", "", "", 0, 0, 0, 0), GetParam());
    for (const CallerRecord& c : callers) bytes += RecordBytes(c, GetParam());
    bytes += RecordBytes(Caller(9, "Sysop", "", "", 0, 0, 0, 0), GetParam());
    WriteBytes(dir_.File("KORVELIN.DAT"), bytes);
    index_[slot] = ListIndexEntry{94, 1, 5, 1, static_cast<uint16_t>(callers.size())};
  }
  void KeepOut(const std::vector<std::string>& lines) {
    const ExcludedCallersFile file = ParseExcludedCallers(lines);
    ASSERT_TRUE(file.Disregarded.empty()) << file.Disregarded;
    InstallExcludedCallers(file.Callers);
  }
  // The names of the calls shown, each with its number.
  std::vector<std::string> Shown(int slot) {
    std::vector<std::string> shown;
    const uint32_t count = ForEachListRecord(index_[slot], [&](uint32_t number, const uint8_t* r) {
      shown.push_back(std::to_string(number) + " " +
                      std::string(DecodeCallerRecord(r, GetParam()).Name.Text()));
    });
    EXPECT_EQ(count, shown.size());
    EXPECT_EQ(ShownCount(index_[slot]), shown.size());
    EXPECT_EQ(ShowsCalls(index_[slot]), !shown.empty());
    return shown;
  }

  TempDirectory dir_;
  platform::MemoryConsole console_;
  ListIndex index_{};
};

// One day's calls: a local logon, the sysop, a mailer that calls hourly, two callers.
std::vector<CallerRecord> OneDay() {
  return {Caller(1, "Ann Able", "Ace", "Aachen", 2400, 700, 715, 0x04),
          Caller(0, "Sysop", "Boss", "Local", 0, 730, 740, 0x00),
          Caller(2, "MAILER ONE ", "", "Net", 115200, 800, 801, 0x00),
          Caller(1, "Bob Baker", "Bee", "Bonn", 9600, 1200, 1230, 0x10),
          Caller(2, "mailer two", "", "Net", 33600, 900, 901, 0x00),
          Caller(1, "Cy Cole", "Sysop", "Cologne", 14400, 2300, 2359, 0x80)};
}

TEST_P(ShownRecordsTest, EntriesAgainstTheCallsOfAList) {
  PutList(kTodaySlot, OneDay());
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {{}, {"1 Ann Able", "2 Sysop", "3 MAILER ONE ", "4 Bob Baker", "5 mailer two", "6 Cy Cole"}},
      // A name: the whole Name ignoring ASCII case and spaces around it; never the alias.
      {{"sysop"}, {"1 Ann Able", "2 MAILER ONE ", "3 Bob Baker", "4 mailer two", "5 Cy Cole"}},
      {{"Mailer One"}, {"1 Ann Able", "2 Sysop", "3 Bob Baker", "4 mailer two", "5 Cy Cole"}},
      // A prefix, in any case.
      {{"Mailer*"}, {"1 Ann Able", "2 Sysop", "3 Bob Baker", "4 Cy Cole"}},
      // @LOCAL: the calls of baud 0.
      {{"@LOCAL"}, {"1 Ann Able", "2 MAILER ONE ", "3 Bob Baker", "4 mailer two", "5 Cy Cole"}},
      {{"@LOCAL", "MAILER*", "Bob Baker"}, {"1 Ann Able", "2 Cy Cole"}},
      // Everybody kept out: the list shows no call.
      {{"Ann Able", "@LOCAL", "MAILER*", "Bob Baker", "Cy*"}, {}},
  };
  for (const Case& c : cases) {
    KeepOut(c.entries);
    EXPECT_EQ(Shown(kTodaySlot), c.shown) << (c.entries.empty() ? "" : c.entries.front());
  }
}

TEST_P(ShownRecordsTest, DisplayFilesAndPagesShowTheCallsRenumbered) {
  PutList(8, OneDay());
  KeepOut({"@LOCAL", "Mailer*"});
  WriteDisplayFiles(index_, 8);
  const std::string asc = ReadBytes(dir_.File("KRVDAY1.ASC"));
  EXPECT_EQ(asc.find("Sysop"), std::string::npos);
  EXPECT_EQ(asc.find("MAILER"), std::string::npos);
  EXPECT_NE(asc.find("1   \x0B"
                     "b0BAnn Able"),
            std::string::npos);
  EXPECT_NE(asc.find("2   \x0B"
                     "b0BBob Baker"),
            std::string::npos);
  EXPECT_NE(asc.find("3   \x0B"
                     "b0BCy Cole"),
            std::string::npos);
  EXPECT_EQ(asc.find("4   "), std::string::npos);
  EXPECT_NE(asc.find("on the 5th January 1994 (1 Day Ago)"), std::string::npos);

  const std::string page = ListPageStart(8, index_[8]);
  EXPECT_NE(page.find("on the 5th January 1994 (1 Day Ago)"), std::string::npos);
  std::string rows;
  ForEachListRecord(index_[8], [&](uint32_t number, const uint8_t* record) {
    AppendCallerRow(rows, number, record, false);
  });
  EXPECT_EQ(rows.find("Sysop"), std::string::npos);
  EXPECT_NE(rows.find(">3   </span><span class=\"c11\">Cy Cole"), std::string::npos) << rows;
}

TEST_P(ShownRecordsTest, AListOfCallsAllKeptOutShowsAsAnEmptyOne) {
  PutList(8, {Caller(0, "Sysop", "", "", 0, 730, 740, 0)});
  ListIndex empty = index_;
  empty[8].Count = 0;
  WriteDisplayFiles(empty, 8);
  const std::string without_calls = ReadBytes(dir_.File("KRVDAY1.ASC"));
  KeepOut({"Sysop"});
  WriteDisplayFiles(index_, 8);
  EXPECT_EQ(ReadBytes(dir_.File("KRVDAY1.ASC")), without_calls);
  EXPECT_EQ(ListPageStart(8, index_[8]), ListPageStart(8, empty[8]));
  EXPECT_EQ(IndexPage(index_), IndexPage(empty));
}

TEST_P(ShownRecordsTest, TheIndexPageCountsTheCallsShown) {
  PutList(kTodaySlot, OneDay());
  const std::string all = IndexPage(index_);
  EXPECT_NE(all.find("<span class=\"c10\">6</span>"), std::string::npos);
  KeepOut({"@local", "mailer*"});
  const std::string shown = IndexPage(index_);
  EXPECT_EQ(shown.find("<span class=\"c10\">6</span>"), std::string::npos);
  EXPECT_NE(shown.find("<span class=\"c10\">3</span>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothRecordForms, ShownRecordsTest,
                         ::testing::Values(RecordForm::Ezycom102, RecordForm::Ezycom110),
                         [](const auto& form) {
                           return form.param == RecordForm::Ezycom102 ? "Ezycom102" : "Ezycom148";
                         });

}  // namespace
}  // namespace korvelin
