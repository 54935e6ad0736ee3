#pragma once

#include <cstdint>
#include <string>

#include "database/caller_record.h"
#include "database/list_index.h"

// The two display files of each caller list: ListBaseName + ".ASC" (rules of 0xC4) and + ".ASL"
// (rules of "-"), written into the current directory (the display directory), with the BBS's
// colour codes.  A caller never sees half a list: each file is written aside and renamed into
// place.

namespace korvelin {

/// The BBS colour code: Ctrl-K, "b", "0", the colour as one upper-case hex digit.
std::string ColourCode(uint8_t colour);

/// The display-file line being built and the colour of the last code written into the file
/// pair (255: none yet).
struct DisplayLineState {
  std::string AscLine;
  std::string AslLine;
  uint8_t ColourState = 255;
};
DisplayLineState& DisplayLine();

/// Empties AscLine when `new_line`; appends the colour code unless it is the colour in effect.
void AppendColourCode(uint8_t colour, bool new_line);

/// Starts DisplayLine().AscLine as the caller line of `record`, numbered `number` (from 1): the
/// fields of CallerLinePieces, each after its colour code where the colour changes.
void AppendCallerLine(uint32_t number, const CallerRecord& record, bool use_aliases);

/// True when neither display file of the slot is held by another process, probing until
/// InUseTimeout seconds have passed (sleeping between probes).
bool DisplayFilesFree(int slot);

/// Writes both display files of a slot's list in `index`, or skips them with a message when
/// they stay busy.
void WriteDisplayFiles(const ListIndex& index, int slot);

}  // namespace korvelin
