#include "display/display_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "config/program_config.h"
#include "database/caller_record.h"
#include "database/list_index.h"
#include "display/list_lines.h"
#include "display/list_records.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/program_file_names.h"
#include "support/run_state.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr char kAscRule = '\xC4';
constexpr char kAslRule = '-';
constexpr char kFormFeed = '\x0C';

// The pause between two probes of busy display files.  A BBS node lets go of a file as soon as
// its caller has read it, so the probes come often, but each one sleeps rather than spins.
constexpr int kProbePauseMilliseconds = 50;

uint8_t Colour(ColourKey key) { return Settings().ColourTable[key]; }

// True when another process holds the file, so that the BBS may be showing it right now.  A
// file that is not there, or that fails for any other reason, is not in anybody's way.  The
// probe is the ordinary open of a text file, so it sees the file exactly as every other open
// does; while the file is held, its retry of refused opens sleeps about half a second.
bool FileHeld(const std::string& name) {
  TextFile file(name);
  const int result = OpenTextFile(file, OpenAction::OpenExisting);
  if (result == 0) CheckRunTime(file.Close());
  return platform::HeldByAnotherProcess(result);
}

// The two files of one list being written, or the one of them that a display directory takes:
// everything goes to both, except the rule lines.
class DisplayFilePair {
 public:
  DisplayFilePair(const std::string& base, DisplayFileKinds kinds)
      : asc_(base + kAscExtension),
        asl_(base + kAslExtension),
        with_asc_(TakesAsc(kinds)),
        with_asl_(TakesAsl(kinds)) {
    if (with_asc_ && OpenTextFile(asc_, OpenAction::CreateEmpty) != 0) {
      Terminate(kErrorWritingDisplayFiles);
    }
    if (with_asl_ && OpenTextFile(asl_, OpenAction::CreateEmpty) != 0) {
      Terminate(kErrorWritingDisplayFiles);
    }
  }
  // Bytes that already end in CR LF.
  void WriteBothRaw(std::string_view bytes) {
    if (with_asc_) CheckRunTime(asc_.Write(bytes));
    if (with_asl_) CheckRunTime(asl_.Write(bytes));
  }
  void WriteBoth(std::string_view text) {
    if (with_asc_) CheckRunTime(asc_.WriteLine(text));
    if (with_asl_) CheckRunTime(asl_.WriteLine(text));
  }
  // A line in one colour: its code (when the colour changes) and the text.
  void WriteColoured(ColourKey key, std::string_view text) {
    AppendColourCode(line_, Colour(key), true);
    line_.AscLine += text;
    WriteBoth(line_.AscLine);
  }
  // A rule line: the same colour code in both files, 0xC4 rules in the .ASC and "-" rules in
  // the .ASL.  `width` rule characters, centred in the screen width when `centred`.
  void WriteRule(ColourKey key, uint8_t width, bool centred) {
    DisplayLineState& line = line_;
    AppendColourCode(line, Colour(key), true);
    line.AslLine = line.AscLine;
    const std::string asc_rule = RepeatChar(width, kAscRule);
    const std::string asl_rule = RepeatChar(width, kAslRule);
    line.AscLine += centred ? CentreText(asc_rule, kScreenWidth) : asc_rule;
    line.AslLine += centred ? CentreText(asl_rule, kScreenWidth) : asl_rule;
    if (with_asc_) CheckRunTime(asc_.WriteLine(line.AscLine));
    if (with_asl_) CheckRunTime(asl_.WriteLine(line.AslLine));
  }
  // Both files replace the old ones only now, the .ASC first, each while the run's lock is
  // still its own.
  void Close() {
    if (with_asc_) {
      CheckInUseLockInDisplayDirectory();
      CheckRunTime(asc_.Close());
    }
    if (with_asl_) {
      CheckInUseLockInDisplayDirectory();
      CheckRunTime(asl_.Close());
    }
  }

  DisplayLineState& line() { return line_; }

 private:
  TextFile asc_;
  TextFile asl_;
  // The line being built, and the colour in effect in both files.
  DisplayLineState line_;
  bool with_asc_;
  bool with_asl_;
};

// The longest caller line: 79 characters and eight colour codes, and its CR LF.
constexpr size_t kMaxCallerLine = kCallerLineWidth + 8 * kColourCodeSize + 2;

// The colour code of `colour` unless it is the colour in effect.
char* PutColour(char* out, uint8_t colour, uint8_t* current) {
  if (colour == *current) return out;
  *current = colour;
  return PutColourCode(out, colour);
}

// Builds the caller line of a record (its bytes as stored, in `form`) into `text`
// (kMaxCallerLine bytes): the fields of the line, each after its colour code where the colour
// changes, with the colour state of `state` carried on.  Returns its length.
size_t FormatCallerLine(DisplayLineState& state, char* text, uint32_t number, const uint8_t* record,
                        RecordForm form, bool use_aliases) {
  const ColourTableType& colours = Settings().ColourTable;
  uint8_t current = state.ColourState;
  char fields[kCallerLineWidth];
  FormatCallerFields(fields, number, record, form, use_aliases);
  char* out = text;
  size_t at = 0;
  for (size_t field = 0; field < kCallerFieldWidths.size(); ++field) {
    out = PutColour(out, colours[kCallerFieldColours[field]], &current);
    std::memcpy(out, fields + at, kCallerFieldWidths[field]);
    out += kCallerFieldWidths[field];
    at += kCallerFieldWidths[field];
  }
  state.ColourState = current;
  return static_cast<size_t>(out - text);
}

}  // namespace

