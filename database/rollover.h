#pragma once

#include <cstdint>

#include "database/bbs_call_files.h"
#include "database/list_index.h"
#include "support/dates.h"

// The daily roll-over: every list moves on one place, the day just ended competes for best
// day, and a new empty today list begins (dated `today_file_date`).  Every list's display files
// are then out of date, and KRVDWHAT.ASC is written after them.

namespace korvelin {

/// Rebuilds KORVELIN.DAT from its backup KORVELIN.DA2 (and the `late_calls` of the run's
/// `yesterday`, the YESTER.BBS that counted them) with its status lines, deletes the backup
/// unless `keep_backups`, and returns the new index (not yet written) with every list changed.
IndexChange RolloverMaintenance(const ListIndex& stored_index, const Date& today_file_date,
                                uint32_t late_calls, BbsCallFile& yesterday, bool keep_backups);
/// The roll-over's closing lines, once the display files are rewritten.
void WriteMaintenanceCompleted();

/// True when the day just ended (`today_count` calls) takes the best day from the list of
/// `best_count` calls: it has at least as many, so a tie goes to the day just ended.
bool DayJustEndedIsBest(uint16_t today_count, uint16_t best_count);

/// `old_index` with today's list counting `late_calls` more: the calls of the day just ended
/// that YESTER.BBS holds beyond it (the caller has checked that the sum fits 16 bits).
ListIndex WithLateCalls(const ListIndex& old_index, uint32_t late_calls);

/// The old slot whose list becomes new slot `new_slot` (0..9) in a roll-over.
int RolloverSource(const ListIndex& old_index, int new_slot);

/// The index after a roll-over of `old_index`: lists moved on one place, the best day chosen,
/// an empty today list dated `today`; every list right after its marker.
ListIndex RolledOverIndex(const ListIndex& old_index, const Date& today);

/// Records of KORVELIN.DAT after a roll-over of `old_index`: eleven markers and the calls of the
/// new slots 0 to 9.
uint32_t RolledOverRecordCount(const ListIndex& old_index);

/// The index once yesterday's list of `index` holds `added` calls more, at its end: the lists
/// after it move on by as many records, and yesterday's list becomes the best day as well when
/// it now has at least as many calls (as the roll-over would have chosen with the day whole).
/// The caller has checked that the records fit (CompletedRecordCount).
ListIndex CompletedYesterdayIndex(const ListIndex& index, uint32_t added);
/// Records of KORVELIN.DAT after CompletedYesterdayIndex.
uint32_t CompletedRecordCount(const ListIndex& index, uint32_t added);

/// Rebuilds KORVELIN.DAT from its backup KORVELIN.DA2 with the `count` calls of the run's
/// `yesterday` (YESTER.BBS) from record `from` at the end of yesterday's list, with its status
/// line, writes the index and returns it with the lists changed (yesterday's, and the best day
/// when it follows).  Their display files are owed before the database changes.
IndexChange CompleteYesterdaysList(const ListIndex& stored_index, uint32_t from, uint32_t count,
                                   BbsCallFile& yesterday);

}  // namespace korvelin
