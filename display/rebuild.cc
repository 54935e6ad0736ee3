#include "display/rebuild.h"

#include <bitset>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "config/program_config.h"
#include "database/index_repair.h"
#include "database/list_index.h"
#include "database/owed_display_files.h"
#include "display/display_files.h"
#include "display/list_lines.h"
#include "display/web_pages.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/program_file_names.h"
#include "support/run_state.h"
#include "support/termination.h"

namespace korvelin {

namespace {

bool Same(const ChangedLists& a, const ChangedLists& b) {
  return a.Lists == b.Lists && a.DidWhat == b.DidWhat;
}

// The pages a batch of writing has paid.  A run without a web directory has no web site to
// owe pages to: what the record owed of them goes.
WebPageSet PagesPaid(const WebPages& pages) {
  return pages.directory().empty() ? WebPageSet::Every() : pages.written();
}

}  // namespace

void WriteDidWhatFile() {
  // The new file is written aside and renamed over the old one, so a caller reading it sees the
  // old text or the new, never none (deleting it first would leave a moment without a file).
  TextFile file(std::string(kDidWhatBaseName) + kAscExtension);
  if (OpenTextFile(file, OpenAction::CreateEmpty) != 0) Terminate(kErrorWritingDisplayFiles);

  // The file is shown on its own, so it starts with its colour whatever the last list ended in.
  DisplayLineState colour;
  AppendColourCode(colour, Settings().ColourTable[DWH], true);
  // Only the first line carries the code: the others show in the same colour.
  for (size_t line = 0; line < kDidWhatFileLines.size(); ++line) {
    std::string text(kDidWhatFileLines[line]);
    if (line == 0) text.insert(0, colour.AscLine);
    CheckRunTime(file.WriteLine(text));
  }
  CheckInUseLockInDisplayDirectory();
  CheckRunTime(file.Close());
}

namespace {

// Where KRVDWHAT.ASC goes among a directory's lists, in the directories that take .ASC files.
enum class DidWhatFile : uint8_t { kNone, kBeforeLists, kAfterLists };

// The files of each list of `lists` in every display directory, in slot order (nine days ago
// first, today last), each list's web page after its display files: the web site shows what
// the BBS shows, so a list whose display files stay busy keeps its old page too (the page
// follows the first directory of .ASC files).  Returns the lists skipped as busy anywhere, and
// in `*files_skipped` how many times one was.
ChangedLists WriteListsFiles(const ListIndex& index, const ChangedLists& lists, WebPages& pages,
                             DidWhatFile did_what, uint32_t* files_skipped) {
  // A run whose lock another has taken over leaves the display files, the web pages and
  // KORVELIN.OWE to the run that holds it.
  CheckInUseLock();
  ChangedLists skipped;
  std::bitset<kListSlots> pages_written;
  ForEachDisplayDirectory([&](DisplayFileKinds kinds) {
    if (did_what == DidWhatFile::kBeforeLists && TakesAsc(kinds)) WriteDidWhatFile();
    for (int slot = 0; slot < kListSlots; ++slot) {
      const auto bit = static_cast<size_t>(slot);
      if (!lists.Lists.test(bit)) continue;
      if (!WriteDisplayFiles(index, slot, kinds)) {
        skipped.Lists.set(bit);
        ++*files_skipped;
      } else if (TakesAsc(kinds) && !pages_written.test(bit)) {
        pages.WriteListPage(slot, index[slot]);
        pages_written.set(bit);
      }
    }
    if (did_what == DidWhatFile::kAfterLists && TakesAsc(kinds)) WriteDidWhatFile();
  });
  return skipped;
}

}  // namespace

void ForEachDisplayDirectory(const std::function<void(DisplayFileKinds)>& write) {
  std::vector<DisplayDirectory> directories = Bbs().DisplayDirectories;
  if (directories.empty()) directories.push_back({DisplayPath(), DisplayFileKinds::kBoth});
  for (const DisplayDirectory& directory : directories) {
    EnterSystemDirectory();
    EnterDisplayDirectory(directory);
    write(directory.Kinds);
  }
  EnterSystemDirectory();
}

DisplayFilesWritten RebuildDisplayFiles(WebPages& pages) {
  DisplayFilesWritten written;
  const auto write_rebuilding = [] {
    WriteStatus(std::string(" Rebuilding ASL/ASC Caller List Files ") +
                (Run().UseAliases ? "(Aliases)" : "(Real Names)"));
  };
  WriteLine();
  write_rebuilding();
  LoadBbsConfiguration();
  ListIndex index = ReadListIndex();
  // The lists are drawn through the index: an index that KORVELIN.DAT's markers contradict
  // (a database overwritten or damaged, a run cut off before its index write) would show its
  // records as callers.  It is repaired from the markers first, or the run ends with 21 when
  // they are damaged too, as every other maintaining run does.
  if (!IndexAgreesWithDatabase(index)) {
    WriteLine();
    index = RecoverIndexFromMarkers();
    write_rebuilding();
  }
  // Every debt is paid, but a list skipped as busy stays owed.
  const ChangedLists skipped = WriteListsFiles(index, ChangedLists::Every(), pages,
                                               DidWhatFile::kBeforeLists, &written.Skipped);
  pages.WriteIndexPage(index);
  WriteText(".");
  WriteLine();
  WriteLine();
  EnterSystemDirectory();
  SettleOwedDisplayFiles(ChangedLists::Every(), skipped, PagesPaid(pages), pages.not_written());
  return written;
}

DisplayFilesWritten WriteChangedDisplayFiles(const ListIndex& index, const ChangedLists& changed,
                                             WebPages& pages) {
  DisplayFilesWritten written;
  const ChangedLists skipped = WriteListsFiles(
      index, changed, pages, changed.DidWhat ? DidWhatFile::kAfterLists : DidWhatFile::kNone,
      &written.Skipped);
  // The index page names every list with its date and calls.
  if (changed.Lists.any()) pages.WriteIndexPage(index);
  SettleOwedDisplayFiles(changed, skipped, PagesPaid(pages), pages.not_written());
  return written;
}

DisplayFilesWritten PayOwedDisplayFiles(WebPages& pages) {
  DisplayFilesWritten written;
  const OwedFiles owed = ReadOwedDisplayFiles();
  // A web directory without all its pages (just named by KORVELIN_HTML, emptied, or mended
  // after a failure) is written whole, so that no link between the pages leads nowhere.
  WebPageSet pages_owed;
  if (!pages.directory().empty()) {
    pages_owed = pages.AnyPageMissing() ? WebPageSet::Every() : owed.Pages;
  } else if (owed.Pages.Any() && !owed.DisplayFiles.Any()) {
    SettleOwedDisplayFiles({}, {}, PagesPaid(pages), {});
  }
  // The page of a list whose display files are owed comes with them, or, while they stay busy,
  // keeps its old page: the web shows what the BBS shows.
  pages_owed.Lists &= ~owed.DisplayFiles.Lists;
  if (!owed.DisplayFiles.Any() && !pages_owed.Any()) return written;
  LoadBbsConfiguration();
  // The lists are drawn through the index: after a run cut off before its index write, the
  // index must first describe the database again.
  const ListIndex index = RepairIndexIfNeeded(ReadListIndex(), &written.IndexRepaired);
  if (owed.DisplayFiles.Any()) {
    WriteLine();
    WriteStatus(Same(owed.DisplayFiles, ChangedLists::One(kTodaySlot))
                    ? " Updating Today's ASL/ASC Caller List Files "
                    : " Rebuilding ASL/ASC Caller List Files ");
    WriteText(Run().UseAliases ? "(Aliases)" : "(Real Names)");
    written.Skipped += WriteChangedDisplayFiles(index, owed.DisplayFiles, pages).Skipped;
    WriteLine(".");
  }
  if (pages_owed.Any()) {
    WriteLine();
    WriteStatus(" Writing the HTML Caller List Pages");
    for (int slot = 0; slot < kListSlots; ++slot) {
      if (pages_owed.Lists.test(static_cast<size_t>(slot))) pages.WriteListPage(slot, index[slot]);
    }
    pages.WriteIndexPage(index);
    WriteLine(".");
    SettleOwedDisplayFiles({}, {}, PagesPaid(pages), pages.not_written());
  }
  return written;
}

}  // namespace korvelin
