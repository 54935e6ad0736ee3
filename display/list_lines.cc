#include "display/list_lines.h"

#include <string>

#include "config/program_config.h"
#include "driver/termination.h"
#include "support/dates.h"
#include "support/text.h"

namespace korvelin {

std::string ListTitle(int slot, const ListIndexEntry& entry, bool has_callers) {
  const std::string& bbs = Settings().BbsName;
  const std::string date = LongDate(EntryDate(entry));
  if (slot == kTodaySlot) return "Today's Callers to " + bbs;
  if (slot == kBestSlot) return "Most Number of Callers to " + bbs + " Ever - " + date;
  if (slot < 0 || slot > kYesterdaySlot) return std::string();

  // A day list without callers has no date worth showing: it names only how long ago it was.
  std::string title = "Callers to " + bbs;
  if (has_callers) title += " on the " + date;
  const int days_ago = kTodaySlot - 1 - slot;
  if (days_ago == 1) return title + " (1 Day Ago)";
  return title + " (" + NumberToText(days_ago) + " Days Ago)";
}

std::string CopyrightLine() { return ProgramTitle() + std::string(AuthorNotice); }

std::string ColumnHeader() {
  return PadRight("No. Name", 27) + PadRight("Line", 5) + PadRight("Baud", 7) +
         PadRight("Location", 17) + PadRight("LogOn", 7) + PadRight("LogOff", 8) + "DidWhat?";
}

std::string HourMinuteText(uint16_t value) {
  std::string s = std::to_string(value);
  if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
  return s.substr(0, 2) + ":" + s.substr(2, 2);
}

CallerLine CallerLinePieces(uint32_t number, const CallerRecord& record, bool use_aliases) {
  const std::string_view name = use_aliases ? record.Alias.Text() : record.Name.Text();
  const std::string baud = record.Baud == 0 ? std::string("Local") : std::to_string(record.Baud);
  return CallerLine{{
      {CAL, PadRight(std::to_string(number), 4)},
      {NAM, PadRight(name, 24)},
      {LIN, PadRight(std::to_string(record.Line), 4)},
      {BAU, PadRight(baud, 7)},
      {LOC, PadRight(LeftPart(record.Location.Text(), 15), 17)},
      {ONT, PadRight(HourMinuteText(record.LogOn), 7)},
      {OFF, PadRight(HourMinuteText(record.LogOff), 8)},
      {DID, DidWhatLetters(record.DidWhat)},
  }};
}

std::string MenuLine(char best_day_key) {
  return std::string("[0] Today's Callers, [1-9] Previous Days, [") + best_day_key +
         "] Best Day, [E]xplain DidWhat?";
}

}  // namespace korvelin
