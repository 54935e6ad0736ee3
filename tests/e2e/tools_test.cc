// The helper programs (the sample builder, the BBS simulator, korvelin-show) as a user meets
// them: --help answers with the usage and 0, anything they do not know ends with 2 and touches
// nothing, and the simulator's line per call says what each run of korvelin did.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

std::string Tool(const std::string& name) {
  return (fs::path(ProgramPath()).parent_path() / name).string();
}

struct ToolCase {
  std::vector<std::string> argv;  // the tool, then its parameters
  int exit_code;
  std::string output;  // a piece of what it writes
};

TEST(ToolsTest, HelpAnswersAndUnknownOptionsAreRefusedWithoutTouchingAnything) {
  const std::vector<ToolCase> cases = {
      {{"korvelin-sample", "--help"}, 0, "usage: korvelin-sample [OPTION]... DIR\n"},
      {{"korvelin-sample", "-h"}, 0, "usage: korvelin-sample [OPTION]... DIR\n"},
      {{"korvelin-sample", "--bbs-version", "1.x", "bbs"},
       2,
       "bad value for --bbs-version: '1.x'\n"},
      {{"korvelin-sample", "--bbs-version", "9.99", "bbs"},
       2,
       "bad value for --bbs-version: '9.99'\n"},
      {{"korvelin-sample", "--bogus", "bbs"}, 2, "korvelin-sample: unknown option --bogus\n"},
      {{"korvelin-sample"}, 2, "korvelin-sample: expected DIR\n"},
      {{"korvelin-sample", "bbs", "more"}, 2, "korvelin-sample: expected DIR\n"},
      // A display directory deeper than LANGUAGE.EZY's field would be cut short there.
      {{"korvelin-sample", std::string(60, 'd')}, 2, " holds; choose a shorter DIR, or --drive C"},
      {{"korvelin-bbs-sim", std::string(60, 'd')}, 2, " holds; choose a shorter DIR, or --drive C"},
      {{"korvelin-sample", "--drive", "CD", "bbs"}, 2, "bad value for --drive: 'CD'\n"},
      {{"korvelin-bbs-sim", "bbs", "--drive=1"}, 2, "bad value for --drive: '1'\n"},
      {{"korvelin-bbs-sim", "--help"}, 0, "  --nodes N  "},
      {{"korvelin-bbs-sim", "bbs", "--days", "abc"}, 2, "bad value for --days: 'abc'\n"},
      {{"korvelin-bbs-sim", "bbs", "--nodes=251"}, 2, "bad value for --nodes: '251'\n"},
      {{"korvelin-bbs-sim", "bbs", "--calls", "-1"}, 2, "bad value for --calls: '-1'\n"},
      {{"korvelin-bbs-sim", "bbs", "--quiet=yes"}, 2, "--quiet takes no value\n"},
      {{"korvelin-bbs-sim", "bbs", "--days"}, 2, "--days needs N\n"},
      {{"korvelin-bbs-sim", "-q", "bbs"}, 2, "unknown option -q\n"},
      {{"korvelin-show", "--help"}, 0, "usage: korvelin-show FILE...\n"},
      {{"korvelin-show", "--colour", "bbs"}, 2, "unknown option --colour\n"},
      {{"korvelin-show"}, 2, "expected FILE...\n"},
      {{"korvelin-show", "no-such-file"}, 1, "korvelin-show: cannot read no-such-file\n"},
      {{"korvelin-show", "."}, 1, "korvelin-show: cannot read .\n"},
  };
  for (const ToolCase& c : cases) {
    Installation scratch;  // an empty directory to run in
    std::vector<std::string> argv = c.argv;
    argv[0] = Tool(argv[0]);
    RunOptions options;
    options.cwd = scratch.root();
    const RunResult run = RunProgram(argv, options);
    std::string label;
    for (const std::string& a : c.argv) label += a + " ";
    EXPECT_EQ(run.exit_code, c.exit_code) << label << "\n" << run.output;
    EXPECT_TRUE(Contains(run.output, c.output)) << label << "\n" << run.output;
    if (c.exit_code == 2) {
      EXPECT_TRUE(Contains(run.output, "Try '" + c.argv[0] + " --help' for more.\n")) << label;
    }
    // Nothing was made: no directory named "--help", none for a refused run.
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(scratch.root())) {
      const std::string name = entry.path().filename().string();
      if (name != "BBS") made.push_back(name);  // the scratch installation's own
    }
    EXPECT_EQ(made, std::vector<std::string>{}) << label;
  }
}

TEST(ToolsTest, AnOperandAfterTheEndOfOptionsMayBeginWithADash) {
  Installation scratch;
  RunOptions options;
  options.cwd = scratch.root();
  const RunResult run = RunProgram({Tool("korvelin-sample"), "--", "-board"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(fs::exists(fs::path(scratch.root()) / "-board" / "CONFIG.EZY"));
}

TEST(ToolsTest, SimulatorSaysWhatEachRunDid) {
  Installation scratch;
  RunOptions options;
  options.cwd = scratch.root();
  const RunResult run = RunProgram({Tool("korvelin-bbs-sim"), "board", "--korvelin", ProgramPath(),
                                    "--days", "2", "--calls", "1", "--nodes", "1"},
                                   options);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The first run makes the database from the sample's six calls of yesterday and the one of
  // today with this call; the update then has nothing left to add.
  EXPECT_TRUE(Contains(run.output,
                       "korvelin -U: created the database from YESTER.BBS (6 calls) and "
                       "TODAY.BBS (2 calls), then the update found nothing new\n"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "korvelin -U: new day: moved the lists on, then added 1 call\n"))
      << run.output;
  EXPECT_FALSE(Contains(run.output, "No Callers Added")) << run.output;
}

// As a DOS emulator mounts it, the installation is the root of drive C: and its files name
// C:\DISPLAY, so a directory far deeper than LANGUAGE.EZY's 60 characters holds a sample.
TEST(ToolsTest, ADriveLetterFitsASampleInAnyDirectory) {
  Installation scratch;
  RunOptions options;
  options.cwd = scratch.root();
  const std::string deep = std::string(70, 'd') + "/" + std::string(70, 'e');
  const RunResult run = RunProgram({Tool("korvelin-bbs-sim"), deep, "--drive", "c", "--korvelin",
                                    ProgramPath(), "--days", "1", "--calls", "1", "--nodes", "1"},
                                   options);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const fs::path display = fs::path(scratch.root()) / deep / "DISPLAY";
  EXPECT_TRUE(fs::exists(display / "KRVTODAY.ASC")) << run.output;
  const std::string language =
      tools::ReadHostFile((fs::path(scratch.root()) / deep / "LANGUAGE.EZY").string());
  EXPECT_TRUE(Contains(language, "C:\\DISPLAY")) << "LANGUAGE.EZY names the drive's directory";

  const RunResult sample = RunProgram({Tool("korvelin-sample"), "--drive", "C", deep}, options);
  ASSERT_EQ(sample.exit_code, 0) << sample.output;
  EXPECT_TRUE(Contains(sample.output, "EZY='C:\\' KORVELIN_DRIVE_C='")) << sample.output;
}

}  // namespace
}  // namespace korvelin::e2e
