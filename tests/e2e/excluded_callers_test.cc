// KORVELIN.EXC, the callers the sysop keeps out of the lists: the display files, the web pages
// and the viewer leave them out and number the rest on, INDEX.HTM and --status count what is
// shown, while KORVELIN.DAT and the exports keep every call as the BBS wrote it.  An absent or
// empty file changes nothing, byte for byte; a file that cannot be used (a line too long, bytes
// that are no text, a file another process holds) is reported and keeps nobody out.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "database/caller_record.h"
#include "display/display_test_support.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;
using tools::MakeCaller;

// Today's calls: the sysop's local logon, an hourly mailer, three callers.
std::vector<CallerRecord> TodaysCalls() {
  return {MakeCaller(1, "Ann Able", "Ace", "Aachen", 2400, 700, 715, 0x04),
          MakeCaller(0, "Sysop", "Boss", "Local", 0, 730, 740, 0x00),
          MakeCaller(2, "Mailer Hub", "", "Net", 33600, 800, 801, 0x00),
          MakeCaller(1, "Bob Baker", "Bee", "Bonn", 9600, 1200, 1230, 0x10),
          MakeCaller(2, "MAILER NODE", "", "Net", 14400, 900, 901, 0x00),
          MakeCaller(1, "Cy Cole", "Sysop", "Cologne", 14400, 2300, 2359, 0x80)};
}

const std::string kEntries = "; kept out of the lists\r\n@LOCAL\r\n  mailer*  \r\n\r\n";

class ExcludedCallersTest : public ::testing::TestWithParam<RecordForm> {
 protected:
  void SetUp() override {
    bbs_.Standard({}, 2, 0);
    bbs_.WriteRecords("TODAY.BBS", TodaysCalls());
    bbs_.SetDateRelative("TODAY.BBS", 0);
    web_ = bbs_.root() + "/www";
    fs::create_directories(web_);
    ASSERT_EQ(Run({"-U"}).exit_code, 0);
  }

  RunResult Run(std::vector<std::string> args, std::string keys = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.env["KORVELIN_HTML"] = web_;
    options.stdin_text = std::move(keys);
    return bbs_.Run(options);
  }
  void WriteExc(const std::string& bytes) {
    tools::WriteHostFile(bbs_.Path("KORVELIN.EXC"), bytes);
  }

  // Every display file and web page, by name.
  std::map<std::string, std::string> Shown() const {
    std::map<std::string, std::string> files;
    for (const std::string& dir : {bbs_.display_dir(), web_}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = tools::ReadHostFile(entry.path().string());
      }
    }
    return files;
  }
  std::string Today() const {
    return tools::RenderDisplayFile(tools::ReadHostFile(bbs_.DisplayFile("KRVTODAY.ASC")), false);
  }

  Installation bbs_{GetParam()};
  std::string web_;
};

TEST_P(ExcludedCallersTest, AbsentEmptyOrOnlyCommentsChangesNothing) {
  ASSERT_EQ(Run({"-S"}).exit_code, 0);
  const std::map<std::string, std::string> without = Shown();
  ASSERT_EQ(without.size(), 23u + 12u);
  for (const std::string& bytes :
       {std::string(), std::string("; nobody yet\r\n\r\n"), std::string("   \n; still nobody\n")}) {
    WriteExc(bytes);
    const RunResult rebuilt = Run({"-S"});
    ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.output;
    EXPECT_FALSE(Contains(rebuilt.output, "KORVELIN.EXC"));
    EXPECT_TRUE(Shown() == without) << "a file of " << bytes.size() << " bytes";
  }
  EXPECT_FALSE(bbs_.Exists("KORVELIN.ERR"));
  const RunResult status = Run({"--status"});
  EXPECT_EQ(status.exit_code, 0) << status.output;
  EXPECT_TRUE(Contains(status.output, "KORVELIN.EXC, 0 entries")) << status.output;
  EXPECT_TRUE(Contains(status.output, "6 calls\n")) << status.output;
}

