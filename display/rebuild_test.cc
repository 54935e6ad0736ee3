#include "display/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "config/program_config.h"
#include "config/settings_test_support.h"
#include "database/caller_record.h"
#include "database/database_test_support.h"
#include "database/list_index.h"
#include "database/owed_display_files.h"
#include "display/display_files.h"
#include "display/display_test_support.h"
#include "platform/console.h"
#include "support/run_state.h"

namespace korvelin {
namespace {

using display_test::FileLockHolder;
using display_test::ReadBytes;
using display_test::RunEnding;
using display_test::TempDirectory;
using display_test::WriteBytes;

const char kDidWhatFile[] =
    "\x0B"
    "b0B"
    "DidWhat? Codes:\r\n"
    " \r\n"
    "(N)ewUser Online,   (U)ploaded, (D)ownloaded,  (R)ead Mail, (S)ent Mail\r\n"
    "(O)nline Game/Door, (C)hatted with Sysop/User, (P)aged the Sysop\r\n"
    " \r\n";

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSettings(ProgramSettings{});
    ChangeSettings([&](ProgramSettings& s) {
      s.BbsName = "Test BBS";
      s.AppendMenuLine = true;
      s.InUseTimeout = 1;
    });
    InstallRunState(RunState{});
    InstallBbsSystem(BbsSystem{});
    ChangeBbsSystem([&](BbsSystem& bbs) { bbs.SystemPath = dir_.path() + "/"; });
    platform::SetConsole(&console_);
  }
  void TearDown() override {
    platform::SetConsole(nullptr);
    InstallSettings(ProgramSettings{});
    InstallBbsSystem(BbsSystem{});
    InstallRunState(RunState{});
  }

  // A BBS installation in the temporary directory: its configuration files, naming DISPLAY as
  // the display directory, and a database of eleven empty lists, each behind its marker.
  std::string Installation() {
    const std::string display = dir_.File("DISPLAY");
    std::filesystem::create_directory(display);
    std::string config(kConfigBufferSize, '\0');
    config[kDisplayPathOffset] = static_cast<char>(display.size());
    config.replace(kDisplayPathOffset + 1, display.size(), display);
    WriteBytes(dir_.File("CONFIG.EZY"), config);
    WriteBytes(dir_.File("CONSTANT.EZY"), std::string(kConstantBufferSize, '\0'));
    const testing::SmallDatabase database = testing::MakeDatabase(std::vector<int>(11, 0));
    WriteBytes(dir_.File("KORVELIN.IDX"), testing::IndexBytes(database.index));
    WriteBytes(dir_.File("KORVELIN.DAT"), database.bytes);
    return display;
  }

  std::string Console() const { return display_test::WithoutColourMarkers(console_.output); }

  TempDirectory dir_;
  platform::MemoryConsole console_;
};

TEST_F(RebuildTest, DidWhatFileExactBytes) {
  WriteBytes(dir_.File("KRVDWHAT.ASC"), std::string(1000, 'x'));
  WriteDidWhatFile();
  EXPECT_EQ(ReadBytes(dir_.File("KRVDWHAT.ASC")), kDidWhatFile);
}

TEST_F(RebuildTest, DidWhatFileStartsWithItsColourAfterAListInThatColour) {
  ChangeSettings([&](ProgramSettings& s) { s.ColourTable.fill(9); });
  ListIndex index{};
  for (int slot = 0; slot < kListSlots; ++slot) index[slot] = PlaceholderEntry(slot);
  WriteDisplayFiles(index, kTodaySlot);  // a list that ends in colour 9
  WriteDidWhatFile();
  EXPECT_EQ(ReadBytes(dir_.File("KRVDWHAT.ASC")).substr(0, 19),
            "\x0B"
            "b09"
            "DidWhat? Codes:");
}

TEST_F(RebuildTest, UncreatableDidWhatFileEndsWith24) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps the current directory of a process from being removed";
#endif
  std::filesystem::remove_all(dir_.path());
  EXPECT_EQ(RunEnding([] { WriteDidWhatFile(); }), "ErrorCode 24");
}

TEST_F(RebuildTest, RebuildWritesEveryFileAndOneConsoleLine) {
  const std::string display = Installation();
  WebPages no_pages;
  RebuildDisplayFiles(no_pages);

  EXPECT_EQ(Console(), "\n\xFE Rebuilding ASL/ASC Caller List Files (Real Names).\n\n");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(display)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 23);
  EXPECT_EQ(ReadBytes(display + "/KRVDWHAT.ASC"), kDidWhatFile);
  for (int slot = 0; slot < kListSlots; ++slot) {
    for (const char* extension : {".ASC", ".ASL"}) {
      const std::string name = ListBaseName(slot) + extension;
      const std::string bytes = ReadBytes(display + "/" + name);
      // Seven header lines and the two menu lines of an empty list.
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 9) << name;
    }
  }
  // The run goes on in the system directory.
  EXPECT_TRUE(std::filesystem::equivalent(platform::CurrentDirectory(), dir_.path()));
}

