#pragma once

#include <cstdint>

#include "database/caller_record.h"
#include "support/file_access.h"

// Moving caller records between record files in blocks: a busy BBS runs the update after every
// call against lists of tens of thousands of records, so lists never go one system call a
// record.

namespace korvelin {

/// Records moved at a time: a block of more than 64 KiB, so that it goes between the file and
/// the block without passing through the file's own buffer.
inline constexpr uint32_t kCopyBlockRecords = 640;

/// The whole records of an open file; ends the run with `error_code` when they cannot be told.
uint32_t RecordCountOr(RecordFile& file, int error_code);

/// Chooses the records that a copy keeps, from their bytes as stored in the source's form.
using RecordFilter = bool (*)(const uint8_t* record, RecordForm form);

/// The record form of an open file of caller records, from its record size.
RecordForm FormOf(const RecordFile& file);

/// Copies `count` caller records of `source`, from record `first`, to `destination` at its
/// current position, and returns how many were written.  Records go in the destination's form:
/// byte for byte when the two files are of one form, converted field by field otherwise.  A
/// record that cannot be read (one beyond the end of `source` included: nothing is read past
/// it) ends the run with `read_error`, a failed write with `write_error`.  With `keep`, only the
/// records it chooses are written.
uint32_t CopyCallerRecords(RecordFile& source, uint32_t first, uint32_t count,
                           RecordFile& destination, int read_error, int write_error,
                           RecordFilter keep = nullptr);

/// Writes one record at the current position, in the file's form; a failure ends the run with
/// `write_error`.
void WriteCallerRecord(RecordFile& file, const CallerRecord& record, int write_error);

}  // namespace korvelin
