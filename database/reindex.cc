#include "database/reindex.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "database/index_repair.h"
#include "database/owed_display_files.h"
#include "database/record_copy.h"
#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/program_file_names.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

// Records read from KORVELIN.DAT at a time.
constexpr uint32_t kScanChunk = 512;

}  // namespace

int MarkerSlot(const CallerRecord& marker) {
  const std::string_view name = marker.Name.Text();
  const uint8_t hash = LastPosition("#", name, true);
  // A 1-based position p means the text after the "#" starts at index p.
  const std::string digits = hash == 0 ? LeftPart(name, 2) : LeftPart(name.substr(hash), 2);
  int64_t value = 0;
  if (!TextToNumber(digits, &value)) return 0;
  return static_cast<int>(value);
}

bool MarkerDate(const CallerRecord& marker, Date& date) {
  const std::string_view alias = marker.Alias.Text();
  if (alias.size() != 14 || alias.substr(0, 6) != "Date: ") return false;
  Date parsed;
  ParseDate(alias.substr(6, 8), 2, parsed);
  // The marker keeps two digits of the year.  DOS dates begin in 1980, so 80..99 are the 1900s
  // and 00..79 the 2000s: taking every year as 19yy would date today's lists in the 1920s.
  parsed.year += parsed.year >= 80 ? 1900 : 2000;
  date = parsed;
  return true;
}

MarkerScan ScanMarkers() {
  MarkerScan scan;
  for (int slot = 0; slot < kListSlots; ++slot) scan.Index[slot] = PlaceholderEntry(slot);

  RecordFile file(kDatabaseFileName);
  const RecordForm form = DatabaseForm();
  const size_t size = RecordSize(form);
  if (OpenRecordFile(file, static_cast<uint16_t>(size), ModeReadShared, OpenAction::OpenExisting) !=
      0) {
    scan.Error = kErrorReadingDatabase;
    return scan;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(kScanChunk) * size);
  uint32_t records_read = 0;
  int current = -1;         // the slot whose list is being counted; none before the first marker
  uint32_t list_count = 0;  // records after the current list's marker
  for (;;) {
    uint32_t got = 0;
    if (file.ReadMany(buffer.data(), kScanChunk, &got) != 0) {
      scan.Error = kErrorReadingDatabase;
      return scan;
    }
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      const CallerRecord record = DecodeCallerRecord(buffer.data() + i * size, form);
      // The index's record numbers are 16 bits: a record beyond them cannot be described, so
      // the file is refused there rather than numbered wrongly, or read on to its end (a huge
      // file without a marker would hold the run for as long as that takes).
      if (++records_read > kMaxDatabaseRecords) {
        scan.Error = kErrorReindexing;
        scan.Fault = "more records than the 65535 the database can hold";
        scan.HostPath = file.host().host_path();
        return scan;
      }
      if (IsMarker(record)) {
        const int slot = MarkerSlot(record);
        if (slot < 0 || slot >= kListSlots) {
          scan.Error = kErrorReindexing;
          scan.Fault = "record " + std::to_string(records_read) + " is a marker of list slot " +
                       std::to_string(slot) + ", above 10";
          scan.HostPath = file.host().host_path();
          return scan;
        }
        ListIndexEntry& entry = scan.Index[slot];
        current = slot;
        scan.Found[slot] = true;
        entry.FirstRecord = static_cast<uint16_t>(records_read);
        Date date;
        if (MarkerDate(record, date)) SetEntryDate(entry, date);
        entry.Count = 0;
        list_count = 0;
      } else if (current >= 0) {
        ++list_count;
        scan.Index[current].Count = static_cast<uint16_t>(list_count);
      }
    }
  }
  scan.Records = records_read;
  CheckRunTime(file.Close());
  return scan;
}

void TerminateScan(const MarkerScan& scan) {
  // Noted at the end, after the scan's file is closed: a close that succeeds clears the host's
  // last failure.
  if (!scan.Fault.empty()) {
    platform::NoteHostFailure("KORVELIN.DAT", scan.HostPath, platform::kErrDiskRead, scan.Fault);
  }
  Terminate(scan.Error);
}

ListIndex IndexFromMarkers() {
  const MarkerScan scan = ScanMarkers();
  if (scan.Error != 0) TerminateScan(scan);
  return scan.Index;
}

