#pragma once

#include <string>
#include <vector>

// Notes for KORVELIN.ERR that any layer makes before the run may know where the log is: kept
// here until the driver writes them in the system directory.  A value of the command line or
// of KORVELIN.CFG read as something other than what was written (a node that is no number, a
// date that is no date) is one: said on the screen and in the log, and the run goes on.

namespace korvelin {

/// Keeps `line` (the third line of a note's entry) for the log.
void AddLogNote(std::string line);

/// The notes kept so far, in order; they are forgotten here.
std::vector<std::string> TakeLogNotes();

/// A value read as something other than what was written: `screen_line` (a status line's text,
/// beginning with a space) goes to the screen once the run's screen is set up (at once after
/// ShowValueNotes), `log_line` to KORVELIN.ERR as a note.
void NoteValueTaken(const std::string& screen_line, const std::string& log_line);

/// The run's screen is set up: the value notes kept so far are shown, and later ones at once.
void ShowValueNotes();

}  // namespace korvelin