TEST_P(ExcludedCallersTest, KeptOutOfEveryListButNotOutOfTheDatabase) {
  const std::string database = bbs_.Read("KORVELIN.DAT");
  const std::string index = bbs_.Read("KORVELIN.IDX");
  const std::string today_bytes = bbs_.Read("TODAY.BBS");
  WriteExc(kEntries);
  const RunResult rebuilt = Run({"-S"});
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.output;

  // The display files: the three callers, numbered 1 to 3.
  const std::string today = Today();
  for (const char* name : {"Sysop ", "Mailer", "MAILER"}) {
    EXPECT_FALSE(Contains(today, name)) << today;
  }
  EXPECT_TRUE(Contains(today, "\n1   Ann Able ")) << today;
  EXPECT_TRUE(Contains(today, "\n2   Bob Baker ")) << today;
  EXPECT_TRUE(Contains(today, "\n3   Cy Cole ")) << today;
  EXPECT_FALSE(Contains(today, "\n4   ")) << today;
  const std::string asl =
      tools::RenderDisplayFile(tools::ReadHostFile(bbs_.DisplayFile("KRVTODAY.ASL")), false);
  EXPECT_TRUE(Contains(asl, "\n3   Cy Cole ")) << asl;
  EXPECT_FALSE(Contains(asl, "Mailer")) << asl;

  // The web pages: the same lines, and the index counts them.
  const std::string page = tools::ReadHostFile(web_ + "/KRVTODAY.HTM");
  EXPECT_FALSE(Contains(page, "Mailer")) << page;
  EXPECT_TRUE(Contains(page, ">3   </span><span class=\"c11\">Cy Cole")) << page;
  const std::string index_page = tools::ReadHostFile(web_ + "/INDEX.HTM");
  const size_t today_row = index_page.find("KRVTODAY.HTM");
  ASSERT_NE(today_row, std::string::npos);
  const std::string row =
      index_page.substr(today_row, index_page.find('\n', today_row) - today_row);
  EXPECT_TRUE(Contains(row, ">3</span>")) << row;

  // The viewer, through a pipe: today's list, then Enter to leave.
  const RunResult view = Run({"-L"}, "\r");
  EXPECT_EQ(view.exit_code, 0) << view.output;
  EXPECT_FALSE(Contains(view.output, "Mailer")) << view.output;
  EXPECT_TRUE(Contains(view.output, "2   Bob Baker ")) << view.output;
  EXPECT_TRUE(Contains(view.output, "3   Cy Cole ")) << view.output;

  // --status names the file and counts what is shown.
  const RunResult status = Run({"--status"});
  EXPECT_EQ(status.exit_code, 0) << status.output;
  EXPECT_TRUE(Contains(status.output, "KORVELIN.EXC, 2 entries")) << status.output;
  EXPECT_TRUE(Contains(status.output, "3 calls (3 kept out)")) << status.output;

  // The database and an export keep every call as the BBS wrote it; the next update finds
  // nothing new in TODAY.BBS.
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), database);
  EXPECT_EQ(bbs_.Read("KORVELIN.IDX"), index);
  ASSERT_EQ(Run({"-E0"}).exit_code, 0);
  EXPECT_EQ(bbs_.Read("KRVTODAY.BBS"), today_bytes);
  const RunResult update = Run({"-U"});
  EXPECT_EQ(update.exit_code, 0) << update.output;
  EXPECT_TRUE(Contains(update.output, "No Callers Added")) << update.output;
  EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), database);

  // A call of a kept-out caller is stored, and not shown.
  std::vector<CallerRecord> calls = TodaysCalls();
  calls.push_back(MakeCaller(2, "mailer hub", "", "Net", 33600, 2400 - 1, 2400 - 1, 0));
  bbs_.WriteRecords("TODAY.BBS", calls);
  bbs_.SetDateRelative("TODAY.BBS", 0);
  ASSERT_EQ(Run({"-U"}).exit_code, 0);
  EXPECT_EQ(ListNames(bbs_, kTodaySlot).size(), 7u);
  EXPECT_EQ(Today(), today);

  // A name taken off the file shows its calls again at the next rebuild.
  WriteExc("@LOCAL\r\n");
  ASSERT_EQ(Run({"-S"}).exit_code, 0);
  const std::string again = Today();
  EXPECT_TRUE(Contains(again, "\n2   Mailer Hub ")) << again;
  EXPECT_TRUE(Contains(again, "\n6   mailer hub ")) << again;
  EXPECT_FALSE(Contains(again, "Sysop ")) << again;
  EXPECT_FALSE(bbs_.Exists("KORVELIN.ERR"));
  ExpectConsistent(bbs_);
}