namespace {

// One list as KORVELIN.DAT holds it: a marker and the records after it up to the next marker.
struct Segment {
  int slot = 0;
  std::string date_text;  // the marker's Alias
  std::vector<std::string> calls;
};

// A database whose markers do not make eleven lists that follow each other (two roll-overs
// that ran at once leave markers repeated, lists split or out of place) is written anew: each
// slot's list once, in slot order, behind a marker of its own.  Where a slot's marker is found
// more than once with the same date, its lists are one list written twice: their calls are
// joined, each call once.  Returns the new index, or ends the run with 42 when a call cannot
// be placed (records before the first marker) or a slot's markers carry different dates, so
// that no choice between them is made behind the sysop's back; KORVELIN.DAT is then left as it
// was.
ListIndex MendDatabase() {
  RecordFile file(kDatabaseFileName);
  const RecordForm form = DatabaseForm();
  const size_t size = RecordSize(form);
  if (OpenRecordFile(file, static_cast<uint16_t>(size), ModeReadShared, OpenAction::OpenExisting) !=
      0) {
    Terminate(kErrorReadingDatabase);
  }
  std::vector<Segment> segments;
  std::vector<uint8_t> buffer(static_cast<size_t>(kScanChunk) * size);
  for (;;) {
    uint32_t got = 0;
    if (file.ReadMany(buffer.data(), kScanChunk, &got) != 0) Terminate(kErrorReadingDatabase);
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      const uint8_t* bytes = buffer.data() + i * size;
      const CallerRecord record = DecodeCallerRecord(bytes, form);
      if (IsMarker(record)) {
        segments.push_back({MarkerSlot(record), std::string(record.Alias.Text()), {}});
      } else if (segments.empty()) {
        Terminate(kErrorDatabaseNeedsBackups);  // a call that belongs to no list
      } else {
        segments.back().calls.emplace_back(reinterpret_cast<const char*>(bytes), size);
      }
    }
  }
  CheckRunTime(file.Close());

  ListIndex index{};
  PerSlot<std::vector<std::string>> lists;
  uint32_t records = 0;
  uint32_t doubles = 0;
  for (int slot = 0; slot < kListSlots; ++slot) {
    index[slot] = PlaceholderEntry(slot);
    const Segment* first = nullptr;
    std::unordered_set<std::string> seen;
    for (const Segment& segment : segments) {
      if (segment.slot != slot) continue;
      if (first == nullptr) {
        first = &segment;
      } else if (segment.date_text != first->date_text) {
        Terminate(kErrorDatabaseNeedsBackups);
      }
      for (const std::string& call : segment.calls) {
        // Within one copy of a list every record stays; a later copy adds what the first lacks.
        if (&segment == first || !seen.contains(call)) {
          lists[slot].push_back(call);
        } else {
          ++doubles;
        }
      }
      if (&segment == first) seen.insert(segment.calls.begin(), segment.calls.end());
    }
    if (first != nullptr) {
      CallerRecord marker;
      marker.Alias.Set(first->date_text);
      Date date;
      if (MarkerDate(marker, date)) SetEntryDate(index[slot], date);
    }
    ++records;
    index[slot].FirstRecord = static_cast<uint16_t>(records);
    index[slot].Count = static_cast<uint16_t>(lists[slot].size());
    records += static_cast<uint32_t>(lists[slot].size());
    if (records > kMaxDatabaseRecords) Terminate(kErrorDatabaseNeedsBackups);
  }

  WriteStatus(" Mending the Caller List Database: its List Markers did not Follow Each Other");
  OweDisplayFiles(ChangedLists::Every());
  RecordFile mended(kDatabaseFileName);
  if (OpenRecordFile(mended, static_cast<uint16_t>(size), ModeWriteDenyWrite,
                     OpenAction::CreateEmpty) != 0) {
    Terminate(kErrorWritingDatabase);
  }
  for (int slot = 0; slot < kListSlots; ++slot) {
    WriteCallerRecord(mended, MarkerFor(slot, EntryDate(index[slot])), kErrorWritingDatabase);
    for (const std::string& call : lists[slot]) {
      if (mended.Write(call.data()) != 0) Terminate(kErrorWritingDatabase);
    }
  }
  CheckInUseLock();
  if (mended.Commit() != 0) Terminate(kErrorWritingDatabase);
  CheckRunTime(mended.Close());
  WriteLine(".");
  if (doubles > 0) {
    WriteStatusLine(" " + NumberToText(static_cast<int32_t>(doubles)) +
                    " Calls Found Twice in one List Kept Once.");
  }
  return index;
}

}  // namespace

void ReindexDatabase() {
  WriteLine();
  WriteStatusLine(" ReIndexing the Caller List Database.");
  ListIndex index = IndexFromMarkers();
  // An index that the database's own markers contradict would leave the fault for the next
  // run to trip over: the database is mended first, or the run ends saying what it needs.
  if (!IndexAgreesWithDatabase(index)) index = MendDatabase();
  // The display files of each list that the new index places otherwise are owed; the reindex
  // writes none itself, the next maintaining run does.
  ListIndex old_index{};
  ChangedLists changed;
  const bool had_index = ReadIndexFile(&old_index);
  for (int slot = 0; slot < kListSlots; ++slot) {
    const ListIndexEntry &a = old_index[slot], &b = index[slot];
    changed.Lists.set(static_cast<size_t>(slot),
                      !had_index || ShortDate(EntryDate(a)) != ShortDate(EntryDate(b)) ||
                          a.FirstRecord != b.FirstRecord || a.Count != b.Count);
  }
  OweDisplayFiles(changed);
  WriteListIndex(index);
  WriteStatusLine(" Caller List Database ReIndexed.");
  WriteLine();
}

}  // namespace korvelin
