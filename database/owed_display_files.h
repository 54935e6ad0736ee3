#pragma once

#include <bitset>
#include <string>
#include <string_view>

#include "database/list_index.h"
#include "support/program_file_names.h"

// Display files owed: a list whose calls or date have changed, or are about to, and whose two
// display files have not been written since (and KRVDWHAT.ASC, when a roll-over or a rebuild
// that would write it was cut off).  KORVELIN.OWE in the system directory names them, so that
// a display file skipped as busy, a write error or a run cut off anywhere leaves the debt on
// disk, and every later maintaining run writes what is owed.  The debt is recorded before the
// database changes and cleared only once the files are written: a list written twice costs a
// little time, a list forgotten shows the callers stale calls all day.
//
// The same record names the web pages (KORVELIN_HTML) that a run could not write although the
// display files of their lists were written: the page of a list whose display files are owed
// is owed with them, since it is written after them.

namespace korvelin {

/// Web pages: each list's (ListBaseName + ".HTM") and INDEX.HTM.
struct WebPageSet {
  std::bitset<kListSlots> Lists;
  bool Index = false;

  static WebPageSet None() { return {}; }
  static WebPageSet Every() {
    WebPageSet pages;
    pages.Lists.set();
    pages.Index = true;
    return pages;
  }
  bool Any() const { return Lists.any() || Index; }
};

/// What KORVELIN.OWE names.
struct OwedFiles {
  ChangedLists DisplayFiles;
  WebPageSet Pages;

  bool Any() const { return DisplayFiles.Any() || Pages.Any(); }
};

/// The record's text: the base name of each list whose display files are owed (KRVDAY9 ...
/// KRVTODAY) in slot order, then KRVDWHAT, then each page owed by its file name (KRVDAY9.HTM
/// ... KRVTODAY.HTM, INDEX.HTM), one a line.
std::string OwedText(const OwedFiles& owed);
/// Reads a record's text (names in any case and order, blank lines ignored).  False when a line
/// names nothing that can be owed.
bool ParseOwed(std::string_view text, OwedFiles* owed);

/// What KORVELIN.OWE in the current directory (the system directory) names, read without the
/// in-use lock and without writing anything: nothing when there is no record; everything when
/// the record cannot be read or is damaged (one rewrite too many, never one too few).
OwedFiles ReadOwedDisplayFiles();

/// Adds `owed` to the record, on stable storage; called before the database changes.  Ends the
/// run with 24 when the record cannot be written.
void OweDisplayFiles(const ChangedLists& owed);

/// After display files and web pages were written: `written` is paid, `skipped` (busy) is owed;
/// `pages_written` is paid, `pages_not_written` (the web directory failed) is owed.  The record
/// is removed when nothing is owed any more.  Ends the run with 24 when it cannot be written.
void SettleOwedDisplayFiles(const ChangedLists& written, const ChangedLists& skipped,
                            const WebPageSet& pages_written, const WebPageSet& pages_not_written);

}  // namespace korvelin
