#include "database/append_journal.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "database/database_test_support.h"
#include "database/list_index.h"

namespace korvelin {
namespace {

using testing::Bytes;
using testing::Caller;
using testing::IndexBytes;

class AppendJournalTest : public testing::ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    db_ = testing::MakeDatabase({0, 1, 0, 2, 0, 0, 0, 1, 3, 4, 2});
    WriteBytes("KORVELIN.DAT", db_.bytes);
    WriteBytes("KORVELIN.IDX", IndexBytes(db_.index));
    new_calls_ = Bytes(Caller("New 1", 1500)) + Bytes(Caller("New 2", 1510));
  }
  ListIndex IndexWithNewCalls() const {
    ListIndex index = db_.index;
    index[kTodaySlot].Count = static_cast<uint16_t>(index[kTodaySlot].Count + 2);
    return index;
  }
  testing::SmallDatabase db_;
  std::string new_calls_;
};

TEST_F(AppendJournalTest, RecordReadsBackAsWritten) {
  BeginAppend(db_.index, 2);
  AppendJournal journal;
  ASSERT_EQ(ReadAppendJournal(&journal), JournalState::kPresent);
  EXPECT_EQ(journal.RecordSize, kRecordSize102);
  EXPECT_EQ(journal.RecordsBefore, db_.bytes.size() / kRecordSize102);
  EXPECT_EQ(journal.Calls, 2);
  EXPECT_EQ(IndexBytes(journal.IndexBefore), IndexBytes(db_.index));
  EXPECT_EQ(std::string(journal.LastRecord.begin(), journal.LastRecord.end()),
            db_.bytes.substr(db_.bytes.size() - kRecordSize102));
  EXPECT_EQ(IndexBytes(journal.IndexAfter()), IndexBytes(IndexWithNewCalls()));
  // A record, not a copy: the size of one record and an index, whatever the database holds.
  EXPECT_LT(ReadBytes(kAppendJournalName).size(), 256u);
  EndAppend();
  EXPECT_EQ(ReadAppendJournal(&journal), JournalState::kAbsent);
}

// Every byte of the record counts: a record cut short, grown, of another version or record
// size, or with any byte changed is damaged.
TEST_F(AppendJournalTest, DamagedRecordsAreRefused) {
  BeginAppend(db_.index, 2);
  const std::string good = ReadBytes(kAppendJournalName);
  ASSERT_TRUE(DecodeAppendJournal(good).has_value());
  std::string other_size = good;
  other_size[6] = 100;  // a record size of no Ezycom form
  std::string other_version = good;
  other_version[4] = 2;
  const std::string cases[] = {
      "",         good.substr(0, 10), good.substr(0, good.size() - 1), good + "x",
      other_size, other_version,      "KRVX" + good.substr(4),
  };
  for (const std::string& bytes : cases) {
    EXPECT_FALSE(DecodeAppendJournal(bytes).has_value()) << bytes.size();
  }
  for (size_t at = 0; at < good.size(); ++at) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    EXPECT_FALSE(DecodeAppendJournal(flipped).has_value()) << "byte " << at;
  }
  WriteBytes(kAppendJournalName, good.substr(0, 50));
  AppendJournal journal;
  EXPECT_EQ(ReadAppendJournal(&journal), JournalState::kDamaged);
}

