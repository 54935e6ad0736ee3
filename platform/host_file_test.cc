#include "platform/host_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "platform/dos_errors.h"
#include "platform/host_file_internal.h"
#include "platform/host_path.h"
#include "platform/portable_test_support.h"

// The buffered host file's calls that the append's journal needs: cutting a file back and
// reading past the buffer.

namespace korvelin::platform {
namespace {

namespace fs = std::filesystem;

// The undo of an append cuts a file back in place: what the object still buffers goes out first
// (so it cannot land beyond the cut later), and the file is as long as asked, its bytes before
// the cut untouched.
TEST(HostFileTruncateTest, CutsTheFileBackAfterWhatIsBuffered) {
  std::string pattern = (fs::temp_directory_path() / "korvelin-cut-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string path = (dir / "KORVELIN.DAT").string();
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  HostFile file;
  ASSERT_EQ(file.OpenExisting(path, Access::kReadWrite, Sharing::kDenyWrite), kOk);
  ASSERT_EQ(file.Seek(1000), kOk);
  ASSERT_EQ(file.Write("0123456789", 10), kOk);  // buffered, beyond the cut
  ASSERT_EQ(file.Truncate(500), kOk);
  uint64_t size = 0;
  ASSERT_EQ(file.Size(&size), kOk);
  EXPECT_EQ(size, 500u);
  ASSERT_EQ(file.Commit(), kOk);
  ASSERT_EQ(file.Close(), kOk);
  {
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              bytes.substr(0, 500));
  }
  HostFile closed;
  EXPECT_NE(closed.Truncate(0), kOk);
  fs::remove_all(dir);
}

// Records read one here, one there, go straight to the caller: the bytes asked for, the
// position moved on by them, what the object still buffers written out first, and a short read
// at the end of the file.
TEST(HostFileTruncateTest, ReadUnbufferedReadsWhatIsAskedWhereItIs) {
  std::string pattern = (fs::temp_directory_path() / "korvelin-read-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string path = (dir / "KORVELIN.DAT").string();
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>('a' + i % 23));
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  {
    HostFile file;
    ASSERT_EQ(file.OpenExisting(path, Access::kReadWrite, Sharing::kDenyWrite), kOk);
    ASSERT_EQ(file.Seek(150000), kOk);
    ASSERT_EQ(file.Write("WRITTEN", 7), kOk);  // still in the buffer
    char got_bytes[16] = {};
    size_t got = 0;
    for (const uint64_t at : {uint64_t{100}, uint64_t{120000}, uint64_t{5}}) {
      ASSERT_EQ(file.Seek(at), kOk);
      ASSERT_EQ(file.ReadUnbuffered(got_bytes, 10, &got), kOk);
      EXPECT_EQ(got, 10u);
      EXPECT_EQ(std::string(got_bytes, 10), bytes.substr(static_cast<size_t>(at), 10)) << at;
      EXPECT_EQ(file.Position(), at + 10);
    }
    ASSERT_EQ(file.Seek(150000), kOk);
    ASSERT_EQ(file.ReadUnbuffered(got_bytes, 7, &got), kOk);
    EXPECT_EQ(std::string(got_bytes, got), "WRITTEN");
    ASSERT_EQ(file.Seek(bytes.size() - 4), kOk);
    ASSERT_EQ(file.ReadUnbuffered(got_bytes, 10, &got), kOk);
    EXPECT_EQ(got, 4u);
    // As Read, it may be asked for no count at all.
    ASSERT_EQ(file.Seek(100), kOk);
    ASSERT_EQ(file.ReadUnbuffered(got_bytes, 3, nullptr), kOk);
    EXPECT_EQ(std::string(got_bytes, 3), bytes.substr(100, 3));
    EXPECT_EQ(file.Position(), 103u);
    ASSERT_EQ(file.Close(), kOk);
  }
  fs::remove_all(dir);
}

// The date of an open file is that very file's, and its name is known to name it or not: the
// BBS may rename it away and begin another under its name while it is open.
class OpenFileDateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvelin-date-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(OpenFileDateTest, AnOpenFileIsDatedAndNamedByItselfWhateverBecomesOfItsName) {
  const fs::path today = dir_ / "TODAY.BBS", yesterday = dir_ / "YESTER.BBS";
  std::ofstream(today, std::ios::binary) << "calls";
  fs::last_write_time(today, fs::file_time_type::clock::now() - std::chrono::hours(72));
  HostFile open;
  ASSERT_EQ(open.OpenExisting(today.string(), Access::kRead, Sharing::kDenyNone), kOk);
  FileStamp before;
  ASSERT_EQ(FindFirst(today.string(), true, nullptr, &before), kOk);

