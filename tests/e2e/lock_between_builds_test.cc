// The in-use lock where nodes of the Windows build and of the Linux build share one directory
// (korvelin.exe under wine beside korvelin on one machine, or both over SMB).  A run's lock goes
// when the run ends, whoever else has the file open at that moment (a node looking at it, a
// sysop's reader): the next run, of either build, takes it at once.  Nodes of both builds racing
// on one directory see each other's holders by their byte-range locks, store every call once,
// and no run waits for a run that has finished.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "display/display_test_support.h"
#include "driver/in_use_lock.h"
#include "platform/lock_file_test_support.h"
#include "platform/poll_test_support.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The names in the system directory that begin with ".KORVELIN.NOW" (lock files made aside,
// claims).
std::vector<std::string> LockLeftovers(const Installation& bbs) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(bbs.system_dir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".KORVELIN.NOW", 0) == 0) names.push_back(name);
  }
  return names;
}

void AddCall(Installation& bbs, const std::string& caller) {
  tools::AppendHostFile(
      bbs.Path("TODAY.BBS"),
      tools::RecordBytes(tools::MakeCaller(3, caller, "Alias", "Somewhere", 2400, 1200, 1210, 0)));
  bbs.SetDateRelative("TODAY.BBS", 0);
}

TEST(LockRemovalTest, ARunsLockGoesAtItsEndWhileAnotherNodeHasItOpen) {
  Installation bbs;
  tools::ConfigOptions options;
  options.in_use_timeout = 30;
  bbs.Standard(options, 5, 3);
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  AddCall(bbs, "Held Open Caller");

  // The run holds the lock while it waits for a display file that a node shows; meanwhile
  // another node opens KORVELIN.NOW and keeps it open past the run's end.
  std::optional<platform::testing::LockFileOpener> reader;
  RunResult held;
  {
    display_test::FileLockHolder node(bbs.DisplayFile("KRVTODAY.ASC"));
    std::thread run([&] { held = bbs.Run({"-U"}); });
    if (korvelin::testing::PollUntil([&] {
          const std::optional<InUseHolder> holder =
              bbs.Exists("KORVELIN.NOW") ? ReadInUseFile(bbs.Read("KORVELIN.NOW")) : std::nullopt;
          return holder && holder->named;
        })) {
      reader.emplace(bbs.Path("KORVELIN.NOW"), false);
    }
    node.Release();
    run.join();
  }
  ASSERT_TRUE(reader && reader->open()) << held.output;
  EXPECT_EQ(held.exit_code, 0) << held.output;
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW")) << "the run's lock kept its name while a node read it";

  // The next run, while the reader still has the old file open, takes the lock at once.
  AddCall(bbs, "Next Caller");
  const auto start = Clock::now();
  const RunResult next = bbs.Run({"-U"});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_FALSE(Contains(next.output, "in use Elsewhere")) << next.output;
  EXPECT_FALSE(Contains(next.output, "Taken Over")) << next.output;
  EXPECT_LT(seconds, InUsePeriods{}.quiet) << next.output;
  reader->Close();
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
  EXPECT_EQ(LockLeftovers(bbs), std::vector<std::string>{});
  EXPECT_EQ(TodaysListBytes(bbs), bbs.Read("TODAY.BBS"));
  ExpectConsistent(bbs);
}

#ifndef _WIN32

// The Windows build and the wine to run it with, from tools/windows.sh's build: the program
// KORVELIN_WINDOWS_PROGRAM names (or build-win/korvelin.exe of the source tree) and the wine
// prefix WINEPREFIX names (or build-win/wine).  Empty, with the reason, when either is missing.
struct WindowsBuild {
  std::string program, wine, prefix, reason;
};

