#include "support/file_access.h"

#include "platform/clock.h"
#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/host_path.h"
#include "support/in_use_check.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr int kMaxOpenAttempts = 10;
// One tick of the DOS clock: what a give-up-time-slice lets the other nodes have.
constexpr int kTimeSliceMilliseconds = 55;
// The longest name that the existence test looks at.
constexpr size_t kMaxExistsName = 79;
// Text files are read in pieces of this size.
constexpr size_t kTextChunk = 4096;
// DOS editors may end a text file with Ctrl-Z; nothing after it is text.
constexpr char kTextEnd = 0x1A;

// Splits an open-mode byte into the host's access and sharing requests.  Returns false for a
// byte that names no access or sharing mode.
bool DecodeOpenMode(uint8_t mode, platform::Access* access, platform::Sharing* sharing) {
  uint8_t access_bits = mode & 0x07;
  uint8_t sharing_bits = (mode >> 4) & 0x07;
  if (access_bits > 2 || sharing_bits > 4) return false;
  *access = static_cast<platform::Access>(access_bits);
  *sharing = static_cast<platform::Sharing>(sharing_bits);
  return true;
}

}  // namespace

bool MultitaskerPresent = true;

void DetectMultitasker() {
  // The host always runs other processes beside this one; giving the processor away between
  // refused opens lets the node that holds the file finish with it.
  MultitaskerPresent = true;
}

void ReleaseTimeSlice() {
  // Between refused opens of a file that a node holds: the wait may be long.
  KeepInUseLockAlive();
  if (MultitaskerPresent) platform::SleepMilliseconds(kTimeSliceMilliseconds);
}

int RetryRefusedOpen(const std::function<int()>& attempt, const platform::HostFile* file) {
  int result = platform::kOk;
  for (int attempts = 1;; ++attempts) {
    result = attempt();
    if (result != platform::kErrAccessDenied) return result;
    // A file this user may not open (or a directory) reports 5 as well, but waiting for it is
    // pointless: only another process's hold on the file is worth the retries.
    if (file != nullptr && !file->last_refusal_was_sharing()) return result;
    ReleaseTimeSlice();
    if (attempts >= kMaxOpenAttempts) return result;
  }
}

// ---------------------------------------------------------------------------------------------
// Record files

int OpenRecordFile(RecordFile& file, uint16_t record_size, uint8_t mode, OpenAction action) {
  platform::Access access;
  platform::Sharing sharing;
  if (record_size == 0 || !DecodeOpenMode(mode, &access, &sharing)) {
    return platform::kErrBadAccessCode;
  }
  if (action != OpenAction::OpenExisting && action != OpenAction::CreateEmpty) {
    return platform::kErrBadAccessCode;
  }
  if (file.file_.is_open()) {
    int error = file.file_.Close();
    if (error != platform::kOk) return error;
  }
  file.record_size_ = record_size;
  return RetryRefusedOpen(
      [&] {
        if (action == OpenAction::CreateEmpty) {
          return file.file_.CreateReplacing(file.name_, access, sharing);
        }
        return file.file_.OpenExisting(file.name_, access, sharing);
      },
      &file.file_);
}

int RecordFile::Seek(uint32_t record) {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  return file_.Seek(static_cast<uint64_t>(record) * record_size_);
}

uint32_t RecordFile::Position() const {
  if (!file_.is_open()) return 0;
  return static_cast<uint32_t>(file_.Position() / record_size_);
}

int RecordFile::RecordCount(uint32_t* count) {
  *count = 0;
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  uint64_t size = 0;
  int error = file_.Size(&size);
  if (error != platform::kOk) return error;
  *count = static_cast<uint32_t>(size / record_size_);
  return platform::kOk;
}

bool RecordFile::LastWriteDate(Date& date) {
  platform::FileStamp stamp;
  if (file_.LastWriteDate(&stamp) != platform::kOk) return false;
  date = Date{stamp.day, stamp.month, stamp.year};
  return true;
}

bool RecordFile::AtEnd() {
  uint32_t count = 0;
  // The end-of-file test has no result of its own to fail with.
  CheckRunTime(RecordCount(&count));
  return Position() >= count;
}

int RecordFile::WholeRecord(size_t got, uint64_t at) {
  if (got == record_size_) return platform::kOk;
  platform::NoteShortRead(name_, file_.host_path(), got, record_size_, at);
  return platform::kErrDiskRead;
}

