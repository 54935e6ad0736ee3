#include "database/append_journal.h"

#include <array>
#include <cstring>

#include "database/caller_record.h"
#include "database/index_repair.h"
#include "database/record_copy.h"
#include "database/record_form.h"
#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/fnv1a.h"
#include "support/in_use_check.h"
#include "support/little_endian.h"
#include "support/program_file_names.h"
#include "support/termination.h"

namespace korvelin {

namespace {

constexpr std::string_view kSignature = "KRVJ";
constexpr uint16_t kVersion = 1;
// Signature, version, record size, records before, calls; then the index, the last record and
// the sum.
constexpr size_t kHeadBytes = 4 + 2 + 2 + 4 + 2;
constexpr size_t kIndexBytes = kListSlots * kListIndexEntrySize;
constexpr size_t kSumBytes = 4;
constexpr size_t kLargestRecord = 128;

constexpr size_t JournalBytes(size_t record_size) {
  return kHeadBytes + kIndexBytes + record_size + kSumBytes;
}

std::string IndexBytes(const ListIndex& index) {
  std::string bytes(kIndexBytes, '\0');
  for (int slot = 0; slot < kListSlots; ++slot) {
    EncodeListIndexEntry(index[slot], reinterpret_cast<uint8_t*>(bytes.data()) +
                                          static_cast<size_t>(slot) * kListIndexEntrySize);
  }
  return bytes;
}

void OpenDatabase(RecordFile& file, uint8_t mode) {
  if (OpenRecordFile(file, DatabaseRecordSize(), mode, OpenAction::OpenExisting) != 0) {
    Terminate(kErrorReadingDatabase);
  }
}

// Record `record` of the open KORVELIN.DAT.
std::vector<uint8_t> RecordAt(RecordFile& file, uint32_t record) {
  std::vector<uint8_t> bytes(file.record_size());
  CheckRunTime(file.Seek(record));
  if (file.ReadAlone(bytes.data()) != 0) Terminate(kErrorReadingDatabase);
  return bytes;
}

// The record's removal; one that fails leaves a record that the next run removes.
void RemoveJournal() { platform::DeleteFile(kAppendJournalName); }

// True when KORVELIN.DAT still begins with the database that `journal` describes: at least its
// records, its index agreeing with their markers, its last record as it was.
bool DescribesDatabase(const AppendJournal& journal, uint32_t records) {
  if (journal.RecordSize != DatabaseRecordSize() || journal.RecordsBefore == 0 ||
      records < journal.RecordsBefore) {
    return false;
  }
  if (!IndexAgreesWithRecords(journal.IndexBefore, journal.RecordsBefore)) return false;
  RecordFile database(kDatabaseFileName);
  OpenDatabase(database, ModeReadShared);
  const bool same_last = RecordAt(database, journal.RecordsBefore - 1) == journal.LastRecord;
  CheckRunTime(database.Close());
  return same_last;
}

}  // namespace

ListIndex AppendJournal::IndexAfter() const {
  ListIndex after = IndexBefore;
  after[kTodaySlot].Count = static_cast<uint16_t>(after[kTodaySlot].Count + Calls);
  return after;
}

std::string EncodeAppendJournal(const AppendJournal& journal) {
  std::string out(kSignature);
  AppendLittleEndian(out, kVersion, 2);
  AppendLittleEndian(out, journal.RecordSize, 2);
  AppendLittleEndian(out, journal.RecordsBefore, 4);
  AppendLittleEndian(out, journal.Calls, 2);
  out += IndexBytes(journal.IndexBefore);
  out.append(reinterpret_cast<const char*>(journal.LastRecord.data()), journal.LastRecord.size());
  AppendLittleEndian(out, Fnv1a32(out), 4);
  return out;
}

std::optional<AppendJournal> DecodeAppendJournal(std::string_view bytes) {
  if (bytes.size() < kHeadBytes || bytes.substr(0, 4) != kSignature ||
      ReadLittleEndian(bytes, 4, 2) != kVersion) {
    return std::nullopt;
  }
  AppendJournal journal;
  journal.RecordSize = static_cast<uint16_t>(ReadLittleEndian(bytes, 6, 2));
  if (!FormOfRecordSize(journal.RecordSize) || bytes.size() != JournalBytes(journal.RecordSize)) {
    return std::nullopt;
  }
  const size_t sum_at = bytes.size() - kSumBytes;
  if (ReadLittleEndian(bytes, sum_at, 4) != Fnv1a32(bytes.substr(0, sum_at))) return std::nullopt;
  journal.RecordsBefore = ReadLittleEndian(bytes, 8, 4);
  journal.Calls = static_cast<uint16_t>(ReadLittleEndian(bytes, 12, 2));
  for (int slot = 0; slot < kListSlots; ++slot) {
    journal.IndexBefore[slot] = DecodeListIndexEntry(reinterpret_cast<const uint8_t*>(
        bytes.data() + kHeadBytes + static_cast<size_t>(slot) * kListIndexEntrySize));
  }
  const std::string_view last = bytes.substr(kHeadBytes + kIndexBytes, journal.RecordSize);
  journal.LastRecord.assign(last.begin(), last.end());
  return journal;
}

JournalState ReadAppendJournal(AppendJournal* journal) {
  RecordFile file(kAppendJournalName);
  const int opened = OpenRecordFile(file, 1, ModeReadShared, OpenAction::OpenExisting);
  if (opened == platform::kErrFileNotFound) return JournalState::kAbsent;
  if (opened != 0) return JournalState::kDamaged;
  // One byte more than the largest record reads a longer file as the damaged one it is.
  std::array<char, JournalBytes(kLargestRecord) + 1> bytes{};
  uint32_t got = 0;
  const int read = file.ReadMany(bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
  file.Close();
  if (read != 0) return JournalState::kDamaged;
  const std::optional<AppendJournal> decoded = DecodeAppendJournal({bytes.data(), got});
  if (!decoded) return JournalState::kDamaged;
  *journal = *decoded;
  return JournalState::kPresent;
}

void BeginAppend(const ListIndex& index, uint32_t calls) {
  AppendJournal journal;
  journal.RecordSize = DatabaseRecordSize();
  journal.RecordsBefore =
      static_cast<uint32_t>(index[kTodaySlot].FirstRecord) + index[kTodaySlot].Count;
  journal.Calls = static_cast<uint16_t>(calls);
  journal.IndexBefore = index;
  {
    RecordFile database(kDatabaseFileName);
    OpenDatabase(database, ModeReadShared);
    journal.LastRecord = RecordAt(database, journal.RecordsBefore - 1);
    CheckRunTime(database.Close());
  }
  const std::string bytes = EncodeAppendJournal(journal);
  // A replacement file: the record is there whole, or not at all.
  RecordFile file(kAppendJournalName);
  if (OpenRecordFile(file, static_cast<uint16_t>(bytes.size()), ModeWriteDenyWrite,
                     OpenAction::CreateEmpty) != 0 ||
      file.Write(bytes.data()) != 0 || file.Commit() != 0) {
    Terminate(kErrorWritingDatabase);
  }
  CheckRunTime(file.Close());
}

void EndAppend() { RemoveJournal(); }

AppendRecovery RecoverInterruptedAppend() {
  AppendJournal journal;
  const JournalState state = ReadAppendJournal(&journal);
  if (state == JournalState::kAbsent) return AppendRecovery::kNone;
  uint32_t records = 0;
  uint64_t bytes = 0;
  if (FileExists(kDatabaseFileName)) {
    RecordFile database(kDatabaseFileName);
    OpenDatabase(database, ModeReadShared);
    records = RecordCountOr(database, kErrorReadingDatabase);
    if (database.host().Size(&bytes) != 0) Terminate(kErrorReadingDatabase);
    CheckRunTime(database.Close());
  }
  if (state == JournalState::kDamaged || !DescribesDatabase(journal, records)) {
    RemoveJournal();
    return AppendRecovery::kDiscarded;
  }

  const std::optional<ListIndex> index = TryReadListIndex();
  const std::string index_now = index ? IndexBytes(*index) : std::string();
  const uint64_t bytes_before = static_cast<uint64_t>(journal.RecordsBefore) * journal.RecordSize;
  const ListIndex after = journal.IndexAfter();
  // The index is written only once the appended records are on stable storage: the new index in
  // place, over a file exactly as long as it says, is a finished append.
  if (index_now == IndexBytes(after) &&
      bytes == bytes_before + static_cast<uint64_t>(journal.Calls) * journal.RecordSize &&
      IndexAgreesWithDatabase(after)) {
    RemoveJournal();
    return AppendRecovery::kFinished;
  }
  // Cut off before its first byte went in: nothing to put back.
  if (index_now == IndexBytes(journal.IndexBefore) && bytes == bytes_before) {
    RemoveJournal();
    return AppendRecovery::kNone;
  }

  WriteStatus(" Undoing the Unfinished Update of the Caller List Database");
  {
    // The cut changes KORVELIN.DAT in place: only while the lock is this run's.
    CheckInUseLock();
    RecordFile database(kDatabaseFileName);
    OpenDatabase(database, ModeWriteDenyWrite);
    // The file is cut back on stable storage before the index that describes it.
    if (database.host().Truncate(bytes_before) != 0 || database.Commit() != 0) {
      Terminate(kErrorWritingDatabase);
    }
    CheckRunTime(database.Close());
  }
  WriteLine(".");
  WriteListIndex(journal.IndexBefore);
  RemoveJournal();
  return AppendRecovery::kUndone;
}

}  // namespace korvelin
