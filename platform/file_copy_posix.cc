#include "platform/host_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/dos_errors.h"
#include "platform/host_file_posix_internal.h"
#include "platform/host_path.h"

// Copies between open files (a clone of shared extents where the file system has them, the
// kernel's copy, a plain copy where neither serves) and second names of files.

namespace korvelin::platform {
namespace {

constexpr size_t kCopyBufferSize = 1024 * 1024;

// Gives `out_fd`, from its start, the first `bytes` bytes of `in_fd` as extents that the two
// files share until either is written, where the file system can (btrfs, XFS and others with
// reflinks): a copy of its own that costs no data.  The kernel takes a range that ends before
// the end of the source only at its block boundaries, so a copy of anything but a whole file
// is refused (false, nothing changed) and made another way.
bool CloneFromStart(int in_fd, int out_fd, uint64_t bytes) {
#ifdef FICLONERANGE
  struct file_clone_range range;
  std::memset(&range, 0, sizeof range);
  range.src_fd = in_fd;
  range.src_offset = 0;
  range.src_length = bytes;
  range.dest_offset = 0;
  return ioctl(out_fd, FICLONERANGE, &range) == 0;
#else
  (void)in_fd;
  (void)out_fd;
  (void)bytes;
  return false;
#endif
}

}  // namespace

int CopyBytes(HostFile& source, uint64_t from, HostFile& destination, uint64_t bytes,
              bool* read_failed) {
  bool read_side = false;
  if (read_failed == nullptr) read_failed = &read_side;
  *read_failed = false;
  HostFile::State& in = *source.state_;
  HostFile::State& out = *destination.state_;
  if (in.fd < 0 || in.access == Access::kWrite) {
    *read_failed = true;
    return in.fd < 0 ? kErrFileNotOpen : kErrAccessDenied;
  }
  if (out.fd < 0) return kErrFileNotOpen;
  if (out.access == Access::kRead) return kErrAccessDenied;
  // The kernel copies between the files themselves, so both must hold what the program wrote,
  // and the destination's buffered bytes must not later land on top of the copy.
  if (int error = in.FlushWrites(); error != 0) return error;
  if (int error = out.FlushWrites(); error != 0) return error;
  if (out.buffered == HostFile::State::Buffered::kReadData) {
    out.buffered = HostFile::State::Buffered::kNothing;
  }
  if (bytes == 0) return kOk;
  out.unsynced = true;

  // A whole file from the start of another (a backup): cloned where the file system shares
  // extents.
  if (from == 0 && out.position == 0 && !out.append && CloneFromStart(in.fd, out.fd, bytes)) {
    out.position = bytes;
    return kOk;
  }

  off_t in_offset = static_cast<off_t>(from);
  off_t out_offset = static_cast<off_t>(out.position);
  uint64_t remaining = bytes;
  auto finish = [&](int result) {
    out.position = out.append ? out.position + (bytes - remaining)
                              : static_cast<uint64_t>(out_offset);
    return result;
  };
  // An appending descriptor cannot take the kernel's copy; everything else tries it first and
  // falls back to a plain copy, which also finds out which side a failure belongs to.
  while (remaining > 0 && !out.append) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, 1u << 30));
    const ssize_t copied = copy_file_range(in.fd, &in_offset, out.fd, &out_offset, chunk, 0);
    if (copied > 0) {
      remaining -= static_cast<uint64_t>(copied);
      continue;
    }
    // Some file systems answer 0 for data that is there: the plain copy below tells a real end
    // of the source apart.
    if (copied == 0) break;
    if (errno == EINTR) continue;
    break;
  }
  if (remaining == 0) return finish(kOk);

  const size_t buffer_size = static_cast<size_t>(std::min<uint64_t>(remaining, kCopyBufferSize));
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  while (remaining > 0) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, buffer_size));
    const ssize_t count = pread(in.fd, buffer.get(), chunk, in_offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      *read_failed = true;
      return finish(count < 0 ? DosErrorFromErrno(errno, false, true) : kErrDiskRead);
    }
    if (int error = WriteAll(out.fd, buffer.get(), static_cast<size_t>(count),
                             static_cast<uint64_t>(out_offset), out.append);
        error != 0) {
      out.write_error = DosErrorFromErrno(error, true);
      return finish(out.write_error);
    }
    in_offset += count;
    out_offset += count;
    remaining -= static_cast<uint64_t>(count);
  }
  return finish(kOk);
}

int LinkFile(std::string_view existing, std::string_view link_path) {
  std::string from, to;
  if (int error = MapPath(existing, &from); error != kOk) return error;
  if (int error = MapPath(link_path, &to); error != kOk) return error;
  if (link(from.c_str(), to.c_str()) != 0) {
    return errno == EEXIST ? kErrFileExists : DosErrorFromErrno(errno, true);
  }
  if (int error = SyncDirectory(DirectoryOf(to)); error != 0) {
    unlink(to.c_str());
    return DosErrorFromErrno(error, true);
  }
  return kOk;
}

bool SameHostFile(std::string_view a, std::string_view b) {
  std::string first, second;
  if (MapPath(a, &first) != kOk || MapPath(b, &second) != kOk) return false;
  struct stat one, two;
  if (stat(first.c_str(), &one) != 0 || stat(second.c_str(), &two) != 0) return false;
  return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

}  // namespace korvelin::platform