int RecordFile::Read(void* buffer) {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  const uint64_t at = file_.Position();
  size_t got = 0;
  int error = file_.Read(buffer, record_size_, &got);
  if (error != platform::kOk) return error;
  return WholeRecord(got, at);
}

int RecordFile::ReadAlone(void* buffer) {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  const uint64_t at = file_.Position();
  size_t got = 0;
  int error = file_.ReadUnbuffered(buffer, record_size_, &got);
  if (error != platform::kOk) return error;
  return WholeRecord(got, at);
}

int RecordFile::ReadMany(void* buffer, uint32_t max, uint32_t* got) {
  *got = 0;
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  uint64_t start = file_.Position();
  size_t bytes = 0;
  int error = file_.Read(buffer, static_cast<size_t>(max) * record_size_, &bytes);
  if (error != platform::kOk) return error;
  *got = static_cast<uint32_t>(bytes / record_size_);
  // A piece of a record at the end is not read: the position stays on a record boundary.
  if (bytes % record_size_ != 0) {
    return file_.Seek(start + static_cast<uint64_t>(*got) * record_size_);
  }
  return platform::kOk;
}

int RecordFile::Write(const void* buffer) {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  return file_.Write(buffer, record_size_);
}

int RecordFile::WriteMany(const void* buffer, uint32_t count) {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  if (count == 0) return platform::kOk;
  return file_.Write(buffer, static_cast<size_t>(count) * record_size_);
}

int RecordFile::Flush() {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  return file_.Flush();
}

int RecordFile::Commit() {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  return file_.Commit();
}

int RecordFile::Close() {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  return file_.Close();
}

// ---------------------------------------------------------------------------------------------
// Text files

int OpenTextFile(TextFile& file, OpenAction action) {
  if (file.file_.is_open()) {
    int error = file.file_.Close();
    if (error != platform::kOk) return error;
  }
  file.read_buffer_.clear();
  file.read_pos_ = 0;
  file.read_eof_ = false;
  file.skip_line_feed_ = false;
  file.read_bytes_ = 0;
  file.too_large_ = false;
  const int opened = RetryRefusedOpen(
      [&] {
        switch (action) {
          case OpenAction::OpenExisting:
            return file.file_.OpenExisting(file.name_, platform::Access::kRead,
                                           platform::Sharing::kCompatibility);
          case OpenAction::CreateEmpty:
            return file.file_.CreateReplacing(file.name_, platform::Access::kWrite,
                                              platform::Sharing::kCompatibility);
          case OpenAction::AppendOrCreate: return file.file_.OpenAppend(file.name_);
          case OpenAction::CreateNew: return file.file_.CreateExclusive(file.name_);
        }
        return static_cast<int>(platform::kErrBadAccessCode);
      },
      &file.file_);
  if (opened == platform::kOk && action == OpenAction::OpenExisting &&
      file.most_bytes_ != TextFile::kUnbounded) {
    // Judged by its size before a byte is read: a sparse file of any size costs nothing.
    uint64_t size = 0;
    if (const int error = file.file_.Size(&size); error != platform::kOk) {
      file.file_.Close();
      return error;
    }
    if (size > file.most_bytes_) {
      file.too_large_ = true;
      file.read_eof_ = true;
    }
  }
  return opened;
}

int TextFile::ReadOnlyLast(uint64_t bytes) {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  uint64_t size = 0;
  if (const int error = file_.Size(&size); error != platform::kOk) return error;
  too_large_ = false;
  read_buffer_.clear();
  read_pos_ = 0;
  read_eof_ = false;
  read_bytes_ = 0;
  skip_line_feed_ = false;
  if (size <= bytes) return file_.Seek(0);
  // One byte before the last ones: a line end there means they begin with a whole line.
  if (const int error = file_.Seek(size - bytes - 1); error != platform::kOk) return error;
  most_bytes_ = bytes + 1;
  std::string partial;
  int error = platform::kOk;
  char before = 0;  // the byte before the last ones
  size_t got = 0;
  if (const int failure = file_.Read(&before, 1, &got); failure != platform::kOk) return failure;
  if (got != 1) return platform::kErrDiskRead;
  read_bytes_ = 1;
  if (before == '\r') {
    skip_line_feed_ = true;  // the LF of its CR LF is no line of the last ones
  } else if (before != '\n') {
    ReadLine(&partial, &error);
  }
  return error;
}

