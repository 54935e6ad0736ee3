#include "display/rebuild.h"

#include <string>

#include "config/bbs_system.h"
#include "config/program_config.h"
#include "database/list_index.h"
#include "display/display_files.h"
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
  DisplayLine().ColourState = 255;
  AppendColourCode(Settings().ColourTable[DWH], true);
  CheckRunTime(file.WriteLine(DisplayLine().AscLine + "DidWhat? Codes:"));
  CheckRunTime(file.WriteLine(" "));
  CheckRunTime(file.WriteLine(
      "(N)ewUser Online,   (U)ploaded, (D)ownloaded,  (R)ead Mail, (S)ent Mail"));
  CheckRunTime(file.WriteLine("(O)nline Game/Door, (C)hatted with Sysop/User, (P)aged the Sysop"));
  CheckRunTime(file.WriteLine(" "));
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
  if (changed.DidWhat) WriteDidWhatFile();
  EnterSystemDirectory();
}

}  // namespace korvelin
