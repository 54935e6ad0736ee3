#include "support/run_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text.h"

namespace korvelin {
namespace {

struct CommandLineCase {
  std::vector<std::string> parameters;
  RunMode mode;
  bool aliases, backups, pause;
};

TEST(RunStateTest, CommandLineGivesModeAndFlags) {
  const CommandLineCase cases[] = {
      {{}, RunMode::Update, false, false, false},
      {{"-A"}, RunMode::Update, true, false, false},
      {{"-A", "-L"}, RunMode::Update, true, false, false},  // the mode is read from parameter 1
      {{"-L", "-A"}, RunMode::View, true, false, false},
      {{"-l"}, RunMode::View, false, false, false},
      {{"-List"}, RunMode::View, false, false, false},
      {{"X"}, RunMode::Update, false, false, false},
      {{"X", "-P"}, RunMode::Update, false, false, true},
      {{"/?"}, RunMode::Usage, false, false, false},
      {{"-S", "/b"}, RunMode::Rebuild, false, true, false},
      {{"-d251293"}, RunMode::ResetDates, false, false, false},
      {{"/EALL"}, RunMode::Export, false, false, false},
      {{"-I3KRVDAY3.BBS"}, RunMode::Import, false, false, false},
      {{"-r", "-p", "-a", "-b"}, RunMode::Reindex, true, true, true},
      {{"-U-L"}, RunMode::Update, false, false, false},
      // "-A" in any parameter, also one that begins a mode parameter's text.
      {{"-Update", "-Aliases"}, RunMode::Update, true, false, false},
  };
  for (const CommandLineCase& c : cases) {
    SetParameters(c.parameters);
    const RunState run = ParseCommandLine();
    const std::string what = c.parameters.empty() ? "(none)" : c.parameters[0];
    EXPECT_EQ(run.Mode, c.mode) << what;
    EXPECT_EQ(run.UseAliases, c.aliases) << what;
    EXPECT_EQ(run.KeepBackups, c.backups) << what;
    EXPECT_EQ(run.PauseAtEnd, c.pause) << what;
  }
  SetParameters({});
}

}  // namespace
}  // namespace korvelin
