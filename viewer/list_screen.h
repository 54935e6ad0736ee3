#pragma once

#include <string_view>

// The caller list screen of the local viewer: one list on the console, a header and one
// coloured line per caller, with a "More" prompt after every screenful while PagePause is on.

namespace korvelin {

/// What the viewer keeps from one list to the next in a run.
struct ViewerState {
  /// A More prompt after every screenful (KORVELIN.CFG's PagePause); an answer C turns it off
  /// for the rest of the run.
  bool PagePause = false;
  /// Lines of the console that one screenful of the list may fill.
  int PageLength = 24;
};

/// The page length for a terminal of `rows` rows: its rows less the line of the More prompt,
/// but never so short that the first screenful holds no caller below the header.  Without a
/// terminal (`rows` 0) it is 24, the PC's screen of 25 lines less the prompt.
int PageLengthForRows(int rows);

/// What the operator answered at a More prompt.
enum class MoreAnswer : int {
  kContinue = 0,    // Y or Enter: the next screenful
  kStop = 1,        // N: the rest of the list is not shown
  kContinuous = 2,  // C: the rest of the list, and every later list of the run, without pausing
};

/// Writes `text` in `colour` and waits for Y, N, C or Enter (in either case; every other key is
/// ignored); the prompt is then erased so that the next line takes its place.
MoreAnswer MorePrompt(std::string_view text, int colour);

/// Clears the screen and shows the list of a slot (0..10), read afresh from KORVELIN.IDX and
/// KORVELIN.DAT.  When the record before the list is not the slot's marker (another node has
/// just replaced the database or is about to write the index), both are read again after
/// ListRetryPause, up to 40 times; then the list is shown from what the files hold.  Ends the
/// run with 22 when the index cannot be read and with 21 when the database or a record of the
/// list cannot.  An answer C at a prompt turns the viewer's PagePause off.
void ViewList(int slot, ViewerState& viewer);

/// What ViewList does between two readings of an index and a database that do not agree:
/// sleeps 50 milliseconds.  Tests put their own in its place.
extern void (*ListRetryPause)();

}  // namespace korvelin
