#pragma once

#include <string>
#include <vector>

// Notes for KORVELIN.ERR that any layer makes (a value of the command line or of KORVELIN.CFG
// read as something other than what was written) before the run may know where the log is: kept
// here until the driver writes them in the system directory.

namespace korvelin {

/// Keeps `line` (the third line of a note's entry) for the log.
void AddLogNote(std::string line);

/// The notes kept so far, in order; they are forgotten here.
std::vector<std::string> TakeLogNotes();

}  // namespace korvelin
