#include "database/record_copy.h"

#include <algorithm>
#include <vector>

#include "platform/host_file.h"
#include "support/termination.h"

namespace korvelin {

uint32_t RecordCountOr(RecordFile& file, int error_code) {
  uint32_t count = 0;
  if (file.RecordCount(&count) != 0) Terminate(error_code);
  return count;
}

uint32_t CopyCallerRecords(RecordFile& source, uint32_t first, uint32_t count,
                           RecordFile& destination, int read_error, int write_error,
                           RecordFilter keep) {
  if (count == 0) return 0;
  const uint32_t available = RecordCountOr(source, read_error);
  if (first > available || count > available - first) Terminate(read_error);
  if (keep == nullptr) {
    // Every record is taken: the bytes go from file to file without passing through blocks here
    // (the kernel copies them where it can).  The source is left after the last record copied.
    bool read_failed = false;
    if (platform::CopyBytes(source.host(), static_cast<uint64_t>(first) * kCallerRecordSize,
                            destination.host(), static_cast<uint64_t>(count) * kCallerRecordSize,
                            &read_failed) != 0) {
      Terminate(read_failed ? read_error : write_error);
    }
    CheckRunTime(source.Seek(first + count));
    return count;
  }
  CheckRunTime(source.Seek(first));

  std::vector<uint8_t> block(static_cast<size_t>(kCopyBlockRecords) * kCallerRecordSize);
  uint32_t written = 0;
  for (uint32_t left = count; left > 0;) {
    const uint32_t want = left < kCopyBlockRecords ? left : kCopyBlockRecords;
    uint32_t got = 0;
    if (source.ReadMany(block.data(), want, &got) != 0 || got != want) Terminate(read_error);
    uint32_t kept = want;
    if (keep != nullptr) {
      kept = 0;
      for (uint32_t i = 0; i < want; ++i) {
        const uint8_t* record = block.data() + static_cast<size_t>(i) * kCallerRecordSize;
        if (!keep(record)) continue;
        if (kept != i) {
          std::copy(record, record + kCallerRecordSize,
                    block.data() + static_cast<size_t>(kept) * kCallerRecordSize);
        }
        ++kept;
      }
    }
    if (kept > 0 && destination.WriteMany(block.data(), kept) != 0) Terminate(write_error);
    written += kept;
    left -= want;
  }
  return written;
}

void WriteCallerRecord(RecordFile& file, const CallerRecord& record, int write_error) {
  CallerBytes bytes{};
  EncodeCallerRecord(record, bytes.data());
  if (file.Write(bytes.data()) != 0) Terminate(write_error);
}

}  // namespace korvelin
