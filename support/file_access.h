#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/host_file.h"
#include "support/dates.h"

// File access shared with other nodes: record and text files opened with DOS sharing modes and
// a retry of refused opens, the existence tests and the elapsed-time computation of the waits.

namespace korvelin {

/// Open-mode bytes: access in bits 0-2, sharing in bits 4-6.
inline constexpr uint8_t ModeReadShared = 0x40;       // read, deny none
inline constexpr uint8_t ModeWriteDenyWrite = 0x21;   // write, deny write
inline constexpr uint8_t ModeReadWriteShared = 0x42;  // read and write, deny none

enum class OpenAction : uint8_t {
  OpenExisting = 0,
  CreateEmpty = 1,     // a new file that replaces any old one when it is committed or closed
  AppendOrCreate = 2,  // text files only: the error log
  CreateNew = 3,       // text files only: fails with 80 when the file exists (the in-use lock)
};

/// True when DESQview (on the host: always) can be given the time slice.
extern bool MultitaskerPresent;
void DetectMultitasker();
/// Gives the processor away for one DOS clock tick (55 ms) when a multitasker is present.
void ReleaseTimeSlice();

/// The retry of refused opens: at most ten attempts, only result 5 retried, the time slice
/// released after each refused attempt.  With `file`, a 5 that is not another process's hold on
/// the file (no permission, a directory) ends the retries at once.  Returns the last result.
[[nodiscard]] int RetryRefusedOpen(const std::function<int()>& attempt,
                                   const platform::HostFile* file = nullptr);

/// A file of fixed-size records bound to a file name (relative to the current directory unless
/// it holds a path).  Reads and writes go through buffers.
class RecordFile {
 public:
  explicit RecordFile(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  uint16_t record_size() const { return record_size_; }
  bool is_open() const { return file_.is_open(); }

  /// Moves to a record number.
  [[nodiscard]] int Seek(uint32_t record);
  /// The current record number.
  uint32_t Position() const;
  /// Number of whole records in the file.
  [[nodiscard]] int RecordCount(uint32_t* count);
  /// The date of the last write of the open file (full year), as FileDate gives it for a
  /// name; leaves `date` as it was and returns false when the host cannot tell.
  bool LastWriteDate(Date& date);
  /// True at or beyond the last whole record.  A failure of the test is a run-time error.
  bool AtEnd();
  /// Reads one record into `buffer` (record_size bytes).  Returns 0 or 100 (no whole record).
  [[nodiscard]] int Read(void* buffer);
  /// Reads one record without filling the file's buffer: for records read one here, one there.
  [[nodiscard]] int ReadAlone(void* buffer);
  /// Reads up to `max` records; `*got` whole records were read.  Returns 0 or an error.
  [[nodiscard]] int ReadMany(void* buffer, uint32_t max, uint32_t* got);
  /// Writes one record.  Returns 0 or the write error (101 disk full, 162, ...).
  [[nodiscard]] int Write(const void* buffer);
  [[nodiscard]] int WriteMany(const void* buffer, uint32_t count);
  /// Writes out what is buffered (without the flush to stable storage), so that a failure is
  /// the write's own and not the next Seek's.  Returns 0 or the write error.
  [[nodiscard]] int Flush();
  /// Flushes what was written to stable storage; a file opened with CreateEmpty then replaces
  /// the old one.  Callers with a write ErrorCode call this before Close so that a failure is
  /// theirs to report.
  [[nodiscard]] int Commit();
  int Close();

  platform::HostFile& host() { return file_; }

 private:
  friend int OpenRecordFile(RecordFile&, uint16_t, uint8_t, OpenAction);
  // 0 for a read of `got` bytes from byte `at` that is a whole record, else 100, noted.
  [[nodiscard]] int WholeRecord(size_t got, uint64_t at);
  std::string name_;
  uint16_t record_size_ = 1;
  platform::HostFile file_;
};

/// Opens a record file with an open-mode byte; see OpenAction.  Never ends the run.  A mode
/// byte that names no access or sharing mode, a record size of 0 or a text-file action gives 12.
/// A file that is still open is closed first.
[[nodiscard]] int OpenRecordFile(RecordFile& file, uint16_t record_size, uint8_t mode,
                                 OpenAction action);

/// A DOS text file: lines ended by CR LF, read or written in order.
class TextFile {
 public:
  /// No bound on what a read takes: a file that is written, appended to or only probed.
  static constexpr uint64_t kUnbounded = UINT64_MAX;
  explicit TextFile(std::string name) : TextFile(std::move(name), kUnbounded) {}
  /// `most_bytes` bounds what reads take of the file (its documented size): a file that is
  /// larger when it is opened is not read at all, one that grows past it while it is read
  /// ends there, and TooLarge() tells either, so that a huge file costs no more than a small
  /// one.
  TextFile(std::string name, uint64_t most_bytes)
      : name_(std::move(name)), most_bytes_(most_bytes) {}
  const std::string& name() const { return name_; }
  bool is_open() const { return file_.is_open(); }
  /// True when the open file holds more than its most bytes: its reads gave nothing, or
  /// stopped at the bound.
  bool TooLarge() const { return too_large_; }
  /// Makes the reads take only the file's last `bytes` bytes, from the first whole line among
  /// them (the newest entries of a log that only grows).  Returns 0 or the host's error.
  [[nodiscard]] int ReadOnlyLast(uint64_t bytes);

