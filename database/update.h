#pragma once

#include <cstdint>
#include <span>

#include "database/bbs_call_files.h"
#include "database/caller_record.h"
#include "database/list_index.h"
#include "support/dates.h"

// The update after a caller: the new calls of TODAY.BBS appended to today's list, with the
// daily roll-over on the first call of a new day.

namespace korvelin {

/// What the start of an update finds: TODAY.BBS compared with today's list and, on the first
/// call of a new day, the roll-over to make before the new calls go in.
struct UpdatePlan {
  /// The date of TODAY.BBS; a roll-over dates the new today list with it.
  Date TodayFileDate;
  /// TODAY.BBS and today's list are of different days (never after an initialisation in the
  /// same run: the new today list was made from this very TODAY.BBS).
  bool DayChanged = false;
  /// TODAY.BBS holds calls that today's list lacks.
  bool NeedUpdate = false;
  /// Records of TODAY.BBS as compared; the calls the BBS adds meanwhile go in with the next run.
  uint32_t TodayRecords = 0;
  /// Records at the start of TODAY.BBS that the database holds already (today's list, and the
  /// lists of earlier days when the BBS did not begin a new TODAY.BBS on its day change); the
  /// first record to append.
  uint32_t Matched = 0;
  /// The lists move on one place before the new calls are appended.
  bool RollOver = false;
  /// Calls of the day just ended that only YESTER.BBS holds: the BBS changed day between the
  /// end of a call and its run.  The roll-over adds them to that day's list.
  uint32_t LateCalls = 0;
};

/// The date of the run's TODAY.BBS (from the open file), and whether it is another day than
/// today's list's.  A TODAY.BBS that cannot be opened ends the run with 26.
struct DayCheck {
  Date TodayFileDate;
  bool DayChanged = false;
};
DayCheck CheckDayChange(const ListIndex& index, BbsCallFile& today);

/// Compares the run's TODAY.BBS with the stored lists of `index` and, when a roll-over comes
/// first, counts (and shows) the late calls of YESTER.BBS.  Ends the run with 27, before
/// anything is written, when the calls to add would take KORVELIN.DAT past the 16-bit record
/// numbers.
UpdatePlan PlanUpdate(const ListIndex& index, const DayCheck& day, bool initialisation_run,
                      BbsCallFiles& files);

/// What appending the new calls did.
struct AppendResult {
  ListIndex Index;
  uint32_t CallersAppended = 0;
  ChangedLists Changed;
};
/// Appends the calls of the run's TODAY.BBS beyond the plan's matched ones to today's list of
/// `index` (the index after the roll-over, when there was one) and writes the index.
AppendResult AppendNewCallers(const ListIndex& index, const UpdatePlan& plan, BbsCallFile& today);

/// The closing line: how many callers went into the database, or that it was up to date.
void WriteCallersAdded(uint32_t callers_added);
void WriteUpToDate();

/// The calls of YESTER.BBS beyond today's list, when today's list is the start of YESTER.BBS
/// (so YESTER.BBS is the day of today's list); 0 otherwise, also without YESTER.BBS.
uint32_t CountLateCalls(const ListIndex& index, BbsCallFile& yesterday);

/// The calls of `today` that the stored lists lack, as an update compares them: what the next
/// update would add (the late calls of a roll-over aside).  Nothing is written or shown; a file
/// that cannot be read ends the run with its ErrorCode.
uint32_t CallsNotInLists(const ListIndex& index, BbsCallFile& today);

/// The slots of the day lists in the order of their days, oldest first: the nine days back,
/// then today's list (the best day is a copy of one of them, not a day of its own).
inline constexpr int kDaySlotsInOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, kYesterdaySlot, kTodaySlot};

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
