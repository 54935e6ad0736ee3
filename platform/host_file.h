#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// One open file on the host, with the DOS sharing modes enforced between processes (on one host
// and across hosts) through open-file-description locks on reserved offsets beyond any data,
// buffered reads and writes, and crash-safe replacement of files that are written whole.
//
// Sharing: an open with a sharing mode holds shared locks on reserved bytes near the top of the
// offset range (its access and what it denies) and is refused with 5 when another open holds a
// conflicting byte; a compatibility-mode open holds nothing and is refused with 5 while anyone
// holds any lock on the file (a BBS node's record lock, another opener's sharing bytes, the
// data lock of a file being written whole).  Other openers are other processes or other
// HostFile objects of this one alike.  On a file system without such locks nothing is
// refused, as on DOS without SHARE.  Write access needs a readable file on the host (the locks
// that mark an opener need a readable descriptor).
//
// What is opened is what it claims to be: every open of an existing file refuses a symbolic
// link (it is never followed), anything but a regular file, and a file with a second name where
// it is written in place (see last_refusal_was_unsafe); the writes then go through the very
// file that was checked.  A BBS's user can plant such names in a directory it shares with the
// program; none of them turns a run into a reader or writer of another file.

namespace korvelin::platform {

struct FileStamp;  // platform/host_path.h

enum class Access : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };

/// What an opener denies other openers.  kCompatibility is the mode of text files: such an open
/// holds no sharing lock itself and is refused (5) while another process holds any lock on the
/// file at all -- that is how a BBS node holds a display file open.
enum class Sharing : uint8_t {
  kCompatibility = 0,
  kDenyAll = 1,
  kDenyWrite = 2,
  kDenyRead = 3,
  kDenyNone = 4,
};

class HostFile {
 public:
  HostFile();
  /// Closes without writing out what is still buffered and without flushing: a run that ends
  /// with an error (the unwinding of Terminate) leaves the files as they were, and a replacement
  /// file that was never committed is discarded, the old file untouched.  Close() is the way to
  /// finish a file that was written.
  ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  /// Opens an existing file.  Returns 0, or 2, 3, 4, 5 (refused by another opener's sharing
  /// mode, no permission, or a file that is not what it claims to be), 15, ...  Write access
  /// writes in place: the file must have no second name.
  [[nodiscard]] int OpenExisting(std::string_view path, Access access, Sharing sharing);

  /// Starts a file that replaces `path` (or creates it) when Commit() or Close() succeeds.  The
  /// bytes go to a temporary file in the same directory; until then the old file stays as it
  /// was, and a run that dies leaves it untouched.  The sharing mode is checked against openers
  /// of the existing file and held on the new one.  The new file keeps the permission bits
  /// (0777) of a regular file of this user that it replaces, never setuid, setgid or sticky;
  /// otherwise it has the umask's default.  A link in its place is replaced, never followed.
  [[nodiscard]] int CreateReplacing(std::string_view path, Access access, Sharing sharing);

  /// Opens a file for appending, creating it when it is absent (the error log); nothing is
  /// created through a link, and the file must have no second name.
  [[nodiscard]] int OpenAppend(std::string_view path);

  /// Creates a file that must not exist yet, atomically (the in-use lock).  Returns 80 when it
  /// exists already.
  [[nodiscard]] int CreateExclusive(std::string_view path);

  /// Reads up to `n` bytes at the current position.  `*got` is what was read (fewer at the end
  /// of the file).  Returns 0 or 100.
  [[nodiscard]] int Read(void* buffer, size_t n, size_t* got);

  /// Reads up to `n` bytes at the current position straight into `buffer`, without filling the
  /// buffer: for records read one here, one there (the list markers), where a buffer filled at
  /// each would read 64 KiB for every one.  `got` as for Read (it may be null).  Returns 0 or
  /// 100.
  [[nodiscard]] int ReadUnbuffered(void* buffer, size_t n, size_t* got);

  /// Writes `n` bytes at the current position (buffered).  Returns 0, 101 (disk full), 150,
  /// 162, ...
  [[nodiscard]] int Write(const void* buffer, size_t n);

