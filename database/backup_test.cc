#include "database/backup.h"

#include <string>

#include <gtest/gtest.h>

#include "database/database_test_support.h"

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
  WriteBytes("KORVELIN.DA2", std::string(5 * kCallerRecordSize, 'S'));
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
