#include "database/record_copy.h"

#include <algorithm>
#include <vector>

#include "database/record_form.h"
#include "platform/host_file.h"
#include "support/termination.h"

namespace korvelin {

uint32_t RecordCountOr(RecordFile& file, int error_code) {
  uint32_t count = 0;
  if (file.RecordCount(&count) != 0) Terminate(error_code);
  return count;
}

RecordForm FormOf(const RecordFile& file) {
  const std::optional<RecordForm> form = FormOfRecordSize(file.record_size());
  // Caller records are only ever opened with the size of one of the two forms.
  if (!form) RunTimeError(kRangeCheckError);
  return *form;
}

uint32_t CopyCallerRecords(RecordFile& source, uint32_t first, uint32_t count,
                           RecordFile& destination, int read_error, int write_error,
                           RecordFilter keep) {
  if (count == 0) return 0;
  const uint32_t available = RecordCountOr(source, read_error);
  if (first > available || count > available - first) Terminate(read_error);
  const RecordForm from = FormOf(source);
  const RecordForm to = FormOf(destination);
  const size_t from_size = RecordSize(from);
  const size_t to_size = RecordSize(to);
  if (keep == nullptr && from == to) {
    // Every record is taken: the bytes go from file to file without passing through blocks here
    // (the kernel copies them where it can).  The source is left after the last record copied.
    bool read_failed = false;
    if (platform::CopyBytes(source.host(), static_cast<uint64_t>(first) * from_size,
                            destination.host(), static_cast<uint64_t>(count) * from_size,
                            &read_failed) != 0) {
      Terminate(read_failed ? read_error : write_error);
    }
    CheckRunTime(source.Seek(first + count));
    return count;
  }
  CheckRunTime(source.Seek(first));

  std::vector<uint8_t> block(static_cast<size_t>(kCopyBlockRecords) * from_size);
  // The records kept, in the destination's form.
  std::vector<uint8_t> out(from == to ? 0 : static_cast<size_t>(kCopyBlockRecords) * to_size);
  uint32_t written = 0;
  for (uint32_t left = count; left > 0;) {
    const uint32_t want = left < kCopyBlockRecords ? left : kCopyBlockRecords;
    uint32_t got = 0;
    if (source.ReadMany(block.data(), want, &got) != 0 || got != want) Terminate(read_error);
    uint8_t* kept_records = from == to ? block.data() : out.data();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < want; ++i) {
      const uint8_t* record = block.data() + static_cast<size_t>(i) * from_size;
      if (keep != nullptr && !keep(record, from)) continue;
      uint8_t* place = kept_records + static_cast<size_t>(kept) * to_size;
      if (from != to) {
        ConvertCallerRecord(record, from, place, to);
      } else if (place != record) {
        std::copy(record, record + from_size, place);
      }
      ++kept;
    }
    if (kept > 0 && destination.WriteMany(kept_records, kept) != 0) Terminate(write_error);
    written += kept;
    left -= want;
  }
  return written;
}

void WriteCallerRecord(RecordFile& file, const CallerRecord& record, int write_error) {
  CallerBytes bytes{};
  EncodeCallerRecord(record, bytes.data(), FormOf(file));
  if (file.Write(bytes.data()) != 0) Terminate(write_error);
}

}  // namespace korvelin
