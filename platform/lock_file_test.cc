#include "platform/lock_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos_errors.h"
#include "platform/lock_file_test_support.h"
#include "platform/portable_test_support.h"

// The in-use lock's file on either host: created exclusively and held while its object lives,
// seen as not held once its holder is gone, its name removed for the one that takes it over,
// and removed by its holder only while it is the holder's own.  A second object in this process
// is another holder exactly as another process would be.

namespace korvelin::platform {
namespace {

namespace fs = std::filesystem;

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvelin-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "KORVELIN.NOW").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  LockFileState State(std::string* contents = nullptr) const {
    std::string ignored;
    return InspectLockFile(path_, contents != nullptr ? contents : &ignored);
  }
  size_t Entries() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
  std::string path_;
};

const auto kOwn = [](std::string_view) { return true; };

// A holder of the other build keeps the file by its holder byte alone (a Linux holder seen from
// Windows, where no share mode keeps writers out, and the other way round).
TEST_F(LockFileTest, AFileWhoseHolderByteIsLockedIsHeld) {
  std::ofstream(path_, std::ios::binary) << "holder\r\n";
  testing::LockFileOpener holder(path_, true);
  ASSERT_TRUE(holder.locked());
  std::string contents;
  EXPECT_EQ(State(&contents), LockFileState::kHeld);
  EXPECT_EQ(contents, "holder\r\n");
  holder.Close();
  EXPECT_EQ(State(), LockFileState::kNotHeld);
}

