/*
 * Checks how the BBS installation is found, loaded and entered: node numbers, the search for
 * configuration files, the display directories and the codes a failed run ends with. Text and
 * record parsing is tested on values and byte buffers built in memory, the rest on real files in a
 * temporary directory. The code under test works on process-wide state (the installed BbsSystem,
 * the current directory, environment variables and the parameters), so the fixtures save what they
 * change and put it back. Tests of loading call FindBbsSystem first, because LoadBbsConfiguration
 * relies on the system path and node that it fixes.
 */
#include "config/bbs_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings_test_support.h"
#include "platform/host_file.h"
#include "platform/portable_test_support.h"
#include "platform/temp_directory_test_support.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;

struct NodeCase {
  std::string text;
  uint8_t expected;
};

// Leading blanks and a plus sign are accepted, but a trailing blank or letter makes the text no
// number, which gives node 1. The eleven-digit value also gives 1 and not 250: it has to be
// refused by TextToNumber, since a number that was read would be above 250 and be clamped to that.
TEST(NodeValueTest, WholeNumbersOneToTwoHundredFifty) {
  const std::vector<NodeCase> cases = {
      {"1", 1},     {"7", 7},   {"  12", 12}, {"250", 250},       {"251", 250},
      {"300", 250}, {"0", 1},   {"-3", 1},    {"abc", 1},         {"3 ", 1},
      {"", 1},      {"12x", 1}, {"+5", 5},    {"99999999999", 1},
  };
  for (const NodeCase& c : cases) {
    EXPECT_EQ(NodeValue(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Bbs() refers to a single object shared by the whole process, so a full copy is kept and
// installed again; otherwise a buffer filled here would still be in place for later tests.
class DisplayPathTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Bbs(); }
  void TearDown() override { InstallBbsSystem(saved_); }
  BbsSystem saved_;
};

TEST_F(DisplayPathTest, LengthPrefixedTextAtOffset147) {
  BbsSystem bbs;
  auto& buffer = bbs.ConfigBuffer;
  const std::string path = "C:\\BBS\\DISPLAY\\";
  buffer[147] = static_cast<uint8_t>(path.size());
  for (size_t i = 0; i < path.size(); ++i) buffer[148 + i] = static_cast<uint8_t>(path[i]);
  buffer[148 + path.size()] = 'X';  // beyond the length: not part of the text
  InstallBbsSystem(bbs);
  EXPECT_EQ(DisplayPath(), path);
}

// The length is one byte, so 255 is the longest text. The buffer has room for 6144 - 147 - 1 =
// 5996 characters after it, so even that length is returned uncut.
TEST_F(DisplayPathTest, EmptyAndLongestLengthStayInsideTheBuffer) {
  BbsSystem bbs;
  auto& buffer = bbs.ConfigBuffer;
  // With every other byte a 'Q', a wrong length shows in the result, and a length byte of 255
  // taken as a signed number would not give 255 characters.
  buffer.fill('Q');
  buffer[147] = 0;
  InstallBbsSystem(bbs);
  EXPECT_EQ(DisplayPath(), "");
  buffer[147] = 255;
  InstallBbsSystem(bbs);
  EXPECT_EQ(DisplayPath(), std::string(255, 'Q'));
  // An unloaded configuration (all zero) names no directory.
  InstallBbsSystem(BbsSystem{});
  EXPECT_EQ(DisplayPath(), "");
}

// A temporary BBS installation and the process state that the configuration code changes.
class BbsFixture : public ::testing::Test {
 protected:
  // The process starts each test in `elsewhere_`, which is empty. LocateBbsFile prefers a
  // CONFIG.EZY of the current directory to the one in the system directory, so a test decides
  // which is found by where it writes the file.
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    root_ = temp_.path();
    system_ = root_ / "bbs";
    display_ = system_ / "display";
    elsewhere_ = root_ / "elsewhere";
    fs::create_directories(display_);
    fs::create_directories(elsewhere_);
    fs::current_path(elsewhere_);
    saved_bbs_ = Bbs();
    saved_parameters_ = Parameters();
    for (const char* name : {"EZY", "TASK", "KORVELIN_DRIVE_Q"}) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv, after which the pointer from getenv may no longer be
      // good. The optional keeps a variable that was unset apart from one set to an empty text, so
      // that TearDown restores either exactly.
      saved_env_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
      unsetenv(name);
    }
    SetParameters({});
  }
  void TearDown() override {
    // `temp_` is a member and is destroyed after TearDown, so the process has to leave the
    // temporary tree here first.
    fs::current_path(saved_cwd_);
    InstallBbsSystem(saved_bbs_);
    SetParameters(saved_parameters_);
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk when the caller goes on.
  static void WriteFile(const fs::path& path, size_t size, char fill = 'x') {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
  }
  // A CONFIG.EZY of 6144 bytes naming `display` at offset 147.
  static void WriteConfig(const fs::path& path, const std::string& display) {
    // 6144 bytes is exactly what LoadBbsConfiguration reads; one byte less ends the run. The path
    // overwrites zeros in place, so the size stays the same, and its length must fit the single
    // byte at 147.
    std::string bytes(6144, '\0');
    bytes[147] = static_cast<char>(display.size());
    bytes.replace(148, display.size(), display);
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Runs `action` and returns how the run ended, or nullopt when it did not end.
  template <typename F>
  static std::optional<RunEnded> Ends(F action) {
    // Only RunEnded is caught; another exception passes through and fails the test instead of
    // looking like an ended run.
    try {
      action();
    } catch (const RunEnded& ended) {
      return ended;
    }
    return std::nullopt;
  }
  // The spelling expected of SystemPath: the host's path in upper case with a backslash added, as
  // in "/tmp/x/bbs" giving "/TMP/X/BBS\".
  std::string SystemText() const { return UpperCaseText(system_.string()) + "\\"; }

  korvelin::testing::TempDirectory temp_{"korvelin-bbs"};
  fs::path saved_cwd_, root_, system_, display_, elsewhere_;
  BbsSystem saved_bbs_;
  std::vector<std::string> saved_parameters_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(BbsFixture, FindUsesEzyUpperCasedWithBackslash) {
  WriteConfig(system_ / "CONFIG.EZY", display_.string());
  // The two blanks after the directory must not reach SystemPath, where they would stand between
  // the directory and each file name added to it.
  setenv("EZY", (system_.string() + "  ").c_str(), 1);
  FindBbsSystem();
  EXPECT_EQ(Bbs().SystemPath, SystemText());
  EXPECT_EQ(Bbs().NodeNumber, 1);
}

TEST_F(BbsFixture, FindWithoutEzyTakesTheCurrentDirectory) {
  fs::current_path(system_);
  WriteConfig(system_ / "CONFIG.EZY", display_.string());
  FindBbsSystem();
  EXPECT_EQ(Bbs().SystemPath, SystemText());
}

// The two codes come from the error of the search: a path that is not there gives 5, a file
// missing from an existing directory gives 6.
TEST_F(BbsFixture, FindEndsWithFiveForMissingDirectoryAndSixForMissingFile) {
  setenv("EZY", (root_ / "nowhere").string().c_str(), 1);
  auto ended = Ends([] { FindBbsSystem(); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, RunEnded::Kind::kErrorCode);
  EXPECT_EQ(ended->code, 5);

  setenv("EZY", system_.string().c_str(), 1);
  ended = Ends([] { FindBbsSystem(); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 6);

  // A CONFIG.EZY in the current directory satisfies the start-up check in both cases.
  WriteConfig(elsewhere_ / "CONFIG.EZY", display_.string());
  EXPECT_FALSE(Ends([] { FindBbsSystem(); }).has_value());
  setenv("EZY", (root_ / "nowhere").string().c_str(), 1);
  EXPECT_FALSE(Ends([] { FindBbsSystem(); }).has_value());
  // ... and the directory that does not exist ends the run when it is entered.
  ended = Ends([] { EnterSystemDirectory(); });
  ASSERT_TRUE(ended.has_value());
  // Entering reports through RunTimeError, so this is DOS error 3 and not the termination code 5
  // that the search gives for the same directory.
  EXPECT_EQ(ended->kind, RunEnded::Kind::kRunTimeError);
  EXPECT_EQ(ended->code, 3);
}

// A `task` without a value means TASK is unset, as opposed to set to an empty text; FindBbsSystem
// treats both as no node given.
struct NodeSourceCase {
  std::optional<std::string> task;
  std::vector<std::string> parameters;
  uint8_t expected;
};

// TASK is applied first and a parameter then replaces it; /N is looked at only when -N gives no
// value.
TEST_F(BbsFixture, NodeFromTaskAndParameters) {
  WriteConfig(system_ / "CONFIG.EZY", display_.string());
  setenv("EZY", system_.string().c_str(), 1);
  const std::vector<NodeSourceCase> cases = {
      {std::nullopt, {}, 1},
      {"7", {}, 7},
      {"7", {"-L", "/N12"}, 12},
      {"7", {"-n4"}, 4},
      {"0", {}, 1},
      {"Q", {}, 1},
      {"3 ", {}, 1},
      {std::nullopt, {"-N300"}, 250},
      {"7", {"-N", "/N9"}, 9},  // a bare -N falls through to /N
      {"7", {"-N"}, 7},         // ... and then to TASK
      {"7", {"-Nabc"}, 1},      // a value that is no number gives 1, not TASK
      {"", {}, 1},
  };
  for (const NodeSourceCase& c : cases) {
    if (c.task) {
      setenv("TASK", c.task->c_str(), 1);
    } else {
      unsetenv("TASK");
    }
    SetParameters(c.parameters);
    // Each call sets the node back to 1 before it reads TASK and the parameters, so a case does
    // not inherit the node of the one before.
    FindBbsSystem();
    EXPECT_EQ(Bbs().NodeNumber, c.expected)
        << "TASK=" << c.task.value_or("(unset)") << " parameters " << c.parameters.size();
  }
}

TEST_F(BbsFixture, LocateFindsNodeFileThenCurrentDirectoryThenSystemDirectory) {
  ChangeBbsSystem([&](BbsSystem& bbs) {
    bbs.SystemPath = SystemText();
    bbs.NodeNumber = 3;
  });
  // None of the three files exists yet: the last choice is returned unchecked, and the caller has
  // to find out whether it is there.
  EXPECT_EQ(LocateBbsFile("CONFIG"), SystemText() + "CONFIG.EZY");
  WriteConfig(elsewhere_ / "CONFIG.EZY", "X");
  EXPECT_EQ(LocateBbsFile("CONFIG"), "CONFIG.EZY");
  WriteConfig(system_ / "CONFIG.3", "X");
  EXPECT_EQ(LocateBbsFile("CONFIG"), SystemText() + "CONFIG.3");
  // Node 4 has no CONFIG.4, so the CONFIG.3 still lying there is ignored and the search falls to
  // the current directory.
  ChangeBbsSystem([&](BbsSystem& bbs) { bbs.NodeNumber = 4; });
  EXPECT_EQ(LocateBbsFile("CONFIG"), "CONFIG.EZY");
}

TEST_F(BbsFixture, StartUpChecksNodeOneAndLoadReadsTheNodeFile) {
  // CONFIG.2 in the system directory, CONFIG.EZY in the current one, -n2 on the command line.
  WriteConfig(system_ / "CONFIG.2", "NODE TWO");
  // Needed for FindBbsSystem to succeed: it looks for the configuration file while the node is
  // still 1, before -n2 is read, so CONFIG.2 alone would end the run with 6.
  WriteConfig(elsewhere_ / "CONFIG.EZY", "CURRENT");
  WriteFile(system_ / "CONSTANT.EZY", 512);
  setenv("EZY", system_.string().c_str(), 1);
  SetParameters({"-u", "-n2"});
  FindBbsSystem();
  EXPECT_EQ(Bbs().NodeNumber, 2);
  LoadBbsConfiguration();
  EXPECT_EQ(DisplayPath(), "NODE TWO");
  EXPECT_EQ(Bbs().ConstantBuffer[0], 'x');
  EXPECT_EQ(Bbs().ConstantBuffer[511], 'x');
}

// Each step removes the cause of the failure before it, following the order in
// LoadBbsConfiguration: both files must exist, then CONSTANT.EZY is read, then CONFIG.EZY.
TEST_F(BbsFixture, LoadEndsWithSevenWithoutConstantAndRunTimeErrorForShortFiles) {
  WriteConfig(system_ / "CONFIG.EZY", "D");
  setenv("EZY", system_.string().c_str(), 1);
  FindBbsSystem();
  auto ended = Ends([] { LoadBbsConfiguration(); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, RunEnded::Kind::kErrorCode);
  EXPECT_EQ(ended->code, 7);

  // The run-time error 100 expected below is the disk read error given for a short file; that the
  // file also has 100 bytes is a coincidence.
  WriteFile(system_ / "CONSTANT.EZY", 100);
  ended = Ends([] { LoadBbsConfiguration(); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, RunEnded::Kind::kRunTimeError);
  EXPECT_EQ(ended->code, 100);

  WriteFile(system_ / "CONSTANT.EZY", 512);
  WriteFile(system_ / "CONFIG.EZY", 6143);
  ended = Ends([] { LoadBbsConfiguration(); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, RunEnded::Kind::kRunTimeError);
  EXPECT_EQ(ended->code, 100);

  // The configuration file is looked for again at loading, so one that vanished after
  // FindBbsSystem gives 6 here, not a run-time error from the open.
  fs::remove(system_ / "CONFIG.EZY");
  ended = Ends([] { LoadBbsConfiguration(); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, RunEnded::Kind::kErrorCode);
  EXPECT_EQ(ended->code, 6);
}

TEST_F(BbsFixture, LoadWaitsWhileAnotherOpenerDeniesReading) {
  WriteConfig(system_ / "CONFIG.EZY", "WAITED");
  WriteFile(system_ / "CONSTANT.EZY", 512);
  setenv("EZY", system_.string().c_str(), 1);
  FindBbsSystem();

  platform::HostFile holder;
  // Denying all sharing makes the loader's open fail as a sharing refusal, the one failure that is
  // retried.
  ASSERT_EQ(holder.OpenExisting((system_ / "CONFIG.EZY").string(), platform::Access::kReadWrite,
                                platform::Sharing::kDenyAll),
            0);
  const auto start = std::chrono::steady_clock::now();
  // With 500 ms between attempts, a hold of 800 ms refuses those at about 0 and 500 ms, and the
  // one at about 1000 ms gets the file.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    holder.Close();
  });
  const auto ended = Ends([] { LoadBbsConfiguration(); });
  // The thread uses `holder` by reference and must be joined before either is destroyed. Ends
  // catches an ended run, so the join is reached in that case too.
  release.join();
  EXPECT_FALSE(ended.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  EXPECT_EQ(DisplayPath(), "WAITED");
}

// Lack of permission gives the same access-denied error as a sharing conflict, and
// last_refusal_was_sharing tells them apart. Were it retried, the load would never return.
TEST_F(BbsFixture, LoadEndsAtOnceForAFileThisUserMayNotRead) {
  WriteConfig(system_ / "CONFIG.EZY", "D");
  WriteFile(system_ / "CONSTANT.EZY", 512);
  fs::permissions(system_ / "CONSTANT.EZY", fs::perms::none);
  if (std::ifstream(system_ / "CONSTANT.EZY").good()) {
    fs::permissions(system_ / "CONSTANT.EZY", fs::perms::owner_all);  // so that it can go
    GTEST_SKIP() << "this user reads files without permission (root, or Windows' ACLs)";
  }
  setenv("EZY", system_.string().c_str(), 1);
  FindBbsSystem();
  const auto ended = Ends([] { LoadBbsConfiguration(); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, RunEnded::Kind::kRunTimeError);
  EXPECT_EQ(ended->code, 5);
}

TEST_F(BbsFixture, EnterDirectoriesChangeTheCurrentDirectory) {
  WriteConfig(system_ / "CONFIG.EZY", display_.string() + "\\");
  WriteFile(system_ / "CONSTANT.EZY", 512);
  setenv("EZY", system_.string().c_str(), 1);
  FindBbsSystem();
  LoadBbsConfiguration();
  EnterDisplayDirectory();
  // The directories are compared by identity, not by text, since the run names them in upper case
  // and with backslashes.
  EXPECT_TRUE(fs::equivalent(fs::current_path(), display_));
  EnterSystemDirectory();
  EXPECT_TRUE(fs::equivalent(fs::current_path(), system_));
}

TEST_F(BbsFixture, SystemPathOnADriveAndAtItsRoot) {
  setenv("KORVELIN_DRIVE_Q", root_.string().c_str(), 1);
  WriteConfig(system_ / "CONFIG.EZY", "D");
  setenv("EZY", "q:\\bbs", 1);
  FindBbsSystem();
  // SystemPath keeps the drive spelling and not the host directory behind it; the drive is mapped
  // when a file or directory is used.
  EXPECT_EQ(Bbs().SystemPath, "Q:\\BBS\\");
  EnterSystemDirectory();
  EXPECT_TRUE(fs::equivalent(fs::current_path(), system_));

  // The root of the drive: "Q:\" stripped of its backslash still means the root.
  fs::current_path(elsewhere_);
  // With the current directory back in `elsewhere_`, this file can only be found through "Q:\".
  // From `system_`, the CONFIG.EZY there would have satisfied the search instead.
  WriteConfig(root_ / "CONFIG.EZY", "D");
  setenv("EZY", "Q:\\", 1);
  FindBbsSystem();
  EXPECT_EQ(Bbs().SystemPath, "Q:\\");
  EnterSystemDirectory();
  EXPECT_TRUE(fs::equivalent(fs::current_path(), root_));
}

TEST_F(BbsFixture, EnterDisplayDirectoryOnADrive) {
  setenv("KORVELIN_DRIVE_Q", system_.string().c_str(), 1);
  // Bbs() is read-only, so the path is written into a copy that is then installed whole.
  auto set_display = [](const std::string& path) {
    BbsSystem bbs = Bbs();
    auto& buffer = bbs.ConfigBuffer;
    buffer.fill(0);
    buffer[147] = static_cast<uint8_t>(path.size());
    for (size_t i = 0; i < path.size(); ++i) buffer[148 + i] = static_cast<uint8_t>(path[i]);
    InstallBbsSystem(bbs);
  };
  set_display("q:\\display\\");
  EnterDisplayDirectory();
  EXPECT_TRUE(fs::equivalent(fs::current_path(), display_));
  // A drive root loses its backslash to the strip; it still means the root.
  set_display("Q:\\");
  EnterDisplayDirectory();
  EXPECT_TRUE(fs::equivalent(fs::current_path(), system_));

  set_display("R:\\DISPLAY");
  auto ended = Ends([] { EnterDisplayDirectory(); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, RunEnded::Kind::kRunTimeError);
  // An unmapped drive gives 15, while a missing directory on a mapped drive gives 3, as the next
  // case shows.
  EXPECT_EQ(ended->code, 15);

  set_display("Q:\\NOWHERE\\");
  ended = Ends([] { EnterDisplayDirectory(); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 3);

  // An empty path names no directory and is answered with 3 before any change is tried, so it does
  // not pass for the current directory.
  set_display("");
  ended = Ends([] { EnterDisplayDirectory(); });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 3);
  // After three failed attempts the process still stands where the last successful one, "Q:\", put
  // it.
  EXPECT_TRUE(fs::equivalent(fs::current_path(), system_));
}

// One 1024-byte LANGUAGE.EZY record: its name, ASC and ASL paths as NUL-terminated texts, and
// its attribute word.
std::string LanguageRecord(const std::string& name, const std::string& asc, const std::string& asl,
                           uint16_t attribute = 0) {
  // The zero fill supplies the NUL after each text. Texts must fit their fields, 9 bytes for the
  // name and 61 for a path, or they run into what follows.
  std::string record(kLanguageRecordSize, '\0');
  record.replace(0, name.size(), name);
  record.replace(253, asc.size(), asc);
  record.replace(314, asl.size(), asl);
  // The word is stored low byte first, so an attribute of 1 sets the bit that marks the default
  // language.
  record[751] = static_cast<char>(attribute & 0xFF);
  record[752] = static_cast<char>(attribute >> 8);
  return record;
}

std::vector<std::string> Listed(const std::string& bytes, const std::string& default_language) {
  std::vector<std::string> listed;
  for (const DisplayDirectory& d : LanguageDisplayDirectories(
           reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), default_language)) {
    // kBoth is tested first because TakesAsc is true for it as well.
    listed.push_back(d.Path + (d.Kinds == DisplayFileKinds::kBoth ? " both"
                               : TakesAsc(d.Kinds)                ? " asc"
                                                                  : " asl"));
  }
  return listed;
}

TEST(LanguageDirectoriesTest, DefaultFirstEachDirectoryOnceEmptyPathsSkipped) {
  // ENGLISH is marked, so the records are taken in the order 1, 0, 2, 3. The last one's
  // "c:/ezy/text\" has the same key as "C:\EZY\TEXT" and adds nothing new, and its blank ASL path
  // is trimmed to empty and skipped. GERMAN's two equal paths become one entry of both kinds.
  const std::string file = LanguageRecord("GERMAN", "C:\\EZY\\DE", "C:\\EZY\\DE") +
                           LanguageRecord("ENGLISH", "C:\\EZY\\TEXT", "C:\\EZY\\ASL", 1) +
                           LanguageRecord("", "", "") +
                           LanguageRecord("SCOTS", "c:/ezy/text\\", "  ");
  EXPECT_EQ(Listed(file, ""), (std::vector<std::string>{"C:\\EZY\\TEXT asc", "C:\\EZY\\ASL asl",
                                                        "C:\\EZY\\DE both"}));
  // Without a marked default, the language CONFIG.EZY names comes first, ignoring case.
  const std::string unmarked =
      LanguageRecord("GERMAN", "DE", "DE") + LanguageRecord("ENGLISH", "TEXT", "TEXT");
  EXPECT_EQ(Listed(unmarked, "english"), (std::vector<std::string>{"TEXT both", "DE both"}));
  // A name that matches no record leaves the file's own order, with the first record as the
  // default.
  EXPECT_EQ(Listed(unmarked, "KLINGON"), (std::vector<std::string>{"DE both", "TEXT both"}));
}

TEST(LanguageDirectoriesTest, WholeRecordsOnlyAndPathsInsideTheirFields) {
  const std::string one = LanguageRecord("ENGLISH", "TEXT", "TEXT");
  // 1000 / 1024 is no whole record, and the 1524 bytes of the next case hold one; its equal ASC
  // and ASL paths make a single directory.
  EXPECT_TRUE(Listed(one.substr(0, 1000), "").empty());
  EXPECT_EQ(Listed(one + one.substr(0, 500), "").size(), 1u);
  // A path without its NUL is read to the end of its 61-byte field, no further.
  std::string full = one;
  // The field ends at 253 + 61 = 314, where the ASL path "TEXT" begins, so reading past the end
  // would show as those letters after the 'A's.
  full.replace(253, 61, std::string(61, 'A'));
  const auto listed =
      LanguageDisplayDirectories(reinterpret_cast<const uint8_t*>(full.data()), full.size(), "");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Path, std::string(61, 'A'));
  // No more than 250 languages are read.
  std::string many;
  // Each record has a path of its own and an empty ASL path, so the number of directories equals
  // the number of records read: 250 of the 260.
  for (int i = 0; i < 260; ++i) many += LanguageRecord("L", "D" + std::to_string(i), "");
  EXPECT_EQ(Listed(many, "").size(), kMaxLanguages);
}

}  // namespace
}  // namespace korvelin
