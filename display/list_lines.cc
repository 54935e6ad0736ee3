#include "display/list_lines.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "config/program_config.h"
#include "support/dates.h"
#include "support/little_endian.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

// A text field of a record as bytes: at most `size` characters, never beyond the field.
std::string_view FieldView(const uint8_t* field, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(field + 1),
                          std::min<size_t>(field[0], size));
}

// The pieces of a caller line, each written at `out` and returning the position after it.  The
// position is passed by value, so that it stays in a register while the bytes are stored.

// `t` cut or padded with blanks to `width` characters.
char* PutPadded(char* out, std::string_view t, size_t width) {
  const size_t used = std::min(t.size(), width);
  std::memcpy(out, t.data(), used);
  std::memset(out + used, ' ', width - used);
  return out + width;
}

// A caller's text cut or padded to `width`, each control byte shown as the harmless character:
// the colour codes of a display file are only the program's own.
char* PutCallerText(char* out, std::string_view t, size_t width) {
  char* end = PutPadded(out, t, width);
  for (char* c = out; c != end; ++c) {
    if (IsControlByte(*c)) *c = kHarmlessChar;
  }
  return end;
}

char* PutNumber(char* out, uint32_t value, size_t width) {
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return PutPadded(out, std::string_view(digits, static_cast<size_t>(end - digits)), width);
}

// hours * 100 + minutes as hh:mm: at least four digits, zeros in front; the first two, ":", the
// next two (the text of HourMinuteText).
char* PutHourMinute(char* out, uint16_t value, size_t width) {
  char hh_mm[5];
  if (value < 10000) {
    hh_mm[0] = static_cast<char>('0' + value / 1000);
    hh_mm[1] = static_cast<char>('0' + value / 100 % 10);
    hh_mm[3] = static_cast<char>('0' + value / 10 % 10);
    hh_mm[4] = static_cast<char>('0' + value % 10);
  } else {
    char digits[8];
    std::to_chars(digits, digits + sizeof digits, value);
    hh_mm[0] = digits[0];
    hh_mm[1] = digits[1];
    hh_mm[3] = digits[2];
    hh_mm[4] = digits[3];
  }
  hh_mm[2] = ':';
  return PutPadded(out, std::string_view(hh_mm, 5), width);
}

}  // namespace

std::string ListTitle(int slot, const ListIndexEntry& entry, bool has_callers) {
  const std::string& bbs = Settings().BbsName;
  const std::string date = LongDate(EntryDate(entry));
  if (slot == kTodaySlot) return "Today's Callers to " + bbs;
  if (slot == kBestSlot) return "Most Number of Callers to " + bbs + " Ever - " + date;
  if (slot < 0 || slot > kYesterdaySlot) return std::string();

  // A day list without callers has no date worth showing: it names only how long ago it was.
  std::string title = "Callers to " + bbs;
  if (has_callers) title += " on the " + date;
  return title + " (" + DaysAgoText(kTodaySlot - 1 - slot) + ")";
}

std::string CopyrightLine() { return ProgramTitle() + std::string(AuthorNotice); }

std::string ColumnHeader() {
  return PadRight("No. Name", 27) + PadRight("Line", 5) + PadRight("Baud", 7) +
         PadRight("Location", 17) + PadRight("LogOn", 7) + PadRight("LogOff", 8) + "DidWhat?";
}

std::string HourMinuteText(uint16_t value) {
  char text[5];
  PutHourMinute(text, value, sizeof text);
  return std::string(text, sizeof text);
}

void FormatCallerFields(char* text, uint32_t number, const uint8_t* record, RecordForm form,
                        bool use_aliases) {
  const CallerFieldOffsets at = FieldOffsets(form);
  char* out = text;
  out = PutNumber(out, number, kCallerFieldWidths[0]);
  out = PutCallerText(out, FieldView(record + (use_aliases ? 37 : 1), 35), kCallerFieldWidths[1]);
  out = PutNumber(out, record[0], kCallerFieldWidths[2]);
  const int32_t baud = BaudOf(record, form);
  if (baud == 0) {
    out = PutPadded(out, "Local", kCallerFieldWidths[3]);
  } else if (baud < 0) {
    out = PutPadded(out, "?", kCallerFieldWidths[3]);
  } else {
    out = PutNumber(out, static_cast<uint32_t>(baud), kCallerFieldWidths[3]);
  }
  out = PutCallerText(out, FieldView(record + 73, 25).substr(0, 15), kCallerFieldWidths[4]);
  out = PutHourMinute(out, GetWord(record + at.LogOn), kCallerFieldWidths[5]);
  out = PutHourMinute(out, GetWord(record + at.LogOff), kCallerFieldWidths[6]);
  PutDidWhatLetters(record[at.DidWhat], out);
}

CallerLine CallerLinePieces(uint32_t number, const CallerRecord& record, bool use_aliases) {
  // The record in the form that holds every Baud.
  CallerBytes bytes{};
  EncodeCallerRecord(record, bytes.data(), RecordForm::Ezycom110);
  char text[kCallerLineWidth];
  FormatCallerFields(text, number, bytes.data(), RecordForm::Ezycom110, use_aliases);
  CallerLine line;
  size_t at = 0;
  for (size_t field = 0; field < line.size(); ++field) {
    line[field] = {kCallerFieldColours[field], std::string(text + at, kCallerFieldWidths[field])};
    at += kCallerFieldWidths[field];
  }
  return line;
}

std::string MenuLine(char best_day_key) {
  return std::string("[0] Today's Callers, [1-9] Previous Days, [") + best_day_key +
         "] Best Day, [E]xplain DidWhat?";
}

}  // namespace korvelin
