#include "tests/reliability/reliability_support.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "database/reindex.h"
#include "support/dates.h"

namespace korvelin::reliability {

namespace fs = std::filesystem;

namespace {

// A record's form is told by its size.
RecordForm FormOfBytes(const std::string& bytes) {
  return bytes.size() == RecordSize(RecordForm::Ezycom110) ? RecordForm::Ezycom110
                                                           : RecordForm::Ezycom102;
}

CallerRecord Decode(const std::string& bytes) {
  return DecodeCallerRecord(reinterpret_cast<const uint8_t*>(bytes.data()), FormOfBytes(bytes));
}

std::vector<std::string> SplitRecords(const std::string& bytes, RecordForm form) {
  const size_t size = RecordSize(form);
  std::vector<std::string> records;
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    records.push_back(bytes.substr(at, size));
  }
  return records;
}

}  // namespace

CallerRecord DecodeRecord(const std::string& bytes) { return Decode(bytes); }

bool SameCallBytes(const std::string& a, const std::string& b) {
  return SameCall(Decode(a), Decode(b));
}

std::vector<std::string> RecordsOf(const e2e::Installation& bbs, const std::string& name) {
  if (!bbs.Exists(name)) return {};
  return SplitRecords(bbs.Read(name), bbs.form());
}

Database ReadDatabase(const e2e::Installation& bbs) {
  Database db;
  db.exists = bbs.Exists("KORVELIN.DAT") && bbs.Exists("KORVELIN.IDX");
  if (!db.exists) {
    db.problem = "no database";
    return db;
  }
  const std::string index = bbs.Read("KORVELIN.IDX");
  const std::vector<std::string> records = SplitRecords(bbs.Read("KORVELIN.DAT"), bbs.form());
  if (index.size() != 110) {
    db.problem = "KORVELIN.IDX of " + std::to_string(index.size()) + " bytes";
    return db;
  }
  for (int slot = 0; slot < kListSlots; ++slot) {
    const ListIndexEntry entry =
        DecodeListIndexEntry(reinterpret_cast<const uint8_t*>(index.data()) +
                             static_cast<size_t>(slot) * kListIndexEntrySize);
    db.dates[slot] = ShortDate(EntryDate(entry));
    const uint32_t first = entry.FirstRecord, count = entry.Count;
    const std::string where = "slot " + std::to_string(slot) + ": ";
    if (first == 0 || first + count > records.size()) {
      db.problem = where + "list beyond the end of KORVELIN.DAT";
      return db;
    }
    const CallerRecord marker = Decode(records[first - 1]);
    if (!IsMarker(marker) || MarkerSlot(marker) != slot) {
      db.problem = where + "no marker of its slot before the list";
      return db;
    }
    if (marker.Alias.Text() != "Date: " + db.dates[slot]) {
      db.problem = where + "marker date " + std::string(marker.Alias.Text()) + " but index date " +
                   db.dates[slot];
      return db;
    }
    if (slot + 1 < kListSlots) {
      const ListIndexEntry next =
          DecodeListIndexEntry(reinterpret_cast<const uint8_t*>(index.data()) +
                               static_cast<size_t>(slot + 1) * kListIndexEntrySize);
      if (next.FirstRecord != first + count + 1) {
        db.problem = where + "the next list does not follow it";
        return db;
      }
    } else if (first + count != records.size()) {
      db.problem = "today's list does not end at the end of KORVELIN.DAT";
      return db;
    }
    db.lists[slot].assign(records.begin() + first, records.begin() + first + count);
  }
  return db;
}

Snapshot TakeSnapshot(const e2e::Installation& bbs) {
  Snapshot snapshot;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(bbs.system_dir())) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), bbs.system_dir()).string();
    if (relative == "CONFIG.EZY" || relative == "LANGUAGE.EZY") continue;
    snapshot.files.push_back(
        {relative, tools::ReadHostFile(entry.path().string()), entry.last_write_time()});
  }
  return snapshot;
}

void RestoreSnapshot(const Snapshot& snapshot, e2e::Installation& bbs) {
  for (const Snapshot::File& file : snapshot.files) {
    const fs::path path = fs::path(bbs.system_dir()) / file.relative;
    fs::create_directories(path.parent_path());
    tools::WriteHostFile(path.string(), file.bytes);
    fs::last_write_time(path, file.mtime);
  }
  bbs.WriteConfigEzy();
  if (bbs.form() == RecordForm::Ezycom110) bbs.WriteLanguageEzy();
}

void RunInParallel(size_t count, unsigned threads, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) task(i);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

std::string StracePath() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (!fs::exists(path)) continue;
    e2e::RunOptions options;
    options.timeout_seconds = 20;
    const e2e::RunResult r =
        e2e::RunProgram({path, "-f", "-qq", "-o", "/dev/null", "/bin/true"}, options);
    return r.exit_code == 0 ? std::string(path) : std::string();
  }
  return std::string();
}

}  // namespace korvelin::reliability
