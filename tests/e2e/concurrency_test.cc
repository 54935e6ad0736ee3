// Several nodes at once: the BBS keeps appending calls to TODAY.BBS while a run of
// `korvelin -U` starts after each call, many of them at the same moment.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"

namespace korvelin::e2e {
namespace {

std::vector<CallerRecord> TodaysList(const Installation& bbs) {
  const ListIndexEntry today = ReadIndex(bbs)[kTodaySlot];
  const std::vector<CallerRecord> all = bbs.ReadRecords("KORVELIN.DAT");
  if (today.FirstRecord + today.Count > all.size()) return {};
  return std::vector<CallerRecord>(all.begin() + today.FirstRecord,
                                   all.begin() + today.FirstRecord + today.Count);
}

TEST(ConcurrencyTest, NodesUpdatingAtOnceLoseNoCallAndAddNoneTwice) {
  Installation bbs;
  tools::ConfigOptions options;
  options.in_use_timeout = 120;
  bbs.Standard(options, 4, 2);
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);

  constexpr int kCalls = 40;
  const std::vector<CallerRecord> calls = tools::SampleCallers(kCalls, 99);
  std::mutex today_file;  // the BBS appends one whole record at a time
  std::atomic<int> failures{0};
  std::mutex report;
  std::string failed_output;
  std::vector<std::thread> nodes;
  for (int i = 0; i < kCalls; ++i) {
    {
      std::lock_guard<std::mutex> lock(today_file);
      tools::AppendHostFile(bbs.Path("TODAY.BBS"),
                            tools::RecordBytes(calls[static_cast<size_t>(i)]));
    }
    nodes.emplace_back([&bbs, &failures, &report, &failed_output, i] {
      RunOptions run;
      run.args = {"-U"};
      run.env["TASK"] = std::to_string(1 + i % 6);
      run.timeout_seconds = 240;
      const RunResult r = bbs.Run(run);
      if (r.exit_code != 0) {
        ++failures;
        std::lock_guard<std::mutex> lock(report);
        failed_output += r.output;
      }
    });
    // Calls end on different nodes a few milliseconds apart, several runs overlapping.
    if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  for (std::thread& t : nodes) t.join();
  EXPECT_EQ(failures.load(), 0) << failed_output;
  // A last run after the last call, as the BBS would make, finds nothing new.
  const RunResult last = bbs.Run({"-U"});
  EXPECT_EQ(last.exit_code, 0) << last.output;

  ExpectConsistent(bbs);
  const std::string today_bytes = bbs.Read("TODAY.BBS");
  std::string list_bytes;
  for (const CallerRecord& r : TodaysList(bbs)) list_bytes += tools::RecordBytes(r);
  EXPECT_EQ(list_bytes.size() / kRecordSize102, today_bytes.size() / kRecordSize102);
  EXPECT_TRUE(list_bytes == today_bytes) << "today's list holds exactly TODAY.BBS, in its order";
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
}

}  // namespace
}  // namespace korvelin::e2e
