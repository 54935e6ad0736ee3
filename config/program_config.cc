#include "config/program_config.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "config/bbs_system.h"
#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "support/console_output.h"
#include "support/failure_detail.h"
#include "support/file_access.h"
#include "support/log_notes.h"
#include "support/program_file_names.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

// Header lines, numbered from 1; colour lines follow the last of them.
constexpr int kNameLine = 1;
constexpr int kBestDayLine = 2;
constexpr int kPagePauseLine = 3;
constexpr int kLocalColourLine = 4;
constexpr int kMenuLineLine = 5;
constexpr int kTimeoutLine = 6;

// Only this much of line 1 is the name; a run of three spaces starts a comment.
constexpr int kNameField = 25;
constexpr std::string_view kCommentStart = "   ";
// Only this much of line 6 is the time-out.
constexpr int kTimeoutField = 4;
constexpr uint16_t kLongestTimeout = 300;
// A time-out above the longest is taken for a mistake: the wait falls back to half a minute,
// not to the longest one.
constexpr uint16_t kTimeoutForTooLong = 30;
constexpr uint16_t kShortestTimeout = 1;
constexpr int kColourValueField = 2;
constexpr uint8_t kColourForBadValue = 15;

// A switch is off only when its line starts with N; anything else, an empty line included,
// leaves it on.
bool SwitchValue(std::string_view line) {
  return line.empty() || (line[0] != 'N' && line[0] != 'n');
}

std::string NameValue(std::string_view line) {
  std::string name = LeftPart(line, kNameField);
  if (const size_t comment = name.find(kCommentStart); comment != std::string::npos) {
    name.resize(comment);
  }
  return TrimLeft(TrimRight(name));
}

uint16_t TimeoutValue(std::string_view line) {
  int64_t number = 0;
  // A text that is not a number counts as 0.
  if (!TextToNumber(TrimLeft(TrimRight(LeftPart(line, kTimeoutField))), &number)) number = 0;
  // The setting is an unsigned word: a negative number reads as a large one.
  const uint16_t value = static_cast<uint16_t>(number);
  if (value == 0) return kShortestTimeout;
  if (value > kLongestTimeout) return kTimeoutForTooLong;
  return value;
}

uint8_t ColourValue(std::string_view line) {
  // Without an "=" the value is read from the start of the line (and is then no number).
  const size_t equals = line.find('=');
  const size_t start = equals == std::string_view::npos ? 0 : equals + 1;
  const std::string_view field =
      start < line.size() ? line.substr(start, kColourValueField) : std::string_view();
  int64_t number = 0;
  if (!TextToNumber(TrimRight(field), &number) || number < 1 || number > 15) {
    return kColourForBadValue;
  }
  return static_cast<uint8_t>(number);
}

void ApplyColourLine(std::string_view line, ColourTableType& table) {
  // A line is a text of at most 255 characters; the "=" is looked for within it.
  line = line.substr(0, kMaxText);
  const std::string_view key = line.substr(0, 3);
  for (int k = 0; k < kColourKeys; ++k) {
    if (key == kColourKeyNames[static_cast<size_t>(k)]) {
      table[static_cast<size_t>(k)] = ColourValue(line);
      return;
    }
  }
  // Any other line is a comment.
}

}  // namespace

ColourTableType DefaultColourTable() {
  return {15, 12, 11, 15, 4, 15, 11, 10, 10, 14, 11, 11, 15, 12, 11, 15};
}

namespace {

ProgramSettings& InstalledSettings() {
  static ProgramSettings settings;
  return settings;
}

}  // namespace

const ProgramSettings& Settings() { return InstalledSettings(); }

void InstallSettings(const ProgramSettings& settings) {
  InstalledSettings() = settings;
  SetLocalColour(settings.LocalColour);
}

ProgramConfigParser::ProgramConfigParser() {
  settings_.PagePause = true;
  settings_.LocalColour = true;
  settings_.AppendMenuLine = true;
  settings_.InUseTimeout = kShortestTimeout;
}