bool TextFile::ReadLine(std::string* line, int* error) {
  line->clear();
  if (error != nullptr) *error = platform::kOk;
  if (!file_.is_open()) {
    if (error == nullptr) RunTimeError(platform::kErrFileNotOpen);
    *error = platform::kErrFileNotOpen;
    return false;
  }
  bool have_line = false;
  for (;;) {
    if (read_pos_ >= read_buffer_.size()) {
      if (read_eof_) return have_line;
      if (read_bytes_ > most_bytes_) {
        // The file has grown past its bound while it was read: the read ends there.
        too_large_ = true;
        read_eof_ = true;
        return false;
      }
      // At most one byte past the bound, which tells a file that has grown beyond it.
      const uint64_t left = most_bytes_ - read_bytes_;
      read_buffer_.resize(left >= kTextChunk ? kTextChunk : static_cast<size_t>(left) + 1);
      size_t got = 0;
      int failure = file_.Read(read_buffer_.data(), read_buffer_.size(), &got);
      if (failure != platform::kOk) {
        read_buffer_.clear();
        read_pos_ = 0;
        read_eof_ = true;
        if (error == nullptr) RunTimeError(failure);
        *error = failure;
        return false;
      }
      read_buffer_.resize(got);
      read_pos_ = 0;
      read_bytes_ += got;
      if (got == 0) read_eof_ = true;
      continue;
    }
    char c = read_buffer_[read_pos_++];
    if (skip_line_feed_) {
      skip_line_feed_ = false;
      if (c == '\n') continue;
    }
    if (c == '\n') return true;
    if (c == '\r') {
      // The LF of a CR LF may lie in the next piece of the file.
      skip_line_feed_ = true;
      return true;
    }
    if (c == kTextEnd) {
      read_buffer_.clear();
      read_pos_ = 0;
      read_eof_ = true;
      return have_line;
    }
    have_line = true;
    // A line is a text: what lies beyond its 255th character is passed over.
    if (line->size() < kMaxText) line->push_back(c);
  }
}

int TextFile::Write(std::string_view text) {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  if (text.empty()) return platform::kOk;
  return file_.Write(text.data(), text.size());
}

int TextFile::WriteLine(std::string_view text) {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  // Two buffered writes: no copy of the line is made.
  if (int error = file_.Write(text.data(), text.size()); error != platform::kOk) return error;
  return file_.Write("\r\n", 2);
}

int TextFile::Commit() {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  return file_.Commit();
}

int TextFile::Close() {
  if (!file_.is_open()) return platform::kErrFileNotOpen;
  return file_.Close();
}

// ---------------------------------------------------------------------------------------------
// Existence tests and elapsed time

bool FileExists(std::string_view name) {
  RecordFile file(std::string(name.substr(0, kMaxExistsName)));
  if (OpenRecordFile(file, 1, ModeReadShared, OpenAction::OpenExisting) != platform::kOk) {
    // A link or a device under the name is there all the same: the run that opens it ends
    // with that file's own error, rather than making a new file in its place.
    return file.host().last_refusal_was_unsafe();
  }
  int error = file.Close();
  if (error != platform::kOk) RunTimeError(error);
  return true;
}

bool PathExists(std::string_view name, int* search_error) {
  std::string found;
  platform::FileStamp stamp;
  int error = platform::FindFirst(name, false, &found, &stamp);
  if (search_error != nullptr) *search_error = error;
  return error == platform::kOk;
}

int32_t ElapsedSeconds(uint16_t h1, uint16_t m1, uint16_t s1, uint16_t h2, uint16_t m2,
                       uint16_t s2) {
  int32_t first = static_cast<int32_t>(h1) * 3600 + static_cast<int32_t>(m1) * 60 + s1;
  int32_t second = static_cast<int32_t>(h2) * 3600 + static_cast<int32_t>(m2) * 60 + s2;
  return second - first;
}

int32_t WaitedSeconds(const TimeOfDay& start, const TimeOfDay& now) {
  int32_t waited =
      ElapsedSeconds(static_cast<uint16_t>(start.hour), static_cast<uint16_t>(start.minute),
                     static_cast<uint16_t>(start.second), static_cast<uint16_t>(now.hour),
                     static_cast<uint16_t>(now.minute), static_cast<uint16_t>(now.second));
  if (waited < 0) waited += 86400;
  return waited;
}

}  // namespace korvelin
