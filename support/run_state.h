#pragma once

#include <cstdint>

// The run mode and the run flags, fixed by the command line for the whole run.

namespace korvelin {

enum class RunMode : uint8_t {
  Usage = 0,
  Update = 1,
  View = 2,
  Rebuild = 3,
  ResetDates = 4,
  Export = 5,
  Import = 6,
  Reindex = 7,
};

struct RunState {
  RunMode Mode = RunMode::Update;
  bool UseAliases = false;   // -A: aliases instead of real names
  bool KeepBackups = false;  // -B: keep KORVELIN.DA2 and KORVELIN.ID2
  bool PauseAtEnd = false;   // -P: wait 5 seconds after the last line
};

/// The run flags: fixed by the command line at start-up, read-only after.
const RunState& Run();
/// Puts `state` in place: ReadCommandLine, and tests.
void InstallRunState(const RunState& state);

/// The run flags and the mode that the command line (the parameters of support/text.h) gives.
RunState ParseCommandLine();
/// Reads the command line into the run flags.
void ReadCommandLine();

}  // namespace korvelin
