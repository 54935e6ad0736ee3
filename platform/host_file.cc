#include "platform/host_file.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/host_file_internal.h"
#include "platform/host_path.h"
#include "platform/process.h"

// The buffered file that both hosts share.  A host opens a file in its own way (its sharing,
// the checks that the file is what it claims to be) and gives this layer an open file; reading,
// writing, seeking and committing are the same logic on every host, over a handful of calls on
// the open file (platform/host_file_internal.h).
//
// One buffer serves reads and writes alike: it holds either bytes read ahead or bytes not yet
// written, never both, so a read after a write (an in-place rewrite of a record) first writes
// the buffer out, and a write drops what was read ahead.  A request as large as the buffer
// goes straight between the caller's memory and the file.  Writes are written out at a seek, a
// read, a flush and the commit; a failed write is kept and reported by everything after it,
// since the file is no longer what the program wrote.

namespace korvelin::platform {

namespace {

constexpr size_t kCopyBufferSize = 1024 * 1024;

// The outcome of a host call on the open file of `s`: a failure is noted for the report at the
// run's end, a success clears the note of an earlier one.
int Noted(const HostFile::State& s, int error) {
  if (error != kOk) {
    NoteHostFailure(s.name, s.host_path, error);
  } else {
    ClearHostFailure();
  }
  return error;
}

bool ValidRequest(Access access, Sharing sharing) {
  return static_cast<uint8_t>(access) <= static_cast<uint8_t>(Access::kReadWrite) &&
         static_cast<uint8_t>(sharing) <= static_cast<uint8_t>(Sharing::kDenyNone);
}

}  // namespace

UnsafeFile CheckOpenedFile(const FileFacts& named, const FileFacts& opened, FileUse use) {
  if (named.link || opened.link) return UnsafeFile::kLink;
  if (named.directory || opened.directory) return UnsafeFile::kDirectory;
  if (!named.regular || !opened.regular) return UnsafeFile::kNotRegular;
  if (named.volume != opened.volume || named.id != opened.id) return UnsafeFile::kSwapped;
  if (use == FileUse::kWriteInPlace && opened.links != 1) return UnsafeFile::kSecondName;
  return UnsafeFile::kNone;
}

int HostFile::State::FlushWrites() {
  if (buffered != Buffered::kWriteData) return 0;
  const int error =
      Noted(*this, WriteFileAt(file, buffer.get(), buffer_length, buffer_offset, append));
  buffered = Buffered::kNothing;
  buffer_length = 0;
  if (error != kOk) write_error = error;
  return write_error;
}

int HostFile::State::CloseAndDiscard() {
  const int error = CloseNativeFile(file);
  file = kNoFile;
  if (!temp_path.empty()) {
    RemoveReplacement(temp_path);
    ReleaseTemporaryFile(temp_slot);
  }
  temp_path.clear();
  temp_slot = -1;
  return error;
}

void HostFile::State::Reset() {
  file = kNoFile;
  name.clear();
  host_path.clear();
  temp_path.clear();
  temp_slot = -1;
  access = Access::kRead;
  append = false;
  unsynced = false;
  write_error = 0;
  position = 0;
  buffered = Buffered::kNothing;
  buffer_offset = 0;
  buffer_length = 0;
}

HostFile::HostFile() : state_(std::make_unique<State>()) {}

HostFile::~HostFile() {
  if (state_->is_open()) state_->CloseAndDiscard();
}

int HostFile::Open(OpenKind kind, std::string_view path, Access access, Sharing sharing) {
  if (is_open()) Close();
  State& s = *state_;
  s.refused_by_sharing = false;
  s.refused_as_unsafe = false;
  if (!ValidRequest(access, sharing)) return kErrBadAccessCode;
  std::string host;
  if (int error = MapPath(path, &host); error != kOk) {
    // The one 5 of a path: a name that two entries answer to, differing only in case.
    s.refused_as_unsafe = error == kErrAccessDenied;
    return error;
  }
  SetLastHostError(0);
  int error = kErrBadAccessCode;
  switch (kind) {
    case OpenKind::kExisting: error = OpenExistingOnHost(host, access, sharing, s); break;
    case OpenKind::kReplacing: error = CreateReplacingOnHost(host, access, sharing, s); break;
    case OpenKind::kAppend: error = OpenAppendOnHost(host, s); break;
    case OpenKind::kExclusive: error = CreateExclusiveOnHost(host, s); break;
  }
  if (error == kOk) {
    s.name = std::string(path);
    ClearHostFailure();
  } else if (s.refused_by_sharing) {
    NoteHostFailure(path, host, error, "held by another process");
  } else if (s.refused_as_unsafe) {
    NoteHostFailure(path, host, error,
                    "not a plain file of its own (a link, a device, a directory or a file with "
                    "a second name): not used");
  } else {
    NoteHostFailure(path, host, error);
  }
  return error;
}

int HostFile::OpenExisting(std::string_view path, Access access, Sharing sharing) {
  return Open(OpenKind::kExisting, path, access, sharing);
}

int HostFile::CreateReplacing(std::string_view path, Access access, Sharing sharing) {
  return Open(OpenKind::kReplacing, path, access, sharing);
}

int HostFile::OpenAppend(std::string_view path) {
  return Open(OpenKind::kAppend, path, Access::kWrite, Sharing::kCompatibility);
}

int HostFile::CreateExclusive(std::string_view path) {
  return Open(OpenKind::kExclusive, path, Access::kReadWrite, Sharing::kDenyNone);
}

int HostFile::Read(void* buffer, size_t n, size_t* got) {
  size_t done = 0;
  if (got != nullptr) *got = 0;
  State& s = *state_;
  if (!s.is_open()) return kErrFileNotOpen;
  if (s.access == Access::kWrite) return kErrAccessDenied;
  if (int error = s.FlushWrites(); error != 0) return error;
  char* out = static_cast<char*>(buffer);
  while (done < n) {
    const size_t wanted = n - done;
    if (s.buffered == State::Buffered::kReadData && s.position >= s.buffer_offset &&
        s.position < s.buffer_offset + s.buffer_length) {
      const size_t start = static_cast<size_t>(s.position - s.buffer_offset);
      const size_t take = std::min(wanted, s.buffer_length - start);
      std::memcpy(out + done, s.buffer.get() + start, take);
      done += take;
      s.position += take;
      continue;
    }
    const bool direct = wanted >= kFileBufferSize;
    if (!direct) s.EnsureBuffer();
    char* target = direct ? out + done : s.buffer.get();
    size_t count = 0;
    if (int error = Noted(
            s, ReadFileAt(s.file, target, direct ? wanted : kFileBufferSize, s.position, &count));
        error != kOk) {
      if (got != nullptr) *got = done;
      return error;
    }
    if (count == 0) break;
    if (direct) {
      done += count;
      s.position += count;
    } else {
      s.buffered = State::Buffered::kReadData;
      s.buffer_offset = s.position;
      s.buffer_length = count;
    }
  }
  if (got != nullptr) *got = done;
  return kOk;
}

int HostFile::ReadUnbuffered(void* buffer, size_t n, size_t* got) {
  size_t done = 0;
  if (got != nullptr) *got = 0;
  State& s = *state_;
  if (!s.is_open()) return kErrFileNotOpen;
  if (s.access == Access::kWrite) return kErrAccessDenied;
  if (int error = s.FlushWrites(); error != 0) return error;
  char* out = static_cast<char*>(buffer);
  while (done < n) {
    size_t count = 0;
    if (int error = Noted(s, ReadFileAt(s.file, out + done, n - done, s.position, &count));
        error != kOk) {
      if (got != nullptr) *got = done;
      return error;
    }
    if (count == 0) break;
    done += count;
    s.position += count;
  }
  if (got != nullptr) *got = done;
  return kOk;
}

int HostFile::Write(const void* buffer, size_t n) {
  State& s = *state_;
  if (!s.is_open()) return kErrFileNotOpen;
  if (s.access == Access::kRead) return kErrAccessDenied;
  if (s.write_error != 0) return s.write_error;
  if (n == 0) return kOk;
  const char* data = static_cast<const char*>(buffer);
  s.unsynced = true;
  if (s.buffered == State::Buffered::kReadData) s.buffered = State::Buffered::kNothing;
  if (s.buffered == State::Buffered::kWriteData &&
      s.position == s.buffer_offset + s.buffer_length && s.buffer_length + n <= kFileBufferSize) {
    std::memcpy(s.buffer.get() + s.buffer_length, data, n);
    s.buffer_length += n;
    s.position += n;
    return kOk;
  }
  if (int error = s.FlushWrites(); error != 0) return error;
  if (n >= kFileBufferSize) {
    if (int error = Noted(s, WriteFileAt(s.file, data, n, s.position, s.append)); error != kOk) {
      s.write_error = error;
      return s.write_error;
    }
    s.position += n;
    return kOk;
  }
  s.EnsureBuffer();
  std::memcpy(s.buffer.get(), data, n);
  s.buffered = State::Buffered::kWriteData;
  s.buffer_offset = s.position;
  s.buffer_length = n;
  s.position += n;
  return kOk;
}

int HostFile::Flush() {
  State& s = *state_;
  if (!s.is_open()) return kErrFileNotOpen;
  return s.FlushWrites();
}

int HostFile::Seek(uint64_t offset) {
  State& s = *state_;
  if (!s.is_open()) return kErrFileNotOpen;
  if (offset > LargestSeekOffset()) return kErrBadAccessCode;
  if (int error = s.FlushWrites(); error != 0) return error;
  if (!s.append) s.position = offset;
  return kOk;
}

uint64_t HostFile::Position() const { return state_->position; }

int HostFile::LastWriteDate(FileStamp* stamp) {
  State& s = *state_;
  if (!s.is_open()) return kErrFileNotOpen;
  return LastWriteDateOf(s.file, stamp);
}

bool HostFile::StillNamed(std::string_view path) {
  State& s = *state_;
  std::string host_path;
  return s.is_open() && MapPath(path, &host_path) == kOk && PathNamesFile(host_path, s.file);
}

int HostFile::Size(uint64_t* size) {
  State& s = *state_;
  if (!s.is_open()) return kErrFileNotOpen;
  uint64_t result = 0;
  if (int error = Noted(s, FileSizeOf(s.file, &result)); error != kOk) return error;
  if (s.buffered == State::Buffered::kWriteData) {
    result =
        s.append ? result + s.buffer_length : std::max(result, s.buffer_offset + s.buffer_length);
  }
  *size = result;
  return kOk;
}

int HostFile::Truncate(uint64_t size) {
  State& s = *state_;
  if (!s.is_open()) return kErrFileNotOpen;
  if (size > LargestSeekOffset()) return kErrBadAccessCode;
  if (int error = s.FlushWrites(); error != 0) return error;
  if (int error = Noted(s, TruncateFileAt(s.file, size)); error != kOk) {
    s.write_error = error;
    return s.write_error;
  }
  s.unsynced = true;
  return kOk;
}

int HostFile::Commit() {
  State& s = *state_;
  if (!s.is_open()) return kErrFileNotOpen;
  if (int error = s.FlushWrites(); error != 0) return error;
  if (s.unsynced || !s.temp_path.empty()) {
    if (int error = Noted(s, SyncFileData(s.file)); error != kOk) {
      s.write_error = error;
      return s.write_error;
    }
    s.unsynced = false;
  }
  if (!s.temp_path.empty()) {
    bool renamed = false;
    const int error = Noted(s, RenameReplacement(s.temp_path, s.host_path, &renamed));
    if (renamed) {
      // The name now belongs to the new file; the signal cleanup must no longer remove it.
      ReleaseTemporaryFile(s.temp_slot);
      s.temp_path.clear();
      s.temp_slot = -1;
    }
    if (error != kOk) {
      s.write_error = error;
      return s.write_error;
    }
  }
  return kOk;
}

int HostFile::Close() {
  State& s = *state_;
  if (!s.is_open()) return kErrFileNotOpen;
  int result = kOk;
  const bool written = s.unsynced || s.buffered == State::Buffered::kWriteData;
  if (written || !s.temp_path.empty() || s.write_error != 0) result = Commit();
  // The temporary file is only still there when the commit failed.
  const int closed = s.CloseAndDiscard();
  if (closed != kOk && result == kOk && written) result = closed;
  s.Reset();
  return result;
}

bool HostFile::is_open() const { return state_->is_open(); }

const std::string& HostFile::host_path() const { return state_->host_path; }

bool HostFile::last_refusal_was_sharing() const { return state_->refused_by_sharing; }

bool HostFile::last_refusal_was_unsafe() const { return state_->refused_as_unsafe; }

int CopyBytes(HostFile& source, uint64_t from, HostFile& destination, uint64_t bytes,
              bool* read_failed) {
  bool read_side = false;
  if (read_failed == nullptr) read_failed = &read_side;
  *read_failed = false;
  HostFile::State& in = *source.state_;
  HostFile::State& out = *destination.state_;
  if (!in.is_open() || in.access == Access::kWrite) {
    *read_failed = true;
    return !in.is_open() ? kErrFileNotOpen : kErrAccessDenied;
  }
  if (!out.is_open()) return kErrFileNotOpen;
  if (out.access == Access::kRead) return kErrAccessDenied;
  // The host may copy between the files themselves, so both must hold what the program wrote,
  // and the destination's buffered bytes must not later land on top of the copy.
  if (int error = in.FlushWrites(); error != 0) return error;
  if (int error = out.FlushWrites(); error != 0) return error;
  if (out.buffered == HostFile::State::Buffered::kReadData) {
    out.buffered = HostFile::State::Buffered::kNothing;
  }
  if (bytes == 0) return kOk;
  out.unsynced = true;

  // An appending file cannot take the host's own copy: its writes land at the end, wherever
  // another node left it.
  uint64_t done = 0;
  if (!out.append) {
    uint64_t out_offset = out.position;
    done =
        CopyWithinHost(in.file, from, out.file, &out_offset, bytes, from == 0 && out.position == 0);
    out.position = out_offset;
  }
  // The rest (all of it where the host has no copy of its own) through a buffer, which also
  // finds out which side a failure belongs to.
  uint64_t remaining = bytes - done;
  if (remaining == 0) return kOk;
  uint64_t in_offset = from + done;
  const size_t buffer_size = static_cast<size_t>(std::min<uint64_t>(remaining, kCopyBufferSize));
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  while (remaining > 0) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, buffer_size));
    size_t count = 0;
    const int error = ReadFileAt(in.file, buffer.get(), chunk, in_offset, &count);
    if (error != kOk || count == 0) {
      *read_failed = true;
      return error != kOk ? error : kErrDiskRead;
    }
    if (int failure = WriteFileAt(out.file, buffer.get(), count, out.position, out.append);
        failure != kOk) {
      out.write_error = failure;
      return out.write_error;
    }
    in_offset += count;
    out.position += count;
    remaining -= count;
  }
  return kOk;
}

}  // namespace korvelin::platform
