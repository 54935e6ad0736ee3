// The backups KORVELIN.DA2 and KORVELIN.ID2 belong to the run that holds KORVELIN.NOW: a run
// deletes its own before it lets go of the lock, since the next node's run makes backups of its
// own under the same names as soon as it has the lock, and a roll-over reads its day back out
// of KORVELIN.DA2.  Here the deletion of the run that holds the lock is made slow (strace delays
// its unlink of KORVELIN.DA2) while the next node waits with a roll-over whose reads of its
// backup come late: a deletion that came after the lock's release would take the waiting run's
// backup away from under its roll-over, which then ends with 21.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "database/list_index.h"
#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// `korvelin args` in the system directory under strace, with every `calls` of KORVELIN.DA2
// held back `delay_ms` before the kernel sees it.
RunResult RunWithDelayedBackupCalls(const Installation& bbs, const std::string& strace,
                                    const std::string& calls, int delay_ms,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> argv{
      strace,
      "-f",
      "-qq",
      "-o",
      "/dev/null",
      "-P",
      "KORVELIN.DA2",
      "-e",
      "trace=" + calls,
      "-e",
      "inject=" + calls + ":delay_enter=" + std::to_string(delay_ms * 1000),
      ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.env["EZY"] = bbs.system_dir();
  // The leak check of a sanitizer build cannot run under a tracer and would fail the run at
  // its end; the rest of the sanitizers still watch it.
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  options.cwd = bbs.system_dir();
  options.timeout_seconds = 120;
  return RunProgram(argv, options);
}

TEST(LockHandoverTest, ARunDeletesItsBackupsBeforeTheNextNodeHasTheLock) {
  const std::string strace = Strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed or cannot trace here";

  Installation bbs;
  tools::ConfigOptions config;
  config.in_use_timeout = 120;  // the node waits for the slow run whatever the machine's load
  bbs.Standard(config, 5, 3);
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  const std::vector<std::string> first_day = ListNames(bbs, kTodaySlot);
  ASSERT_EQ(first_day.size(), 3u);

  // The BBS has changed day and taken one call: the next -U rolls the lists over.
  tools::WriteHostFile(bbs.Path("YESTER.BBS"), bbs.Read("TODAY.BBS"));
  bbs.SetDateRelative("YESTER.BBS", 0);
  bbs.WriteRecords("TODAY.BBS", {tools::MakeCaller(2, "Next Day Caller", "Alias", "Somewhere", 2400,
                                                   600, 610, 0)});
  bbs.SetDateRelative("TODAY.BBS", 1);

  // The export's unlinks of KORVELIN.DA2 (the stale one at its start, its own at its end) each
  // take three seconds; it holds the lock meanwhile, six seconds at least, for the node to
  // start and find it held.
  RunResult exported;
  std::thread export_run([&] {
    exported = RunWithDelayedBackupCalls(bbs, strace, "?unlink,unlinkat", 3000, {"-E0"});
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!bbs.Exists("KORVELIN.NOW") && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool export_held_lock = bbs.Exists("KORVELIN.NOW");
  // The node's run waits for the lock; its opens of its backup come four seconds late, after
  // any deletion that the export made on its way out.
  const RunResult node = RunWithDelayedBackupCalls(bbs, strace, "?open,openat", 4000, {"-U"});
  export_run.join();
  ASSERT_TRUE(export_held_lock) << exported.output;

  EXPECT_EQ(exported.exit_code, 0) << exported.output;
  EXPECT_EQ(node.exit_code, 0) << node.output;
  EXPECT_FALSE(Contains(node.output, "Error #")) << node.output;
  EXPECT_TRUE(Contains(node.output, "Korvelin is in use Elsewhere")) << node.output;
  EXPECT_EQ(ListNames(bbs, kTodaySlot), std::vector<std::string>{"Next Day Caller"});
  EXPECT_EQ(ListNames(bbs, kYesterdaySlot), first_day);
  EXPECT_FALSE(bbs.Exists("KORVELIN.DA2"));
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
  ExpectConsistent(bbs);
}
#endif

}  // namespace
}  // namespace korvelin::e2e
