#include "display/rebuild.h"

#include <string>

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
#include "support/run_state.h"
#include "support/termination.h"

namespace korvelin {

namespace {

constexpr const char* kDidWhatFileName = "KRVDWHAT.ASC";

bool Same(const ChangedLists& a, const ChangedLists& b) {
  return a.Lists == b.Lists && a.DidWhat == b.DidWhat;
}

}  // namespace

void WriteDidWhatFile() {
  // The new file is written aside and renamed over the old one, so a caller reading it sees the
  // old text or the new, never none (deleting it first would leave a moment without a file).
  TextFile file(kDidWhatFileName);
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
  CheckRunTime(file.Close());
}

namespace {

// The display files of a slot, then its web page: the web site shows what the BBS shows, so a
// list whose display files stay busy keeps its old page too.  True when they were written.
bool WriteListFiles(const ListIndex& index, int slot, WebPages& pages) {
  if (!WriteDisplayFiles(index, slot)) return false;
  pages.WriteListPage(slot, index[slot]);
  return true;
}

// The files of each list of `lists`, in slot order (nine days ago first, today last); returns
// the lists skipped as busy.
ChangedLists WriteListsFiles(const ListIndex& index, const ChangedLists& lists,
                             WebPages& pages) {
  ChangedLists skipped;
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (lists.Lists.test(static_cast<size_t>(slot)) && !WriteListFiles(index, slot, pages)) {
      skipped.Lists.set(static_cast<size_t>(slot));
    }
  }
  return skipped;
}

}  // namespace

void RebuildDisplayFiles(WebPages& pages) {
  WriteLine();
  WriteStatus(std::string(" Rebuilding ASL/ASC Caller List Files ") +
              (Run().UseAliases ? "(Aliases)" : "(Real Names)"));
  LoadBbsConfiguration();
  const ListIndex index = ReadListIndex();
  EnterDisplayDirectory();
  WriteDidWhatFile();
  // Nine days ago first, today last.  Every debt is paid, but a list skipped as busy stays owed.
  const ChangedLists skipped = WriteListsFiles(index, ChangedLists::Every(), pages);
  pages.WriteIndexPage(index);
  WriteText(".");
  WriteLine();
  WriteLine();
  EnterSystemDirectory();
  SettleOwedDisplayFiles(ChangedLists::Every(), skipped);
}

void WriteChangedDisplayFiles(const ListIndex& index, const ChangedLists& changed,
                              WebPages& pages) {
  EnterDisplayDirectory();
  const ChangedLists skipped = WriteListsFiles(index, changed, pages);
  // The index page names every list with its date and calls.
  if (changed.Lists.any()) pages.WriteIndexPage(index);
  if (changed.DidWhat) WriteDidWhatFile();
  EnterSystemDirectory();
  SettleOwedDisplayFiles(changed, skipped);
}

void PayOwedDisplayFiles(WebPages& pages) {
  const ChangedLists owed = ReadOwedDisplayFiles();
  if (!owed.Any()) return;
  LoadBbsConfiguration();
  // The lists are drawn through the index: after a run cut off before its index write, the
  // index must first describe the database again.
  const ListIndex index = RepairIndexIfNeeded(ReadListIndex());
  WriteLine();
  WriteStatus(Same(owed, ChangedLists::One(kTodaySlot))
                  ? " Updating Today's ASL/ASC Caller List Files "
                  : " Rebuilding ASL/ASC Caller List Files ");
  WriteText(Run().UseAliases ? "(Aliases)" : "(Real Names)");
  WriteChangedDisplayFiles(index, owed, pages);
  WriteLine(".");
}

}  // namespace korvelin
