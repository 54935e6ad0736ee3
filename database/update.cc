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
#include "support/in_use_check.h"
#include "support/program_file_names.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

void OpenDatabaseForReading(RecordFile& database) {
  if (OpenRecordFile(database, DatabaseRecordSize(), ModeReadShared, OpenAction::OpenExisting) !=
      0) {
    Terminate(kErrorReadingDatabase);
  }
}

// A read of one of the BBS's files that ended before the records its size claimed: the file was
// cut or replaced under the run, or its size was a cache's.  What was read of it is not judged.
struct CutShort {};

// Reads `want` records of `file` from its current position into `records`; a failed read ends
// the run with `error_code`, and so does a short one unless `cut_short_is_a_change`, when it
// throws CutShort.
void ReadBlock(RecordFile& file, uint32_t want, std::vector<uint8_t>& bytes,
               std::vector<CallerRecord>& records, int error_code,
               bool cut_short_is_a_change = false) {
  const size_t size = file.record_size();
  const RecordForm form = FormOf(file);
  bytes.resize(static_cast<size_t>(want) * size);
  uint32_t got = 0;
  if (file.ReadMany(bytes.data(), want, &got) != 0) Terminate(error_code);
  if (got != want) {
    if (cut_short_is_a_change) throw CutShort{};
    Terminate(error_code);
  }
  records.clear();
  for (uint32_t i = 0; i < want; ++i) {
    records.push_back(DecodeCallerRecord(bytes.data() + static_cast<size_t>(i) * size, form));
  }
}

// Calls read by position out of one open file: TODAY.BBS whole, or the stored days' lists of
// KORVELIN.DAT one after another, oldest first, as if they were one file.  One of the BBS's
// files that reads short throws CutShort.
class CallSequence {
 public:
  CallSequence(RecordFile& file, int error_code) : file_(file), error_code_(error_code) {}
  explicit CallSequence(BbsCallFile& file)
      : file_(file.File()), error_code_(file.error_code()), bbs_file_(true) {}
  void AddRun(uint32_t first, uint32_t count) {
    if (count == 0) return;
    runs_.push_back({first, count, size_});
    size_ += count;
  }
  uint32_t size() const { return size_; }
  // True when `call` is the first call of one of the runs.
  bool BeginsARun(const CallerRecord& call) {
    std::vector<CallerRecord> first;
    for (const Run& run : runs_) {
      Read(run.start, 1, first);
      if (SameCall(call, first[0])) return true;
    }
    return false;
  }
  // Reads `count` calls from position `from` (inside the sequence) into `calls`.
  void Read(uint32_t from, uint32_t count, std::vector<CallerRecord>& calls) {
    calls.clear();
    for (const Run& run : runs_) {
      if (count == 0) break;
      if (from >= run.start + run.count) continue;
      const uint32_t offset = from - run.start;
      const uint32_t want = std::min(count, run.count - offset);
      CheckRunTime(file_.Seek(run.first + offset));
      ReadBlock(file_, want, bytes_, block_, error_code_, bbs_file_);
      calls.insert(calls.end(), block_.begin(), block_.end());
      from += want;
      count -= want;
    }
  }

 private:
  struct Run {
    uint32_t first, count, start;  // records of the file; `start` is the sequence's position
  };
  RecordFile& file_;
  int error_code_;
  bool bbs_file_ = false;
  std::vector<Run> runs_;
  uint32_t size_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<CallerRecord> block_;
};

// How many of `count` calls of `a` from `a_from` are, position by position, those of `b` from
// `b_from`, up to the first that differs; compared block by block.
uint32_t CountSameCalls(CallSequence& a, uint32_t a_from, CallSequence& b, uint32_t b_from,
                        uint32_t count) {
  std::vector<CallerRecord> a_block, b_block;
  uint32_t same = 0;
  while (same < count) {
    const uint32_t want = std::min(count - same, kCopyBlockRecords);
    a.Read(a_from + same, want, a_block);
    b.Read(b_from + same, want, b_block);
    const uint32_t leading = LeadingSameCalls(a_block, b_block);
    same += leading;
    if (leading < want) break;
  }
  return same;
}

