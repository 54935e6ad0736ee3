#include "platform/watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/temp_directory_test_support.h"

namespace korvelin::platform {
namespace {

namespace fs = std::filesystem;

class ChangeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = temp_.path();
    Write("TODAY.BBS", "one call");
    Write("YESTER.BBS", "calls");
  }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }
  void Write(const std::string& name, const std::string& text, bool append = false) {
    std::ofstream(Path(name), append ? std::ios::app : std::ios::trunc) << text;
  }

  korvelin::testing::TempDirectory temp_{"korvelin-watch"};
  std::string directory_;
};

// Every way the BBS changes TODAY.BBS is seen, whatever the case of the name on disk; what
// happens to other files of the directory (the program's own) is not.
TEST_F(ChangeWatchTest, SeesEveryChangeOfTheFileAndNothingElse) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool seen;
  };
  const std::vector<Case> cases = {
      {"appended", [&] { Write("TODAY.BBS", "another", true); }, true},
      {"renamed away", [&] { fs::rename(Path("TODAY.BBS"), Path("YESTER.BBS")); }, true},
      {"created", [&] { Write("TODAY.BBS", "new day"); }, true},
      {"date set", [&] { fs::last_write_time(Path("TODAY.BBS"), fs::file_time_type{}); }, true},
      {"renamed into place",
       [&] {
         Write("TODAY.NEW", "calls");
         fs::rename(Path("TODAY.NEW"), Path("today.bbs"));
       },
       true},
      {"deleted", [&] { fs::remove(Path("today.bbs")); }, true},
      {"another file written",
       [&] {
         Write("KORVELIN.DAT", "records");
         Write("TODAY.BAK", "x");
         fs::rename(Path("KORVELIN.DAT"), Path("KORVELIN.DA2"));
       },
       false},
      {"read", [&] { std::ifstream(Path("YESTER.BBS")).get(); }, false},
  };
  std::string reason;
  const auto watch = ChangeWatch::Open(directory_, "TODAY.BBS", &reason);
  ASSERT_NE(watch, nullptr) << reason;
  for (const Case& c : cases) {
    c.change();
    const ChangeWatch::Result result = watch->Wait(c.seen ? 5000 : 300);
    EXPECT_EQ(result, c.seen ? ChangeWatch::Result::kChanged : ChangeWatch::Result::kTimedOut)
        << c.what;
    while (watch->Wait(100) == ChangeWatch::Result::kChanged) {
      // the rest of the events of one change
    }
  }
}

TEST_F(ChangeWatchTest, WaitsItsTimeWithoutChanges) {
  std::string reason;
  const auto watch = ChangeWatch::Open(directory_, "TODAY.BBS", &reason);
  ASSERT_NE(watch, nullptr) << reason;
  const int64_t start = MonotonicMilliseconds();
  EXPECT_EQ(watch->Wait(200), ChangeWatch::Result::kTimedOut);
  EXPECT_GE(MonotonicMilliseconds() - start, 200);
  EXPECT_EQ(ChangeWatch::Open(directory_ + "/missing", "TODAY.BBS", &reason), nullptr);
  EXPECT_FALSE(reason.empty());
}

// A poll tells a file apart by its size, its date and the file itself: a new file of the same
// size and date renamed over it is a change too.
TEST_F(ChangeWatchTest, SignatureChangesWithSizeDateAndFile) {
  const auto date = fs::last_write_time(Path("TODAY.BBS"));
  const FileSignature first = ReadFileSignature(Path("TODAY.BBS"));
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 8u);
  EXPECT_EQ(ReadFileSignature(Path("TODAY.BBS")), first);

  Write("TODAY.NEW", "one call");
  fs::last_write_time(Path("TODAY.NEW"), date);
  fs::rename(Path("TODAY.NEW"), Path("TODAY.BBS"));
  const FileSignature replaced = ReadFileSignature(Path("TODAY.BBS"));
  EXPECT_EQ(replaced.size, first.size);
  EXPECT_EQ(replaced.modified_ns, first.modified_ns);
  EXPECT_NE(replaced, first);

  fs::last_write_time(Path("TODAY.BBS"), date + std::chrono::seconds(1));
  EXPECT_NE(ReadFileSignature(Path("TODAY.BBS")), replaced);
  fs::remove(Path("TODAY.BBS"));
  EXPECT_FALSE(ReadFileSignature(Path("TODAY.BBS")).exists);
  EXPECT_EQ(SecondsSinceLastWrite(Path("TODAY.BBS")), -1);
  EXPECT_LE(SecondsSinceLastWrite(Path("YESTER.BBS")), 5);
}

}  // namespace
}  // namespace korvelin::platform
