#include "database/record_form.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "database/record_copy.h"
#include "platform/host_file.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/program_file_names.h"
#include "support/termination.h"

namespace korvelin {

namespace {

constexpr uint64_t kLocationAt = 73;
// A marker's Location as stored: its length byte, then the text.
constexpr std::string_view kMarkerBytes = "\x15List Beginning Marker";
static_assert(kMarkerBytes.size() == 22);
// Bytes read at a time while looking for a marker that tells the form.
constexpr size_t kSearchBlock = 64 * 1024;

constexpr std::array<RecordForm, 2> kForms = {RecordForm::Ezycom102, RecordForm::Ezycom110};

// The record of `form` that starts at byte `start` of the file, when it is a marker.
std::optional<CallerRecord> MarkerStartingAt(platform::HostFile& file, uint64_t size,
                                             uint64_t start, RecordForm form) {
  if (start + RecordSize(form) > size) return std::nullopt;
  CallerBytes bytes{};
  size_t got = 0;
  if (file.Seek(start) != 0 || file.ReadUnbuffered(bytes.data(), RecordSize(form), &got) != 0 ||
      got != RecordSize(form)) {
    return std::nullopt;
  }
  const CallerRecord marker = DecodeCallerRecord(bytes.data(), form);
  if (!IsMarker(marker)) return std::nullopt;
  return marker;
}

// Whether the file holds a marker of `slot` as record `record` of `form`.
bool MarkerAt(platform::HostFile& file, uint64_t size, uint32_t record, RecordForm form, int slot) {
  const std::optional<CallerRecord> marker =
      MarkerStartingAt(file, size, static_cast<uint64_t>(record) * RecordSize(form), form);
  return marker && marker->Name.Text() == "Database Position #" + std::to_string(slot);
}

// The form that the index's markers show, when one does.
std::optional<RecordForm> FormShownByIndex(platform::HostFile& file, uint64_t size,
                                           const ListIndex& index) {
  for (int slot = kTodaySlot; slot >= 0; --slot) {
    const uint32_t first = index[slot].FirstRecord;
    // Record 0 starts at byte 0 in both forms and tells nothing.
    if (first < 2) continue;
    const bool short_form = MarkerAt(file, size, first - 1, RecordForm::Ezycom102, slot);
    const bool long_form = MarkerAt(file, size, first - 1, RecordForm::Ezycom110, slot);
    if (short_form != long_form) return short_form ? RecordForm::Ezycom102 : RecordForm::Ezycom110;
  }
  return std::nullopt;
}

// The form of the first marker text in the file (after the first record) that starts a record
// of one form only.  Only as many bytes as the most records a database holds are searched, in
// the larger form: a file beyond them is no database either way, and a huge one would hold the
// run for as long as reading it takes.
std::optional<RecordForm> FormShownByMarkers(platform::HostFile& file, uint64_t size) {
  size =
      std::min<uint64_t>(size, uint64_t{kMaxDatabaseRecords} * RecordSize(RecordForm::Ezycom110));
  std::vector<char> block(kSearchBlock + kMarkerBytes.size());
  uint64_t offset = kLocationAt + 1;  // past the first record's marker text
  while (offset < size) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size - offset));
    if (file.Seek(offset) != 0 || file.Read(block.data(), want, &got) != 0 || got == 0) break;
    const std::string_view text(block.data(), got);
    for (size_t at = text.find(kMarkerBytes); at != std::string_view::npos;
         at = text.find(kMarkerBytes, at + 1)) {
      const uint64_t record_start = offset + at - kLocationAt;
      const bool short_form = record_start % RecordSize(RecordForm::Ezycom102) == 0;
      const bool long_form = record_start % RecordSize(RecordForm::Ezycom110) == 0;
      if (short_form == long_form) continue;
      const RecordForm form = short_form ? RecordForm::Ezycom102 : RecordForm::Ezycom110;
      // The text alone may be a caller's (a Location, or part of a Name of a record of the
      // other form): only a record that is a marker tells the form.
      if (MarkerStartingAt(file, size, record_start, form)) return form;
    }
    if (got < kMarkerBytes.size()) break;
    // The next block overlaps this one by a marker text less one byte, so no text is missed.
    offset += got - (kMarkerBytes.size() - 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<RecordForm> FormOfRecordSize(uint32_t record_size) {
  for (RecordForm form : kForms) {
    if (RecordSize(form) == record_size) return form;
  }
  return std::nullopt;
}

std::optional<RecordForm> DetectListFileForm(const std::string& name, const ListIndex* index) {
  platform::HostFile file;
  if (file.OpenExisting(name, platform::Access::kRead, platform::Sharing::kDenyNone) != 0) {
    return std::nullopt;
  }
  uint64_t size = 0;
  if (file.Size(&size) != 0) return std::nullopt;
  std::optional<RecordForm> form;
  if (index != nullptr) form = FormShownByIndex(file, size, *index);
  if (!form) form = FormShownByMarkers(file, size);
  if (!form) form = FormShownBySize(size);
  CheckRunTime(file.Close());
  return form;
}

std::optional<RecordForm> StoredDatabaseForm() {
  if (!FileExists(kDatabaseFileName)) return std::nullopt;
  std::optional<ListIndex> index = TryReadListIndex();
  return DetectListFileForm(kDatabaseFileName, index ? &*index : nullptr);
}

uint16_t BackupRecordSize(const ListIndex& index) {
  const RecordForm form = DetectListFileForm(kDatabaseBackupName, &index).value_or(DatabaseForm());
  return static_cast<uint16_t>(RecordSize(form));
}

RecordForm ImportFileForm(uint64_t bytes, RecordForm database_form) {
  const RecordForm other = OtherForm(database_form);
  if (bytes % RecordSize(database_form) != 0 && bytes % RecordSize(other) == 0) return other;
  return database_form;
}

void ConvertDatabase(RecordForm from, RecordForm to) {
  WriteStatus(to == RecordForm::Ezycom110
                  ? " Converting the Caller List Database to 128-Byte Records"
                  : " Converting the Caller List Database to 106-Byte Records");
  RecordFile source(kDatabaseFileName);
  if (OpenRecordFile(source, static_cast<uint16_t>(RecordSize(from)), ModeReadShared,
                     OpenAction::OpenExisting) != 0) {
    Terminate(kErrorReadingDatabase);
  }
  const uint32_t records = RecordCountOr(source, kErrorReadingDatabase);
  // Written aside: the database in its old form stays in place until the new one is complete.
  RecordFile converted(kDatabaseFileName);
  if (OpenRecordFile(converted, static_cast<uint16_t>(RecordSize(to)), ModeWriteDenyWrite,
                     OpenAction::CreateEmpty) != 0) {
    Terminate(kErrorWritingDatabase);
  }
  CopyCallerRecords(source, 0, records, converted, kErrorReadingDatabase, kErrorWritingDatabase);
  CheckRunTime(source.Close());
  CheckInUseLock();
  if (converted.Commit() != 0) Terminate(kErrorWritingDatabase);
  CheckRunTime(converted.Close());
  WriteLine(".");
}

}  // namespace korvelin
