/*
 * Checks HostFile, CopyBytes and LinkFile against real files in a temporary directory, using plain
 * POSIX and stream calls to set up a state and to look at the result from outside. The fixture
 * gives each test one known file, and the tests then open, write, commit and close it through
 * HostFile objects. Where a conflict must come from a separate process, a forked child takes the
 * file, reports one byte through a pipe and keeps its descriptors until the parent closes a second
 * pipe. Refusals are checked twice over: by the error code, and by the flags that tell a sharing
 * conflict or an unsafe name from other causes. Directory listings show that no temporary file is
 * left behind and none is published early.
 */
#include "platform/host_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/temp_directory_test_support.h"

namespace korvelin::platform {
namespace {

namespace fs = std::filesystem;

// 65536 is no multiple of 106, so with records laid end to end one of them must cross a 64 KiB
// boundary.
constexpr size_t kRecord = 106;

// Reads through a plain stream and so asks for no sharing mode, which lets tests look at a file
// while a HostFile holds it. A file that cannot be opened also gives an empty string, so a
// comparison with "" does not prove that the file exists.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates a file that is already there. The temporary stream is destroyed at the end of the
// statement, so the text has been handed to the system before the function returns.
void WriteWhole(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Bytes that differ from record to record and within one, so that a record read from the wrong
// place shows.
std::string Pattern(size_t bytes) {
  std::string text(bytes, '\0');
  // Neighbouring bytes step by 7 and the quotient adds one per record. Byte 0 is 0, byte 1 is 7,
  // and byte 106 is 742 + 1 = 743, which leaves 231 after the mask. As 231 is odd, the first bytes
  // of 256 consecutive records all differ.
  for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>((i * 7 + i / kRecord) & 0xFF);
  return text;
}

// Returns bare names without descending into subdirectories. Names that start with a dot are
// included, so hidden temporary files count, and the set makes the comparison independent of the
// order in which the directory is read.
std::set<std::string> Entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Another process that holds a file: `hold` runs in a forked child, which reports its result and
// keeps what it opened until the test lets it go.
class OtherProcess {
 public:
  // Blocks until the child has run `hold` and sent its answer, so the file is already held when
  // the constructor returns. The answer travels as one char, so codes must fit in that. If a pipe
  // or the fork fails, or the child dies early, result() stays -1 and the caller's ASSERT stops
  // the test.
  explicit OtherProcess(const std::function<int()>& hold) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child must drop its own copy of this write end. Otherwise its later read would never
      // see end of file, and Release would wait for it forever.
      close(release[1]);
      const char result = static_cast<char>(hold());
      (void)!write(ready[1], &result, 1);
      char ignored;
      (void)!read(release[0], &ignored, 1);  // returns when the parent closes its end
      // Leaves without running destructors or exit handlers inherited from the test process. The
      // kernel closes the descriptors, and that is what gives up the child's hold on the file.
      _exit(0);
    }
    // With the parent's copy of the write end closed, the read below returns 0 instead of hanging
    // if the child dies without answering.
    close(ready[1]);
    close(release[0]);
    ready_ = ready[0];
    release_ = release[1];
    char result = 99;
    if (read(ready_, &result, 1) == 1) result_ = result;
  }
  ~OtherProcess() { Release(); }
  int result() const { return result_; }
  // Closing the pipe wakes the child, and waitpid then makes sure it has ended, so its descriptors
  // are gone before this returns and the caller may reopen the file at once. Setting pid_ to -1
  // makes a second call, such as the destructor's after an explicit Release, do nothing.
  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    close(ready_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  // A positive value means that a child is still to be released and reaped.
  pid_t pid_ = -1;
  int ready_ = -1, release_ = -1;
  int result_ = -1;
};

// Opens `path` in the child with a HostFile that lives until the child ends.
std::function<int()> Holding(const std::string& path, Access access, Sharing sharing) {
  // The object is allocated and not deleted because a local one would be destroyed when the lambda
  // returns, giving up the file before the parent could test against it. Capturing by value keeps
  // the path valid after Holding has returned.
  return [=] { return (new HostFile)->OpenExisting(path, access, sharing); };
}

// GoogleTest builds a new fixture object for each test, so each starts with its own directory
// holding only KORVELIN.DAT with the 11 bytes of "OLD CONTENT".
class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    path_ = (dir_ / "KORVELIN.DAT").string();
    WriteWhole(path_, "OLD CONTENT");
  }
  korvelin::testing::TempDirectory temp_{"korvelin-file"};
  fs::path dir_;
  std::string path_;
};

