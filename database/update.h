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

/// The calls of YESTER.BBS that yesterday's list lacks: a run shown a short or former
/// YESTER.BBS at the day change moved the lists on without them, and no later run would look.
/// The usual answer costs YESTER.BBS's size and last record and yesterday's last stored call:
/// when the two are the same call, the list holds the file whole.  Calls that today's list
/// begins with are never yesterday's.
struct YesterdayRepair {
  uint32_t From = 0;   // the first record of YESTER.BBS to add
  uint32_t Count = 0;  // 0: yesterday's list is complete, as far as this run can see
};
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
  /// Without a roll-over: the calls of YESTER.BBS that yesterday's list lacks.
  YesterdayRepair Yesterday;
  /// Something to write: calls for today's list, or for yesterday's.
  bool Any() const { return NeedUpdate || Yesterday.Count > 0; }
};

/// The date of the run's TODAY.BBS (from the open file), and whether it is another day than
/// today's list's.  A TODAY.BBS that cannot be opened ends the run with 26.
struct DayCheck {
  Date TodayFileDate;
  bool DayChanged = false;
  /// TODAY.BBS is dated before today's list (both real dates).  A file that continues the list
  /// is then no new day: its date is the former file's, from a cache of another machine's
  /// change, and a roll-over on it would put the day's calls into the list before.
  bool DatedBeforeList = false;
  /// TODAY.BBS was last written before the host's date today: a file that does not continue
  /// today's list and is of its date may be the BBS's new file of a day begun since, dated by a
  /// cache with the former file's date, and is left for a run that sees its own date.
  bool DatedBeforeHostDay = false;
};
DayCheck CheckDayChange(const ListIndex& index, BbsCallFile& today);

/// Compares the run's TODAY.BBS with the stored lists of `index` and, when a roll-over comes
/// first, counts (and shows) the late calls of YESTER.BBS; without a roll-over, compares
/// YESTER.BBS with yesterday's list (and shows the calls it lacks).  Ends the run with 27, before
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
/// update would add (the late calls of a roll-over and yesterday's missing calls aside).
/// Nothing is written or shown; a file that cannot be read ends the run with its ErrorCode, one
/// replaced as it is read counts none.
uint32_t CallsNotInLists(const ListIndex& index, BbsCallFile& today);

/// The slots of the day lists in the order of their days, oldest first: the nine days back,
/// then today's list (the best day is a copy of one of them, not a day of its own).
inline constexpr int kDaySlotsInOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, kYesterdaySlot, kTodaySlot};

/// How many leading records of `today` and `stored`, position by position, are the same call.
uint32_t LeadingSameCalls(std::span<const CallerRecord> today,
                          std::span<const CallerRecord> stored);

/// What one run sees of one of the BBS's files of calls (TODAY.BBS, or YESTER.BBS) beside the
/// stored list it feeds (today's list, or yesterday's).  On a network file system a run may be
/// shown the file shorter than it is, or by the name's former file, for a while after another
/// machine changed it: what it sees is judged by how it begins, never appended from a call that
/// differs.
struct CallFileView {
  /// The whole records of the file as this run reads it.
  uint32_t Records = 0;
  /// Leading records that the stored days end with, through the list's last call: the file
  /// continues the list (0: it does not).
  uint32_t StoredAtStart = 0;
  /// Leading records that are the list's first calls, position by position.
  uint32_t LeadingSameCalls = 0;
  /// The first record is the first call of one of the stored days' lists (the list's own
  /// included): the file, or the start of it, is one the database has taken calls from.
  bool BeginsWithStoredDay = false;
};

/// What the comparison of a file of calls with its list decides.
struct TodayComparison {
  bool NeedUpdate = false;
  uint32_t Matched = 0;  // the first record to append
};
/// Decides from what the run sees of the file beside its list of `stored_records` calls.  A file
/// that continues the list gives the calls after it; one that begins like a stored list and
/// then differs, or stops short, gives none (the next run's view brings them): appending it from
/// the call that differs would store its calls twice, or in another day's list.  A file that
/// shares nothing with the stored lists gives all its calls when `start_fresh` (today's list
/// empty, a new day, or a file the BBS began today), none otherwise.
TodayComparison DecideComparison(const CallFileView& view, uint32_t stored_records,
                                 bool start_fresh);

}  // namespace korvelin
