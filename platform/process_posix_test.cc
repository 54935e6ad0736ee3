#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_file.h"
#include "platform/temp_directory_test_support.h"

namespace korvelin::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProcessTest, EnvironmentTellsUnsetFromEmpty) {
  bool is_set = true;
  unsetenv("KORVELIN_TEST_VARIABLE");
  EXPECT_EQ(GetEnvironment("KORVELIN_TEST_VARIABLE", &is_set), "");
  EXPECT_FALSE(is_set);
  setenv("KORVELIN_TEST_VARIABLE", "", 1);
  EXPECT_EQ(GetEnvironment("KORVELIN_TEST_VARIABLE", &is_set), "");
  EXPECT_TRUE(is_set);
  setenv("KORVELIN_TEST_VARIABLE", "C:\\EZY", 1);
  EXPECT_EQ(GetEnvironment("KORVELIN_TEST_VARIABLE"), "C:\\EZY");
  unsetenv("KORVELIN_TEST_VARIABLE");
}

TEST(ProcessTest, TemporarySlotsRunOutAndComeBack) {
  std::vector<int> slots;
  for (int i = 0; i < 1000; ++i) {
    const int slot = RegisterTemporaryFile("/nonexistent/korvelin-slot-" + std::to_string(i));
    if (slot < 0) break;
    slots.push_back(slot);
  }
  ASSERT_FALSE(slots.empty());
  ASSERT_LT(slots.size(), 1000u) << "slots are fixed in number";
  for (int slot : slots) ReleaseTemporaryFile(slot);
  const int again = RegisterTemporaryFile("/nonexistent/korvelin-slot-again");
  EXPECT_GE(again, 0);
  ReleaseTemporaryFile(again);
  EXPECT_EQ(RegisterTemporaryFile(std::string(5000, 'x')), -1);
}

