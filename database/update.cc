#include "database/update.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "database/append_journal.h"
#include "database/backup.h"
#include "database/list_index.h"
#include "database/owed_display_files.h"
#include "database/record_copy.h"
#include "database/rollover.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

// The BBS's call files are read in the BBS's form, the database in its own; a run that
// changes the database has brought it into the BBS's form first, so the two are alike here.
uint16_t RecordSizeOf(const RecordFile& file) {
  const bool bbs_file = file.name() == "TODAY.BBS" || file.name() == "YESTER.BBS";
  return static_cast<uint16_t>(bbs_file ? RecordSize(Bbs().Form) : DatabaseRecordSize());
}

void OpenForReading(RecordFile& file, int error_code) {
  if (OpenRecordFile(file, RecordSizeOf(file), ModeReadShared, OpenAction::OpenExisting) != 0) {
    Terminate(error_code);
  }
}

// Reads up to `want` records of `file` from its current position into `records`; a failed or
// short read ends the run with `error_code`.
void ReadBlock(RecordFile& file, uint32_t want, std::vector<uint8_t>& bytes,
               std::vector<CallerRecord>& records, int error_code) {
  const size_t size = file.record_size();
  const RecordForm form = FormOf(file);
  bytes.resize(static_cast<size_t>(want) * size);
  uint32_t got = 0;
  if (file.ReadMany(bytes.data(), want, &got) != 0 || got != want) Terminate(error_code);
  records.clear();
  for (uint32_t i = 0; i < want; ++i) {
    records.push_back(DecodeCallerRecord(bytes.data() + static_cast<size_t>(i) * size, form));
  }
}

// How many of the first `count` records of `calls` (a BBS file of calls, from its start) are,
// position by position, the same calls as today's `list` in the open `database`; compared block
// by block up to the first that differs.  Today's list must lie inside KORVELIN.DAT: nothing is
// read past its end.
uint32_t CallsMatchingTodayList(RecordFile& calls, int calls_error, RecordFile& database,
                                const ListIndexEntry& list, uint32_t count) {
  if (static_cast<uint32_t>(list.FirstRecord) + list.Count >
      RecordCountOr(database, kErrorReadingDatabase)) {
    Terminate(kErrorReadingDatabase);
  }
  CheckRunTime(calls.Seek(0));
  CheckRunTime(database.Seek(list.FirstRecord));
  std::vector<uint8_t> calls_bytes, stored_bytes;
  std::vector<CallerRecord> calls_block, stored_block;
  uint32_t leading = 0;
  while (leading < count) {
    const uint32_t want = std::min(count - leading, kCopyBlockRecords);
    ReadBlock(calls, want, calls_bytes, calls_block, calls_error);
    ReadBlock(database, want, stored_bytes, stored_block, kErrorReadingDatabase);
    const uint32_t same = LeadingSameCalls(calls_block, stored_block);
    leading += same;
    if (same < want) break;
  }
  return leading;
}

// TODAY.BBS compared with today's list block by block, up to the first record that differs.
struct ComparedToday {
  TodayComparison Outcome;
  uint32_t TodayRecords = 0;
};

ComparedToday CompareWithTodayList(const ListIndexEntry& list, bool start_fresh) {
  RecordFile today("TODAY.BBS");
  OpenForReading(today, kErrorReadingToday);
  RecordFile database("KORVELIN.DAT");
  OpenForReading(database, kErrorReadingDatabase);

  const uint32_t today_records = RecordCountOr(today, kErrorReadingToday);
  uint32_t leading = 0;
  if (today_records > 0 && !start_fresh) {
    leading = CallsMatchingTodayList(today, kErrorReadingToday, database, list,
                                     std::min<uint32_t>(today_records, list.Count));
  }
  CheckRunTime(today.Close());
  CheckRunTime(database.Close());
  return {DecideComparison(today_records, list.Count, start_fresh, leading), today_records};
}