void ProgramConfigParser::AddLine(std::string_view line) {
  // Each header line is consumed whole, empty or not; the count stops once the colour lines
  // begin, so that a file of any length cannot make it wrap.
  if (lines_read_ <= kTimeoutLine) ++lines_read_;
  switch (lines_read_) {
    case kNameLine: settings_.BbsName = NameValue(line); return;
    case kBestDayLine:
      if (!line.empty()) settings_.BestDayKey = line[0];
      return;
    case kPagePauseLine: settings_.PagePause = SwitchValue(line); return;
    case kLocalColourLine: settings_.LocalColour = SwitchValue(line); return;
    case kMenuLineLine: settings_.AppendMenuLine = SwitchValue(line); return;
    case kTimeoutLine: {
      settings_.InUseTimeout = TimeoutValue(line);
      const std::string written = TrimLeft(TrimRight(LeftPart(line, kTimeoutField)));
      int64_t number = 0;
      if (!written.empty() &&
          !(TextToNumber(written, &number) && number == settings_.InUseTimeout)) {
        settings_.InUseTimeoutWritten = written;
      }
      return;
    }
    default: ApplyColourLine(line, settings_.ColourTable); return;
  }
}

ProgramSettings ParseProgramConfig(const std::vector<std::string>& lines) {
  ProgramConfigParser parser;
  for (const std::string& line : lines) parser.AddLine(line);
  return parser.settings();
}

void ReadProgramConfig() {
  TextFile file(kConfigFileName, kMostConfigBytes);
  // A file past its bound is passed over as one that cannot be opened.
  bool too_large = false;
  const auto open = [&file, &too_large] {
    const int error = OpenTextFile(file, OpenAction::OpenExisting);
    if (error != 0 || !file.TooLarge()) return error;
    too_large = true;
    CheckRunTime(file.Close());
    // The host has nothing to say of a file that is only too large: the program says it.
    platform::NoteHostFailure(
        kConfigFileName, kConfigFileName, platform::kErrAccessDenied,
        "larger than " + NumberToText(static_cast<int32_t>(kMostConfigBytes)) + " bytes: not read");
    return static_cast<int>(platform::kErrAccessDenied);
  };
  int error = open();
  FailureDetail where_started;
  if (error != 0) {
    where_started = DetailOfLastFailure();
    EnterSystemDirectory();
    error = open();
  }
  if (error != 0) {
    ProgramSettings missing = Settings();
    missing.ConfigMissing = true;
    missing.ConfigTooLarge = too_large;
    // Kept for the end of the run: the usage screen's host calls come between.
    FailureDetail& detail = missing.ConfigMissingDetail;
    detail = DetailOfLastFailure();
    if (!where_started.HostPath.empty() && where_started.HostPath != detail.HostPath) {
      detail.Hint =
          where_started.Reason == detail.Reason
              ? "nor in " + where_started.HostPath + ", where the run started"
              : "in " + where_started.HostPath + ", where the run started: " + where_started.Reason;
    }
    InstallSettings(missing);
    return;
  }

  ProgramConfigParser parser;
  std::string line;
  int read_error = 0;
  while (file.ReadLine(&line, &read_error)) parser.AddLine(line);
  CheckRunTime(read_error);
  // One that grew past its bound while it was read: its read fails.
  if (file.TooLarge()) RunTimeError(platform::kErrDiskRead);
  CheckRunTime(file.Close());

  ProgramSettings settings = parser.settings();
  settings.ConfigMissing = false;
  if (!settings.InUseTimeoutWritten.empty()) {
    const std::string taken = NumberToText(settings.InUseTimeout);
    const bool one = settings.InUseTimeout == 1;
    NoteValueTaken(" KORVELIN.CFG Time-Out '" + settings.InUseTimeoutWritten + "' Read as " +
                       taken + (one ? " Second." : " Seconds."),
                   "KORVELIN.CFG line 6, the in-use time-out '" + settings.InUseTimeoutWritten +
                       "', read as " + taken + (one ? " second" : " seconds"));
  }
  InstallSettings(settings);
}

}  // namespace korvelin