// A database whose markers are gone (overwritten with zeros of its size) holds no list to show:
// the rebuild ends with 21 before any display file is written, rather than showing its records
// as callers; one whose index alone is stale is rebuilt after the index is repaired.
TEST_F(RebuildTest, IndexIsCheckedAgainstTheMarkersFirst) {
  const std::string display = Installation();
  const std::string database = ReadBytes(dir_.File("KORVELIN.DAT"));
  const std::string index = ReadBytes(dir_.File("KORVELIN.IDX"));
  WriteBytes(dir_.File("KORVELIN.DAT"), std::string(database.size(), '\0'));
  WebPages no_pages;
  EXPECT_EQ(RunEnding([&] { RebuildDisplayFiles(no_pages); }), "ErrorCode 21");
  EXPECT_TRUE(std::filesystem::is_empty(display));
  EXPECT_EQ(ReadBytes(dir_.File("KORVELIN.IDX")), index);

  WriteBytes(dir_.File("KORVELIN.DAT"), database);
  WriteBytes(dir_.File("KORVELIN.IDX"), index.substr(0, 100) + std::string(10, '\0'));
  console_.output.clear();
  RebuildDisplayFiles(no_pages);
  EXPECT_EQ(Console(),
            "\n\xFE Rebuilding ASL/ASC Caller List Files (Real Names)\n"
            "\xFE Repairing the Caller List Database Index from its Markers.\n"
            "\xFE Updating the Caller List Database Index.\n"
            "\xFE Rebuilding ASL/ASC Caller List Files (Real Names).\n\n");
  EXPECT_TRUE(std::filesystem::exists(display + "/KRVTODAY.ASC"));
}

TEST_F(RebuildTest, BusySlotIsReportedInsideTheRebuildLine) {
  const std::string display = Installation();
  WriteBytes(display + "/KRVDAY5.ASC", "old asc");
  FileLockHolder node(display + "/KRVDAY5.ASC");
  ChangeRunState([&](RunState& run) { run.UseAliases = true; });
  // The web site shows what the BBS shows: a list whose display files stay busy keeps its page.
  const std::string web = dir_.File("WEB");
  std::filesystem::create_directory(web);
  WebPages pages(web + "/");
  RebuildDisplayFiles(pages);

  EXPECT_EQ(Console(),
            "\n\xFE Rebuilding ASL/ASC Caller List Files (Aliases)\n"
            "\xFE KRVDAY5.ASC File is Currently in Use.\n"
            "\xFE Skipping Update of KRVDAY5.ASC.\n\n");
  EXPECT_EQ(ReadBytes(display + "/KRVDAY5.ASC"), "old asc");
  EXPECT_FALSE(std::filesystem::exists(display + "/KRVDAY5.ASL"));
  EXPECT_TRUE(std::filesystem::exists(display + "/KRVDAY4.ASL"));
  EXPECT_TRUE(std::filesystem::exists(display + "/KRVTODAY.ASC"));
  EXPECT_FALSE(pages.failed());
  EXPECT_FALSE(std::filesystem::exists(web + "/KRVDAY5.HTM"));
  for (const char* page : {"KRVDAY4.HTM", "KRVTODAY.HTM", "INDEX.HTM"}) {
    EXPECT_TRUE(std::filesystem::exists(web + "/" + page)) << page;
  }
}

// A web directory that lacks a page gets them all before the run's own work, except the page of
// a list whose display files are owed and still busy: that one waits with its display files.
TEST_F(RebuildTest, OwedPagesAreWrittenWholeButABusyListKeepsItsPage) {
  const std::string display = Installation();
  const std::string web = dir_.File("WEB");
  std::filesystem::create_directory(web);
  WriteBytes(web + "/KRVDAY5.HTM", "old page");
  WriteBytes(display + "/KRVDAY5.ASC", "old asc");
  OweDisplayFiles(ChangedLists::One(ListSlot(5)));
  FileLockHolder node(display + "/KRVDAY5.ASC");
  WebPages pages(web + "/");
  PayOwedDisplayFiles(pages);

  EXPECT_EQ(Console(),
            "\n\xFE Rebuilding ASL/ASC Caller List Files (Real Names)\n"
            "\xFE KRVDAY5.ASC File is Currently in Use.\n"
            "\xFE Skipping Update of KRVDAY5.ASC.\n"
            "\n\xFE Writing the HTML Caller List Pages.\n");
  EXPECT_FALSE(pages.failed());
  EXPECT_EQ(ReadBytes(web + "/KRVDAY5.HTM"), "old page");
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (slot == ListSlot(5)) continue;
    EXPECT_TRUE(std::filesystem::exists(web + "/" + WebPageName(slot))) << slot;
  }
  EXPECT_TRUE(std::filesystem::exists(web + "/INDEX.HTM"));
  // Still owed: the busy list's display files, and so its page with them.
  const OwedFiles owed = ReadOwedDisplayFiles();
  EXPECT_EQ(owed.DisplayFiles.Lists, ChangedLists::One(ListSlot(5)).Lists);
  EXPECT_FALSE(owed.Pages.Any());
}

}  // namespace
}  // namespace korvelin