// What a run cut off anywhere in the append leaves, and what the next run makes of it: the
// database as it was before the append, or with the append, never anything in between.
TEST_F(AppendJournalTest, NextRunFinishesOrUndoesTheAppend) {
  const std::string old_dat = db_.bytes;
  const std::string old_idx = IndexBytes(db_.index);
  const std::string new_dat = old_dat + new_calls_;
  const std::string new_idx = IndexBytes(IndexWithNewCalls());
  const std::string half_record(kRecordSize102 / 2, 'h');
  struct Case {
    const char* what;
    std::string dat;
    std::string idx;  // empty: KORVELIN.IDX lost
    AppendRecovery expected;
    bool appended;  // the database ends with the new calls
  };
  const Case cases[] = {
      {"cut off before the first write", old_dat, old_idx, AppendRecovery::kNone, false},
      {"one call of two written", old_dat + new_calls_.substr(0, kRecordSize102), old_idx,
       AppendRecovery::kUndone, false},
      {"both written, index not", new_dat, old_idx, AppendRecovery::kUndone, false},
      {"a record torn half way", old_dat + half_record, old_idx, AppendRecovery::kUndone, false},
      {"a record's length written, not its bytes", old_dat + std::string(kRecordSize102, '\0'),
       old_idx, AppendRecovery::kUndone, false},
      {"the index lost", new_dat, "", AppendRecovery::kUndone, false},
      {"index in place, record not removed", new_dat, new_idx, AppendRecovery::kFinished, true},
      {"new index over a file cut back by an undo", old_dat, new_idx, AppendRecovery::kUndone,
       false},
      {"new index, one call short", old_dat + new_calls_.substr(0, kRecordSize102), new_idx,
       AppendRecovery::kUndone, false},
  };
  for (const Case& c : cases) {
    WriteBytes("KORVELIN.DAT", old_dat);
    WriteBytes("KORVELIN.IDX", old_idx);
    BeginAppend(db_.index, 2);
    WriteBytes("KORVELIN.DAT", c.dat);
    if (c.idx.empty()) {
      std::filesystem::remove("KORVELIN.IDX");
    } else {
      WriteBytes("KORVELIN.IDX", c.idx);
    }
    EXPECT_EQ(RecoverInterruptedAppend(), c.expected) << c.what;
    EXPECT_FALSE(Exists(kAppendJournalName)) << c.what;
    EXPECT_EQ(ReadBytes("KORVELIN.DAT"), c.appended ? new_dat : old_dat) << c.what;
    EXPECT_EQ(ReadBytes("KORVELIN.IDX"), c.appended ? new_idx : old_idx) << c.what;
    // Nothing left to do for the run after.
    EXPECT_EQ(RecoverInterruptedAppend(), AppendRecovery::kNone) << c.what;
  }
}

// A record that no longer describes the database (restored from a backup, replaced by another
// tool), or that is damaged, is removed and changes nothing: cutting the file back by it would
// throw calls away.
TEST_F(AppendJournalTest, StaleOrDamagedRecordChangesNothing) {
  const std::string old_idx = IndexBytes(db_.index);
  testing::SmallDatabase other = testing::MakeDatabase({3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 4});
  std::string last_replaced = db_.bytes;
  last_replaced.replace(last_replaced.size() - kRecordSize102, kRecordSize102,
                        Bytes(Caller("Replaced")));
  struct Case {
    const char* what;
    std::string dat;
    std::string idx;
    std::string journal;  // empty: the record BeginAppend writes
  };
  const Case cases[] = {
      {"another database in its place", other.bytes + new_calls_, IndexBytes(other.index), ""},
      {"shorter than before the append", db_.bytes.substr(0, 5 * kRecordSize102), old_idx, ""},
      {"today's last call changed", last_replaced + new_calls_, old_idx, ""},
      {"no database at all", "", "", ""},
      {"a damaged record", db_.bytes + new_calls_, old_idx, "KRVJ damaged"},
  };
  for (const Case& c : cases) {
    WriteBytes("KORVELIN.DAT", db_.bytes);
    WriteBytes("KORVELIN.IDX", old_idx);
    BeginAppend(db_.index, 2);
    if (!c.journal.empty()) WriteBytes(kAppendJournalName, c.journal);
    if (c.dat.empty()) {
      std::filesystem::remove("KORVELIN.DAT");
      std::filesystem::remove("KORVELIN.IDX");
    } else {
      WriteBytes("KORVELIN.DAT", c.dat);
      WriteBytes("KORVELIN.IDX", c.idx);
    }
    EXPECT_EQ(RecoverInterruptedAppend(), AppendRecovery::kDiscarded) << c.what;
    EXPECT_FALSE(Exists(kAppendJournalName)) << c.what;
    if (!c.dat.empty()) {
      EXPECT_EQ(ReadBytes("KORVELIN.DAT"), c.dat) << c.what;
      EXPECT_EQ(ReadBytes("KORVELIN.IDX"), c.idx) << c.what;
    }
  }
}

TEST_F(AppendJournalTest, RecordThatCannotBeWrittenEndsTheRunWith27) {
  std::filesystem::create_directory(kAppendJournalName);
  EXPECT_EQ(testing::ErrorCodeOf([this] { BeginAppend(db_.index, 2); }), 27);
  EXPECT_EQ(ReadBytes("KORVELIN.DAT"), db_.bytes);
}

}  // namespace
}  // namespace korvelin
