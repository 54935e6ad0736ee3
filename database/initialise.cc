#include "database/initialise.h"

#include <cstdint>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "database/caller_record.h"
#include "database/list_index.h"
#include "database/owed_display_files.h"
#include "database/reset_dates.h"
#include "platform/host_path.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/program_file_names.h"
#include "support/termination.h"

namespace korvelin {

namespace {

// Records copied from a BBS file at a time.
constexpr uint32_t kCopyChunk = 512;

struct Source {
  int slot;
  BbsCallFile& file;  // its error_code() is that of a source that cannot be read or is empty
};

// A source list's year is kept in the two-digit form for the years of the 1900s, as the BBS's
// own dates were; later years keep their full form, since the year less 1900 of 2026 (126)
// would no longer read as the same year in a marker or a list heading.
uint16_t SourceYear(int full_year) {
  if (full_year >= 1900 && full_year <= 1999) return static_cast<uint16_t>(full_year - 1900);
  return static_cast<uint16_t>(full_year);
}

// KORVELIN.DAT being written, with the number of records written so far.  The file is a
// replacement: the old database stays in place until the new one is complete.
struct NewDatabase {
  RecordFile file{kDatabaseFileName};
  uint32_t records = 0;

  // Writes `count` records; refused with 27 when the file would pass the index's 16-bit
  // record numbers.
  void Write(const void* bytes, uint32_t count) {
    if (records + count > kMaxDatabaseRecords) Terminate(kErrorWritingDatabase);
    if (file.WriteMany(bytes, count) != 0) Terminate(kErrorWritingDatabase);
    records += count;
  }

  void WriteMarker(int slot, const Date& date) {
    CallerBytes bytes{};
    EncodeCallerRecord(MarkerFor(slot, date), bytes.data(), DatabaseForm());
    Write(bytes.data(), 1);
  }
};

// Copies every record of a BBS source into the new database; returns how many.  The source
// must hold at least one record.
uint32_t CopySource(const Source& source, NewDatabase& database, std::vector<uint8_t>& buffer) {
  RecordFile& file = source.file.File();
  const int error = source.file.error_code();
  source.file.RecordCount();  // a file longer than a day's calls ends the run before it is read
  CheckRunTime(file.Seek(0));
  uint32_t copied = 0;
  for (;;) {
    uint32_t got = 0;
    if (file.ReadMany(buffer.data(), kCopyChunk, &got) != 0) Terminate(error);
    if (got == 0) break;
    // Records are stored byte for byte as the BBS wrote them.
    database.Write(buffer.data(), got);
    copied += got;
  }
  if (copied == 0) Terminate(error);
  return copied;
}

}  // namespace

ChangedLists InitialiseDatabase(BbsCallFiles& files) {
  WriteLine();
  WriteStatusLine(" " + ProgramTitle() + " Initialisation");
  WriteLine();
  WriteStatus(" Creating the Caller List Database");

  // Without an index the next run starts over, whatever becomes of this one.  The old
  // KORVELIN.DAT is replaced only when the new one is complete.  Every display file is owed
  // until the new lists are written out.
  OweDisplayFiles(ChangedLists::Every());
  platform::DeleteFile(kIndexFileName);

  NewDatabase database;
  // A new database takes the BBS's form, so that its calls are stored as the BBS wrote them.
  SetDatabaseForm(Bbs().Form);
  if (OpenRecordFile(database.file, DatabaseRecordSize(), ModeWriteDenyWrite,
                     OpenAction::CreateEmpty) != 0) {
    Terminate(kErrorWritingDatabase);
  }

  // Every list starts as an empty placeholder.  The eight oldest keep their markers at records
  // 0 to 7; the three lists taken from the BBS follow them, each a marker and its callers.
  ListIndex index{};
  for (int slot = 0; slot < kListSlots; ++slot) index[slot] = PlaceholderEntry(slot);
  for (int slot = 0; slot < kYesterdaySlot; ++slot) {
    database.WriteMarker(slot, EntryDate(index[slot]));
  }

  // Yesterday's list and the first best day both come from YESTER.BBS, today's from TODAY.BBS:
  // each of them one open file, dated and read whole, however often.
  const Source sources[] = {
      {kYesterdaySlot, files.Yesterday},
      {kBestSlot, files.Yesterday},
      {kTodaySlot, files.Today},
  };
  // Both are opened before either is read, YESTER.BBS first.  The BBS's day change between the
  // two opens leaves a YESTER.BBS of the day before the change beside a TODAY.BBS of the day
  // after it, and the day in between in neither: YESTER.BBS is then opened again, and both are
  // of the day after.
  files.Yesterday.File();
  files.Today.File();
  if (!files.Yesterday.StillNamed() && !files.Yesterday.Reopen()) {
    Terminate(files.Yesterday.error_code());
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(kCopyChunk) * DatabaseRecordSize());
  for (const Source& source : sources) {
    // A source whose date the host cannot tell is dated today.
    Date date = SystemDate();
    source.file.LastWriteDate(date);
    if (source.slot != kTodaySlot) AddDays(date, -1);
    ListIndexEntry& entry = index[source.slot];
    entry.Year = SourceYear(date.year);
    entry.Month = static_cast<uint16_t>(date.month);
    entry.Day = static_cast<uint16_t>(date.day);
    database.WriteMarker(source.slot, EntryDate(entry));
    entry.FirstRecord = static_cast<uint16_t>(database.records);
    entry.Count = static_cast<uint16_t>(CopySource(source, database, buffer));
  }

  CheckInUseLock();
  if (database.file.Commit() != 0) Terminate(kErrorWritingDatabase);
  CheckRunTime(database.file.Close());
  WriteLine(".");

  WriteListIndex(index);
  return ResetListDates(false);
}

void WriteInitialisationComplete() {
  WriteStatusLine(" " + ProgramTitle() + " Initialisation Complete.");
  WriteLine();
  WriteLine();
}

}  // namespace korvelin