TEST_F(HostFileTest, DenyWriteWriterInAnotherProcessKeepsWritersOutAndLetsReadersIn) {
  OtherProcess writer(Holding(path_, Access::kWrite, Sharing::kDenyWrite));
  ASSERT_EQ(writer.result(), kOk);

  HostFile second;
  EXPECT_EQ(second.OpenExisting(path_, Access::kWrite, Sharing::kDenyWrite), kErrAccessDenied);
  EXPECT_TRUE(second.last_refusal_was_sharing());
  EXPECT_FALSE(second.is_open());

  // This open denies nothing itself. It fails because it asks for write access, which the holder's
  // deny write forbids.
  HostFile shared_writer;
  EXPECT_EQ(shared_writer.OpenExisting(path_, Access::kReadWrite, Sharing::kDenyNone),
            kErrAccessDenied);
  EXPECT_TRUE(shared_writer.last_refusal_was_sharing());

  // A compatibility open is refused even for reading, while the deny-none reader further down gets
  // in under the same holder.
  HostFile text;
  EXPECT_EQ(text.OpenExisting(path_, Access::kRead, Sharing::kCompatibility), kErrAccessDenied);
  EXPECT_TRUE(text.last_refusal_was_sharing());

  // The conflict is reported by CreateReplacing itself, before any new content is written, and not
  // left until the commit.
  HostFile rebuild;
  EXPECT_EQ(rebuild.CreateReplacing(path_, Access::kWrite, Sharing::kDenyWrite), kErrAccessDenied);
  EXPECT_TRUE(rebuild.last_refusal_was_sharing());

  HostFile reader;
  ASSERT_EQ(reader.OpenExisting(path_, Access::kRead, Sharing::kDenyNone), kOk);
  char buffer[32];
  size_t got = 0;
  // Asking for 32 bytes of an 11-byte file succeeds and reports the shorter count in `got`.
  ASSERT_EQ(reader.Read(buffer, sizeof buffer, &got), kOk);
  EXPECT_EQ(std::string(buffer, got), "OLD CONTENT");

  writer.Release();
  // An object whose open was refused can be used again, and a successful open clears the sharing
  // flag left by the earlier refusal.
  EXPECT_EQ(second.OpenExisting(path_, Access::kWrite, Sharing::kDenyWrite), kOk);
  EXPECT_FALSE(second.last_refusal_was_sharing());
}

TEST_F(HostFileTest, WritersRacingForTheFileNeverBothGetIt) {
  // Nodes started at the same moment: every one tries to take the file with deny write, and
  // holds it until all have tried.
  constexpr int kNodes = 8;
  // End of file on `go` starts the nodes, `results` collects one byte from each, and end of file
  // on `release` lets them exit.
  int go[2], results[2], release[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> nodes;
  for (int i = 0; i < kNodes; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Each node closes its copy of the write end, because the read on `go` ends only when no
      // copy is left open. The last node to get this far therefore holds back the others, which
      // brings the opens close together.
      close(go[1]);
      close(results[0]);
      close(release[1]);
      char byte;
      (void)!read(go[0], &byte, 1);
      HostFile file;
      byte = static_cast<char>(file.OpenExisting(path_, Access::kWrite, Sharing::kDenyWrite));
      (void)!write(results[1], &byte, 1);
      (void)!read(release[0], &byte, 1);
      _exit(0);
    }
    nodes.push_back(pid);
  }
  close(go[0]);
  // Without this the parent would itself keep `results` open, and the loop below would hang if a
  // node died before answering.
  close(results[1]);
  close(release[0]);
  close(go[1]);  // all start now
  int granted = 0, refused = 0;
  char result;
  for (int i = 0; i < kNodes && read(results[0], &result, 1) == 1; ++i) {
    if (result == kOk) ++granted;
    if (result == kErrAccessDenied) ++refused;
  }
  // Must come after the answers are collected. If the winner were let go earlier, its hold would
  // end and a slow node could be granted the file as well, giving a count of two without any
  // overlap.
  close(release[1]);
  close(results[0]);
  for (pid_t pid : nodes) waitpid(pid, nullptr, 0);
  EXPECT_EQ(granted, 1);
  // One grant and seven refusals add up to the eight nodes, so this also shows that none died or
  // returned another code.
  EXPECT_EQ(refused, kNodes - 1);
}

// The holder denies nothing, yet its write access clashes with a newcomer that wants to deny
// writing. The check thus runs both ways: what the newcomer denies is compared with the access
// already granted. Two holders that both deny nothing can write side by side.
TEST_F(HostFileTest, ReadWriteSharedInAnotherProcessKeepsDenyWriteWritersOut) {
  OtherProcess date_reset(Holding(path_, Access::kReadWrite, Sharing::kDenyNone));
  ASSERT_EQ(date_reset.result(), kOk);
  HostFile writer;
  EXPECT_EQ(writer.OpenExisting(path_, Access::kWrite, Sharing::kDenyWrite), kErrAccessDenied);
  EXPECT_TRUE(writer.last_refusal_was_sharing());
  HostFile reader, another_reset;
  EXPECT_EQ(reader.OpenExisting(path_, Access::kRead, Sharing::kDenyNone), kOk);
  EXPECT_EQ(another_reset.OpenExisting(path_, Access::kReadWrite, Sharing::kDenyNone), kOk);
}

