#pragma once

#include "database/list_index.h"

// The list index rebuilt from KORVELIN.DAT alone, from the marker record that opens each list.

namespace korvelin {

/// Scans KORVELIN.DAT and returns the index its markers give (placeholders for slots without a
/// marker).  Ends the run with 21 (unreadable) or 37 (a slot above 10); changes no file.
ListIndex IndexFromMarkers();

/// The -R operation: IndexFromMarkers, then WriteListIndex, with its status lines.
void ReindexDatabase();

}  // namespace korvelin
