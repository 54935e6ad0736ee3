#pragma once

// The usage screen: who made the program, the command line and its options, and where
// KORVELIN.CFG must be; and --help, which adds what the program knows beyond it.

#include <span>
#include <string_view>

namespace korvelin {

/// The usage screen of the -? run and of every run without KORVELIN.CFG: the screen is cleared,
/// the 23 lines are written in their colours (all white while LocalColour is off), and when
/// KORVELIN.CFG was not found the run then ends with ErrorCode 28.
void ShowUsage();

/// What the program knows beyond the usage screen: an option of its command line, a variable
/// of its environment or a file of the system directory that the sysop may add, shown on a line
/// of its own by --help.
struct HelpEntry {
  enum class Kind { kOption, kEnvironment, kFile };
  Kind kind;
  std::string_view name;         // as typed: "-N", "--help", "KORVELIN_DRIVE_"
  std::string_view placeholder;  // what follows the name: "node", "X", or nothing
  std::string_view text;
};

/// Every option, environment variable and optional file that the usage screen does not name, in the
/// order
/// --help shows them.  A new option or variable of the program adds its line to this one table
/// (viewer/usage.cc); the manual page is checked against it.
std::span<const HelpEntry> HelpEntries();

/// --help: the same 23 lines, then one line for each of HelpEntries(), in white whatever the
/// settings, and without ending the run: --help answers before any BBS installation or
/// KORVELIN.CFG is looked for.  The screen is not cleared first, so that the text stays with
/// the shell's command in the terminal's scrollback and reads the same through a pipe.
void ShowHelp();

}  // namespace korvelin