TEST_F(HostFileTest, RecordLockOfAnotherProcessMakesTheFileInUseForTextOpens) {
  // What a BBS node does while it shows a display file: a plain record lock.
  const std::string display = (dir_ / "KRVTODAY.ASC").string();
  WriteWhole(display, "screen");
  // The descriptor is left open on purpose, since closing it would drop the record lock. The
  // lambda may capture by reference because the forked child works on its own copy of the parent's
  // memory.
  OtherProcess bbs([&] {
    const int fd = open(display.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Only the first byte is locked, and that is enough to have the text opens below refused.
    lock.l_len = 1;
    return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1;
  });
  ASSERT_EQ(bbs.result(), 0);

  HostFile probe;
  EXPECT_EQ(probe.OpenExisting(display, Access::kRead, Sharing::kCompatibility), kErrAccessDenied);
  EXPECT_TRUE(probe.last_refusal_was_sharing());
  HostFile log;
  EXPECT_EQ(log.OpenAppend(display), kErrAccessDenied);
  HostFile rewrite;
  EXPECT_EQ(rewrite.CreateReplacing(display, Access::kWrite, Sharing::kCompatibility),
            kErrAccessDenied);
  // Record locks are no sharing mode: a shared reader still gets in.
  HostFile reader;
  EXPECT_EQ(reader.OpenExisting(display, Access::kRead, Sharing::kDenyNone), kOk);

  // Two things stood in the way of the probe, the other process's lock and this process's own
  // reader. They are removed one at a time, so the probe succeeds only after the second has gone.
  bbs.Release();
  EXPECT_EQ(probe.OpenExisting(display, Access::kRead, Sharing::kCompatibility), kErrAccessDenied)
      << "the shared reader of this process still holds the file";
  reader.Close();
  EXPECT_EQ(probe.OpenExisting(display, Access::kRead, Sharing::kCompatibility), kOk);
}

// Each row opens the file twice and expects a refusal when either side's sharing mode denies the
// other's access.
TEST_F(HostFileTest, SharingModesFollowTheDosRules) {
  struct Case {
    Access first_access;
    Sharing first_sharing;
    Access second_access;
    Sharing second_sharing;
    int expected;
  };
  using A = Access;
  using S = Sharing;
  // In the row with deny read first and a writer second, the first denies only reading and the
  // second only writes, so both succeed. With a deny-none reader first and deny read second, the
  // newcomer denies what the first is already doing and is refused. Compatibility depends on the
  // order: it is refused after a deny-none reader, but a compatibility reader that came first does
  // not keep out a later deny-all writer.
  const Case cases[] = {
      {A::kRead, S::kDenyNone, A::kWrite, S::kDenyWrite, kOk},
      {A::kWrite, S::kDenyWrite, A::kRead, S::kDenyNone, kOk},
      {A::kWrite, S::kDenyWrite, A::kWrite, S::kDenyWrite, kErrAccessDenied},
      {A::kWrite, S::kDenyWrite, A::kReadWrite, S::kDenyNone, kErrAccessDenied},
      {A::kReadWrite, S::kDenyNone, A::kWrite, S::kDenyWrite, kErrAccessDenied},
      {A::kReadWrite, S::kDenyNone, A::kReadWrite, S::kDenyNone, kOk},
      {A::kRead, S::kDenyAll, A::kRead, S::kDenyNone, kErrAccessDenied},
      {A::kRead, S::kDenyNone, A::kRead, S::kDenyRead, kErrAccessDenied},
      {A::kRead, S::kDenyRead, A::kWrite, S::kDenyNone, kOk},
      {A::kRead, S::kDenyWrite, A::kRead, S::kDenyWrite, kOk},
      {A::kRead, S::kDenyNone, A::kRead, S::kCompatibility, kErrAccessDenied},
      {A::kRead, S::kCompatibility, A::kWrite, S::kDenyAll, kOk},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Declared inside the loop so that both files are closed by their destructors before the next
    // row starts.
    HostFile first, second;
    ASSERT_EQ(first.OpenExisting(path_, c.first_access, c.first_sharing), kOk) << i;
    EXPECT_EQ(second.OpenExisting(path_, c.second_access, c.second_sharing), c.expected) << i;
    // The flag is checked on success too, where it has to be false.
    EXPECT_EQ(second.last_refusal_was_sharing(), c.expected != kOk) << i;
  }
}

TEST_F(HostFileTest, PermissionRefusalsAreNotSharingRefusals) {
  HostFile file;
  // Opening a directory gives the same code as a sharing conflict, so only the flag tells the two
  // apart.
  EXPECT_EQ(file.OpenExisting(dir_.string(), Access::kRead, Sharing::kDenyNone), kErrAccessDenied);
  EXPECT_FALSE(file.last_refusal_was_sharing());

  const std::string secret = (dir_ / "CONFIG.EZY").string();
  WriteWhole(secret, "config");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  // Lets another user pass through the directory, so that the refusal comes from the mode of the
  // file itself.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  // The file belongs to this user; another user may not read it.  As root, be that other user
  // in a child process.
  const pid_t child = fork();
  if (child == 0) {
    // Mode bits do not stop root, so the child gives up root first. The group is changed before
    // the user, because after setuid the process may no longer change its group. Without root, the
    // owner's own bits are removed instead, which has the same effect on the open.
    if (geteuid() == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    } else if (chmod(secret.c_str(), 0) != 0) {
      _exit(91);
    }
    HostFile other;
    const int result = other.OpenExisting(secret, Access::kRead, Sharing::kDenyNone);
    // A failed expectation in the child would not reach the parent's test result, so the outcome
    // travels as the exit status: 0 is a pass, 90 and 91 are failed preparations, and 100 or more
    // carries the code that the open returned.
    _exit(result == kErrAccessDenied && !other.last_refusal_was_sharing() ? 0 : 100 + result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HostFileTest, MissingFilesAndBadRequests) {
  HostFile file;
  // A missing last component and a missing directory on the way to it have different codes. Here
  // only the file is absent; in the next call NOSUCH itself does not exist.
  EXPECT_EQ(file.OpenExisting((dir_ / "NOSUCH.DAT").string(), Access::kRead, Sharing::kDenyNone),
            kErrFileNotFound);
  EXPECT_FALSE(file.last_refusal_was_sharing());
  EXPECT_EQ(
      file.OpenExisting((dir_ / "NOSUCH" / "X.DAT").string(), Access::kRead, Sharing::kDenyNone),
      kErrPathNotFound);
  EXPECT_EQ(file.OpenExisting(path_, Access::kRead, static_cast<Sharing>(7)), kErrBadAccessCode);
  char byte;
  size_t got;
  // The three failed opens above have left the object closed, so each operation reports that no
  // file is open.
  EXPECT_EQ(file.Read(&byte, 1, &got), kErrFileNotOpen);
  EXPECT_EQ(file.Write(&byte, 1), kErrFileNotOpen);
  EXPECT_EQ(file.Close(), kErrFileNotOpen);

  ASSERT_EQ(file.OpenExisting(path_, Access::kRead, Sharing::kDenyNone), kOk);
  // The refusal comes from Write itself and not later from Close, which still succeeds, and the
  // file keeps its content.
  EXPECT_EQ(file.Write("x", 1), kErrAccessDenied);
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(ReadWhole(path_), "OLD CONTENT");
}

TEST_F(HostFileTest, ReplacementLeavesTheOldFileUntilCommit) {
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  HostFile file;
  ASSERT_EQ(file.CreateReplacing(path_, Access::kWrite, Sharing::kDenyWrite), kOk);
  // Larger than 64 KiB, so the content cannot wait in a buffer of that size until the commit, and
  // the old file must stay intact even though new bytes have already gone out.
  const std::string content = Pattern(150000);
  ASSERT_EQ(file.Write(content.data(), content.size()), kOk);
  EXPECT_EQ(ReadWhole(path_), "OLD CONTENT");
  EXPECT_EQ(Entries(dir_).size(), 2u);  // the old file and the hidden replacement

  ASSERT_EQ(file.Commit(), kOk);
  EXPECT_EQ(ReadWhole(path_), content);
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"KORVELIN.DAT"});
  // The new file carries the replacement's sharing mode and the old file's permissions.
  HostFile second;
  // The object is still open after Commit, so its deny write now guards the file under the final
  // name.
  EXPECT_EQ(second.OpenExisting(path_, Access::kWrite, Sharing::kDenyWrite), kErrAccessDenied);
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  // Writes after the commit go to the file in place.
  ASSERT_EQ(file.Write("END", 3), kOk);
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(ReadWhole(path_), content + "END");
}

TEST_F(HostFileTest, ReplacementNeverClosedIsDiscarded) {
  {
    // The inner scope runs the destructor with neither Commit nor Close before it. That drops the
    // new content and its temporary file, whereas Close would have published them.
    HostFile file;
    ASSERT_EQ(file.CreateReplacing(path_, Access::kWrite, Sharing::kDenyWrite), kOk);
    const std::string content = Pattern(200000);  // more than a buffer: some of it is on disk
    ASSERT_EQ(file.Write(content.data(), content.size()), kOk);
  }
  EXPECT_EQ(ReadWhole(path_), "OLD CONTENT");
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"KORVELIN.DAT"});
}