  fs::rename(today, yesterday);
  std::ofstream(today, std::ios::binary) << "new";
  FileStamp stamp, renamed, begun;
  ASSERT_EQ(open.LastWriteDate(&stamp), kOk);
  ASSERT_EQ(FindFirst(yesterday.string(), true, nullptr, &renamed), kOk);
  ASSERT_EQ(FindFirst(today.string(), true, nullptr, &begun), kOk);
  EXPECT_EQ(std::tie(stamp.year, stamp.month, stamp.day),
            std::tie(before.year, before.month, before.day));
  EXPECT_EQ(std::tie(stamp.year, stamp.month, stamp.day),
            std::tie(renamed.year, renamed.month, renamed.day));
  EXPECT_NE(std::tie(stamp.year, stamp.month, stamp.day),
            std::tie(begun.year, begun.month, begun.day));
  // Its old name names another file now, its new one names it.
  EXPECT_FALSE(open.StillNamed(today.string()));
  EXPECT_TRUE(open.StillNamed(yesterday.string()));
  EXPECT_FALSE(open.StillNamed((dir_ / "GONE.BBS").string()));
  EXPECT_EQ(open.Close(), kOk);
  EXPECT_FALSE(open.StillNamed(yesterday.string()));

  HostFile closed;
  EXPECT_EQ(closed.LastWriteDate(&stamp), kErrFileNotOpen);
}

// The checks of an open, as each host feeds them what it found: the name (looked at without
// following it) and the open file.
TEST(CheckOpenedFileTest, RefusesWhatIsNotTheFileItClaimsToBe) {
  FileFacts file;
  file.regular = true;
  file.volume = 8;
  file.id = 42;
  FileFacts link = file;
  link.link = true;
  link.regular = false;
  FileFacts fifo = file;
  fifo.regular = false;
  FileFacts directory = fifo;
  directory.directory = true;
  FileFacts other = file;
  other.id = 43;
  FileFacts linked = file;
  linked.links = 2;
  struct Case {
    const char* what;
    FileFacts named, opened;
    FileUse use;
    UnsafeFile expected;
  };
  const Case cases[] = {
      {"a file of its own", file, file, FileUse::kWriteInPlace, UnsafeFile::kNone},
      {"a link", link, file, FileUse::kRead, UnsafeFile::kLink},
      {"a link opened as itself", link, link, FileUse::kRead, UnsafeFile::kLink},
      {"a FIFO or a device", fifo, fifo, FileUse::kRead, UnsafeFile::kNotRegular},
      {"a directory", directory, directory, FileUse::kRead, UnsafeFile::kDirectory},
      {"a device swapped in", file, fifo, FileUse::kRead, UnsafeFile::kNotRegular},
      {"a file swapped in", file, other, FileUse::kRead, UnsafeFile::kSwapped},
      {"a second name, read", linked, linked, FileUse::kRead, UnsafeFile::kNone},
      {"a second name, written in place", linked, linked, FileUse::kWriteInPlace,
       UnsafeFile::kSecondName},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckOpenedFile(c.named, c.opened, c.use), c.expected) << c.what;
  }
}

// A file given another name in one step: the old name gone, a file under the new one replaced,
// a missing file refused.
TEST(RenameFileTest, MovesAFileToANameReplacingWhatIsThere) {
  std::string pattern = (fs::temp_directory_path() / "korvelin-rename-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  };
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  write(dir / ".one.tmp", "one");
  write(dir / ".two.tmp", "two, longer");
  EXPECT_EQ(RenameFile((dir / ".one.tmp").string(), (dir / ".new.tmp").string()), kOk);
  EXPECT_FALSE(fs::exists(dir / ".one.tmp"));
  EXPECT_EQ(read(dir / ".new.tmp"), "one");
  EXPECT_EQ(RenameFile((dir / ".two.tmp").string(), (dir / ".new.tmp").string()), kOk);
  EXPECT_EQ(read(dir / ".new.tmp"), "two, longer");
  EXPECT_EQ(RenameFile((dir / ".two.tmp").string(), (dir / ".new.tmp").string()), kErrFileNotFound);
  EXPECT_EQ(read(dir / ".new.tmp"), "two, longer");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvelin::platform
