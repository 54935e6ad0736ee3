#pragma once

// The usage screen: who made the program, the command line and its options, and where
// KORVELIN.CFG must be.

namespace korvelin {

/// The usage screen of the -? run and of every run without KORVELIN.CFG: the screen is cleared,
/// the 23 lines are written in their colours (all white while LocalColour is off), and when
/// KORVELIN.CFG was not found the run then ends with ErrorCode 28.
void ShowUsage();

/// The same 23 lines for --help, in white whatever the settings, and without ending the run:
/// --help answers before any BBS installation or KORVELIN.CFG is looked for.  The screen is not
/// cleared first, so that the text stays with the shell's command in the terminal's scrollback
/// and reads the same through a pipe.
void ShowUsageScreen();

}  // namespace korvelin
