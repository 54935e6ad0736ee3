#include "database/owed_display_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "database/database_test_support.h"

namespace korvelin {
namespace {

using OwedDisplayFilesTest = testing::ScratchDirectoryTest;

ChangedLists Lists(std::initializer_list<int> slots, bool did_what = false) {
  ChangedLists owed;
  for (int slot : slots) owed.Lists.set(static_cast<size_t>(slot));
  owed.DidWhat = did_what;
  return owed;
}

bool Same(const ChangedLists& a, const ChangedLists& b) {
  return a.Lists == b.Lists && a.DidWhat == b.DidWhat;
}

TEST(OwedTextTest, NamesTheListsInSlotOrderAndReadsThemBackInAnyForm) {
  EXPECT_EQ(OwedText(Lists({10, 0, 9}, true)), "KRVDAY9\r\nKRVBEST\r\nKRVTODAY\r\nKRVDWHAT\r\n");
  EXPECT_EQ(OwedText(ChangedLists::None()), "");
  ChangedLists read;
  EXPECT_TRUE(ParseOwed(OwedText(ChangedLists::Every()), &read));
  EXPECT_TRUE(Same(read, ChangedLists::Every()));
  EXPECT_TRUE(ParseOwed("krvtoday\n\n  KRVDAY1  \r\nKRVTODAY", &read));
  EXPECT_TRUE(Same(read, Lists({8, 10})));
  for (const char* damaged : {"KRVDAY10\r\n", "KRVTODAY\r\nKRVDAY\r\n", "KRVTODAY.ASC\r\n"}) {
    EXPECT_FALSE(ParseOwed(damaged, &read)) << damaged;
  }
}

TEST_F(OwedDisplayFilesTest, DebtsAddUpAndAreSettledListByList) {
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), ChangedLists::None()));
  OweDisplayFiles(Lists({10}));
  EXPECT_EQ(ReadBytes(kOwedFileName), "KRVTODAY\r\n");
  OweDisplayFiles(Lists({8, 10}, true));
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), Lists({8, 10}, true)));
  // Yesterday's and KRVDWHAT.ASC written, today's skipped as busy, and the best day's skipped
  // although it was not owed.
  SettleOwedDisplayFiles(Lists({8, 9, 10}, true), Lists({9, 10}));
  EXPECT_EQ(ReadBytes(kOwedFileName), "KRVBEST\r\nKRVTODAY\r\n");
  SettleOwedDisplayFiles(ChangedLists::Every(), ChangedLists::None());
  EXPECT_FALSE(Exists(kOwedFileName));
}

TEST_F(OwedDisplayFilesTest, ARecordThatCannotBeReadOwesEverything) {
  WriteBytes(kOwedFileName, "KRVTODAY\r\nnot a list\r\n");
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), ChangedLists::Every()));
  std::string too_long;
  for (int i = 0; i < 13; ++i) too_long += "KRVTODAY\r\n";
  WriteBytes(kOwedFileName, too_long);
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), ChangedLists::Every()));
  std::filesystem::remove(kOwedFileName);
  std::filesystem::create_directory(kOwedFileName);
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), ChangedLists::Every()));
}

}  // namespace
}  // namespace korvelin