  /// Reads the next line without its end (CR LF, LF or a lone CR).  A last line without an end
  /// is a line; a Ctrl-Z ends the text, as DOS editors write it.  A line keeps its first 255
  /// characters, the rest of it is passed over.  Returns false at the end of the file; `*error`
  /// gets a read error (0 otherwise); without `error` a read error is a run-time error.
  bool ReadLine(std::string* line, int* error = nullptr);
  /// Writes text without a line end / a line with CR LF.  Return 0 or the write error.
  [[nodiscard]] int Write(std::string_view text);
  [[nodiscard]] int WriteLine(std::string_view text);
  [[nodiscard]] int Commit();
  int Close();

 private:
  friend int OpenTextFile(TextFile&, OpenAction);
  std::string name_;
  uint64_t most_bytes_;
  uint64_t read_bytes_ = 0;  // what the reads have taken of the file, for the bound
  bool too_large_ = false;
  platform::HostFile file_;
  std::string read_buffer_;
  size_t read_pos_ = 0;
  bool read_eof_ = false;
  bool skip_line_feed_ = false;  // the last line ended with CR: an LF that follows belongs to it
};

/// Opens a text file without a sharing mode of its own: it is refused with 5 while another
/// process holds any lock on the file.  Same retry as OpenRecordFile.
[[nodiscard]] int OpenTextFile(TextFile& file, OpenAction action);

/// True when the file (its first 79 characters of name) can be opened for shared reading, or is
/// there but refused as not what it claims to be (a link, a device, a directory: see
/// platform::HostFile::last_refusal_was_unsafe).
bool FileExists(std::string_view name);
/// True when a directory search finds an entry of any kind; `*search_error` gets the search's
/// DOS error (3 when the directory does not exist).
bool PathExists(std::string_view name, int* search_error = nullptr);

/// Seconds from h1:m1:s1 to h2:m2:s2; negative when the second time of day is earlier.
int32_t ElapsedSeconds(uint16_t h1, uint16_t m1, uint16_t s1, uint16_t h2, uint16_t m2,
                       uint16_t s2);

/// The seconds a wait that began at `start` has lasted by `now`, counting a wait that passed
/// midnight (a negative ElapsedSeconds) on from there.
int32_t WaitedSeconds(const TimeOfDay& start, const TimeOfDay& now);

}  // namespace korvelin