// Descriptors 1 and 2 on `output` and `errors` for the life of the object, then back.
class StandardStreamsOn {
 public:
  StandardStreamsOn(int output, int errors) : saved_{dup(STDOUT_FILENO), dup(STDERR_FILENO)} {
    dup2(output, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
  }
  ~StandardStreamsOn() {
    dup2(saved_[0], STDOUT_FILENO);
    dup2(saved_[1], STDERR_FILENO);
    close(saved_[0]);
    close(saved_[1]);
  }

 private:
  int saved_[2];
};

std::string DeviceAndInode(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return "";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// JOURNAL_STREAM names the journal's stream by device and inode; a stream is the journal only
// while it is that very file, and a value that is not two numbers names nothing.
TEST(ProcessTest, StreamGoesToTheJournalItsVariableNames) {
  const korvelin::testing::TempDirectory temp("korvelin-journal");
  const int journal = open((temp.path() + "/journal").c_str(), O_RDWR | O_CREAT, 0600);
  const int other = open((temp.path() + "/other").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(journal, 0);
  ASSERT_GE(other, 0);
  const std::string named = DeviceAndInode(journal);
  struct stat status;
  ASSERT_EQ(fstat(journal, &status), 0);
  const std::string device = std::to_string(status.st_dev), inode = std::to_string(status.st_ino);
  // An inode on the same device that is neither file's (the other file, made just after, often
  // has the very next number).
  struct stat other_status;
  ASSERT_EQ(fstat(other, &other_status), 0);
  const std::string neither = std::to_string(std::max(status.st_ino, other_status.st_ino) + 1);
  const struct {
    std::optional<std::string> value;  // unset when empty
    bool output, errors;
  } cases[] = {
      {named, false, true},
      {std::nullopt, false, false},
      {"", false, false},
      {DeviceAndInode(other), true, false},
      {device + ":" + neither, false, false},
      {named + "x", false, false},
      {" " + named, false, false},
      {"+" + named, false, false},
      {":" + inode, false, false},
      {device + ":", false, false},
      {named + ":1", false, false},
      {device + inode, false, false},
  };
  for (const auto& c : cases) {
    if (c.value) {
      setenv("JOURNAL_STREAM", c.value->c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    bool output = false, errors = false;
    {
      const StandardStreamsOn streams(other, journal);
      output = GoesToJournal(StandardStream::kOutput);
      errors = GoesToJournal(StandardStream::kError);
    }
    EXPECT_EQ(output, c.output) << c.value.value_or("unset");
    EXPECT_EQ(errors, c.errors) << c.value.value_or("unset");
  }
  unsetenv("JOURNAL_STREAM");
  close(journal);
  close(other);
}

// The report of a failure on the standard error: left out where the standard output has it
// already, unless the stream is the journal, which gets it as an error.
TEST(ProcessTest, ReportGoesToTheJournalAsAnError) {
  const struct {
    bool journal;
    bool one_file;  // standard output and error the same file
    std::string errors;
  } cases[] = {
      {false, true, ""},
      {false, false, "Error #5: Invalid Ezycom System Path\n"},
      {true, true, "<3>Error #5: Invalid Ezycom System Path\n"},
      {true, false, "<3>Error #5: Invalid Ezycom System Path\n"},
  };
  for (const auto& c : cases) {
    const korvelin::testing::TempDirectory temp("korvelin-report");
    const int errors = open((temp.path() + "/errors").c_str(), O_RDWR | O_CREAT, 0600);
    const int output =
        c.one_file ? errors : open((temp.path() + "/output").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(errors, 0);
    ASSERT_GE(output, 0);
    if (c.journal) {
      setenv("JOURNAL_STREAM", DeviceAndInode(errors).c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    {
      const StandardStreamsOn streams(output, errors);
      ReportOnStandardError("Error #5: Invalid Ezycom System Path");
    }
    unsetenv("JOURNAL_STREAM");
    std::ifstream in(temp.path() + "/errors");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.errors)
        << c.journal << c.one_file;
    close(errors);
    if (!c.one_file) close(output);
  }
}

// The lock goes only while it holds this run's token: one that another run took over (its
// contents rewritten with that run's token) stays.
TEST(ProcessTest, SignalRemovesUnfinishedFilesAndTheLockThenEndsTheProcess) {
  const struct {
    const char* contents;
    bool removed;
  } cases[] = {
      {"Korvelin v1.00 Now in Use\r\nToken: 0123456789abcdef\r\n", true},
      {"Korvelin v1.00 Now in Use\r\nToken: fedcba9876543210\r\n", false},
  };
  for (const auto& c : cases) {
    const korvelin::testing::TempDirectory temp("korvelin-signal");
    const fs::path dir = temp.path();
    const fs::path database = dir / "KORVELIN.DAT";
    const fs::path lock = dir / "KORVELIN.NOW";
    const fs::path kept = dir / "KEPT.TMP";
    std::ofstream(database) << "OLD";

    const pid_t child = fork();
    if (child == 0) {
      InstallSignalCleanup();
      HostFile now;
      if (now.CreateExclusive(lock.string()) != 0) _exit(1);
      if (now.Write(c.contents, std::strlen(c.contents)) != 0 || now.Flush() != 0) _exit(1);
      SetOwnedLockFile(now.host_path(), "0123456789abcdef");
      std::ofstream(kept) << "released before the signal";
      ReleaseTemporaryFile(RegisterTemporaryFile(kept.string()));
      HostFile rebuild;
      if (rebuild.CreateReplacing(database.string(), Access::kWrite, Sharing::kDenyWrite) != 0) {
        _exit(2);
      }
      if (rebuild.Write("NEW", 3) != 0 || rebuild.Seek(0) != 0) _exit(3);  // on disk now
      raise(SIGTERM);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{"KEPT.TMP", "KORVELIN.DAT"};
    if (!c.removed) expected.push_back("KORVELIN.NOW");
    EXPECT_EQ(left, expected) << c.contents;
    std::ifstream in(database);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "OLD");
  }
}

}  // namespace
}  // namespace korvelin::platform