// How many calls at the start of TODAY.BBS (`today`) the database holds already as the last
// calls of its stored days (`stored`, oldest first, today's list last), up to the last stored
// call: the BBS went on with the TODAY.BBS those calls were taken from, over one or more day
// changes of the host's clock (an emulator whose DOS date stands still, a BBS that appends on
// over midnight), or today's list is the start of TODAY.BBS as on any other call of the day.
// The last stored call is looked for from the end of TODAY.BBS, and every call before it is
// checked against the stored days back to the start of TODAY.BBS: a TODAY.BBS that the BBS
// began anew (on its own day change, or rewritten shorter) is not one of them.  The calls
// before the oldest day are accepted unchecked only when that day is the oldest of the ten
// (`oldest_day_kept`): they were stored once and have left the database since.  0 when no
// stored call begins TODAY.BBS.
constexpr int kMostPlacesTried = 8;

uint32_t StoredCallsAtStart(CallSequence& today, CallSequence& stored, bool oldest_day_kept) {
  const uint32_t n = today.size(), s = stored.size();
  if (n == 0 || s == 0) return 0;
  std::vector<CallerRecord> last, block;
  stored.Read(s - 1, 1, last);
  // A BBS writes each call once: a TODAY.BBS in which the same call stands at many places is
  // none of its files, and checking every place would take its square.
  int places_left = kMostPlacesTried;
  for (uint32_t end = n; end > 0 && places_left > 0;) {
    const uint32_t want = std::min(end, kCopyBlockRecords);
    const uint32_t from = end - want;
    today.Read(from, want, block);
    for (uint32_t i = want; i-- > 0;) {
      if (!SameCall(block[i], last[0])) continue;
      if (places_left-- == 0) return 0;
      // Records [0, m) of TODAY.BBS would be stored calls.
      const uint32_t m = from + i + 1;
      const bool stored_before =
          m <= s ? CountSameCalls(today, 0, stored, s - m, m) == m
                 : oldest_day_kept && CountSameCalls(today, m - s, stored, 0, s) == s;
      if (stored_before) return m;
    }
    end = from;
  }
  return 0;
}

// The stored days' calls, oldest first, through the list of `kDaySlotsInOrder[last]`: the day
// lists of `index` that lie inside KORVELIN.DAT, back from that list to the first that does
// not.  `*oldest_day_kept`: the oldest of the ten days is among them with calls of its own, so
// the days before it have left the database.
CallSequence StoredDays(const ListIndex& index, RecordFile& database, size_t last,
                        bool* oldest_day_kept) {
  const uint32_t records = RecordCountOr(database, kErrorReadingDatabase);
  const auto inside = [&](const ListIndexEntry& list) {
    return static_cast<uint32_t>(list.FirstRecord) + list.Count <= records;
  };
  // The list compared is the one calls are added to: it must be whole.
  if (!inside(index[kDaySlotsInOrder[last]])) Terminate(kErrorReadingDatabase);
  size_t oldest = last;
  while (oldest > 0 && inside(index[kDaySlotsInOrder[oldest - 1]])) --oldest;
  CallSequence stored(database, kErrorReadingDatabase);
  for (size_t i = oldest; i <= last; ++i) {
    const ListIndexEntry& list = index[kDaySlotsInOrder[i]];
    stored.AddRun(list.FirstRecord, list.Count);
  }
  *oldest_day_kept = oldest == 0 && index[kDaySlotsInOrder[0]].Count > 0;
  return stored;
}

constexpr size_t kTodayPosition = std::size(kDaySlotsInOrder) - 1;
constexpr size_t kYesterdayPosition = kTodayPosition - 1;

// What the run sees of `file` (a whole file of calls) beside the stored days ending with a list
// of `list_count` calls.  What is looked at stops as soon as the view is told.
CallFileView ViewOf(CallSequence& file, CallSequence& stored, uint32_t list_count,
                    bool oldest_day_kept) {
  CallFileView view;
  view.Records = file.size();
  if (view.Records == 0) return view;
  view.StoredAtStart = StoredCallsAtStart(file, stored, oldest_day_kept);
  if (view.StoredAtStart > 0) return view;
  view.LeadingSameCalls = CountSameCalls(file, 0, stored, stored.size() - list_count,
                                         std::min(view.Records, list_count));
  if (view.LeadingSameCalls > 0) {
    view.BeginsWithStoredDay = true;
    return view;
  }
  std::vector<CallerRecord> first;
  file.Read(0, 1, first);
  view.BeginsWithStoredDay = stored.BeginsARun(first[0]);
  return view;
}

