#pragma once

#include "support/dates.h"

// The update after a caller: the new calls of TODAY.BBS appended to today's list, with the
// daily roll-over on the first call of a new day.

namespace korvelin {

void UpdateAfterCaller();
/// Sets the TODAY.BBS date and answers whether it differs from today's list's date.
bool CheckDayChange();
void AppendNewCallers();

/// The date of TODAY.BBS found by CheckDayChange; the roll-over dates the new today list with it.
Date& TodayFileDate();

}  // namespace korvelin
