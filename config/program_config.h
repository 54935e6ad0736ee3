#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/failure_detail.h"

// KORVELIN.CFG: the BBS name, the best-day key, three switches, the in-use time-out and the
// sixteen colours of the display files and the local screen.

namespace korvelin {

/// The colour keys, in the order of the colour table.
enum ColourKey : uint8_t {
  TIT = 0,  // list title
  TUN,      // rule under the title
  COP,      // program title and author's notice
  HEA,      // column header
  HUN,      // rule under the column header
  CAL,      // caller number
  NAM,      // name
  LIN,      // line (node)
  BAU,      // baud
  LOC,      // location
  ONT,      // log-on time
  OFF,      // log-off time
  DID,      // DidWhat letters
  CMD,      // selection menu line
  DWH,      // DidWhat explanation
  PRO,      // viewer prompts
};
inline constexpr int kColourKeys = 16;
inline constexpr std::array<const char*, kColourKeys> kColourKeyNames = {
    "TIT", "TUN", "COP", "HEA", "HUN", "CAL", "NAM", "LIN",
    "BAU", "LOC", "ONT", "OFF", "DID", "CMD", "DWH", "PRO"};

using ColourTableType = std::array<uint8_t, kColourKeys>;
ColourTableType DefaultColourTable();

struct ProgramSettings {
  std::string BbsName;
  char BestDayKey = '*';
  bool PagePause = false;
  bool LocalColour = false;
  bool AppendMenuLine = false;
  uint16_t InUseTimeout = 0;
  /// The time-out line as written when it was read as another number of seconds (no number, 0,
  /// above 300); empty when it says what was taken, or is missing.
  std::string InUseTimeoutWritten;
  ColourTableType ColourTable = DefaultColourTable();
  bool ConfigMissing = false;
  /// With ConfigMissing: a KORVELIN.CFG was found but is larger than kMostConfigBytes.
  bool ConfigTooLarge = false;
  /// With ConfigMissing: where KORVELIN.CFG was looked for last and why it could not be read,
  /// with where it was looked for first when that was elsewhere (the detail of error 28).
  FailureDetail ConfigMissingDetail;
};

/// The largest KORVELIN.CFG: six header lines and many times the sixteen colour lines with
/// comments.  A larger one is not the sysop's and is not read: the run goes on as without one.
inline constexpr uint64_t kMostConfigBytes = 64 * 1024;

/// The settings of the run: fixed at start-up once KORVELIN.CFG is read, and read-only after.
const ProgramSettings& Settings();
/// Puts `settings` in place (KORVELIN.CFG's reader at start-up; tests), with the status
/// writer's colour switch.
void InstallSettings(const ProgramSettings& settings);

/// Reads the lines of a KORVELIN.CFG one at a time, so that a file of any length is read without
/// being held in memory whole.  Header lines that the file does not have count as missing: a
/// missing switch line is on, a missing time-out gives 1, a missing name is empty and a missing
/// (or empty) best-day line keeps the key "*", so that the menus always name a key to press.
class ProgramConfigParser {
 public:
  ProgramConfigParser();
  /// The next line of the file, without its CR LF.
  void AddLine(std::string_view line);
  const ProgramSettings& settings() const { return settings_; }

 private:
  ProgramSettings settings_;
  int lines_read_ = 0;
};

/// The settings that the lines of a KORVELIN.CFG give (lines without their CR LF).
ProgramSettings ParseProgramConfig(const std::vector<std::string>& lines);

/// Reads KORVELIN.CFG from the current directory, else from the BBS system directory, and
/// installs its settings; when it is in neither, sets ConfigMissing (the run then shows the
/// usage screen).
void ReadProgramConfig();

}  // namespace korvelin