TEST_F(HostFileTest, EmptyReplacementAndNewFileClosedWithoutWrites) {
  HostFile file;
  ASSERT_EQ(file.CreateReplacing(path_, Access::kWrite, Sharing::kDenyWrite), kOk);
  // Close publishes a replacement even if nothing was written, so the 11 old bytes give way to an
  // empty file. The listing at the end is what proves that the file is still there, since
  // ReadWhole gives "" for a missing one too.
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(ReadWhole(path_), "");
  const fs::path fresh = dir_ / "KRVDAY1.BBS";
  ASSERT_EQ(file.CreateReplacing(fresh.string(), Access::kWrite, Sharing::kDenyWrite), kOk);
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"KORVELIN.DAT", "KRVDAY1.BBS"}));
}

// The request uses capitals but the directory has the name in small letters. The new content must
// appear under the existing spelling, with no second entry beside it.
TEST_F(HostFileTest, ReplacementUsesAnExistingCaseVariant) {
  WriteWhole(dir_ / "krvtoday.asc", "old screen");
  HostFile file;
  ASSERT_EQ(file.CreateReplacing((dir_ / "KRVTODAY.ASC").string(), Access::kWrite,
                                 Sharing::kCompatibility),
            kOk);
  ASSERT_EQ(file.Write("new screen", 10), kOk);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(ReadWhole(dir_ / "krvtoday.asc"), "new screen");
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"KORVELIN.DAT", "krvtoday.asc"}));
}

TEST_F(HostFileTest, DisplayFileBeingWrittenIsInUseUntilClosed) {
  const std::string display = (dir_ / "KRVTODAY.ASC").string();
  HostFile writer;
  ASSERT_EQ(writer.CreateReplacing(display, Access::kWrite, Sharing::kCompatibility), kOk);
  ASSERT_EQ(writer.Write("screen", 6), kOk);
  // Commit puts the file under its name but does not let go of it. The probe is refused until
  // Close, which also shows that two objects in one process conflict just as two processes do.
  ASSERT_EQ(writer.Commit(), kOk);
  HostFile probe;
  EXPECT_EQ(probe.OpenExisting(display, Access::kRead, Sharing::kCompatibility), kErrAccessDenied);
  EXPECT_TRUE(probe.last_refusal_was_sharing());
  ASSERT_EQ(writer.Close(), kOk);
  EXPECT_EQ(probe.OpenExisting(display, Access::kRead, Sharing::kCompatibility), kOk);
}

