#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