int32_t DateOrder(const Date& date);

// Whether YESTER.BBS is dated the day after yesterday's list: the BBS dates the file it moves
// on at its day change the day after the calls in it.
bool DatedTheDayAfter(BbsCallFile& yesterday_file, const ListIndexEntry& list) {
  Date file_date;
  yesterday_file.LastWriteDate(file_date);
  const int32_t list_day = DateOrder(EntryDate(list));
  return list_day != 0 && DateOrder(file_date) == list_day + 1;
}

// Yesterday's list beside the run's YESTER.BBS, in the open database.
YesterdayRepair CompareYesterdayIn(const ListIndex& index, RecordFile& database,
                                   BbsCallFile& yesterday_file) {
  const ListIndexEntry& list = index[kYesterdaySlot];
  if (!yesterday_file.Open()) return {};
  // An empty list cannot show by its calls that YESTER.BBS is its day, only by the file's
  // date (a day whose every run failed, and whose roll-over was shown YESTER.BBS short).  Even
  // then a call that an earlier list holds is never added.
  const bool empty_list_of_its_day = list.Count == 0 && DatedTheDayAfter(yesterday_file, list);
  if (list.Count == 0 && !empty_list_of_its_day) return {};
  const uint32_t records = yesterday_file.RecordCount();
  if (records == 0 || static_cast<uint32_t>(list.FirstRecord) + list.Count >
                          RecordCountOr(database, kErrorReadingDatabase)) {
    return {};
  }
  CallSequence file(yesterday_file);
  file.AddRun(0, records);
  bool oldest_day_kept = false;
  CallSequence stored = StoredDays(index, database, kYesterdayPosition, &oldest_day_kept);
  // The usual day: YESTER.BBS ends with yesterday's last call, two records read.
  if (list.Count > 0) {
    std::vector<CallerRecord> file_last, stored_last;
    file.Read(records - 1, 1, file_last);
    stored.Read(stored.size() - 1, 1, stored_last);
    if (SameCall(file_last[0], stored_last[0])) return {};
  }
  const TodayComparison outcome = DecideComparison(
      ViewOf(file, stored, list.Count, oldest_day_kept), list.Count, empty_list_of_its_day);
  if (!outcome.NeedUpdate) return {};
  // The BBS went on with this file past the roll-over: the calls after yesterday's are today's
  // list's, not yesterday's.
  const ListIndexEntry& today = index[kTodaySlot];
  if (today.Count > 0) {
    CallSequence todays(database, kErrorReadingDatabase);
    todays.AddRun(today.FirstRecord, 1);
    std::vector<CallerRecord> first_today, next;
    todays.Read(0, 1, first_today);
    file.Read(outcome.Matched, 1, next);
    if (SameCall(first_today[0], next[0])) return {};
  }
  return {outcome.Matched, records - outcome.Matched};
}

// TODAY.BBS compared with the stored lists, and `yesterday` (YESTER.BBS, when given) with
// yesterday's list unless the day has changed (the roll-over then compares YESTER.BBS with the
// day just ended).
struct ComparedFiles {
  TodayComparison Outcome;
  uint32_t TodayRecords = 0;
  YesterdayRepair Yesterday;
};