TEST_F(HostFileTest, AppendCreatesAndExtends) {
  const fs::path log = dir_ / "KORVELIN.ERR";
  HostFile file;
  ASSERT_EQ(file.OpenAppend(log.string()), kOk);
  ASSERT_EQ(file.Write("first\r\n", 7), kOk);
  uint64_t size = 0;
  // The size is asked for before Close, so it has to include the 7 bytes just written even if they
  // are still buffered.
  ASSERT_EQ(file.Size(&size), kOk);
  EXPECT_EQ(size, 7u);
  ASSERT_EQ(file.Close(), kOk);
  // The other spelling finds the same file, and the position starts at its end, 7, instead of 0.
  ASSERT_EQ(file.OpenAppend((dir_ / "korvelin.err").string()), kOk);
  EXPECT_EQ(file.Position(), 7u);
  ASSERT_EQ(file.Write("second\r\n", 8), kOk);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(ReadWhole(log), "first\r\nsecond\r\n");
}

TEST_F(HostFileTest, ExclusiveCreateTakesTheNameOnce) {
  const fs::path lock = dir_ / "KORVELIN.NOW";
  HostFile first, second, third;
  ASSERT_EQ(first.CreateExclusive(lock.string()), kOk);
  EXPECT_EQ(second.CreateExclusive(lock.string()), kErrFileExists);
  // A spelling that differs only in case counts as the same name, so the lock cannot be taken
  // twice that way.
  EXPECT_EQ(third.CreateExclusive((dir_ / "korvelin.now").string()), kErrFileExists);
  ASSERT_EQ(first.Write("in use\r\n", 8), kOk);
  ASSERT_EQ(first.Close(), kOk);
  EXPECT_EQ(ReadWhole(lock), "in use\r\n");
}

TEST_F(HostFileTest, RecordsCrossTheBufferBoundaryIntact) {
  const size_t records = 1000;  // 106,000 bytes: more than one buffer
  const std::string content = Pattern(records * kRecord);
  HostFile writer;
  ASSERT_EQ(writer.CreateReplacing(path_, Access::kWrite, Sharing::kDenyWrite), kOk);
  for (size_t r = 0; r < records; ++r) {
    ASSERT_EQ(writer.Write(content.data() + r * kRecord, kRecord), kOk);
  }
  uint64_t size = 0;
  ASSERT_EQ(writer.Size(&size), kOk);
  EXPECT_EQ(size, content.size());
  ASSERT_EQ(writer.Close(), kOk);

  HostFile reader;
  ASSERT_EQ(reader.OpenExisting(path_, Access::kRead, Sharing::kDenyNone), kOk);
  char record[kRecord];
  size_t got = 0;
  for (size_t r = 0; r < records; ++r) {
    ASSERT_EQ(reader.Read(record, kRecord, &got), kOk);
    ASSERT_EQ(got, kRecord);
    ASSERT_EQ(std::string(record, kRecord), content.substr(r * kRecord, kRecord)) << r;
  }
  // Reading at the end of the file is no error: the call succeeds with a count of 0.
  ASSERT_EQ(reader.Read(record, kRecord, &got), kOk);
  EXPECT_EQ(got, 0u);

  // The record that straddles 64 KiB, then one read larger than the buffer.
  ASSERT_EQ(reader.Seek(618 * kRecord), kOk);
  ASSERT_EQ(reader.Read(record, kRecord, &got), kOk);
  EXPECT_EQ(std::string(record, got), content.substr(618 * kRecord, kRecord));
  std::string big(100000, '\0');
  // An odd start keeps the large read out of step with both records and buffer. It ends at 100003,
  // still inside the 106,000 bytes, so the full count is expected.
  ASSERT_EQ(reader.Seek(3), kOk);
  ASSERT_EQ(reader.Read(big.data(), big.size(), &got), kOk);
  EXPECT_EQ(got, big.size());
  EXPECT_EQ(big, content.substr(3, big.size()));
  EXPECT_EQ(reader.Position(), 3 + big.size());
  // A short read at the end of the file.
  ASSERT_EQ(reader.Seek(content.size() - 10), kOk);
  ASSERT_EQ(reader.Read(record, kRecord, &got), kOk);
  EXPECT_EQ(std::string(record, got), content.substr(content.size() - 10));
}

TEST_F(HostFileTest, InPlaceRewritesMixReadsAndWrites) {
  const std::string content = Pattern(20 * kRecord);
  WriteWhole(path_, content);
  HostFile file;
  ASSERT_EQ(file.OpenExisting(path_, Access::kReadWrite, Sharing::kDenyNone), kOk);
  char record[kRecord];
  size_t got = 0;
  const std::string changed(kRecord, 'M');
  ASSERT_EQ(file.Read(record, kRecord, &got), kOk);     // record 0
  // The read before this may have fetched more than one record, so the write has to go to the
  // logical position 106 and not to where the system's file offset happens to be.
  ASSERT_EQ(file.Write(changed.data(), kRecord), kOk);  // record 1, over a read buffer
  ASSERT_EQ(file.Read(record, kRecord, &got), kOk);     // record 2 after an unflushed write
  EXPECT_EQ(std::string(record, got), content.substr(2 * kRecord, kRecord));
  ASSERT_EQ(file.Seek(1 * kRecord), kOk);
  ASSERT_EQ(file.Read(record, kRecord, &got), kOk);
  EXPECT_EQ(std::string(record, got), changed);
  // The content ends at 20 * 106 = 2120 and the write starts at 2650, so the 530 bytes between
  // them must read as zeros. The size becomes 26 * 106 = 2756.
  ASSERT_EQ(file.Seek(25 * kRecord), kOk);  // beyond the end: the file grows
  ASSERT_EQ(file.Write(changed.data(), kRecord), kOk);
  uint64_t size = 0;
  ASSERT_EQ(file.Size(&size), kOk);
  EXPECT_EQ(size, 26 * kRecord);
  ASSERT_EQ(file.Close(), kOk);
  // Rebuilds the result step by step: record 1 replaced, zeros up to record 25, then the last
  // record written.
  std::string expected = content;
  expected.replace(kRecord, kRecord, changed);
  expected.resize(25 * kRecord, '\0');
  expected += changed;
  EXPECT_EQ(ReadWhole(path_), expected);
}

