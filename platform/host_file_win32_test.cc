#include <windows.h>
#undef DeleteFile

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos_errors.h"
#include "platform/host_file.h"
#include "platform/host_path.h"

// The Win32 implementation against Windows itself: share modes are kept per handle, so a
// second HostFile (or a bare CreateFileW, as another program opens a file) of this process is
// another opener exactly as another process would be.

namespace korvelin::platform {
namespace {

namespace fs = std::filesystem;

class Win32FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("korvelin-win32-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A handle as another program holds a file: read access, sharing `share`.
  HANDLE HoldOpen(const std::string& name, DWORD share) const {
    const HANDLE handle = CreateFileW((dir_ / name).wstring().c_str(), GENERIC_READ, share, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    return handle;
  }
  size_t EntryCount() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

TEST_F(Win32FileTest, SharingModesRefuseAsDosDoes) {
  Put("KORVELIN.DAT", "records");
  HostFile writer;
  ASSERT_EQ(writer.OpenExisting(Path("KORVELIN.DAT"), Access::kWrite, Sharing::kDenyWrite), kOk);
  struct Case {
    Access access;
    Sharing sharing;
    int expected;
  };
  const Case cases[] = {
      {Access::kWrite, Sharing::kDenyWrite, kErrAccessDenied},     // a second writer
      {Access::kReadWrite, Sharing::kDenyNone, kErrAccessDenied},  // ModeReadWriteShared
      {Access::kRead, Sharing::kDenyNone, kOk},                    // readers always get in
      {Access::kRead, Sharing::kDenyWrite, kErrAccessDenied},      // denies the writer there
  };
  for (const Case& c : cases) {
    HostFile other;
    EXPECT_EQ(other.OpenExisting(Path("KORVELIN.DAT"), c.access, c.sharing), c.expected)
        << static_cast<int>(c.access) << "/" << static_cast<int>(c.sharing);
    EXPECT_EQ(other.last_refusal_was_sharing(), c.expected == kErrAccessDenied);
  }
  ASSERT_EQ(writer.Close(), kOk);

  // ModeReadWriteShared keeps a later deny-write writer out.
  HostFile shared, later;
  ASSERT_EQ(shared.OpenExisting(Path("KORVELIN.DAT"), Access::kReadWrite, Sharing::kDenyNone), kOk);
  EXPECT_EQ(later.OpenExisting(Path("KORVELIN.DAT"), Access::kWrite, Sharing::kDenyWrite),
            kErrAccessDenied);
}

TEST_F(Win32FileTest, ATextFileHeldByAnotherProgramIsInUse) {
  Put("KRVTODAY.ASC", "list");
  HostFile probe;
  ASSERT_EQ(probe.OpenExisting(Path("KRVTODAY.ASC"), Access::kRead, Sharing::kCompatibility), kOk);
  ASSERT_EQ(probe.Close(), kOk);

  // The BBS showing the file, sharing read and write but not its deletion.
  const HANDLE bbs = HoldOpen("KRVTODAY.ASC", FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(probe.OpenExisting(Path("KRVTODAY.ASC"), Access::kRead, Sharing::kCompatibility),
            kErrAccessDenied);
  EXPECT_TRUE(probe.last_refusal_was_sharing());
  HostFile replacement;
  EXPECT_EQ(
      replacement.CreateReplacing(Path("KRVTODAY.ASC"), Access::kWrite, Sharing::kCompatibility),
      kErrAccessDenied);
  EXPECT_TRUE(replacement.last_refusal_was_sharing());
  CloseHandle(bbs);
  EXPECT_EQ(Get("KRVTODAY.ASC"), "list");
  EXPECT_EQ(EntryCount(), 1u);

  // A file this user may not open is refused as well, but not as another's hold on it.
  EXPECT_EQ(probe.OpenExisting(dir_.string(), Access::kRead, Sharing::kCompatibility),
            kErrAccessDenied);
  EXPECT_FALSE(probe.last_refusal_was_sharing());
}

TEST_F(Win32FileTest, AReplacementTakesThePlaceOfTheOldFileOnlyWhenCommitted) {
  Put("KORVELIN.IDX", "old");
  {
    HostFile dropped;
    ASSERT_EQ(dropped.CreateReplacing(Path("KORVELIN.IDX"), Access::kWrite, Sharing::kDenyWrite),
              kOk);
    ASSERT_EQ(dropped.Write("never", 5), kOk);
    // Destroyed without Close: the end of a run that failed.
  }
  EXPECT_EQ(Get("KORVELIN.IDX"), "old");
  EXPECT_EQ(EntryCount(), 1u);

  // A reader of the old file (the viewer) does not keep the new one out: the program's own
  // opens share deletion.
  HostFile reader;
  ASSERT_EQ(reader.OpenExisting(Path("KORVELIN.IDX"), Access::kRead, Sharing::kDenyNone), kOk);
  ASSERT_EQ(reader.Close(), kOk);
  HostFile file;
  ASSERT_EQ(file.CreateReplacing(Path("KORVELIN.IDX"), Access::kWrite, Sharing::kDenyWrite), kOk);
  ASSERT_EQ(file.Write("new index", 9), kOk);
  EXPECT_EQ(Get("KORVELIN.IDX"), "old");
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(Get("KORVELIN.IDX"), "new index");
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(Win32FileTest, ReadsWritesAppendsAndTheLockFile) {
  HostFile file;
  ASSERT_EQ(file.CreateReplacing(Path("KORVELIN.DAT"), Access::kReadWrite, Sharing::kDenyWrite),
            kOk);
  const std::string big(200000, 'x');
  ASSERT_EQ(file.Write(big.data(), big.size()), kOk);
  ASSERT_EQ(file.Write("tail", 4), kOk);
  uint64_t size = 0;
  ASSERT_EQ(file.Size(&size), kOk);
  EXPECT_EQ(size, big.size() + 4);
  ASSERT_EQ(file.Seek(big.size() - 1), kOk);
  char got[5] = {};
  size_t count = 0;
  ASSERT_EQ(file.Read(got, 5, &count), kOk);
  EXPECT_EQ(std::string(got, count), "xtail");
  ASSERT_EQ(file.Close(), kOk);

  HostFile log;
  ASSERT_EQ(log.OpenAppend(Path("KORVELIN.ERR")), kOk);
  ASSERT_EQ(log.Write("one\r\n", 5), kOk);
  HostFile other_node;
  ASSERT_EQ(other_node.OpenAppend(Path("korvelin.err")), kOk);
  ASSERT_EQ(other_node.Write("two\r\n", 5), kOk);
  ASSERT_EQ(other_node.Close(), kOk);
  ASSERT_EQ(log.Close(), kOk);
  EXPECT_EQ(Get("KORVELIN.ERR"), "two\r\none\r\n");

  HostFile lock, second;
  ASSERT_EQ(lock.CreateExclusive(Path("KORVELIN.NOW")), kOk);
  EXPECT_EQ(second.CreateExclusive(Path("korvelin.now")), kErrFileExists);
  ASSERT_EQ(lock.Close(), kOk);
}

TEST_F(Win32FileTest, DevicesAndDirectoriesAreNoFiles) {
  HostFile file;
  EXPECT_EQ(file.OpenExisting("NUL", Access::kRead, Sharing::kDenyNone), kErrAccessDenied);
  EXPECT_EQ(file.OpenExisting(dir_.string(), Access::kRead, Sharing::kDenyNone), kErrAccessDenied);
  EXPECT_EQ(file.OpenExisting(Path("MISSING.DAT"), Access::kRead, Sharing::kDenyNone),
            kErrFileNotFound);
  EXPECT_EQ(file.OpenExisting(Path("NODIR\\MISSING.DAT"), Access::kRead, Sharing::kDenyNone),
            kErrPathNotFound);
}

TEST_F(Win32FileTest, DrivesMapAndNamesAreFoundIgnoringCase) {
  fs::create_directories(dir_ / "Bbs");
  Put("Bbs\\Today.Bbs", "t");
  Put("Bbs\\notes.ascii", "n");
  Put("Bbs\\KRVTODAY.ASC", "k");
  ASSERT_EQ(_putenv_s("KORVELIN_DRIVE_Q", dir_.string().c_str()), 0);
  std::string host;
  ASSERT_EQ(MapPath("Q:\\BBS\\TODAY.BBS", &host), kOk);
  HostFile file;
  EXPECT_EQ(file.OpenExisting(host, Access::kRead, Sharing::kDenyNone), kOk);
  ASSERT_EQ(file.Close(), kOk);
  // The mapped path names the file itself and is no drive path to be mapped again, though the
  // directory behind Q: is on a drive of its own.
  std::string again;
  ASSERT_EQ(MapPath(host, &again), kOk);
  EXPECT_EQ(again, host);
  EXPECT_TRUE(IsAbsoluteHostPath(host));
  ASSERT_EQ(_putenv_s("KORVELIN_DRIVE_C", dir_.string().c_str()), 0);
  ASSERT_EQ(MapPath("C:\\BBS\\TODAY.BBS", &host), kOk);
  EXPECT_EQ(file.OpenExisting(host, Access::kRead, Sharing::kDenyNone), kOk);
  ASSERT_EQ(file.Close(), kOk);
  ASSERT_EQ(_putenv_s("KORVELIN_DRIVE_C", ""), 0);
  EXPECT_EQ(MapPath("Q:\\NOWHERE\\TODAY.BBS", &host), kErrPathNotFound);

  std::string found;
  FileStamp stamp;
  ASSERT_EQ(FindFirst("Q:\\BBS\\*.ASC", true, &found, &stamp), kOk);
  EXPECT_EQ(fs::path(found).filename().string(), "KRVTODAY.ASC");
  EXPECT_GT(stamp.year, 2000);
  // The long name decides, not an 8.3 alias such as NOTES~1.ASC.
  EXPECT_EQ(FindFirst("Q:\\BBS\\NOTES*.ASC", true, &found, &stamp), kErrNoMoreFiles);
  EXPECT_EQ(FindFirst("Q:\\BBS\\today.bbs", true, &found, &stamp), kOk);
  EXPECT_EQ(FindFirst("Q:\\NOWHERE\\*.*", false, &found, &stamp), kErrPathNotFound);
  ASSERT_EQ(_putenv_s("KORVELIN_DRIVE_Q", ""), 0);

  // A drive letter that names no volume is DOS's invalid drive.
  char missing = 0;
  for (char letter = 'Y'; letter > 'D' && missing == 0; --letter) {
    const std::wstring root = {static_cast<wchar_t>(letter), L':', L'\\'};
    if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) missing = letter;
  }
  ASSERT_NE(missing, 0);
  EXPECT_EQ(MapPath(std::string(1, missing) + ":\\EZY\\CONFIG.EZY", &host), kErrBadDrive);
}

TEST(Win32PathTest, FullPathsAndJoinsAreWindowsPaths) {
  EXPECT_EQ(FullPath("C:\\BBS\\..\\EZY\\.\\"), "C:\\EZY");
  EXPECT_EQ(FullPath("\\\\SERVER\\SHARE\\EZY\\..\\BBS"), "\\\\SERVER\\SHARE\\BBS");
  const std::string current = CurrentDirectory();
  EXPECT_EQ(FullPath("EZY"), FullPath(current + "\\EZY"));
  EXPECT_EQ(FullPath("\\EZY"), current.substr(0, 2) + "\\EZY");
  EXPECT_EQ(DirectoryWithBackslash(FullPath("C:\\BBS")), "C:\\BBS\\");
  EXPECT_EQ(DirectoryWithBackslash("C:\\"), "C:\\");
  EXPECT_EQ(JoinHostPath("C:\\BBS", "KORVELIN.NOW"), "C:\\BBS\\KORVELIN.NOW");
  EXPECT_EQ(JoinHostPath("C:\\", "KORVELIN.NOW"), "C:\\KORVELIN.NOW");
  EXPECT_TRUE(IsAbsoluteHostPath("C:\\BBS\\KORVELIN.DAT"));
  EXPECT_TRUE(IsAbsoluteHostPath("\\\\SERVER\\SHARE\\KORVELIN.DAT"));
  EXPECT_FALSE(IsAbsoluteHostPath("KORVELIN.DAT"));
  EXPECT_FALSE(IsAbsoluteHostPath("C:KORVELIN.DAT"));
}

// What a user could put under one of the program's own names on Windows: a second name of a
// file elsewhere, a directory, a device, a symbolic link (where the host lets this user make
// one).  The file elsewhere keeps its bytes and nothing is created through a link.
TEST_F(Win32FileTest, OpensRefuseWhatIsNotTheFileItClaimsToBe) {
  Put("SECRET", "outside");
  ASSERT_TRUE(CreateHardLinkW((dir_ / "KORVELIN.DAT").wstring().c_str(),
                              (dir_ / "SECRET").wstring().c_str(), nullptr));
  HostFile file;
  ASSERT_EQ(file.OpenExisting(Path("KORVELIN.DAT"), Access::kRead, Sharing::kDenyNone), kOk);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(file.OpenExisting(Path("KORVELIN.DAT"), Access::kReadWrite, Sharing::kDenyWrite),
            kErrAccessDenied);
  EXPECT_TRUE(file.last_refusal_was_unsafe());
  EXPECT_FALSE(file.last_refusal_was_sharing());
  EXPECT_EQ(file.OpenAppend(Path("KORVELIN.DAT")), kErrAccessDenied);
  EXPECT_TRUE(file.last_refusal_was_unsafe());
  EXPECT_EQ(Get("SECRET"), "outside");

  fs::create_directory(dir_ / "KORVELIN.IDX");
  EXPECT_EQ(file.OpenExisting(Path("KORVELIN.IDX"), Access::kRead, Sharing::kDenyNone),
            kErrAccessDenied);
  EXPECT_FALSE(file.last_refusal_was_unsafe());  // no file at all, as DOS has it
  EXPECT_EQ(file.OpenExisting("NUL", Access::kRead, Sharing::kDenyNone), kErrAccessDenied);
  EXPECT_EQ(file.OpenAppend("NUL"), kErrAccessDenied);

  // Replacing a file with a second name gives the name to the new file; the other name keeps
  // the old bytes.
  ASSERT_EQ(file.CreateReplacing(Path("KORVELIN.DAT"), Access::kWrite, Sharing::kDenyWrite), kOk);
  ASSERT_EQ(file.Write("new", 3), kOk);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(Get("KORVELIN.DAT"), "new");
  EXPECT_EQ(Get("SECRET"), "outside");
}

// A symbolic link is a reparse point, opened as itself and refused, never followed.
TEST_F(Win32FileTest, OpensRefuseASymbolicLink) {
  Put("SECRET", "outside");
  HostFile file;
  const bool linked = CreateSymbolicLinkW((dir_ / "KORVELIN.ERR").wstring().c_str(),
                                          (dir_ / "SECRET").wstring().c_str(), 0) ||
                      CreateSymbolicLinkW((dir_ / "KORVELIN.ERR").wstring().c_str(),
                                          (dir_ / "SECRET").wstring().c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (!linked) GTEST_SKIP() << "this user may not make symbolic links here";
  const DWORD attributes = GetFileAttributesW((dir_ / "KORVELIN.ERR").wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // Wine before 9 makes a host link that it does not show as a reparse point.
    GTEST_SKIP() << "this host's symbolic links are no reparse points";
  }
  EXPECT_EQ(file.OpenExisting(Path("KORVELIN.ERR"), Access::kRead, Sharing::kDenyNone),
            kErrAccessDenied);
  EXPECT_TRUE(file.last_refusal_was_unsafe());
  EXPECT_EQ(file.OpenAppend(Path("KORVELIN.ERR")), kErrAccessDenied);
  EXPECT_TRUE(file.last_refusal_was_unsafe());
  EXPECT_EQ(Get("SECRET"), "outside");
}

}  // namespace
}  // namespace korvelin::platform
