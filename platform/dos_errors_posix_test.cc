#include "platform/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvelin::platform {
namespace {

TEST(DosErrorsTest, HostErrorsBecomeTheNumbersOfTheProgramsTables) {
  struct Case {
    int host_errno;
    bool writing, reading;
    int expected;
  };
  const Case cases[] = {
      {0, false, false, kOk},
      {ENOENT, false, false, kErrFileNotFound},
      {ENOTDIR, false, false, kErrPathNotFound},
      {EMFILE, false, false, kErrTooManyOpenFiles},
      {ENFILE, false, false, kErrTooManyOpenFiles},
      {EACCES, false, false, kErrAccessDenied},
      {EPERM, false, false, kErrAccessDenied},
      {EBADF, false, false, kErrBadHandle},
      {EBADF, false, true, kErrBadHandle},
      {EEXIST, false, false, kErrFileExists},
      {EROFS, true, false, kErrWriteProtected},
      {ENOSPC, true, false, kErrDiskWrite},
      {EDQUOT, true, false, kErrDiskWrite},
      {EIO, true, false, kErrHardware},
      {EIO, false, false, kErrHardware},
      {EIO, false, true, kErrDiskRead},
      {EISDIR, false, true, kErrDiskRead},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.host_errno, c.writing, c.reading), c.expected)
        << "errno " << c.host_errno << " writing " << c.writing << " reading " << c.reading;
  }
}

}  // namespace
}  // namespace korvelin::platform