TEST_F(HostFileTest, CopyBytesRespectsBothBuffers) {
  const std::string content = Pattern(300000);
  WriteWhole(path_, content);
  HostFile source, destination;
  ASSERT_EQ(source.OpenExisting(path_, Access::kReadWrite, Sharing::kDenyNone), kOk);
  ASSERT_EQ(source.Write("ZZZZ", 4), kOk);  // buffered, and what the copy must see
  const fs::path backup = dir_ / "KORVELIN.DA2";
  ASSERT_EQ(destination.CreateReplacing(backup.string(), Access::kWrite, Sharing::kDenyWrite), kOk);
  ASSERT_EQ(destination.Write("HEAD", 4), kOk);
  // Starts as true so that the later check for false proves that CopyBytes has set it.
  bool read_failed = true;
  // Copies 250000 bytes from offset 2 of the source to the destination's current position. The
  // first two bytes copied are the last two of "ZZZZ", so a copy that missed the buffered write
  // would show. "HEAD" is pending in the destination and must end up in front of them.
  ASSERT_EQ(CopyBytes(source, 2, destination, 250000, &read_failed), kOk);
  EXPECT_FALSE(read_failed);
  EXPECT_EQ(destination.Position(), 4u + 250000u);
  ASSERT_EQ(destination.Write("TAIL", 4), kOk);
  ASSERT_EQ(destination.Close(), kOk);
  std::string changed = content;
  changed.replace(0, 4, "ZZZZ");
  EXPECT_EQ(ReadWhole(backup), "HEAD" + changed.substr(2, 250000) + "TAIL");

  // A source shorter than asked is a read failure.
  ASSERT_EQ(destination.CreateReplacing(backup.string(), Access::kWrite, Sharing::kDenyWrite), kOk);
  // Only 100 bytes remain after the offset while 1000 are asked for. The flag tells the caller
  // that the source failed and not the destination.
  EXPECT_EQ(CopyBytes(source, content.size() - 100, destination, 1000, &read_failed), kErrDiskRead);
  EXPECT_TRUE(read_failed);
}

TEST_F(HostFileTest, CopyBytesOntoAnAppendedFile) {
  WriteWhole(path_, "0123456789");
  const fs::path log = dir_ / "KORVELIN.ERR";
  WriteWhole(log, "log:");
  HostFile source, destination;
  ASSERT_EQ(source.OpenExisting(path_, Access::kRead, Sharing::kDenyNone), kOk);
  ASSERT_EQ(destination.OpenAppend(log.string()), kOk);
  ASSERT_EQ(destination.Write("[", 1), kOk);
  bool read_failed = true;
  // Takes "3456" from offset 3. The bytes have to land behind the "[" that was written just
  // before, and the "]" written afterwards has to follow them.
  ASSERT_EQ(CopyBytes(source, 3, destination, 4, &read_failed), kOk);
  ASSERT_EQ(destination.Write("]", 1), kOk);
  ASSERT_EQ(destination.Close(), kOk);
  EXPECT_EQ(ReadWhole(log), "log:[3456]");
}

