#pragma once

#include <cstdint>
#include <span>

#include "database/caller_record.h"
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

/// The values of one update run.
struct UpdateValues {
  Date TodayFileDate;
  /// TODAY.BBS and today's list are of different days (never after an initialisation in the
  /// same run: the new today list was made from this very TODAY.BBS).
  bool DayChanged = false;
  /// TODAY.BBS holds calls that today's list lacks.
  bool NeedUpdate = false;
  uint16_t CallersAdded = 0;
  /// Records of TODAY.BBS that matched today's list; the first record to append.
  uint32_t Matched = 0;
  /// Calls of the day just ended that only YESTER.BBS holds: the BBS changed day between the
  /// end of a call and its run.  The roll-over adds them to that day's list.
  uint32_t LateCalls = 0;
};
UpdateValues& TheUpdateValues();

/// The calls of YESTER.BBS beyond today's list, when today's list is the start of YESTER.BBS
/// (so YESTER.BBS is the day of today's list); 0 otherwise, also without YESTER.BBS.
uint32_t CountLateCalls();

/// How many leading records of `today` and `stored`, position by position, are the same call.
uint32_t LeadingSameCalls(std::span<const CallerRecord> today,
                          std::span<const CallerRecord> stored);

/// What the comparison of TODAY.BBS with today's list decides.
struct TodayComparison {
  bool NeedUpdate = false;
  uint32_t Matched = 0;  // the first TODAY.BBS record to append
};
/// Decides from the record counts and the number of leading same calls.  `start_fresh`: today's
/// list is empty or a new day has begun, so every call of TODAY.BBS is new.  A record of
/// TODAY.BBS that differs from the stored one at its position is new itself.
TodayComparison DecideComparison(uint32_t today_records, uint32_t stored_records, bool start_fresh,
                                 uint32_t leading_same_calls);

}  // namespace korvelin
