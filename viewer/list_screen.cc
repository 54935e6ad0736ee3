#include "viewer/list_screen.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "config/excluded_callers.h"
#include "config/program_config.h"
#include "database/caller_record.h"
#include "database/list_index.h"
#include "database/record_form.h"
#include "database/reindex.h"
#include "display/list_lines.h"
#include "display/list_records.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/program_file_names.h"
#include "support/run_state.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr char kRuleChar = '\xC4';
// The header takes this many lines of the first screenful.
constexpr int kHeaderLines = 6;
constexpr std::string_view kMorePromptText = "More (Y/n), [C]ont :";
constexpr int kMorePromptColour = 3;
// How often, and how far apart, the list is tried before it is shown from an index and a
// database that do not agree.
constexpr int kPairAttempts = 40;
constexpr int kPairPauseMs = 50;

int Colour(ColourKey key) { return Settings().ColourTable[key]; }

int UpperCaseKey(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

void WriteHeader(int slot, const ListIndexEntry& entry, bool has_callers) {
  platform::TheConsole().ClearScreen();
  WriteLine();
  const std::string title = ListTitle(slot, entry, has_callers);
  SetTextColour(Colour(TIT));
  WriteLine(CentreText(title, kScreenWidth));
  // The rule stands exactly below the title.
  SetTextColour(Colour(TUN));
  WriteLine(CentreText(RepeatChar(static_cast<uint8_t>(title.size()), kRuleChar), kScreenWidth));
  SetTextColour(Colour(COP));
  WriteLine(CentreText(CopyrightLine(), kScreenWidth));
  WriteLine();
  SetTextColour(Colour(HEA));
  WriteLine(ColumnHeader());
  SetTextColour(Colour(HUN));
  WriteLine(RepeatChar(kScreenWidth, kRuleChar));
}

void WriteCallerLine(uint32_t number, const CallerRecord& record) {
  for (const LinePiece& piece : CallerLinePieces(number, record, Run().UseAliases)) {
    SetTextColour(Colour(piece.colour));
    WriteText(piece.text);
  }
  platform::TheConsole().NewLine();
}

// Whether the open KORVELIN.DAT and the index belong together for this list: the record before
// its first caller is the marker of its slot (with the list's date, when the marker carries
// one), and the record after its last caller is the next list's marker.  Today's list is the
// last, and may have grown since the index was written.
bool FitsItsMarkers(RecordFile& database, int slot, const ListIndexEntry& entry, RecordForm form) {
  if (entry.FirstRecord == 0) return false;
  CallerBytes bytes;
  if (database.Seek(entry.FirstRecord - 1u) != 0 || database.Read(bytes.data()) != 0) return false;
  const CallerRecord marker = DecodeCallerRecord(bytes.data(), form);
  if (!IsMarker(marker) || MarkerSlot(marker) != slot) return false;
  Date date;
  if (MarkerDate(marker, date) && ShortDate(date) != ShortDate(EntryDate(entry))) return false;
  if (slot == kTodaySlot) return true;
  if (database.Seek(static_cast<uint32_t>(entry.FirstRecord) + entry.Count) != 0 ||
      database.Read(bytes.data()) != 0) {
    return false;
  }
  const CallerRecord next = DecodeCallerRecord(bytes.data(), form);
  return IsMarker(next) && MarkerSlot(next) == slot + 1;
}

void SleepBetweenAttempts() { platform::SleepMilliseconds(kPairPauseMs); }

}  // namespace

void (*ListRetryPause)() = SleepBetweenAttempts;

int PageLengthForRows(int rows) {
  constexpr int kWithoutTerminal = 24;
  // The prompt comes when the line counter reaches the page length less 2; the header leaves
  // it at kHeaderLines, so the first caller needs a page of kHeaderLines + 3.
  constexpr int kShortest = kHeaderLines + 3;
  if (rows <= 0) return kWithoutTerminal;
  return std::max(rows - 1, kShortest);
}

MoreAnswer MorePrompt(std::string_view text, int colour) {
  platform::Console& console = platform::TheConsole();
  SetTextColour(colour);
  WriteText(text);
  console.Flush();
  MoreAnswer answer = MoreAnswer::kContinue;
  for (;;) {
    const int key = UpperCaseKey(console.ReadKey());
    if (key == platform::kKeyEnter || key == 'Y') break;
    if (key == 'N') {
      answer = MoreAnswer::kStop;
      break;
    }
    if (key == 'C') {
      answer = MoreAnswer::kContinuous;
      break;
    }
  }
  // The next caller line is written where the prompt stood.
  console.ClearLine();
  return answer;
}

void ViewList(int slot, ViewerState& viewer) {
  if (slot < 0 || slot >= kListSlots) RunTimeError(kRangeCheckError);
  RecordFile database(kDatabaseFileName);
  ListIndexEntry entry;
  int open_error = 0;
  RecordForm form = DatabaseForm();
  for (int attempt = 1;; ++attempt) {
    // The viewer reads a database of either form as it finds it: another node's run may have
    // converted it since the last list.
    const std::optional<ListIndex> hint = TryReadListIndex();
    form = DetectListFileForm(kDatabaseFileName, hint ? &*hint : nullptr).value_or(DatabaseForm());
    // The database first, then the index read afresh: another node may have updated the
    // database since the last list, or be rolling it over now.
    open_error = OpenRecordFile(database, static_cast<uint16_t>(RecordSize(form)), ModeReadShared,
                                OpenAction::OpenExisting);
    entry = ReadListIndex()[static_cast<size_t>(slot)];
    // An empty list needs nothing from the database.
    if (entry.Count == 0 || open_error != 0) break;
    if (FitsItsMarkers(database, slot, entry, form)) break;
    // Files that never agree are a damaged database: a list of another day, or of no day, is
    // never shown for the one asked for.
    if (attempt == kPairAttempts) Terminate(kErrorReadingDatabase);
    // A roll-over replaces KORVELIN.DAT and then writes the index, so for a moment the index
    // and the open file can be of different days: give the other node time to finish.
    CheckRunTime(database.Close());
    ListRetryPause();
  }
  // A list whose every call is kept out (KORVELIN.EXC) shows as a list without callers; one
  // whose database cannot be opened shows its header before the run ends.
  const auto shows_a_call = [](uint32_t, const uint8_t*) { return false; };
  const bool has_callers =
      entry.Count != 0 && (open_error != 0 || KeptOutCallers().empty() ||
                           ForEachShownRecord(database, form, entry, shows_a_call) != 0);
  WriteHeader(slot, entry, has_callers);
  if (!has_callers) {
    if (database.is_open()) CheckRunTime(database.Close());
    return;
  }
  if (open_error != 0) Terminate(kErrorReadingDatabase);

  int line_counter = kHeaderLines;
  ForEachShownRecord(database, form, entry, [&](uint32_t number, const uint8_t* record) {
    ++line_counter;
    WriteCallerLine(number, DecodeCallerRecord(record, form));
    if (viewer.PagePause && line_counter == viewer.PageLength - 2) {
      const MoreAnswer answer = MorePrompt(kMorePromptText, kMorePromptColour);
      line_counter = 0;
      if (answer == MoreAnswer::kStop) return false;
      if (answer == MoreAnswer::kContinuous) viewer.PagePause = false;
    }
    return true;
  });
  CheckRunTime(database.Close());
}

}  // namespace korvelin