// What a BBS's user can plant under the name of one of the program's own files, and how each
// open takes it: a link (to a file outside, to nothing, to a device), a FIFO, a device, a
// directory, a second name of a file outside.  A refused open ends at once as a file that may
// not be used (never as a sharing refusal worth waiting for), opens nothing that blocks,
// creates nothing and leaves the file outside as it was.
TEST_F(HostFileTest, OpensRefuseWhatIsNotTheFileItClaimsToBe) {
  enum class Open { kRead, kWrite, kAppend };
  // `plant` puts the object under `name` and returns false if it could not be made. `unsafe` is
  // the expected value of last_refusal_was_unsafe.
  struct Case {
    const char* what;
    std::function<bool(const fs::path& name, const fs::path& outside)> plant;
    Open open;
    int expected;
    bool unsafe;
  };
  const auto link_to_outside = [](const fs::path& name, const fs::path& outside) {
    fs::create_symlink(outside, name);
    return true;
  };
  // If an append followed this link and created its target, NOTHING would appear in the outside
  // directory, where the listing at the end of the loop would catch it.
  const auto dangling_link = [](const fs::path& name, const fs::path& outside) {
    fs::create_symlink(outside.parent_path() / "NOTHING", name);
    return true;
  };
  const auto second_name = [](const fs::path& name, const fs::path& outside) {
    fs::create_hard_link(outside, name);
    return true;
  };
  // A plain open for reading would block here until some writer came, so a mistake in that case
  // shows as a hanging test.
  const auto fifo = [](const fs::path& name, const fs::path&) {
    return mkfifo(name.c_str(), 0666) == 0;
  };
  const auto link_to_device = [](const fs::path& name, const fs::path&) {
    fs::create_symlink("/dev/null", name);
    return true;
  };
  const auto device = [](const fs::path& name, const fs::path&) {
    return mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // /dev/null's numbers
  };
  const auto directory = [](const fs::path& name, const fs::path&) {
    return fs::create_directory(name);
  };
  const auto regular = [](const fs::path& name, const fs::path&) {
    WriteWhole(name, "OWN");
    return true;
  };
  // A hard link may be read but not written, because a write through it would change the file
  // outside. Directories are refused with the same code as links, but without the unsafe flag.
  const Case cases[] = {
      {"link to a file outside", link_to_outside, Open::kRead, kErrAccessDenied, true},
      {"link to a file outside", link_to_outside, Open::kWrite, kErrAccessDenied, true},
      {"link to a file outside", link_to_outside, Open::kAppend, kErrAccessDenied, true},
      {"dangling link", dangling_link, Open::kRead, kErrAccessDenied, true},
      {"dangling link", dangling_link, Open::kAppend, kErrAccessDenied, true},
      {"link to a device", link_to_device, Open::kRead, kErrAccessDenied, true},
      {"link to a device", link_to_device, Open::kAppend, kErrAccessDenied, true},
      {"FIFO", fifo, Open::kRead, kErrAccessDenied, true},
      {"FIFO", fifo, Open::kWrite, kErrAccessDenied, true},
      {"FIFO", fifo, Open::kAppend, kErrAccessDenied, true},
      {"device", device, Open::kRead, kErrAccessDenied, true},
      {"device", device, Open::kWrite, kErrAccessDenied, true},
      {"directory", directory, Open::kRead, kErrAccessDenied, false},
      {"directory", directory, Open::kAppend, kErrAccessDenied, false},
      {"second name of a file outside", second_name, Open::kRead, kOk, false},
      {"second name of a file outside", second_name, Open::kWrite, kErrAccessDenied, true},
      {"second name of a file outside", second_name, Open::kAppend, kErrAccessDenied, true},
      {"regular file", regular, Open::kRead, kOk, false},
      {"regular file", regular, Open::kWrite, kOk, false},
      {"regular file", regular, Open::kAppend, kOk, false},
  };
  // Indexed by the value of Open, so the order must match the enumerators.
  const char* const kOpenNames[] = {"read", "write in place", "append"};
  const fs::path outside_dir = dir_ / "outside";
  const fs::path system_dir = dir_ / "system";
  for (const Case& c : cases) {
    const std::string label = std::string(c.what) + ", " + kOpenNames[static_cast<int>(c.open)];
    // Both directories are built afresh for each row, so the listings below show only what that
    // row's open has done.
    fs::remove_all(outside_dir);
    fs::remove_all(system_dir);
    fs::create_directories(outside_dir);
    fs::create_directories(system_dir);
    const fs::path outside = outside_dir / "SECRET";
    WriteWhole(outside, "root only");
    const fs::path name = system_dir / "KORVELIN.ERR";
    if (!c.plant(name, outside)) {
      // A device node needs root to be made; the link to a device stands in for it.
      EXPECT_NE(geteuid(), 0u) << label << ": " << std::strerror(errno);
      continue;
    }
    HostFile file;
    int result = -1;
    switch (c.open) {
      case Open::kRead:
        result = file.OpenExisting(name.string(), Access::kRead, Sharing::kDenyNone);
        break;
      case Open::kWrite:
        result = file.OpenExisting(name.string(), Access::kReadWrite, Sharing::kDenyWrite);
        break;
      case Open::kAppend: result = file.OpenAppend(name.string()); break;
    }
    EXPECT_EQ(result, c.expected) << label;
    EXPECT_EQ(file.last_refusal_was_unsafe(), c.unsafe) << label;
    EXPECT_FALSE(file.last_refusal_was_sharing()) << label;
    // A granted write or append open must also work. For the regular file the byte goes into that
    // file, and the checks below confirm that the one outside is unchanged.
    if (result == kOk && c.open != Open::kRead) {
      EXPECT_EQ(file.Write("+", 1), kOk) << label;
      EXPECT_EQ(file.Close(), kOk) << label;
    }
    // Closes the read opens. In the other cases the object is already closed, and the resulting
    // error is ignored.
    file.Close();
    EXPECT_EQ(ReadWhole(outside), "root only") << label;
    EXPECT_EQ(Entries(outside_dir), std::set<std::string>{"SECRET"}) << label;
    EXPECT_EQ(Entries(system_dir), std::set<std::string>{"KORVELIN.ERR"}) << label;
  }
  EXPECT_EQ(ReadWhole("/dev/null"), "");
}