void AppendCallerLine(DisplayLineState& line, uint32_t number, const CallerRecord& record,
                      bool use_aliases) {
  CallerBytes bytes{};
  EncodeCallerRecord(record, bytes.data(), RecordForm::Ezycom110);
  char text[kMaxCallerLine];
  const size_t length =
      FormatCallerLine(line, text, number, bytes.data(), RecordForm::Ezycom110, use_aliases);
  line.AscLine.assign(text, length);
}

namespace {

void WriteCallerLine(DisplayFilePair& files, uint32_t number, const uint8_t* record,
                     RecordForm form, bool use_aliases) {
  char text[kMaxCallerLine];
  size_t length = FormatCallerLine(files.line(), text, number, record, form, use_aliases);
  files.line().AscLine.assign(text, length);
  text[length++] = '\r';
  text[length++] = '\n';
  files.WriteBothRaw(std::string_view(text, length));
}

// The caller lines of a list, read from KORVELIN.DAT in the system directory.
void WriteCallerLines(DisplayFilePair& files, const ListIndexEntry& entry) {
  const RecordForm form = DatabaseForm();
  const bool use_aliases = Run().UseAliases;
  ForEachListRecord(entry, [&](uint32_t number, const uint8_t* record) {
    WriteCallerLine(files, number, record, form, use_aliases);
  });
}

}  // namespace

char* PutColourCode(char* out, uint8_t colour) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  out[0] = '\x0B';
  out[1] = 'b';
  out[2] = '0';
  out[3] = kHexDigits[colour & 0x0F];
  return out + kColourCodeSize;
}

std::string ColourCode(uint8_t colour) {
  char code[kColourCodeSize];
  PutColourCode(code, colour);
  return std::string(code, kColourCodeSize);
}

void AppendColourCode(DisplayLineState& line, uint8_t colour, bool new_line) {
  if (new_line) line.AscLine.clear();
  if (colour != line.ColourState) {
    line.ColourState = colour;
    char code[kColourCodeSize];
    line.AscLine.append(code, PutColourCode(code, colour));
  }
}

void CheckInUseLockInDisplayDirectory() {
  if (!InUseCheckDue()) return;
  // Back by the name the run entered it by: its host path, entered as a DOS path, would be
  // mapped a second time where a drive variable names the drive it is on (Windows).
  const std::string here = EnteredDirectory();
  EnterSystemDirectory();
  CheckInUseLock();
  EnterDirectoryAgain(here);
}

bool DisplayFilesFree(int slot, DisplayFileKinds kinds) {
  const std::string base = ListBaseName(slot);
  const TimeOfDay start = SystemTime();
  // The clock is read before each pause, so the wait ends at most one probe (with its retry)
  // and one pause after InUseTimeout seconds; WaitedSeconds carries it across midnight.
  for (;;) {
    // A pass ends at the first busy file: the answer of that pass is "busy" either way.
    if (!(TakesAsc(kinds) && FileHeld(base + kAscExtension)) &&
        !(TakesAsl(kinds) && FileHeld(base + kAslExtension))) {
      return true;
    }
    if (WaitedSeconds(start, SystemTime()) >= Settings().InUseTimeout) return false;
    KeepInUseLockAlive();            // a wait of up to the in-use time-out
    platform::TheConsole().Flush();  // the status line shows while the BBS holds the file
    platform::SleepMilliseconds(kProbePauseMilliseconds);
  }
}

bool WriteDisplayFiles(const ListIndex& index, int slot, DisplayFileKinds kinds) {
  if (slot < 0 || slot >= kListSlots) RunTimeError(kRangeCheckError);
  const std::string base = ListBaseName(slot);

  if (!DisplayFilesFree(slot, kinds)) {
    // A directory of .ASL files alone names the file it skips by its own extension.
    const std::string file = base + (TakesAsc(kinds) ? kAscExtension : kAslExtension);
    WriteLine();
    WriteStatusLine(" " + file + " File is Currently in Use.");
    WriteStatus(" Skipping Update of " + file);
    return false;
  }

  DisplayFilePair files(base, kinds);
  const ListIndexEntry entry = index[slot];
  // A list whose every call is kept out shows as a list without callers.
  const bool has_callers = ShowsCalls(entry);
  const std::string title = ListTitle(slot, entry, has_callers);

  files.WriteBoth(std::string(1, kFormFeed));
  files.WriteColoured(TIT, CentreText(title, kScreenWidth));
  files.WriteRule(TUN, static_cast<uint8_t>(std::min<size_t>(title.size(), kMaxText)), true);
  files.WriteColoured(COP, CentreText(CopyrightLine(), kScreenWidth));
  files.WriteBoth(" ");
  files.WriteColoured(HEA, ColumnHeader());
  files.WriteRule(HUN, kScreenWidth, false);

  if (has_callers) WriteCallerLines(files, entry);

  if (Settings().AppendMenuLine) {
    files.WriteBoth(" ");
    files.WriteColoured(CMD, CentreText(MenuLine(Settings().BestDayKey), kScreenWidth));
  }
  files.Close();
  return true;
}

}  // namespace korvelin
