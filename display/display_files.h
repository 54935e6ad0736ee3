#pragma once

#include <cstdint>
#include <string>

#include "config/bbs_system.h"
#include "database/caller_record.h"
#include "database/list_index.h"

// The two display files of each caller list: ListBaseName + ".ASC" (rules of 0xC4) and + ".ASL"
// (rules of "-"), written into the current directory (the display directory), with the BBS's
// colour codes.  A caller never sees half a list: each file is written aside and renamed into
// place.

namespace korvelin {

/// The BBS colour code: Ctrl-K, "b", "0", the colour as one upper-case hex digit.
inline constexpr size_t kColourCodeSize = 4;
/// Writes the colour code of `colour` at `out` and returns the end of it: the one writer of
/// colour codes.
char* PutColourCode(char* out, uint8_t colour);
std::string ColourCode(uint8_t colour);

/// No colour code written yet: the first code of a file is always written.
inline constexpr uint8_t kNoColourYet = 255;

/// The display-file line being built and the colour of the last code written into its file
/// (or pair of files): each file starts without a colour in effect, and the colour runs on
/// from line to line within it.
struct DisplayLineState {
  std::string AscLine;
  std::string AslLine;
  uint8_t ColourState = kNoColourYet;
};

/// Empties AscLine when `new_line`; appends the colour code unless it is the colour in effect.
void AppendColourCode(DisplayLineState& line, uint8_t colour, bool new_line);

/// Starts AscLine as the caller line of `record`, numbered `number` (from 1): the fields of
/// CallerLinePieces, each after its colour code where the colour changes.
void AppendCallerLine(DisplayLineState& line, uint32_t number, const CallerRecord& record,
                      bool use_aliases);

/// Before a display file, KRVDWHAT.ASC or a web page replaces the old one, in a display
/// directory: the lock's check of CheckInUseLockBeforeReplacing, made from the system directory
/// where KORVELIN.NOW is, and back.
void CheckInUseLockInDisplayDirectory();

/// True when no display file of the slot of `kinds` is held by another process, probing until
/// InUseTimeout seconds have passed (sleeping between probes).
bool DisplayFilesFree(int slot, DisplayFileKinds kinds = DisplayFileKinds::kBoth);

/// Writes the display files of a slot's list in `index` of `kinds` (both: the .ASC and the
/// .ASL file) into the current directory (true), or skips them with a message when they stay
/// busy (false).
bool WriteDisplayFiles(const ListIndex& index, int slot,
                       DisplayFileKinds kinds = DisplayFileKinds::kBoth);

}  // namespace korvelin
