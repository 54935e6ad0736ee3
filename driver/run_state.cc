#include "driver/run_state.h"

#include <array>
#include <utility>

#include "support/text.h"

namespace korvelin {

RunState& Run() {
  static RunState state;
  return state;
}

bool IsMaintainingMode(RunMode mode) {
  return mode != RunMode::Usage && mode != RunMode::View;
}

namespace {

bool SwitchPresent(char letter) {
  const std::string dash = std::string("-") + letter;
  const std::string slash = std::string("/") + letter;
  return ParamPresent(dash, true) || ParamPresent(slash, true);
}

}  // namespace

void ReadCommandLine() {
  RunState& run = Run();
  run.UseAliases = SwitchPresent('A');
  run.PauseAtEnd = SwitchPresent('P');
  run.KeepBackups = SwitchPresent('B');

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
    if (ParamPresent(std::string("-") + letter, false) ||
        ParamPresent(std::string("/") + letter, false)) {
      run.Mode = mode;
      return;
    }
  }
}

}  // namespace korvelin
