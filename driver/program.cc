#include "driver/program.h"

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "config/program_config.h"
#include "database/backup.h"
#include "database/export_import.h"
#include "database/index_repair.h"
#include "database/initialise.h"
#include "database/list_index.h"
#include "database/reindex.h"
#include "database/reset_dates.h"
#include "database/update.h"
#include "display/rebuild.h"
#include "driver/exit_handler.h"
#include "driver/in_use_lock.h"
#include "platform/console.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/run_state.h"
#include "support/termination.h"
#include "support/text.h"
#include "viewer/usage.h"
#include "viewer/viewer_menu.h"

namespace korvelin {

namespace {

void RunOperation(RunMode mode) {
  switch (mode) {
    case RunMode::Usage:
      ShowUsage();
      return;
    case RunMode::View:
      RunViewer();
      return;
    case RunMode::Update:
      MarkInUse();
      UpdateAfterCaller();
      ClearInUse();
      return;
    case RunMode::Rebuild:
      MarkInUse();
      RebuildDisplayFiles();
      ClearInUse();
      return;
    case RunMode::ResetDates:
      MarkInUse();
      ResetListDates(true);
      ClearInUse();
      return;
    case RunMode::Export:
      MarkInUse();
      ExportLists();
      ClearInUse();
      return;
    case RunMode::Import:
      MarkInUse();
      ImportLists();
      ClearInUse();
      return;
    case RunMode::Reindex:
      MarkInUse();
      ReindexDatabase();
      ClearInUse();
      return;
  }
}

void MainSequence() {
  RunState& run = Run();
  ProgramSettings& settings = Settings();
  SetTextColour(15);
  settings.BestDayKey = '*';
  run.InitialisationRun = false;
  ReadCommandLine();
  settings.ColourTable = DefaultColourTable();
  InitMarkerRecord();

  ReadProgramConfig();
  EnterSystemDirectory();

  const bool maintaining = IsMaintainingMode(run.Mode);
  if (maintaining) {
    platform::TheConsole().ClearScreen();
    WriteLine(ProgramTitle() + std::string(AuthorNotice));
    WaitWhileInUse();
    BackupDatabase();
    BackupIndex();
  }

  if (!settings.ConfigMissing && (!FileExists("KORVELIN.DAT") || !FileExists("KORVELIN.IDX"))) {
    // A lost index beside a database that still holds its eleven lists is rebuilt from their
    // markers: starting a new database would throw ten days of history and the best day away.
    if (FileExists("KORVELIN.DAT") && DatabaseHoldsAllLists()) {
      RecoverIndexFromMarkers();
    } else {
      InitialiseDatabase();
    }
  }

  RunOperation(run.Mode);
  EnterSystemDirectory();

  if (maintaining) {
    if (!run.KeepBackups) {
      platform::DeleteFile("KORVELIN.DA2");
      platform::DeleteFile("KORVELIN.ID2");
    }
    WriteLine(ProgramTitle() + " Finished.");
    if (run.PauseAtEnd) PauseBeforeExit();
  }
  Terminate(0);
}

/// `--help` and `--version`, what Linux users type first, answer without a BBS installation.
bool AnswerLinuxOption(const std::vector<std::string>& parameters, int* exit_code) {
  if (parameters.empty()) return false;
  if (parameters[0] == "--help") {
    ShowUsageScreen();
  } else if (parameters[0] == "--version") {
    WriteLine(ProgramTitle());
  } else {
    return false;
  }
  platform::TheConsole().Flush();
  *exit_code = 0;
  return true;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  SetParameters(parameters);
  platform::InstallSignalCleanup();
  DetectMultitasker();
  SetUpTermination();

  int exit_code = 0;
  if (AnswerLinuxOption(parameters, &exit_code)) return exit_code;

  try {
    try {
      FindBbsSystem();
      MainSequence();
    } catch (const std::bad_alloc&) {
      RunTimeError(203);
    } catch (const std::exception&) {
      // A fault of the program's own (an index or length out of range): reported and logged
      // like any run-time error, with this run's lock and unfinished files cleared away.
      RunTimeError(201);
    }
  } catch (const RunEnded& ended) {
    exit_code = ExitHandler(ended);
  }
  platform::TheConsole().Flush();
  platform::RestoreTerminal();
  return exit_code;
}

}  // namespace korvelin