WindowsBuild FindWindowsBuild() {
  WindowsBuild build;
  const char* program = std::getenv("KORVELIN_WINDOWS_PROGRAM");
  build.program = program != nullptr && *program
                      ? program
                      : std::string(KORVELIN_SOURCE_DIR) + "/build-win/korvelin.exe";
  const char* prefix = std::getenv("WINEPREFIX");
  build.prefix =
      prefix != nullptr && *prefix ? prefix : std::string(KORVELIN_SOURCE_DIR) + "/build-win/wine";
  for (const char* wine : {"/usr/bin/wine", "/usr/local/bin/wine"}) {
    if (fs::exists(wine)) build.wine = wine;
  }
  if (!fs::exists(build.program)) {
    build.reason = build.program + " is not built (tools/windows.sh builds it and runs this test)";
  } else if (build.wine.empty()) {
    build.reason = "wine is not installed";
  } else if (!fs::exists(fs::path(build.prefix) / "system.reg")) {
    build.reason = "no wine prefix at " + build.prefix + " (tools/windows.sh makes it)";
  }
  return build;
}

// The system directory as the Windows build names it: wine's drive Z: is the root.
std::string WindowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

TEST(WindowsBesideLinuxTest, NodesOfBothBuildsSeeEachOthersLocksAndNeverWaitForAFinishedRun) {
  const WindowsBuild windows = FindWindowsBuild();
  if (!windows.reason.empty()) GTEST_SKIP() << windows.reason;
  Installation bbs;
  tools::ConfigOptions options;
  options.in_use_timeout = 60;
  bbs.Standard(options, 5, 3);
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);

  // Three nodes of each build, four calls each: every call goes into TODAY.BBS as the BBS
  // writes it, then the node's update runs.
  constexpr int kNodesABuild = 3;
  constexpr int kCallsANode = 4;
  struct Update {
    std::string node;
    RunResult result;
    double seconds = 0;
  };
  std::mutex bbs_writes;
  std::mutex updates_made;
  std::vector<Update> updates;
  std::vector<std::thread> nodes;
  for (int n = 1; n <= 2 * kNodesABuild; ++n) {
    nodes.emplace_back([&, n] {
      const bool on_windows = n <= kNodesABuild;
      RunOptions run;
      run.cwd = bbs.system_dir();
      run.env["TASK"] = std::to_string(n);
      run.env["EZY"] = on_windows ? WindowsPath(bbs.system_dir()) : bbs.system_dir();
      run.env["WINEPREFIX"] = windows.prefix;
      run.env["WINEDEBUG"] = "-all";
      run.timeout_seconds = 120;
      std::vector<std::string> argv = {ProgramPath(), "-U"};
      if (on_windows) argv = {windows.wine, windows.program, "-U"};
      for (int call = 1; call <= kCallsANode; ++call) {
        {
          const std::lock_guard<std::mutex> bbs_writing(bbs_writes);
          AddCall(bbs, "Node " + std::to_string(n) + " Caller " + std::to_string(call));
        }
        const auto start = Clock::now();
        Update update{(on_windows ? "wine node " : "Linux node ") + std::to_string(n),
                      RunProgram(argv, run), 0};
        update.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::lock_guard<std::mutex> adding(updates_made);
        updates.push_back(std::move(update));
      }
    });
  }
  for (std::thread& node : nodes) node.join();

  ASSERT_EQ(updates.size(), static_cast<size_t>(2 * kNodesABuild * kCallsANode));
  double slowest = 0;
  for (const Update& update : updates) {
    EXPECT_EQ(update.result.exit_code, 0) << update.node << ":\n" << update.result.output;
    // A finished run's lock left behind is waited for and then taken over (after the quiet
    // time, where the other build's process cannot be looked at): none may be.
    EXPECT_FALSE(Contains(update.result.output, "Taken Over"))
        << update.node << " waited for a finished run:\n"
        << update.result.output;
    slowest = std::max(slowest, update.seconds);
  }
  RecordProperty("slowest_update_seconds", std::to_string(slowest));
  // Each build's holder is seen by the other's byte-range look: no live run looked free.
  const std::string log = bbs.Exists("KORVELIN.ERR") ? bbs.Read("KORVELIN.ERR") : "";
  EXPECT_FALSE(Contains(log, "Byte-Range Locks do not Reach")) << log;
  EXPECT_FALSE(Contains(log, "Taken Over")) << log;
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
  EXPECT_EQ(LockLeftovers(bbs), std::vector<std::string>{});
  EXPECT_EQ(TodaysListBytes(bbs), bbs.Read("TODAY.BBS"));
  ExpectConsistent(bbs);
}

#endif  // _WIN32

}  // namespace
}  // namespace korvelin::e2e
