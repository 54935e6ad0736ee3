#include "support/run_state.h"

#include <array>
#include <utility>

#include "support/text.h"

namespace korvelin {

namespace {

RunState& InstalledRunState() {
  static RunState state;
  return state;
}

}  // namespace

const RunState& Run() { return InstalledRunState(); }

void InstallRunState(const RunState& state) { InstalledRunState() = state; }

namespace {

// "-X" or "/X", in the first parameter only or in any.
bool OptionPresent(char letter, bool any_parameter) {
  const std::string dash = std::string("-") + letter;
  const std::string slash = std::string("/") + letter;
  return ParamPresent(dash, any_parameter) || ParamPresent(slash, any_parameter);
}

}  // namespace

RunState ParseCommandLine() {
  RunState run;
  run.UseAliases = OptionPresent('A', true);
  run.PauseAtEnd = OptionPresent('P', true);
  run.KeepBackups = OptionPresent('B', true);

  // The first parameter chooses the mode; the first option present in this order wins, and
  // anything else (or nothing) is an update.
  static constexpr std::array<std::pair<char, RunMode>, 8> kModes = {{
      {'?', RunMode::Usage},
      {'U', RunMode::Update},
      {'L', RunMode::View},
      {'S', RunMode::Rebuild},
      {'D', RunMode::ResetDates},
      {'E', RunMode::Export},
      {'I', RunMode::Import},
      {'R', RunMode::Reindex},
  }};
  run.Mode = RunMode::Update;
  for (const auto& [letter, mode] : kModes) {
    if (OptionPresent(letter, false)) {
      run.Mode = mode;
      break;
    }
  }
  return run;
}

void ReadCommandLine() { InstallRunState(ParseCommandLine()); }

}  // namespace korvelin
