#include "database/reset_dates.h"

#include <string>

#include "database/caller_record.h"
#include "database/index_repair.h"
#include "database/list_index.h"
#include "database/owed_display_files.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/log_notes.h"
#include "support/program_file_names.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

// The date typed after -D (or, when no parameter begins with -D, after /D).
std::string DateParameter() {
  if (ParamPresent("-D", true)) return ParamValue("-D");
  return ParamValue("/D");
}

// The best day's date from the date parameter: ddmmyy or d/m/y in eight characters, with the
// year exactly as typed; anything else, or no real date, gives nothing.
bool TypedBestDate(const std::string& text, Date& best) {
  Date typed;
  if (text.size() == 6) {
    ParseDate(text, 9, typed);
  } else if (text.size() == 8) {
    ParseDate(text, 2, typed);
  }
  if (!IsValidDate(typed.day, typed.month, typed.year)) return false;
  best = typed;
  return true;
}

}  // namespace

ChangedLists ResetListDates(bool from_command_line) {
  const std::string parameter = from_command_line ? DateParameter() : std::string();
  const Date today = SystemDate();

  WriteLine();
  WriteStatusLine(" Reseting the Caller List Dates.");
  ListIndex index = ReadListIndex();
  // An operator's reset goes by the index: make sure it still describes the database.
  if (from_command_line) index = RepairIndexIfNeeded(index);

  // Every list gets a new date: all display files are owed until the rebuild after this.
  OweDisplayFiles(ChangedLists::Every());
  RecordFile file(kDatabaseFileName);
  const RecordForm form = DatabaseForm();
  if (OpenRecordFile(file, DatabaseRecordSize(), ModeReadWriteShared, OpenAction::OpenExisting) !=
      0) {
    Terminate(kErrorWritingDatabase);
  }

  Date best = EntryDate(index[kBestSlot]);
  if (!TypedBestDate(parameter, best) && !parameter.empty()) {
    // The sysop typed a date the program cannot read: the run goes on as without one.
    NoteValueTaken(
        " Date '" + parameter + "' is No Date: the Best Day Keeps " + ShortDate(best) + ".",
        "the date '" + parameter + "' is no date (ddmmyy or dd/mm/yy): the best day keeps " +
            ShortDate(best));
  }

  // The markers are rewritten in place: only while the lock is this run's.
  CheckInUseLock();
  for (int slot = 0; slot < kListSlots; ++slot) {
    Date date = today;
    if (slot <= kYesterdaySlot) {
      AddDays(date, static_cast<int16_t>(slot - 9));
    } else if (slot == kBestSlot) {
      date = best;
    }
    ListIndexEntry& entry = index[slot];
    SetEntryDate(entry, date);

    // The record before the list's first record is its marker; the index is trusted.
    if (entry.FirstRecord == 0) Terminate(kErrorReadingDatabase);
    const uint32_t marker_at = entry.FirstRecord - 1u;
    CallerBytes bytes{};
    CheckRunTime(file.Seek(marker_at));
    if (file.Read(bytes.data()) != 0) Terminate(kErrorReadingDatabase);
    CallerRecord marker = DecodeCallerRecord(bytes.data(), form);
    marker.Alias.Set("Date: " + ShortDate(date));
    EncodeCallerRecord(marker, bytes.data(), form);
    CheckRunTime(file.Seek(marker_at));
    // Written out at once: a disk that refuses the marker (full, failing) is this write's fault,
    // reported as such, and not a failure of the next marker's positioning.
    if (file.Write(bytes.data()) != 0 || file.Flush() != 0) Terminate(kErrorWritingDatabase);
  }
  // The new marker texts are on disk before the index that goes with them.
  if (file.Commit() != 0) Terminate(kErrorWritingDatabase);
  CheckRunTime(file.Close());

  WriteListIndex(index);
  WriteStatusLine(" Caller List Dates Reset.");
  return ChangedLists::Every();
}

}  // namespace korvelin
