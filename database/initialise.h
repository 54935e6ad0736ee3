#pragma once

#include "database/bbs_call_files.h"
#include "database/list_index.h"

// Creating the caller list database from nothing: YESTER.BBS gives yesterday's and the first
// best day's list, TODAY.BBS today's.

namespace korvelin {

/// Writes the new KORVELIN.DAT and KORVELIN.IDX from the run's call files and dates the lists
/// afresh; every display file is then out of date.
ChangedLists InitialiseDatabase(BbsCallFiles& files);
/// The initialisation's closing lines, once the display files are written.
void WriteInitialisationComplete();

}  // namespace korvelin