// A replacement takes the permission bits of a file of this user's that it replaces and
// nothing more: never setuid, setgid or sticky, never the mode of a file someone else put there
// (that gets the umask's default), and a link in its place is replaced, not followed.
TEST_F(HostFileTest, ReplacementKeepsOnlyThePermissionsOfAFileOfItsOwn) {
  // Fixes the default mode at 0666 less 022, that is 0644, whatever the environment had set. The
  // umask belongs to the whole process, so the old one is put back at the end.
  const mode_t umask_was = umask(022);
  struct Case {
    const char* what;
    mode_t old_mode;
    bool other_owner;
    mode_t expected;
  };
  // For this user's own files the expected mode is the old one masked with 0777, so 04755 becomes
  // 0755. 03777 becomes 0777, which the umask alone would have cut to 0755, so the bits are taken
  // from the old file unreduced. Files of another owner give 0644 whatever their mode was.
  const Case cases[] = {
      {"own file 0640", 0640, false, 0640},
      {"own setuid file 4755", 04755, false, 0755},
      {"own setgid sticky file 3777", 03777, false, 0777},
      {"another user's file 0777", 0777, true, 0644},
      {"another user's setuid file 6777", 06777, true, 0644},
  };
  for (const Case& c : cases) {
    if (c.other_owner && geteuid() != 0) continue;  // only root can give a file away
    const fs::path name = dir_ / "KORVELIN.DA2";
    fs::remove(name);
    WriteWhole(name, "old");
    ASSERT_EQ(chmod(name.c_str(), c.old_mode), 0) << c.what;
    if (c.other_owner) {
      ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0) << c.what;
    }
    HostFile file;
    ASSERT_EQ(file.CreateReplacing(name.string(), Access::kWrite, Sharing::kDenyWrite), kOk)
        << c.what;
    ASSERT_EQ(file.Write("new", 3), kOk);
    ASSERT_EQ(file.Close(), kOk);
    struct stat status;
    // lstat describes the entry itself, so a link left under the name would not pass for the file
    // it points to.
    ASSERT_EQ(lstat(name.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.expected) << c.what;
    // The replacement belongs to the user running the test, even where the old file had another
    // owner.
    EXPECT_EQ(status.st_uid, geteuid()) << c.what;
    EXPECT_EQ(ReadWhole(name), "new") << c.what;
  }

  const fs::path outside = dir_ / "SETUID";
  WriteWhole(outside, "outside");
  ASSERT_EQ(chmod(outside.c_str(), 04755), 0);
  const fs::path name = dir_ / "KRVTODAY.BBS";
  fs::create_symlink(outside, name);
  HostFile file;
  ASSERT_EQ(file.CreateReplacing(name.string(), Access::kWrite, Sharing::kDenyWrite), kOk);
  ASSERT_EQ(file.Write("new", 3), kOk);
  ASSERT_EQ(file.Close(), kOk);
  struct stat status;
  ASSERT_EQ(lstat(name.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  // The link's target has mode 04755. A result of 0644 shows that not even its ordinary permission
  // bits were taken over.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadWhole(outside), "outside");
  umask(umask_was);
}

// A replacement where a FIFO or a directory stands is refused, as a file that may not be used
// is: nothing can be renamed over a directory, and a FIFO is no file of the program's.
TEST_F(HostFileTest, ReplacementOfAFifoOrADirectoryIsRefused) {
  ASSERT_EQ(mkfifo((dir_ / "KRVDAY1.ASC").c_str(), 0666), 0);
  fs::create_directory(dir_ / "KRVDAY2.ASC");
  HostFile file;
  EXPECT_EQ(file.CreateReplacing((dir_ / "KRVDAY1.ASC").string(), Access::kWrite,
                                 Sharing::kCompatibility),
            kErrAccessDenied);
  EXPECT_TRUE(file.last_refusal_was_unsafe());
  EXPECT_EQ(file.CreateReplacing((dir_ / "KRVDAY2.ASC").string(), Access::kWrite,
                                 Sharing::kCompatibility),
            kErrAccessDenied);
  EXPECT_FALSE(file.last_refusal_was_unsafe());
  // The refused calls have left both objects in place and no temporary file beside them.
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"KORVELIN.DAT", "KRVDAY1.ASC", "KRVDAY2.ASC"}));
}

// Two case variants of one name: every open refuses instead of guessing which is the file.
TEST_F(HostFileTest, TwoCaseVariantsAreRefusedByEveryOpen) {
  WriteWhole(dir_ / "korvelin.dat", "planted");
  ASSERT_EQ(chmod((dir_ / "korvelin.dat").c_str(), 04755), 0);
  HostFile file;
  // The exact spelling exists, but that does not settle the matter: a second variant is enough for
  // a refusal.
  EXPECT_EQ(file.OpenExisting(path_, Access::kRead, Sharing::kDenyNone), kErrAccessDenied);
  EXPECT_TRUE(file.last_refusal_was_unsafe());
  EXPECT_EQ(file.CreateReplacing(path_, Access::kWrite, Sharing::kDenyWrite), kErrAccessDenied);
  EXPECT_TRUE(file.last_refusal_was_unsafe());
  EXPECT_EQ(file.OpenAppend(path_), kErrAccessDenied);
  EXPECT_EQ(LinkFile(path_, (dir_ / "KORVELIN.DA2").string()), kErrAccessDenied);
  // This name has only one spelling, so the refusal in the next call can come only from the
  // ambiguous target. The LinkFile call before it had the ambiguity in its source.
  WriteWhole(dir_ / "KORVELIN.IDX", "index");
  EXPECT_EQ(LinkFile((dir_ / "KORVELIN.IDX").string(), path_), kErrAccessDenied);
  EXPECT_EQ(ReadWhole(path_), "OLD CONTENT");
  EXPECT_EQ(ReadWhole(dir_ / "korvelin.dat"), "planted");
  // KORVELIN.DA2 is absent, so the refused LinkFile call made no entry.
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"KORVELIN.DAT", "KORVELIN.IDX", "korvelin.dat"}));
}

}  // namespace
}  // namespace korvelin::platform
