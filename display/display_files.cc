#include "display/display_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "config/program_config.h"
#include "database/caller_record.h"
#include "database/list_index.h"
#include "display/list_lines.h"
#include "driver/console_output.h"
#include "driver/run_state.h"
#include "driver/termination.h"
#include "platform/clock.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr int kScreenWidth = 79;
constexpr char kAscRule = '\xC4';
constexpr char kAslRule = '-';
constexpr char kFormFeed = '\x0C';

// The pause between two probes of busy display files.  A BBS node lets go of a file as soon as
// its caller has read it, so the probes come often, but each one sleeps rather than spins.
constexpr int kProbePauseMilliseconds = 50;

// Records of KORVELIN.DAT read in one go: a list is read in a few buffered reads without
// holding more than a small part of a long list in memory.
constexpr uint32_t kRecordsPerRead = 64;

// Run-time error number of a value outside its range.
constexpr int kRangeCheckError = 201;

uint8_t Colour(ColourKey key) { return Settings().ColourTable[key]; }

// True when another process holds the file, so that the BBS may be showing it right now.  A
// file that is not there, or that fails for any other reason, is not in anybody's way.  The
// probe is the ordinary open of a text file, so it sees the file exactly as every other open
// does; while the file is held, its retry of refused opens sleeps about half a second.
bool FileHeld(const std::string& name) {
  TextFile file(name);
  const int result = OpenTextFile(file, OpenAction::OpenExisting);
  if (result == 0) CheckRunTime(file.Close());
  return result == 5 || result == 162;
}

// The two files of one list being written: everything goes to both, except the rule lines.
class DisplayFilePair {
 public:
  explicit DisplayFilePair(const std::string& base) : asc_(base + ".ASC"), asl_(base + ".ASL") {
    if (OpenTextFile(asc_, OpenAction::CreateEmpty) != 0) Terminate(24);
    if (OpenTextFile(asl_, OpenAction::CreateEmpty) != 0) Terminate(24);
  }

  void WriteBoth(std::string_view text) {
    CheckRunTime(asc_.WriteLine(text));
    CheckRunTime(asl_.WriteLine(text));
  }

  // A line in one colour: its code (when the colour changes) and the text.
  void WriteColoured(ColourKey key, std::string_view text) {
    AppendColourCode(Colour(key), true);
    DisplayLine().AscLine += text;
    WriteBoth(DisplayLine().AscLine);
  }

  // A rule line: the same colour code in both files, 0xC4 rules in the .ASC and "-" rules in
  // the .ASL.  `width` rule characters, centred in the screen width when `centred`.
  void WriteRule(ColourKey key, uint8_t width, bool centred) {
    DisplayLineState& line = DisplayLine();
    AppendColourCode(Colour(key), true);
    line.AslLine = line.AscLine;
    const std::string asc_rule = RepeatChar(width, kAscRule);
    const std::string asl_rule = RepeatChar(width, kAslRule);
    line.AscLine += centred ? CentreText(asc_rule, kScreenWidth) : asc_rule;
    line.AslLine += centred ? CentreText(asl_rule, kScreenWidth) : asl_rule;
    CheckRunTime(asc_.WriteLine(line.AscLine));
    CheckRunTime(asl_.WriteLine(line.AslLine));
  }

  // Both files replace the old ones only now, the .ASC first.
  void Close() {
    CheckRunTime(asc_.Close());
    CheckRunTime(asl_.Close());
  }

 private:
  TextFile asc_;
  TextFile asl_;
};

// One caller line, each field preceded by its colour code where the colour changes.
void WriteCallerLine(DisplayFilePair& files, uint32_t number, const CallerRecord& record) {
  const CallerLine pieces = CallerLinePieces(number, record, Run().UseAliases);
  bool first = true;
  for (const LinePiece& piece : pieces) {
    AppendColourCode(Colour(piece.colour), first);
    DisplayLine().AscLine += piece.text;
    first = false;
  }
  files.WriteBoth(DisplayLine().AscLine);
}

// The caller lines of a list, read from KORVELIN.DAT in the system directory.
void WriteCallerLines(DisplayFilePair& files, const ListIndexEntry& entry) {
  RecordFile database(Bbs().SystemPath + "KORVELIN.DAT");
  if (OpenRecordFile(database, kCallerRecordSize, ModeReadShared, OpenAction::OpenExisting) != 0) {
    Terminate(21);
  }
  CheckRunTime(database.Seek(entry.FirstRecord));

  std::vector<uint8_t> buffer(std::min<uint32_t>(entry.Count, kRecordsPerRead) *
                              kCallerRecordSize);
  uint32_t number = 0;
  uint32_t left = entry.Count;
  while (left > 0) {
    const uint32_t wanted = std::min(left, kRecordsPerRead);
    uint32_t got = 0;
    if (database.ReadMany(buffer.data(), wanted, &got) != 0 || got != wanted) Terminate(21);
    for (uint32_t i = 0; i < got; ++i) {
      WriteCallerLine(files, ++number, DecodeCallerRecord(buffer.data() + i * kCallerRecordSize));
    }
    left -= got;
  }
  CheckRunTime(database.Close());
}

}  // namespace

std::string ColourCode(uint8_t colour) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  return std::string{'\x0B', 'b', '0', kHexDigits[colour & 0x0F]};
}

DisplayLineState& DisplayLine() {
  static DisplayLineState state;
  return state;
}

void AppendColourCode(uint8_t colour, bool new_line) {
  DisplayLineState& line = DisplayLine();
  if (new_line) line.AscLine.clear();
  if (colour != line.ColourState) {
    line.ColourState = colour;
    line.AscLine += ColourCode(colour);
  }
}

bool DisplayFilesFree(int slot) {
  const std::string base = ListBaseName(slot);
  const TimeOfDay start = SystemTime();
  // The clock is read before each pause, so the wait ends at most one probe (with its retry)
  // and one pause after InUseTimeout seconds; WaitedSeconds carries it across midnight.
  for (;;) {
    // A pass ends at the first busy file: the answer of that pass is "busy" either way.
    if (!FileHeld(base + ".ASC") && !FileHeld(base + ".ASL")) return true;
    if (WaitedSeconds(start, SystemTime()) >= Settings().InUseTimeout) return false;
    platform::SleepMilliseconds(kProbePauseMilliseconds);
  }
}

void WriteDisplayFiles(int slot) {
  if (slot < 0 || slot >= kListSlots) RunTimeError(kRangeCheckError);
  DisplayLine().ColourState = 255;
  const std::string base = ListBaseName(slot);

  if (!DisplayFilesFree(slot)) {
    WriteLine();
    WriteStatusLine(" " + base + ".ASC File is Currently in Use.");
    WriteStatus(" Skipping Update of " + base + ".ASC");
    return;
  }

  DisplayFilePair files(base);
  const ListIndexEntry entry = TheListIndex()[slot];
  const bool has_callers = entry.Count != 0;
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
}

}  // namespace korvelin