// The " Adding " lines of `count` records of `file` from record `first`.
void WriteAddingLines(RecordFile& file, uint32_t first, uint32_t count, int error_code);

// The " Adding <Name> of <Location>." line of one call.
void WriteAddingLine(const CallerRecord& record) {
  WriteStatus(" Adding ");
  WriteText(HarmlessText(record.Name.Text()));
  WriteText(" of ");
  WriteText(HarmlessText(record.Location.Text()));
  WriteLine(".");
}

void WriteAddingLines(RecordFile& file, uint32_t first, uint32_t count, int error_code) {
  CheckRunTime(file.Seek(first));
  std::vector<uint8_t> bytes;
  std::vector<CallerRecord> block;
  for (uint32_t left = count; left > 0;) {
    const uint32_t want = std::min(left, kCopyBlockRecords);
    ReadBlock(file, want, bytes, block, error_code);
    for (const CallerRecord& record : block) WriteAddingLine(record);
    left -= want;
  }
}

}  // namespace

uint32_t CountLateCalls(const ListIndex& index) {
  const ListIndexEntry& list = index[kTodaySlot];
  // An empty list cannot show that YESTER.BBS is its day.
  if (list.Count == 0) return 0;
  RecordFile yesterday("YESTER.BBS");
  if (OpenRecordFile(yesterday, RecordSizeOf(yesterday), ModeReadShared,
                     OpenAction::OpenExisting) != 0) {
    return 0;
  }
  const uint32_t yesterday_records = RecordCountOr(yesterday, kErrorReadingYesterday);
  uint32_t late = 0;
  if (yesterday_records > list.Count) {
    RecordFile database("KORVELIN.DAT");
    OpenForReading(database, kErrorReadingDatabase);
    const uint32_t same =
        CallsMatchingTodayList(yesterday, kErrorReadingYesterday, database, list, list.Count);
    CheckRunTime(database.Close());
    if (same == list.Count) late = yesterday_records - list.Count;
  }
  if (late > 0) WriteAddingLines(yesterday, list.Count, late, kErrorReadingYesterday);
  CheckRunTime(yesterday.Close());
  return late;
}

uint32_t LeadingSameCalls(std::span<const CallerRecord> today,
                          std::span<const CallerRecord> stored) {
  const size_t n = std::min(today.size(), stored.size());
  uint32_t same = 0;
  while (same < n && SameCall(today[same], stored[same])) ++same;
  return same;
}

TodayComparison DecideComparison(uint32_t today_records, uint32_t stored_records, bool start_fresh,
                                 uint32_t leading_same_calls) {
  if (today_records == 0) return {false, 0};
  if (start_fresh || stored_records == 0) return {true, 0};
  const uint32_t compared = std::min(today_records, stored_records);
  const uint32_t matched = std::min(leading_same_calls, compared);
  // A differing record is a call the list lacks; so are the records beyond the list's end.
  if (matched < compared) return {true, matched};
  return {today_records > stored_records, matched};
}

DayCheck CheckDayChange(const ListIndex& index) {
  DayCheck day;
  FileDate("TODAY.BBS", day.TodayFileDate);
  const Date list_date = EntryDate(index[kTodaySlot]);
  day.DayChanged = ShortDate(day.TodayFileDate) != ShortDate(list_date);
  return day;
}

