#include "display/list_records.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "database/caller_record.h"
#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "support/file_access.h"
#include "support/termination.h"

namespace korvelin {

namespace {

// Records of KORVELIN.DAT read in one go: a list is read in a few reads of more than 64 KiB
// (which go straight into this buffer) without holding more than a small part of a long list
// in memory.
constexpr uint32_t kRecordsPerRead = 640;

// KORVELIN.DAT in the system directory, as the host names it: the display directory is the
// current one while the lists are written, and finding each directory of the system path anew
// (ignoring case) for every list costs a directory search per component.
std::string DatabaseHostPath() {
  static std::string system_path, host_path;
  const std::string name = Bbs().SystemPath + "KORVELIN.DAT";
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

}  // namespace

void ForEachListRecord(const ListIndexEntry& entry,
                       const std::function<void(uint32_t number, const uint8_t* record)>& use) {
  RecordFile database(DatabaseHostPath());
  const size_t size = DatabaseRecordSize();
  if (OpenRecordFile(database, static_cast<uint16_t>(size), ModeReadShared,
                     OpenAction::OpenExisting) != 0) {
    Terminate(kErrorReadingDatabase);
  }
  CheckRunTime(database.Seek(entry.FirstRecord));

  std::vector<uint8_t> buffer(std::min<uint32_t>(entry.Count, kRecordsPerRead) * size);
  uint32_t number = 0;
  uint32_t left = entry.Count;
  while (left > 0) {
    const uint32_t wanted = std::min(left, kRecordsPerRead);
    uint32_t got = 0;
    if (database.ReadMany(buffer.data(), wanted, &got) != 0 || got != wanted) {
      Terminate(kErrorReadingDatabase);
    }
    for (uint32_t i = 0; i < got; ++i) use(++number, buffer.data() + i * size);
    left -= got;
  }
  CheckRunTime(database.Close());
}

}  // namespace korvelin
