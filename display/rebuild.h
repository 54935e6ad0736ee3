#pragma once

#include <cstdint>
#include <functional>

#include "config/bbs_system.h"
#include "database/list_index.h"
#include "display/web_pages.h"

// KRVDWHAT.ASC, the explanation of the DidWhat letters, and the rebuild of every display file.

namespace korvelin {

/// Runs `write` in every display directory of the BBS (those LoadBbsConfiguration found; the
/// configuration's display path before it has run) with the kinds of display file the directory
/// takes, each entered from the system directory, so that a relative path counts from there;
/// the run is back in the system directory afterwards.
void ForEachDisplayDirectory(const std::function<void(DisplayFileKinds)>& write);

/// Writes KRVDWHAT.ASC in the current directory (the display directory).
void WriteDidWhatFile();

/// What writing display files did beside them, for the run's outcome.
struct DisplayFilesWritten {
  /// Display files skipped as busy: one for each list in each display directory that skipped it.
  uint32_t Skipped = 0;
  /// The index was first rebuilt from the database's markers (a run cut off before its index
  /// write had left the two apart).
  bool IndexRepaired = false;
};

/// Rewrites KRVDWHAT.ASC and the display files of all eleven lists from the database, with
/// the status lines of -S; the web pages of the lists written follow them, then the index.
DisplayFilesWritten RebuildDisplayFiles(WebPages& pages);

/// Rewrites the display files of the lists an operation changed, from `index`, in every display
/// directory: the lists in slot order (each with its web page), then KRVDWHAT.ASC where .ASC
/// files go, and the index page.  Writes no status line.  What it writes is no longer owed; a
/// list skipped as busy is.
DisplayFilesWritten WriteChangedDisplayFiles(const ListIndex& index, const ChangedLists& changed,
                                             WebPages& pages);

/// Before a maintaining run's own operation: writes the display files that KORVELIN.OWE names,
/// with the usual status lines (nothing when none are owed), from the index on disk, repaired
/// first when a run cut off left it apart from the database; then the web pages owed, or all
/// of them when the web directory lacks one.
DisplayFilesWritten PayOwedDisplayFiles(WebPages& pages);

}  // namespace korvelin
