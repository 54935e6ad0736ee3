#pragma once

#include "database/list_index.h"

// Fresh dates for every list, counted back from the system date; the best day's from -D.

namespace korvelin {

/// Dates every list afresh (markers and index); every display file is then out of date.
ChangedLists ResetListDates(bool from_command_line);

}  // namespace korvelin