// A holder's file loses its name when the holder lets go, even while another opener has it
// open: the next holder creates the name at once, and nothing is left once that opener closes.
TEST_F(LockFileTest, ItsHolderGivesUpTheNameWhileAnotherOpenerHasTheFile) {
  LockFile holder, next;
  ASSERT_EQ(holder.Create(path_, "first\r\n"), LockAttempt::Taken());
  testing::LockFileOpener reader(path_, false);
  ASSERT_TRUE(reader.open());
  holder.Remove(kOwn);
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(State(), LockFileState::kAbsent);
  ASSERT_EQ(next.Create(path_, "second\r\n"), LockAttempt::Taken());
  EXPECT_EQ(State(), LockFileState::kHeld);
  EXPECT_EQ(Contents(), "second\r\n");
  reader.Close();
  next.Remove(kOwn);
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(LockFileTest, CreatedFileIsHeldWithItsContentsAndNobodyElseGetsIt) {
  LockFile holder, other;
  ASSERT_EQ(holder.Create(path_, "first\r\nLife: 0\r\n"), LockAttempt::Taken());
  EXPECT_TRUE(holder.held());
  std::string contents;
  EXPECT_EQ(State(&contents), LockFileState::kHeld);
  EXPECT_EQ(contents, "first\r\nLife: 0\r\n");
  EXPECT_EQ(other.Create((dir_ / "korvelin.now").string(), "second\r\n"), LockAttempt::Busy());
  EXPECT_FALSE(other.held());
  // Only the file itself is there: nothing of the way it was made is left beside it.
  EXPECT_EQ(Entries(), 1u);
  // The life counter is rewritten in place.
  ASSERT_EQ(holder.WriteAt(13, "7"), kOk);
  EXPECT_EQ(Contents(), "first\r\nLife: 7\r\n");

  holder.Remove(kOwn);
  EXPECT_FALSE(holder.held());
  EXPECT_EQ(State(), LockFileState::kAbsent);
  EXPECT_EQ(Entries(), 0u);
}

// An attempt tells a lock taken from one that is another's, and either from a file that
// cannot be made, with the DOS error that says why: only the last ends a run.
TEST_F(LockFileTest, AnAttemptTellsTakenBusyAndFailedApart) {
  LockFile holder, other, nowhere;
  ASSERT_EQ(holder.Create(path_, "first\r\n"), LockAttempt::Taken());
  // This object holds a file already, under that name or any other.
  EXPECT_EQ(holder.Create(path_, "again\r\n"), LockAttempt::Busy());
  EXPECT_EQ(holder.Create((dir_ / "OTHER.NOW").string(), "again\r\n"), LockAttempt::Busy());
  EXPECT_EQ(other.Create(path_, "second\r\n"), LockAttempt::Busy());
  const LockAttempt missing =
      nowhere.Create((dir_ / "GONE" / "KORVELIN.NOW").string(), "third\r\n");
  EXPECT_TRUE(missing.failed());
  EXPECT_TRUE(missing.error == kErrFileNotFound || missing.error == kErrPathNotFound)
      << missing.error;
  EXPECT_FALSE(nowhere.held());
  EXPECT_EQ(Contents(), "first\r\n");
  EXPECT_EQ(Entries(), 1u);
  holder.Remove(kOwn);
}

// A holder whose file was taken over removes nothing: the file there is another run's.
TEST_F(LockFileTest, RemovalLeavesAFileThatIsNotTheHoldersOwn) {
  LockFile holder;
  ASSERT_EQ(holder.Create(path_, "mine\r\n"), LockAttempt::Taken());
  EXPECT_EQ(holder.Owned([](std::string_view c) { return c == "mine\r\n"; }),
            LockFile::Ownership::kOwn);
  EXPECT_EQ(holder.Owned([](std::string_view) { return false; }), LockFile::Ownership::kOther);
  std::string seen;
  holder.Remove([&](std::string_view contents) {
    seen = contents;
    return false;
  });
  EXPECT_EQ(seen, "mine\r\n");
  EXPECT_FALSE(holder.held());
  EXPECT_EQ(Contents(), "mine\r\n");
  EXPECT_EQ(Entries(), 1u);

  LockFile lost;
  ASSERT_EQ(fs::remove(path_), true);
  EXPECT_EQ(holder.Owned(kOwn), LockFile::Ownership::kOther);  // let go already
  ASSERT_EQ(lost.Create(path_, "lost\r\n"), LockAttempt::Taken());
  lost.Abandon();
  EXPECT_FALSE(lost.held());
  EXPECT_EQ(Contents(), "lost\r\n");
}

TEST_F(LockFileTest, DeadHoldersFileIsSeenFreeAndItsNameRemovedOnce) {
  {
    LockFile dying;
    ASSERT_EQ(dying.Create(path_, "left over\r\n"), LockAttempt::Taken());
  }  // gone without removing its file, as a killed run goes
  std::string contents;
  EXPECT_EQ(State(&contents), LockFileState::kNotHeld);
  EXPECT_EQ(contents, "left over\r\n");
  EXPECT_EQ(RemoveLockFileName(path_), kOk);
  EXPECT_EQ(State(), LockFileState::kAbsent);
  EXPECT_EQ(Entries(), 0u);
  // Gone already: the name is free all the same.
  EXPECT_EQ(RemoveLockFileName(path_), kErrFileNotFound);
  LockFile taker;
  EXPECT_EQ(taker.Create(path_, "taker\r\n"), LockAttempt::Taken());
  EXPECT_EQ(State(), LockFileState::kHeld);
  taker.Remove(kOwn);
}

// A run killed between making its temporary file and giving it the lock's name leaves it
// behind; once it is older than the lock file by the file system's clock it goes.
TEST_F(LockFileTest, LeftoversOfRunsThatDiedGoWhenTheyAreOld) {
  const fs::path old_one = dir_ / ".KORVELIN.NOW.0badc0de.tmp";
  const fs::path recent = dir_ / ".KORVELIN.NOW.12345678.tmp";
  const fs::path other = dir_ / ".KORVELIN.DAT.0badc0de.tmp";
  // A claim on a dead run's file, and the temporary name of one, left by a waiter that died.
  const fs::path claim = dir_ / ".KORVELIN.NOW.0123456789abcdef.tmp";
  const fs::path claim_temp = dir_ / "..KORVELIN.NOW.0123456789abcdef.tmp.0badc0de.tmp";
  const fs::path not_ours = dir_ / "..KORVELIN.DAT.0badc0de.tmp";
  for (const fs::path& file : {old_one, recent, other, claim, claim_temp, not_ours}) {
    std::ofstream(file) << "x";
  }
  LockFile holder;
  ASSERT_EQ(holder.Create(path_, "holder\r\n"), LockAttempt::Taken());
  const auto now = fs::last_write_time(path_);
  fs::last_write_time(old_one, now - std::chrono::seconds(61));
  for (const fs::path& file : {other, claim, claim_temp, not_ours}) {
    fs::last_write_time(file, now - std::chrono::seconds(600));
  }
  RemoveLockLeftovers(path_, 60);
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_FALSE(fs::exists(claim));
  EXPECT_FALSE(fs::exists(claim_temp));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(not_ours));
  holder.Remove(kOwn);
}

TEST(ProcessIdentityTest, ThisProcessLivesAndAnotherStartTimeIsAnotherProcess) {
  const ProcessIdentity& self = ThisProcess();
  EXPECT_NE(self.pid, 0u);
  EXPECT_FALSE(self.machine.empty());
  EXPECT_FALSE(self.boot.empty());
  for (const std::string& word : {self.machine, self.boot}) {
    EXPECT_EQ(word.find_first_of(" \r\n"), std::string::npos) << word;
  }
  EXPECT_EQ(LookAtProcess(self.pid, self.start), ProcessFate::kLives);
  EXPECT_EQ(LookAtProcess(self.pid, self.start + 1), ProcessFate::kEnded);
  // Named without a start time, or by an id no process can have: nothing can be told.
  EXPECT_EQ(LookAtProcess(self.pid, 0), ProcessFate::kUnseen);
  EXPECT_EQ(LookAtProcess(0, self.start), ProcessFate::kUnseen);
}

}  // namespace
}  // namespace korvelin::platform
