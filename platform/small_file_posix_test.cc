#include "platform/small_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/temp_directory_test_support.h"

namespace korvelin::platform {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class SmallFileTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const {
    return directory_.path() + "/" + std::string(name);
  }
  testing::TempDirectory directory_;
};

TEST_F(SmallFileTest, RewriteHandsOverWhatWasThereAndWritesInPlace) {
  const std::string path = Path("KORVELIN.RUN");
  std::string seen = "unset";
  const auto rewrite = [&](const std::string& next) {
    return RewriteSmallFile(path, 8, [&](std::string_view previous) {
      seen = std::string(previous);
      return next;
    });
  };
  ASSERT_EQ(rewrite("first..."), 0);
  EXPECT_EQ(seen, "");  // created
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_EQ(rewrite("second.."), 0);
  EXPECT_EQ(seen, "first...");
  EXPECT_EQ(Contents(path), "second..");
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place, not replaced";

  // A longer file of another origin: its first bytes are handed over, and it is cut to the
  // record.
  Put(path, "0123456789abcdef");
  ASSERT_EQ(rewrite("third..."), 0);
  EXPECT_EQ(seen, "01234567");
  EXPECT_EQ(Contents(path), "third...");

  std::string read;
  EXPECT_EQ(ReadSmallFile(path, 4, &read), 0);
  EXPECT_EQ(read, "thir");
  EXPECT_EQ(ReadSmallFile(Path("ABSENT"), 4, &read), 2);
}

TEST_F(SmallFileTest, WhatIsNotARegularFileOfOneNameIsNeitherReadNorWritten) {
  const std::string target = Path("OTHER.DAT");
  Put(target, "keep me");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"symbolic link",
       [&](const std::string& at) { std::filesystem::create_symlink(target, at); }},
      {"second name",
       [&](const std::string& at) { std::filesystem::create_hard_link(target, at); }},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"directory", [](const std::string& at) { std::filesystem::create_directory(at); }},
  };
  for (const Case& c : cases) {
    const std::string path = Path(std::string("RUN-") + c.what);
    c.plant(path);
    bool called = false;
    EXPECT_EQ(RewriteSmallFile(path, 8,
                               [&](std::string_view) {
                                 called = true;
                                 return std::string("written!");
                               }),
              5)
        << c.what;
    EXPECT_FALSE(called) << c.what;
    std::string read;
    EXPECT_NE(ReadSmallFile(path, 8, &read), 0) << c.what;
  }
  EXPECT_EQ(Contents(target), "keep me");
}

// Rewrites at the same moment (the ends of runs of several nodes) each see the one before: a
// count that every rewrite raises by one loses none.
TEST_F(SmallFileTest, RewritesAtTheSameMomentEachSeeTheOneBefore) {
  const std::string path = Path("COUNT");
  constexpr int kWriters = 4, kEach = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        const int error = RewriteSmallFile(path, 8, [](std::string_view previous) {
          const int count = previous.empty() ? 0 : std::stoi(std::string(previous));
          std::string next = std::to_string(count + 1);
          next.resize(8, ' ');
          return next;
        });
        EXPECT_EQ(error, 0);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(std::stoi(Contents(path)), kWriters * kEach);
}

TEST_F(SmallFileTest, FreeSpaceIsWhatTheFileSystemTells) {
  uint64_t free = 0;
  ASSERT_TRUE(FreeSpace(directory_.path(), &free));
  const std::filesystem::space_info space = std::filesystem::space(directory_.path());
  // Others write on the same file system meanwhile: the two looks agree to within 64 MiB.
  const uint64_t difference =
      free > space.available ? free - space.available : space.available - free;
  EXPECT_LT(difference, 64u << 20) << free << " " << space.available;
  EXPECT_FALSE(FreeSpace(Path("NOWHERE"), &free));
}

}  // namespace
}  // namespace korvelin::platform