ComparedFiles CompareWithStoredLists(const ListIndex& index, const DayCheck& day,
                                     BbsCallFile& today_file, BbsCallFile* yesterday) {
  RecordFile database(kDatabaseFileName);
  OpenDatabaseForReading(database);

  ComparedFiles compared;
  compared.TodayRecords = today_file.RecordCount();
  const ListIndexEntry& list = index[kTodaySlot];
  if (compared.TodayRecords > 0) {
    CallSequence calls(today_file);
    calls.AddRun(0, compared.TodayRecords);
    bool oldest_day_kept = false;
    CallSequence stored = StoredDays(index, database, kTodayPosition, &oldest_day_kept);
    // A file that shares nothing with the stored lists is new when today's list is empty or a
    // day has begun, or when it is of the host's day: the BBS's own new file.
    const bool start_fresh = list.Count == 0 || day.DayChanged || !day.DatedBeforeHostDay;
    compared.Outcome = DecideComparison(ViewOf(calls, stored, list.Count, oldest_day_kept),
                                        list.Count, start_fresh);
  }
  // A YESTER.BBS that reads short is left for the next run to compare.
  if (yesterday != nullptr && !day.DayChanged) {
    try {
      compared.Yesterday = CompareYesterdayIn(index, database, *yesterday);
    } catch (const CutShort&) {
      compared.Yesterday = {};
    }
  }
  CheckRunTime(database.Close());
  return compared;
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

uint32_t CountLateCalls(const ListIndex& index, BbsCallFile& yesterday_file) {
  const ListIndexEntry& list = index[kTodaySlot];
  // An empty list cannot show that YESTER.BBS is its day.
  if (list.Count == 0 || !yesterday_file.Open()) return 0;
  const uint32_t yesterday_records = yesterday_file.RecordCount();
  if (yesterday_records <= list.Count) return 0;
  RecordFile database(kDatabaseFileName);
  OpenDatabaseForReading(database);
  if (static_cast<uint32_t>(list.FirstRecord) + list.Count >
      RecordCountOr(database, kErrorReadingDatabase)) {
    Terminate(kErrorReadingDatabase);
  }
  CallSequence yesterday(yesterday_file);
  yesterday.AddRun(0, yesterday_records);
  CallSequence stored(database, kErrorReadingDatabase);
  stored.AddRun(list.FirstRecord, list.Count);
  uint32_t late = 0;
  try {
    if (CountSameCalls(yesterday, 0, stored, 0, list.Count) == list.Count) {
      late = yesterday_records - list.Count;
      // Read before anything is shown: the calls the roll-over copies.
      std::vector<CallerRecord> last;
      yesterday.Read(yesterday_records - 1, 1, last);
    }
  } catch (const CutShort&) {
    // A YESTER.BBS cut under the run: the next run compares it with yesterday's list.
    late = 0;
  }
  CheckRunTime(database.Close());
  if (late > 0) {
    WriteAddingLines(yesterday_file.File(), list.Count, late, yesterday_file.error_code());
  }
  return late;
}

uint32_t LeadingSameCalls(std::span<const CallerRecord> today,
                          std::span<const CallerRecord> stored) {
  const size_t n = std::min(today.size(), stored.size());
  uint32_t same = 0;
  while (same < n && SameCall(today[same], stored[same])) ++same;
  return same;
}

TodayComparison DecideComparison(const CallFileView& view, uint32_t stored_records,
                                 bool start_fresh) {
  if (view.Records == 0) return {false, 0};
  if (view.StoredAtStart > 0) return {view.Records > view.StoredAtStart, view.StoredAtStart};
  // The list's own calls from its start: the file continues the list, or is seen short.
  const uint32_t compared = std::min(view.Records, stored_records);
  if (stored_records > 0 && view.LeadingSameCalls >= compared) {
    return {view.Records > stored_records, compared};
  }
  // A file that begins like a stored day and then differs is no continuation of the list: a
  // view of it that is short or of its former self, or none of the BBS's.
  if (view.BeginsWithStoredDay || view.LeadingSameCalls > 0) return {false, 0};
  return {start_fresh, 0};
}

namespace {

// A date as one number that orders dates (a stored year of 93 is 1993); 0 for no real date.
int32_t DateOrder(const Date& date) {
  const int year = date.year < 1900 ? date.year + 1900 : date.year;
  return IsValidDate(date.day, date.month, year) ? DayNumber(date.day, date.month, year) : 0;
}

}  // namespace

DayCheck CheckDayChange(const ListIndex& index, BbsCallFile& today) {
  DayCheck day;
  // The date of the very file that the comparison and the append read.
  today.LastWriteDate(day.TodayFileDate);
  const Date list_date = EntryDate(index[kTodaySlot]);
  day.DayChanged = ShortDate(day.TodayFileDate) != ShortDate(list_date);
  const int32_t file_day = DateOrder(day.TodayFileDate), list_day = DateOrder(list_date);
  day.DatedBeforeList = file_day != 0 && list_day != 0 && file_day < list_day;
  day.DatedBeforeHostDay = file_day < DateOrder(SystemDate());
  return day;
}

uint32_t CallsNotInLists(const ListIndex& index, BbsCallFile& today) {
  const DayCheck day = CheckDayChange(index, today);
  try {
    const ComparedFiles compared = CompareWithStoredLists(index, day, today, nullptr);
    return compared.Outcome.NeedUpdate ? compared.TodayRecords - compared.Outcome.Matched : 0;
  } catch (const CutShort&) {
    // TODAY.BBS replaced as it was read: the next look tells.
    return 0;
  }
}

UpdatePlan PlanUpdate(const ListIndex& index, const DayCheck& day, bool initialisation_run,
                      BbsCallFiles& files) {
  UpdatePlan plan;
  DayCheck seen = day;
  const ListIndexEntry& list = index[kTodaySlot];
  ComparedFiles compared;
  // A TODAY.BBS that reads short of its size was cut or replaced under the run: compared again
  // on a fresh open, a bounded number of times.
  for (int open = 1;; ++open) {
    try {
      compared = CompareWithStoredLists(index, seen, files.Today, &files.Yesterday);
      break;
    } catch (const CutShort&) {
      if (open == BbsCallFile::kFreshOpens || !files.Today.Reopen()) {
        Terminate(files.Today.error_code());
      }
      seen = CheckDayChange(index, files.Today);
      seen.DayChanged = seen.DayChanged && !initialisation_run;
    }
  }
  plan.TodayFileDate = seen.TodayFileDate;
  plan.DayChanged = seen.DayChanged;
  plan.NeedUpdate = compared.Outcome.NeedUpdate;
  plan.Matched = compared.Outcome.Matched;
  plan.TodayRecords = compared.TodayRecords;
  plan.Yesterday = compared.Yesterday;
  if (!plan.Any()) return plan;

  // The calls to add are those of TODAY.BBS as compared; a call the BBS adds meanwhile goes in
  // with the next run.  KORVELIN.DAT must not pass the 16-bit record numbers: refused before
  // anything is written, the roll-over included.
  const uint32_t to_add = plan.NeedUpdate ? plan.TodayRecords - plan.Matched : 0;
  // A file that continues today's list but is dated before it is the day's own file dated by a
  // cache: no new day.
  plan.RollOver = plan.NeedUpdate && plan.DayChanged && !initialisation_run &&
                  !(seen.DatedBeforeList && plan.Matched > 0);
  // A call that ended just before the BBS changed day may have reached only YESTER.BBS; not
  // when TODAY.BBS holds the day just ended itself (the BBS began no new file).
  plan.LateCalls = plan.RollOver && plan.Matched == 0 ? CountLateCalls(index, files.Yesterday) : 0;
  if (static_cast<uint32_t>(list.Count) + plan.LateCalls > kMaxDatabaseRecords) {
    Terminate(kErrorWritingDatabase);
  }
  uint32_t records_before = static_cast<uint32_t>(list.FirstRecord) + list.Count;
  if (plan.RollOver) {
    records_before = RolledOverRecordCount(WithLateCalls(index, plan.LateCalls));
  } else if (plan.Yesterday.Count > 0) {
    WriteLine();
    WriteStatusLine(" Completing Yesterday's Caller List from YESTER.BBS.");
    WriteAddingLines(files.Yesterday.File(), plan.Yesterday.From, plan.Yesterday.Count,
                     files.Yesterday.error_code());
    records_before = CompletedRecordCount(index, plan.Yesterday.Count);
  }
  if (records_before + to_add > kMaxDatabaseRecords) Terminate(kErrorWritingDatabase);
  return plan;
}

AppendResult AppendNewCallers(const ListIndex& index, const UpdatePlan& plan,
                              BbsCallFile& today_file) {
  AppendResult result{index, 0, ChangedLists::One(kTodaySlot)};
  const uint32_t to_add = plan.TodayRecords - plan.Matched;
  // Today's display files are owed until they show the new calls.
  OweDisplayFiles(result.Changed);
  WriteStatusLine(" Updating the Caller List Database.");
  WriteLine();

  // Only while the lock is this run's.
  CheckInUseLock();
  // The append changes KORVELIN.DAT in place: a backup that is a second name of it would
  // change with it, and the record of the append is the way back instead.
  DropLinkedDatabaseBackup();
  BeginAppend(result.Index, to_add);
  RecordFile& today = today_file.File();
  RecordFile database(kDatabaseFileName);
  if (OpenRecordFile(database, DatabaseRecordSize(), ModeWriteDenyWrite,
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
