#include "database/owed_display_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "database/database_test_support.h"

namespace korvelin {
namespace {

using OwedDisplayFilesTest = testing::ScratchDirectoryTest;

OwedFiles Lists(std::initializer_list<int> slots, bool did_what = false) {
  OwedFiles owed;
  for (int slot : slots) owed.DisplayFiles.Lists.set(static_cast<size_t>(slot));
  owed.DisplayFiles.DidWhat = did_what;
  return owed;
}

WebPageSet Pages(std::initializer_list<int> slots, bool index = false) {
  WebPageSet pages;
  for (int slot : slots) pages.Lists.set(static_cast<size_t>(slot));
  pages.Index = index;
  return pages;
}

OwedFiles WithPages(OwedFiles owed, const WebPageSet& pages) {
  owed.Pages = pages;
  return owed;
}

bool Same(const OwedFiles& a, const OwedFiles& b) {
  return a.DisplayFiles.Lists == b.DisplayFiles.Lists &&
         a.DisplayFiles.DidWhat == b.DisplayFiles.DidWhat && a.Pages.Lists == b.Pages.Lists &&
         a.Pages.Index == b.Pages.Index;
}

const OwedFiles kEverything{ChangedLists::Every(), WebPageSet::Every()};

TEST(OwedTextTest, NamesTheListsInSlotOrderAndReadsThemBackInAnyForm) {
  EXPECT_EQ(OwedText(Lists({10, 0, 9}, true)), "KRVDAY9\r\nKRVBEST\r\nKRVTODAY\r\nKRVDWHAT\r\n");
  EXPECT_EQ(OwedText(OwedFiles{}), "");
  // Pages after the display files, by their file names.
  EXPECT_EQ(OwedText(WithPages(Lists({10}), Pages({10, 8}, true))),
            "KRVTODAY\r\nKRVDAY1.HTM\r\nKRVTODAY.HTM\r\nINDEX.HTM\r\n");
  EXPECT_EQ(OwedText(WithPages(OwedFiles{}, Pages({}, true))), "INDEX.HTM\r\n");
  OwedFiles read;
  EXPECT_TRUE(ParseOwed(OwedText(kEverything), &read));
  EXPECT_TRUE(Same(read, kEverything));
  // A record of display files alone, as runs before the pages wrote it, reads as it did.
  EXPECT_TRUE(ParseOwed("krvtoday\n\n  KRVDAY1  \r\nKRVTODAY", &read));
  EXPECT_TRUE(Same(read, Lists({8, 10})));
  EXPECT_TRUE(ParseOwed("index.htm\r\nKRVBEST.htm\r\nKRVBEST\r\n", &read));
  EXPECT_TRUE(Same(read, WithPages(Lists({9}), Pages({9}, true))));
  for (const char* damaged : {"KRVDAY10\r\n", "KRVTODAY\r\nKRVDAY\r\n", "KRVTODAY.ASC\r\n",
                              "INDEX\r\n", "KRVDWHAT.HTM\r\n", ".HTM\r\n"}) {
    EXPECT_FALSE(ParseOwed(damaged, &read)) << damaged;
  }
}

TEST_F(OwedDisplayFilesTest, DebtsAddUpAndAreSettledListByList) {
  const WebPageSet no_pages;
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), OwedFiles{}));
  OweDisplayFiles(ChangedLists::One(10));
  EXPECT_EQ(ReadBytes(kOwedFileName), "KRVTODAY\r\n");
  OweDisplayFiles(Lists({8, 10}, true).DisplayFiles);
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), Lists({8, 10}, true)));
  // Yesterday's and KRVDWHAT.ASC written, today's skipped as busy, and the best day's skipped
  // although it was not owed.
  SettleOwedDisplayFiles(Lists({8, 9, 10}, true).DisplayFiles, Lists({9, 10}).DisplayFiles,
                         no_pages, no_pages);
  EXPECT_EQ(ReadBytes(kOwedFileName), "KRVBEST\r\nKRVTODAY\r\n");
  SettleOwedDisplayFiles(ChangedLists::Every(), ChangedLists::None(), no_pages, no_pages);
  EXPECT_FALSE(Exists(kOwedFileName));
}

// Pages that the web directory refused stay owed beside the display files until a run writes
// them; a run that wrote a page and then failed on it again owes it.
TEST_F(OwedDisplayFilesTest, PagesNotWrittenAreOwedUntilWritten) {
  OweDisplayFiles(ChangedLists::One(10));
  SettleOwedDisplayFiles(ChangedLists::One(10), ChangedLists::None(), Pages({8}),
                         Pages({10}, true));
  EXPECT_EQ(ReadBytes(kOwedFileName), "KRVTODAY.HTM\r\nINDEX.HTM\r\n");
  // Another list's display files owed keep the pages owed; a run writing no pages (no web
  // directory) leaves them.
  OweDisplayFiles(ChangedLists::One(0));
  SettleOwedDisplayFiles(ChangedLists::One(0), ChangedLists::None(), WebPageSet{}, WebPageSet{});
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), WithPages(OwedFiles{}, Pages({10}, true))));
  SettleOwedDisplayFiles(ChangedLists::None(), ChangedLists::None(), Pages({10}), WebPageSet{});
  EXPECT_EQ(ReadBytes(kOwedFileName), "INDEX.HTM\r\n");
  SettleOwedDisplayFiles(ChangedLists::None(), ChangedLists::None(), Pages({}, true), WebPageSet{});
  EXPECT_FALSE(Exists(kOwedFileName));
}

TEST_F(OwedDisplayFilesTest, ARecordThatCannotBeReadOwesEverything) {
  WriteBytes(kOwedFileName, "KRVTODAY\r\nnot a list\r\n");
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), kEverything));
  // Longer than any record this program writes (every list, KRVDWHAT and every page).
  std::string too_long;
  for (int i = 0; i < 25; ++i) too_long += "KRVTODAY\r\n";
  WriteBytes(kOwedFileName, too_long);
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), kEverything));
  std::filesystem::remove(kOwedFileName);
  std::filesystem::create_directory(kOwedFileName);
  EXPECT_TRUE(Same(ReadOwedDisplayFiles(), kEverything));
}

}  // namespace
}  // namespace korvelin
