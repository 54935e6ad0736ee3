#include "database/record_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/database_test_support.h"

namespace korvelin {
namespace {

using testing::Bytes;
using testing::Caller;
using testing::ErrorCodeOf;

class RecordCopyTest : public testing::ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    std::string bytes;
    // More records than one block, every third without a log-on time.
    for (uint32_t i = 0; i < 2 * kCopyBlockRecords + 7; ++i) {
      bytes += Bytes(Caller("Call " + std::to_string(i), i % 3 == 0 ? 0 : 100));
    }
    source_bytes_ = bytes;
    WriteBytes("SOURCE.DAT", bytes);
  }
  // Copies into a new OUT.DAT and returns what it holds afterwards.
  std::string Copy(uint32_t first, uint32_t count, RecordFilter keep, uint32_t* written) {
    RecordFile source("SOURCE.DAT");
    EXPECT_EQ(OpenRecordFile(source, kRecordSize102, ModeReadShared, OpenAction::OpenExisting), 0);
    RecordFile out("OUT.DAT");
    EXPECT_EQ(OpenRecordFile(out, kRecordSize102, ModeWriteDenyWrite, OpenAction::CreateEmpty), 0);
    *written = CopyCallerRecords(source, first, count, out, 21, 27, keep);
    EXPECT_EQ(out.Commit(), 0);
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(source.Close(), 0);
    return ReadBytes("OUT.DAT");
  }
  std::string source_bytes_;
};

TEST_F(RecordCopyTest, CopiesARangeAcrossBlocks) {
  uint32_t written = 0;
  const uint32_t count = kCopyBlockRecords + 20;
  EXPECT_EQ(Copy(5, count, nullptr, &written),
            source_bytes_.substr(5 * kRecordSize102, count * kRecordSize102));
  EXPECT_EQ(written, count);
  EXPECT_EQ(Copy(0, 0, nullptr, &written), "");
  EXPECT_EQ(written, 0u);
}

TEST_F(RecordCopyTest, FilterChoosesRecords) {
  uint32_t written = 0;
  const std::string out = Copy(
      0, 2 * kCopyBlockRecords + 7,
      [](const uint8_t* record, RecordForm form) {
        return DecodeCallerRecord(record, form).LogOn != 0;
      },
      &written);
  std::string expected;
  for (uint32_t i = 0; i < 2 * kCopyBlockRecords + 7; ++i) {
    if (i % 3 != 0) expected += source_bytes_.substr(i * kRecordSize102, kRecordSize102);
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(written, expected.size() / kRecordSize102);
}

TEST_F(RecordCopyTest, NothingIsReadPastTheEnd) {
  const uint32_t records = 2 * kCopyBlockRecords + 7;
  for (const auto& [first, count] : {std::pair<uint32_t, uint32_t>{records - 3, 4},
                                     {records + 1, 1},
                                     {0, records + 1},
                                     {0xFFFFFFF0u, 0x20}}) {
    uint32_t written = 0;
    EXPECT_EQ(ErrorCodeOf([&] { Copy(first, count, nullptr, &written); }), 21)
        << first << "+" << count;
  }
  // A file that ends in part of a record holds only its whole records.
  WriteBytes("SOURCE.DAT", source_bytes_.substr(0, 3 * kRecordSize102 + 50));
  uint32_t written = 0;
  EXPECT_EQ(ErrorCodeOf([&] { Copy(0, 4, nullptr, &written); }), 21);
}

}  // namespace
}  // namespace korvelin
