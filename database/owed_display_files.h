#pragma once

#include <string>
#include <string_view>

#include "database/list_index.h"

// Display files owed: a list whose calls or date have changed, or are about to, and whose two
// display files have not been written since (and KRVDWHAT.ASC, when a roll-over or a rebuild
// that would write it was cut off).  KORVELIN.OWE in the system directory names them, so that
// a display file skipped as busy, a write error or a run cut off anywhere leaves the debt on
// disk, and every later maintaining run writes what is owed.  The debt is recorded before the
// database changes and cleared only once the files are written: a list written twice costs a
// little time, a list forgotten shows the callers stale calls all day.

namespace korvelin {

inline constexpr const char* kOwedFileName = "KORVELIN.OWE";

/// The record's text: the base name of each list (KRVDAY9 ... KRVTODAY) in slot order, then
/// KRVDWHAT, one a line.
std::string OwedText(const ChangedLists& owed);
/// Reads a record's text (names in any case and order, blank lines ignored).  False when a line
/// names nothing that can be owed.
bool ParseOwed(std::string_view text, ChangedLists* owed);

/// What KORVELIN.OWE in the current directory (the system directory) names, read without the
/// in-use lock and without writing anything: nothing when there is no record; everything when
/// the record cannot be read or is damaged (one rewrite too many, never one too few).
ChangedLists ReadOwedDisplayFiles();

/// Adds `owed` to the record, on stable storage; called before the database changes.  Ends the
/// run with 24 when the record cannot be written.
void OweDisplayFiles(const ChangedLists& owed);

/// After display files were written: `written` is paid, `skipped` (busy) is owed.  The record
/// is removed when nothing is owed any more.  Ends the run with 24 when it cannot be written.
void SettleOwedDisplayFiles(const ChangedLists& written, const ChangedLists& skipped);

}  // namespace korvelin
