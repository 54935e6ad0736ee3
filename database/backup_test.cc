#include "database/backup.h"

#include <string>

#include <gtest/gtest.h>

#include "database/caller_record.h"
#include "database/database_test_support.h"
#include "support/file_access.h"
#include "support/run_state_test_support.h"

namespace korvelin {
namespace {

using testing::Bytes;
using testing::Caller;

class BackupTest : public testing::ScratchDirectoryTest {};

TEST_F(BackupTest, DatabaseIsCopiedWholeRecordsOnly) {
  std::string dat;
  for (int i = 0; i < 1000; ++i) dat += Bytes(Caller("Caller " + std::to_string(i)));
  WriteBytes("KORVELIN.DAT", dat + std::string(40, 'T'));
  BackupDatabase();
  EXPECT_EQ(ReadBytes("KORVELIN.DA2"), dat);
}

TEST_F(BackupTest, StaleBackupIsReplacedNotAppendedTo) {
  WriteBytes("KORVELIN.DA2", std::string(5 * kRecordSize102, 'S'));
  const std::string dat = Bytes(Caller("New"));
  WriteBytes("KORVELIN.DAT", dat);
  BackupDatabase();
  EXPECT_EQ(ReadBytes("KORVELIN.DA2"), dat);
}

TEST_F(BackupTest, EmptyDatabaseGivesAnEmptyBackup) {
  WriteBytes("KORVELIN.DAT", "");
  WriteBytes("KORVELIN.DA2", "stale");
  BackupDatabase();
  ASSERT_TRUE(Exists("KORVELIN.DA2"));
  EXPECT_EQ(ReadBytes("KORVELIN.DA2"), "");
}

TEST_F(BackupTest, NothingToBackUpMakesNoBackup) {
  BackupDatabase();
  BackupIndex();
  EXPECT_FALSE(Exists("KORVELIN.DA2"));
  EXPECT_FALSE(Exists("KORVELIN.ID2"));
}

TEST_F(BackupTest, IndexIsCopiedInTenByteRecords) {
  std::string idx;
  for (int i = 0; i < 115; ++i) idx += static_cast<char>(i);
  WriteBytes("KORVELIN.IDX", idx);
  WriteBytes("KORVELIN.ID2", std::string(300, 'S'));
  BackupIndex();
  EXPECT_EQ(ReadBytes("KORVELIN.ID2"), idx.substr(0, 110));
}

// Writes `bytes` over the start of KORVELIN.DAT in place and appends one record: the changes
// of the date reset and of the update.
void ChangeDatabaseInPlace(const std::string& bytes) {
  RecordFile file("KORVELIN.DAT");
  ASSERT_EQ(OpenRecordFile(file, kRecordSize102, ModeReadWriteShared, OpenAction::OpenExisting), 0);
  ASSERT_EQ(file.Write(bytes.data()), 0);
  ASSERT_EQ(file.Seek(2), 0);
  ASSERT_EQ(file.Write(bytes.data()), 0);
  ASSERT_EQ(file.Close(), 0);
}

// Whatever the backup is made of, it holds the database as it was when the run began, through
// each kind of change the run makes to KORVELIN.DAT: replaced whole (the roll-over and the
// import), changed in place in a date reset.  Before the update's append in place the second
// name is dropped (a backup that would show the append is none), and a copy of its own, kept
// with -B, stays as it was.  A backup kept with -B also survives a change in place that no run
// announces (a later run of another tool, a disk fault), in every mode.
TEST_F(BackupTest, BackupKeepsTheOldDatabaseThroughTheRunsChanges) {
  const std::string old_dat = Bytes(Caller("Old 1")) + Bytes(Caller("Old 2"));
  const std::string old_idx(110, '\x05');
  const std::string changed = Bytes(Caller("Changed"));
  struct Case {
    const char* what;
    RunMode mode;
    bool keep;
    bool append;
    bool replace_whole;
  };
  const Case cases[] = {
      {"update, replaced whole", RunMode::Update, false, false, true},
      {"import, replaced whole", RunMode::Import, false, false, true},
      {"update, appended", RunMode::Update, false, true, false},
      {"date reset, in place", RunMode::ResetDates, false, false, false},
      {"kept, update, appended", RunMode::Update, true, true, false},
      {"kept, update, in place", RunMode::Update, true, false, false},
      {"kept, rebuild, in place", RunMode::Rebuild, true, false, false},
      {"kept, export, in place", RunMode::Export, true, false, false},
      {"kept, reindex, in place", RunMode::Reindex, true, false, false},
  };
  for (const Case& c : cases) {
    WriteBytes("KORVELIN.DAT", old_dat);
    WriteBytes("KORVELIN.IDX", old_idx);
    ChangeRunState([&](RunState& run) {
      run.Mode = c.mode;
      run.KeepBackups = c.keep;
    });
    BackupDatabase();
    BackupIndex();
    EXPECT_EQ(ReadBytes("KORVELIN.DA2"), old_dat) << c.what;
    if (c.keep) {
      RecordFile index("KORVELIN.IDX");
      ASSERT_EQ(OpenRecordFile(index, 10, ModeReadWriteShared, OpenAction::OpenExisting), 0);
      ASSERT_EQ(index.Write("0123456789"), 0);
      ASSERT_EQ(index.Close(), 0);
      EXPECT_EQ(ReadBytes("KORVELIN.ID2"), old_idx) << c.what;
    }
    if (c.append) DropLinkedDatabaseBackup();
    if (c.replace_whole) {
      RecordFile file("KORVELIN.DAT");
      ASSERT_EQ(OpenRecordFile(file, kRecordSize102, ModeWriteDenyWrite, OpenAction::CreateEmpty),
                0);
      ASSERT_EQ(file.Write(changed.data()), 0);
      ASSERT_EQ(file.Close(), 0);
    } else {
      ChangeDatabaseInPlace(changed);
    }
    EXPECT_NE(ReadBytes("KORVELIN.DAT"), old_dat) << c.what;
    if (c.append && !c.keep) {
      // Where the host links, the backup was a second name and is gone; where it cannot, the
      // backup is a copy and still the old database.
      EXPECT_TRUE(!Exists("KORVELIN.DA2") || ReadBytes("KORVELIN.DA2") == old_dat) << c.what;
    } else {
      EXPECT_EQ(ReadBytes("KORVELIN.DA2"), old_dat) << c.what;
    }
  }
  ChangeRunState([&](RunState& run) {
    run.Mode = RunMode::Update;
    run.KeepBackups = false;
  });
}

// Made again, with nothing changed in between, a second backup is no trouble; dropping a
// backup that is a copy of its own (kept with -B), or that is not there, changes nothing.
TEST_F(BackupTest, RepeatedBackupAndDropKeepTheBytes) {
  const std::string dat = Bytes(Caller("A")) + Bytes(Caller("B"));
  WriteBytes("KORVELIN.DAT", dat);
  DropLinkedDatabaseBackup();
  EXPECT_FALSE(Exists("KORVELIN.DA2"));
  ChangeRunState([](RunState& run) { run.KeepBackups = true; });
  BackupDatabase();
  BackupDatabase();
  ChangeRunState([](RunState& run) { run.KeepBackups = false; });
  DropLinkedDatabaseBackup();
  DropLinkedDatabaseBackup();
  EXPECT_EQ(ReadBytes("KORVELIN.DA2"), dat);
  ChangeDatabaseInPlace(Bytes(Caller("C")));
  EXPECT_EQ(ReadBytes("KORVELIN.DA2"), dat);
}

TEST_F(BackupTest, BackupThatCannotBeWrittenEndsTheRunWith25Or36) {
  WriteBytes("KORVELIN.DAT", Bytes(Caller("A")));
  WriteBytes("KORVELIN.IDX", std::string(110, '\0'));
  std::filesystem::create_directory("KORVELIN.DA2");
  std::filesystem::create_directory("KORVELIN.ID2");
  EXPECT_EQ(testing::ErrorCodeOf([] { BackupDatabase(); }), 25);
  EXPECT_EQ(testing::ErrorCodeOf([] { BackupIndex(); }), 36);
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), Bytes(Caller("A")));
}

}  // namespace
}  // namespace korvelin
