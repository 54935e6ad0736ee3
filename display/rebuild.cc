#include "display/rebuild.h"

#include <string>

#include "config/bbs_system.h"
#include "config/program_config.h"
#include "database/list_index.h"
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

void RebuildDisplayFiles() {
  WriteLine();
  WriteStatus(std::string(" Rebuilding ASL/ASC Caller List Files ") +
              (Run().UseAliases ? "(Aliases)" : "(Real Names)"));
  LoadBbsConfiguration();
  const ListIndex index = ReadListIndex();
  EnterDisplayDirectory();
  WriteDidWhatFile();
  // Nine days ago first, today last.
  for (int slot = 0; slot < kListSlots; ++slot) WriteDisplayFiles(index, slot);
  WriteIndexPage(index);
  WriteText(".");
  WriteLine();
  WriteLine();
  EnterSystemDirectory();
}

void WriteChangedDisplayFiles(const ListIndex& index, const ChangedLists& changed) {
  EnterDisplayDirectory();
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (changed.Lists.test(static_cast<size_t>(slot))) WriteDisplayFiles(index, slot);
  }
  // The web pages' index names every list with its date and calls.
  if (changed.Lists.any()) WriteIndexPage(index);
  if (changed.DidWhat) WriteDidWhatFile();
  EnterSystemDirectory();
}

}  // namespace korvelin
