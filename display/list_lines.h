#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/program_config.h"
#include "database/caller_record.h"
#include "database/list_index.h"
#include "support/text.h"

// The lines of a caller list, shared by the display files and the local list screen: titles,
// the column header and the caller lines, as texts with the colour key they are shown in.

namespace korvelin {

/// One field of a caller line and the colour it is shown in.
struct LinePiece {
  ColourKey colour;
  std::string text;
};
using CallerLine = std::array<LinePiece, 8>;

/// The title of a slot's list; day lists carry " on the <date>" only when `has_callers`.
std::string ListTitle(int slot, const ListIndexEntry& entry, bool has_callers);
/// ProgramTitle followed by the author's notice.
std::string CopyrightLine();
/// "No. Name" ... "DidWhat?", 79 characters.
std::string ColumnHeader();
/// hours * 100 + minutes as hh:mm (5 gives 00:05).
std::string HourMinuteText(uint16_t value);
/// The fields of a caller line, their widths and colours, in the order of the line: 79
/// characters in all without colour codes.
inline constexpr std::array<uint8_t, 8> kCallerFieldWidths = {4, 24, 4, 7, 17, 7, 8, 8};
inline constexpr std::array<ColourKey, 8> kCallerFieldColours = {CAL, NAM, LIN, BAU,
                                                                 LOC, ONT, OFF, DID};
inline constexpr size_t kCallerLineWidth = kScreenWidth;

/// The 79 characters of the caller line of a record (its bytes as stored, in `form`), numbered
/// `number`, without colours: the one builder of caller lines, for the display files and the
/// screen alike.  Name, Alias and Location show each control byte as kHarmlessChar
/// (HarmlessText of support/text.h, which every other writer of caller text calls too).  Baud
/// shows in decimal, "Local" when it is 0 and "?" when it is negative (no speed the BBS could
/// have meant).  It makes no string for each field, since a busy BBS rewrites lists of thousands
/// of lines after every call.
void FormatCallerFields(char* text, uint32_t number, const uint8_t* record, RecordForm form,
                        bool use_aliases);

/// The eight fields of the caller line of `record`, numbered `number` (from 1).
CallerLine CallerLinePieces(uint32_t number, const CallerRecord& record, bool use_aliases);
/// The menu line of the display files and of the viewer, not yet centred.
std::string MenuLine(char best_day_key);

/// The explanation of the DidWhat letters for the BBS's callers (KRVDWHAT.ASC and the web
/// pages), line by line, all in one colour.
inline constexpr std::array<std::string_view, 5> kDidWhatFileLines = {
    "DidWhat? Codes:", " ",
    "(N)ewUser Online,   (U)ploaded, (D)ownloaded,  (R)ead Mail, (S)ent Mail",
    "(O)nline Game/Door, (C)hatted with Sysop/User, (P)aged the Sysop", " "};

}  // namespace korvelin
