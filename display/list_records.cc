#include "display/list_records.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/bbs_system.h"
#include "config/bbs_version.h"
#include "config/excluded_callers.h"
#include "database/caller_record.h"
#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "support/file_access.h"
#include "support/program_file_names.h"
#include "support/termination.h"

namespace korvelin {

namespace {

// Records of KORVELIN.DAT read in one go: a list is read in a few reads of more than 64 KiB
// (which go straight into this buffer) without holding more than a small part of a long list
// in memory.
constexpr uint32_t kRecordsPerRead = 640;

// The Name field: a length byte and 35 characters, at the same place in both record forms.
constexpr size_t kNameOffset = 1;

// KORVELIN.DAT in the system directory, as the host names it: the display directory is the
// current one while the lists are written, and finding each directory of the system path anew
// (ignoring case) for every list costs a directory search per component.
std::string DatabaseHostPath() {
  static std::string system_path, host_path;
  const std::string name = Bbs().SystemPath + kDatabaseFileName;
  if (system_path != Bbs().SystemPath || host_path.empty()) {
    // A path that cannot be mapped is opened as it is, and fails as it would; so is one that
    // the host would take relative to the current directory.
    if (platform::MapPath(name, &host_path) != platform::kOk ||
        !platform::IsAbsoluteHostPath(host_path)) {
      host_path.clear();
      return name;
    }
    system_path = Bbs().SystemPath;
  }
  return host_path;
}

// Runs `read` over the list's database file, opened for shared reading, and closes it.
uint32_t WithListDatabase(const std::function<uint32_t(RecordFile&)>& read) {
  RecordFile database(DatabaseHostPath());
  if (OpenRecordFile(database, static_cast<uint16_t>(DatabaseRecordSize()), ModeReadShared,
                     OpenAction::OpenExisting) != 0) {
    Terminate(kErrorReadingDatabase);
  }
  const uint32_t shown = read(database);
  CheckRunTime(database.Close());
  return shown;
}

}  // namespace

bool KeptOut(const uint8_t* record, RecordForm form) {
  const ExcludedCallers& kept_out = KeptOutCallers();
  if (kept_out.empty()) return false;
  const uint8_t* name = record + kNameOffset;
  return kept_out.KeepsOut(std::string_view(reinterpret_cast<const char*>(name + 1),
                                            std::min<size_t>(name[0], kLongestCallerName)),
                           BaudOf(record, form));
}

uint32_t ForEachShownRecord(
    RecordFile& database, RecordForm form, const ListIndexEntry& entry,
    const std::function<bool(uint32_t number, const uint8_t* record)>& use) {
  if (entry.Count == 0) return 0;
  const size_t size = RecordSize(form);
  if (database.record_size() != size) RunTimeError(kRangeCheckError);
  CheckRunTime(database.Seek(entry.FirstRecord));

  const bool all_shown = KeptOutCallers().empty();
  std::vector<uint8_t> buffer(std::min<uint32_t>(entry.Count, kRecordsPerRead) * size);
  uint32_t shown = 0;
  uint32_t left = entry.Count;
  while (left > 0) {
    const uint32_t wanted = std::min(left, kRecordsPerRead);
    uint32_t got = 0;
    const int error = database.ReadMany(buffer.data(), wanted, &got);
    // The calls read before a short or failed read are shown before the run ends: the viewer
    // shows a list as far as it can be read.
    for (uint32_t i = 0; i < std::min(got, wanted); ++i) {
      const uint8_t* record = buffer.data() + i * size;
      if (!all_shown && KeptOut(record, form)) continue;
      if (!use(++shown, record)) return shown;
    }
    if (error != 0 || got != wanted) Terminate(kErrorReadingDatabase);
    left -= got;
  }
  return shown;
}

uint32_t ForEachListRecord(const ListIndexEntry& entry,
                           const std::function<void(uint32_t number, const uint8_t* record)>& use) {
  if (entry.Count == 0) return 0;
  return WithListDatabase([&](RecordFile& database) {
    return ForEachShownRecord(database, DatabaseForm(), entry,
                              [&](uint32_t number, const uint8_t* record) {
                                use(number, record);
                                return true;
                              });
  });
}

uint32_t ShownCount(const ListIndexEntry& entry) {
  if (entry.Count == 0 || KeptOutCallers().empty()) return entry.Count;
  return ForEachListRecord(entry, [](uint32_t, const uint8_t*) {});
}

bool ShowsCalls(const ListIndexEntry& entry) {
  if (entry.Count == 0 || KeptOutCallers().empty()) return entry.Count != 0;
  return WithListDatabase([&](RecordFile& database) {
           return ForEachShownRecord(database, DatabaseForm(), entry,
                                     [](uint32_t, const uint8_t*) { return false; });
         }) != 0;
}

}  // namespace korvelin