UpdatePlan PlanUpdate(const ListIndex& index, const DayCheck& day, bool initialisation_run) {
  UpdatePlan plan;
  plan.TodayFileDate = day.TodayFileDate;
  plan.DayChanged = day.DayChanged;
  const ListIndexEntry& list = index[kTodaySlot];
  const ComparedToday compared = CompareWithTodayList(list, list.Count == 0 || plan.DayChanged);
  plan.NeedUpdate = compared.Outcome.NeedUpdate;
  plan.Matched = compared.Outcome.Matched;
  plan.TodayRecords = compared.TodayRecords;
  if (!plan.NeedUpdate) return plan;

  // The calls to add are those of TODAY.BBS as compared; a call the BBS adds meanwhile goes in
  // with the next run.  KORVELIN.DAT must not pass the 16-bit record numbers: refused before
  // anything is written, the roll-over included.
  const uint32_t to_add = plan.TodayRecords - plan.Matched;
  plan.RollOver = plan.DayChanged && !initialisation_run;
  // A call that ended just before the BBS changed day may have reached only YESTER.BBS.
  plan.LateCalls = plan.RollOver ? CountLateCalls(index) : 0;
  if (static_cast<uint32_t>(list.Count) + plan.LateCalls > kMaxDatabaseRecords) {
    Terminate(kErrorWritingDatabase);
  }
  const uint32_t records_before =
      plan.RollOver ? RolledOverRecordCount(WithLateCalls(index, plan.LateCalls))
                    : static_cast<uint32_t>(list.FirstRecord) + list.Count;
  if (records_before + to_add > kMaxDatabaseRecords) Terminate(kErrorWritingDatabase);
  return plan;
}

AppendResult AppendNewCallers(const ListIndex& index, const UpdatePlan& plan) {
  AppendResult result{index, 0, ChangedLists::One(kTodaySlot)};
  const uint32_t to_add = plan.TodayRecords - plan.Matched;
  // Today's display files are owed until they show the new calls.
  OweDisplayFiles(result.Changed);
  WriteStatusLine(" Updating the Caller List Database.");
  WriteLine();

  // The append changes KORVELIN.DAT in place: a backup that is a second name of it would
  // change with it, and the record of the append is the way back instead.
  DropLinkedDatabaseBackup();
  BeginAppend(result.Index, to_add);
  RecordFile today("TODAY.BBS");
  OpenForReading(today, kErrorReadingToday);
  RecordFile database("KORVELIN.DAT");
  if (OpenRecordFile(database, RecordSizeOf(database), ModeWriteDenyWrite,
                     OpenAction::OpenExisting) != 0) {
    Terminate(kErrorReadingDatabase);
  }
  // Records go in byte for byte: the database is in the BBS's form by now.
  if (database.record_size() != today.record_size()) RunTimeError(kRangeCheckError);
  ListIndexEntry& today_list = result.Index[kTodaySlot];
  CheckRunTime(database.Seek(static_cast<uint32_t>(today_list.FirstRecord) + today_list.Count));
  CheckRunTime(today.Seek(plan.Matched));

  std::vector<uint8_t> bytes;
  std::vector<CallerRecord> block;
  for (uint32_t left = to_add; left > 0;) {
    const uint32_t want = std::min(left, kCopyBlockRecords);
    ReadBlock(today, want, bytes, block, kErrorReadingToday);
    for (const CallerRecord& record : block) WriteAddingLine(record);
    // Stored byte for byte as the BBS wrote them.
    if (database.WriteMany(bytes.data(), want) != 0) Terminate(kErrorWritingDatabase);
    today_list.Count = static_cast<uint16_t>(today_list.Count + want);
    result.CallersAppended += want;
    left -= want;
  }
  CheckRunTime(today.Close());
  // The new calls are on stable storage before the index that counts them.
  if (database.Commit() != 0) Terminate(kErrorWritingDatabase);
  CheckRunTime(database.Close());

  WriteListIndex(result.Index);
  EndAppend();
  return result;
}

void WriteCallersAdded(uint32_t callers_added) {
  // The count as the 16-bit counter of the lists gives it.
  const uint16_t added = static_cast<uint16_t>(callers_added);
  if (added == 1) {
    WriteStatusLine(" 1 Caller Added to the Caller List Database.");
  } else {
    WriteStatus(" ");
    WriteText(NumberToText(added));
    WriteLine(" Callers Added to the Caller List Database.");
  }
  WriteLine();
}

void WriteUpToDate() {
  WriteStatusLine(" The Caller List Database is Fully up to Date - No Callers Added.");
  WriteLine();
}

}  // namespace korvelin
