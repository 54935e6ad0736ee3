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

#include "platform/directory_listing_posix.h"
#include "platform/dos_errors.h"
#include "platform/held_directory_posix.h"
#include "platform/host_file_posix_internal.h"
#include "platform/host_path.h"

// The host's own copies between open files (a clone of shared extents where the file system
// has them, the kernel's copy; platform/host_file.cc copies the rest through a buffer) and
// second names of files.

namespace korvelin::platform {
namespace {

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

uint64_t CopyWithinHost(NativeFile in, uint64_t from, NativeFile out, uint64_t* out_offset,
                        uint64_t bytes, bool whole_file) {
  // A whole file from the start of another (a backup): cloned where the file system shares
  // extents.
  if (whole_file && CloneFromStart(in, out, bytes)) {
    *out_offset = bytes;
    return bytes;
  }
  off_t in_at = static_cast<off_t>(from);
  off_t out_at = static_cast<off_t>(*out_offset);
  uint64_t remaining = bytes;
  while (remaining > 0) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, 1u << 30));
    const ssize_t copied = copy_file_range(in, &in_at, out, &out_at, chunk, 0);
    if (copied > 0) {
      remaining -= static_cast<uint64_t>(copied);
      continue;
    }
    // Some file systems answer 0 for data that is there: the plain copy after this tells a real
    // end of the source apart, and finds out which side a failure belongs to.
    if (copied < 0 && errno == EINTR) continue;
    break;
  }
  *out_offset = static_cast<uint64_t>(out_at);
  return bytes - remaining;
}

int LinkFile(std::string_view existing, std::string_view link_path) {
  std::string from, to;
  if (int error = MapPath(existing, &from); error != kOk) return error;
  if (int error = MapPath(link_path, &to); error != kOk) return error;
  const OwnDirectoryChange change({to});
  if (LinkHeld(from, to) != 0) {
    return errno == EEXIST ? kErrFileExists : DosErrorFromErrno(errno, true);
  }
  if (int error = SyncDirectory(DirectoryOf(to)); error != 0) {
    UnlinkHeld(to);
    return DosErrorFromErrno(error, true);
  }
  return kOk;
}

bool SameHostFile(std::string_view a, std::string_view b) {
  std::string first, second;
  if (MapPath(a, &first) != kOk || MapPath(b, &second) != kOk) return false;
  struct stat one, two;
  if (StatHeld(first, &one) != 0 || StatHeld(second, &two) != 0) return false;
  return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

}  // namespace korvelin::platform