  /// Writes out what is buffered, without the flush to stable storage.  Returns 0 or the write
  /// error (101, 150, 162, ...): a write that must fail as itself, not at the next seek or read.
  [[nodiscard]] int Flush();

  /// Moves to a byte offset.
  [[nodiscard]] int Seek(uint64_t offset);
  uint64_t Position() const;

  /// The file's size in bytes, including bytes still in the write buffer.
  [[nodiscard]] int Size(uint64_t* size);

  /// Cuts the file off at `size` bytes (what is buffered is written out first); the position
  /// stays.  The cut reaches stable storage with the next Commit.  Returns 0 or the write error.
  [[nodiscard]] int Truncate(uint64_t size);

  /// The local date of the last write of the file this object has open, as a directory search
  /// gives it: that very file's, whatever has become of its name meanwhile (a file renamed
  /// away and another made under its name).  Returns 0 or the host's error.
  [[nodiscard]] int LastWriteDate(FileStamp* stamp);

  /// True when `path` still names the file this object has open: false when the name has gone
  /// or names another file now (the one opened renamed away and another made under its name).
  bool StillNamed(std::string_view path);

  /// Writes the buffer out and flushes the file to stable storage; a replacement file is then
  /// renamed over the old one and its directory flushed.  A failure reports the write error
  /// (101, 150, 162, ...) and leaves the old file in place.
  [[nodiscard]] int Commit();

  /// Commits when something was written (see Commit), then closes.  Returns the first error.
  int Close();

  bool is_open() const;
  const std::string& host_path() const;

  /// True when the last open of this object (any of the four above) returned 5 because another
  /// open of the file (another process, or another HostFile of this one) holds it in a
  /// conflicting sharing mode or holds a lock on it; false after a success and after a 5 that
  /// the host's permissions gave (a file this user may not open, a directory).  A sharing
  /// refusal ends when the other opener closes the file and is worth waiting for; a permission
  /// refusal never ends.
  bool last_refusal_was_sharing() const;

  /// True when the last open returned 5 because the file is not what the program's own files
  /// must be: a symbolic link (on Windows any reparse point), not a regular file (a directory, a
  /// device, a FIFO), a file swapped in for the name while it was opened, a file with a second
  /// name opened to be written in place, or a name that two entries differing only in case
  /// answer to.  Such a file is there but never used, read or written; the refusal never ends.
  bool last_refusal_was_unsafe() const;

  struct State;
  enum class OpenKind : uint8_t;

 private:
  friend int CopyBytes(HostFile&, uint64_t, HostFile&, uint64_t, bool*);
  [[nodiscard]] int Open(OpenKind kind, std::string_view path, Access access, Sharing sharing);
  std::unique_ptr<State> state_;
};

/// Copies `bytes` bytes of the open file `source`, from byte `from`, to the open file
/// `destination` at its current position, without a round trip through small buffers: a whole
/// file to the start of another is cloned where the file system shares extents, else the
/// kernel copies (copy_file_range, which shares extents too where it can), else a plain copy.
/// Whichever way, the destination is a file of its own: a later change of either file in place
/// does not show in the other.  Returns 0 or the DOS error of the side that failed;
/// `*read_failed` tells which side that was (a source shorter than asked is a read failure).
/// What either file still buffers is written out first; the destination's position moves on by
/// what was copied, the source's position stays.
[[nodiscard]] int CopyBytes(HostFile& source, uint64_t from, HostFile& destination, uint64_t bytes,
                            bool* read_failed);

/// Gives the existing file `existing` the second name `link_path` (a hard link), flushed to
/// stable storage.  Both names then show the same bytes until one of them is replaced whole
/// (renamed over); a change in place shows under both, so a second name serves only as a backup
/// that the run deletes again, never as one that is kept.  Returns 0, 80 when `link_path`
/// exists, or the DOS error of a file system that cannot link (5) or of a path that cannot be
/// mapped.
[[nodiscard]] int LinkFile(std::string_view existing, std::string_view link_path);

/// True when the two names are one file on the host (one hard-linked file).
bool SameHostFile(std::string_view a, std::string_view b);

}  // namespace korvelin::platform
