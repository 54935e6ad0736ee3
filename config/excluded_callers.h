#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/program_file_names.h"

// KORVELIN.EXC: the callers the sysop keeps out of the lists that the callers see (his own test
// logons, local maintenance calls, a mail account that calls every hour).  An optional DOS text
// file in the system directory, one entry a line: a name, a name ending in "*" (every name that
// begins so) or @LOCAL (the calls of baud 0); lines beginning with ";" are comments and blank
// lines are passed over.  The calls stay in the database and its exports as the BBS wrote them;
// only what the lists show leaves them out.

namespace korvelin {

/// The longest line the file may have, comments included: an entry is a name of at most 35
/// characters, and a longer line is not a list of names (a file written by something else).
inline constexpr size_t kLongestExcludedLine = 80;
/// The most entries the file may have, and the most lines in all (comments and blanks too): the
/// lists compare every call shown with every entry, and the file is read by every run that
/// shows a list.
inline constexpr size_t kMostExcludedEntries = 1000;
inline constexpr size_t kMostExcludedLines = 4000;
/// The largest the file may be: its most lines at their longest, with their line ends.  A larger
/// file is disregarded before a byte of it is read.
inline constexpr uint64_t kMostExcludedBytes = kMostExcludedLines * (kLongestExcludedLine + 2);
/// The Name field of a call record holds at most this many characters: a longer entry can name
/// nobody.
inline constexpr size_t kLongestCallerName = 35;
/// The entry for the calls of baud 0, the BBS's local logons.
inline constexpr std::string_view kLocalCallsEntry = "@LOCAL";

/// The callers kept out of the lists.  Names are compared ignoring the case of the 26 ASCII
/// letters (as UpperCaseText of support/text.h) and the spaces around them; every other byte,
/// the CP437 letters with accents included, compares as it is.
class ExcludedCallers {
 public:
  /// True when nobody is kept out: the lists show every call, exactly as without the file.
  bool empty() const { return names_.empty() && prefixes_.empty() && !local_calls_; }

  /// True when the call of `name` (the Name field's characters as stored, CP437) with `baud`
  /// is kept out.
  bool KeepsOut(std::string_view name, int32_t baud) const;

  /// `name` exactly (a name) or as the beginning of a name (a prefix); both ignoring case and
  /// surrounding spaces.
  void AddName(std::string_view name);
  void AddPrefix(std::string_view prefix);
  void AddLocalCalls() { local_calls_ = true; }

 private:
  std::vector<std::string> names_;     // folded, sorted
  std::vector<std::string> prefixes_;  // folded
  bool local_calls_ = false;
};

/// What reading KORVELIN.EXC found.
struct ExcludedCallersFile {
  /// The file is in the system directory (it may still have been disregarded).
  bool Present = false;
  /// The callers the lists keep out: nobody when the file is absent or disregarded.
  ExcludedCallers Callers;
  /// The entries the file gave (a name, a prefix or @LOCAL each), also when it was disregarded.
  size_t Entries = 0;
  /// Why the whole file was disregarded (a line too long, bytes that are no text, a file that
  /// could not be opened or read); empty when its entries are used.
  std::string Disregarded;
  /// The lines passed over because they name no caller, each as "line N ...: why".
  std::vector<std::string> PassedOver;
};

/// Reads the lines of a KORVELIN.EXC one at a time, so that the file is never held whole; after
/// the first fault that disregards the file the rest of its lines change nothing.
class ExcludedCallersParser {
 public:
  /// The next line of the file, without its line end.
  void AddLine(std::string_view line);
  /// The whole file disregarded for a reason found outside its lines (an open or read error).
  void Disregard(std::string reason);
  /// True once the file is disregarded: no later line matters.
  bool disregarded() const { return !result_.Disregarded.empty(); }
  /// What the lines gave.
  ExcludedCallersFile Finish() const;

 private:
  ExcludedCallersFile result_;
  size_t lines_read_ = 0;
};

/// The entries that the lines of a KORVELIN.EXC give (lines without their line ends).
ExcludedCallersFile ParseExcludedCallers(const std::vector<std::string>& lines);

/// Reads KORVELIN.EXC in the current directory (the system directory), through the shared open
/// of the BBS files: absent, it keeps nobody out; a file held by another process, one that cannot
/// be read or is not a list of names is disregarded with its reason.  Never ends the run.
ExcludedCallersFile ReadExcludedCallers();

/// The callers that the lists of this run keep out: fixed at start-up by the runs that show
/// lists, read-only after.  Nobody until then.
const ExcludedCallers& KeptOutCallers();
void InstallExcludedCallers(const ExcludedCallers& callers);

}  // namespace korvelin