TEST_P(ExcludedCallersTest, AFileThatCannotBeUsedKeepsNobodyOut) {
  ASSERT_EQ(Run({"-S"}).exit_code, 0);
  const std::map<std::string, std::string> without = Shown();
  const std::string database = bbs_.Read("KORVELIN.DAT");
  const struct {
    const char* what;
    std::string bytes;
    bool held;
    std::string reason;
  } cases[] = {
      {"a line too long", kEntries + std::string(81, 'x') + "\r\n", false,
       "line 5 is longer than 80 characters"},
      {"NUL bytes", "@LOCAL\r\n" + std::string(40, '\0') + "\r\n", false,
       "line 2 holds the byte 00 (hex)"},
      {"a held file", kEntries, true, "it is held by another process"},
  };
  for (const auto& c : cases) {
    fs::remove(bbs_.Path("KORVELIN.ERR"));
    WriteExc(c.bytes);
    RunResult rebuilt;
    if (c.held) {
      display_test::FileLockHolder node(bbs_.Path("KORVELIN.EXC"));
      rebuilt = Run({"-S"});
    } else {
      rebuilt = Run({"-S"});
    }
    EXPECT_EQ(rebuilt.exit_code, 0) << c.what << rebuilt.output;
    EXPECT_TRUE(Contains(rebuilt.output, "KORVELIN.EXC Disregarded, " + c.reason))
        << c.what << rebuilt.output;
    EXPECT_TRUE(Shown() == without) << c.what;
    EXPECT_EQ(bbs_.Read("KORVELIN.DAT"), database) << c.what;
    const std::string log = bbs_.Exists("KORVELIN.ERR") ? bbs_.Read("KORVELIN.ERR") : "";
    EXPECT_TRUE(Contains(log, "Warning        : KORVELIN.EXC disregarded, " + c.reason))
        << c.what << log;
    if (!c.held) {
      const RunResult status = Run({"--status"});
      EXPECT_EQ(status.exit_code, 1) << c.what << status.output;
      EXPECT_TRUE(Contains(status.output, "KORVELIN.EXC disregarded, " + c.reason))
          << c.what << status.output;
      EXPECT_TRUE(Contains(status.output, "6 calls\n")) << c.what << status.output;
    }
  }

  // A line that names nobody is passed over with a warning; the rest of the file is used.
  WriteExc("@REMOTE\r\n@LOCAL\r\n");
  const RunResult rebuilt = Run({"-S"});
  EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.output;
  EXPECT_TRUE(Contains(rebuilt.output, "line 1 \"@REMOTE\" is no entry the file knows"))
      << rebuilt.output;
  EXPECT_FALSE(Contains(Today(), "Sysop "));
  const RunResult status = Run({"--status"});
  EXPECT_EQ(status.exit_code, 1) << status.output;
  EXPECT_TRUE(Contains(status.output, "KORVELIN.EXC, 1 entry")) << status.output;
  EXPECT_TRUE(Contains(status.output, "line 1 \"@REMOTE\"")) << status.output;
  EXPECT_TRUE(Contains(status.output, "5 calls (1 kept out)")) << status.output;

  // The log names the first such line and counts the others, in good English for one.
  WriteExc("@REMOTE\r\n@ELSEWHERE\r\n@LOCAL\r\n");
  ASSERT_EQ(Run({"-S"}).exit_code, 0);
  EXPECT_TRUE(Contains(bbs_.Read("KORVELIN.ERR"),
                       "is no entry the file knows (@LOCAL is the one): passed over (and 1 "
                       "more line: korvelin "
                       "--status names them)"))
      << bbs_.Read("KORVELIN.ERR");
}

INSTANTIATE_TEST_SUITE_P(BothRecordForms, ExcludedCallersTest,
                         ::testing::Values(RecordForm::Ezycom102, RecordForm::Ezycom110),
                         [](const ::testing::TestParamInfo<RecordForm>& tested) {
                           return tested.param == RecordForm::Ezycom110 ? "Ezycom148" : "Ezycom102";
                         });

}  // namespace
}  // namespace korvelin::e2e
