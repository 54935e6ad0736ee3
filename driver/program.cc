#include "driver/program.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "config/excluded_callers.h"
#include "config/program_config.h"
#include "database/append_journal.h"
#include "database/backup.h"
#include "database/index_repair.h"
#include "database/initialise.h"
#include "database/record_form.h"
#include "display/rebuild.h"
#include "display/web_pages.h"
#include "driver/exit_handler.h"
#include "driver/in_use_lock.h"
#include "driver/privileges.h"
#include "driver/run_modes.h"
#include "driver/run_outcome.h"
#include "driver/status.h"
#include "driver/watch.h"
#include "platform/console.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "platform/watch.h"
#include "support/console_output.h"
#include "support/file_access.h"
#include "support/log_notes.h"
#include "support/program_file_names.h"
#include "support/run_state.h"
#include "support/termination.h"
#include "support/text.h"
#include "viewer/usage.h"

namespace korvelin {

namespace {

// The runs that rewrite display files.
bool WritesDisplayFiles(RunMode mode) {
  return mode == RunMode::Update || mode == RunMode::Rebuild || mode == RunMode::ResetDates;
}

// The passed-over lines of KORVELIN.EXC that a run names on the screen; the rest are counted.
constexpr size_t kPassedOverShown = 3;

// KORVELIN.EXC, read once by every run that can show a list: all but the usage screen (a
// reindex too, which writes the display files when it starts a new database).  The file is the
// sysop's to edit at any time, so each run reads it afresh.  A file that cannot be used is
// reported on the screen and in KORVELIN.ERR, and the lists then keep nobody out: a fault in the
// file never stops an update or changes the database.  True when the file had such a fault.
bool ReadKeptOutCallers() {
  const ExcludedCallersFile file = ReadExcludedCallers();
  InstallExcludedCallers(file.Callers);
  const std::string name(kExcludedCallersFileName);
  if (!file.Disregarded.empty()) {
    WriteStatusLine(" " + name + " Disregarded, " + file.Disregarded +
                    ": No Caller is Kept Out of the Lists.");
    AppendLogNote("Warning        : " + name + " disregarded, " + file.Disregarded +
                  ": no caller is kept out of the lists");
    return true;
  }
  if (file.PassedOver.empty()) return false;
  for (size_t line = 0; line < std::min(file.PassedOver.size(), kPassedOverShown); ++line) {
    WriteStatusLine(" " + name + " " + file.PassedOver[line] + ": Line Passed Over.");
  }
  const size_t more = file.PassedOver.size() - 1;
  AppendLogNote("Warning        : " + name + " " + file.PassedOver.front() + ": passed over" +
                (more == 0 ? std::string()
                           : " (and " + NumberToText(static_cast<int32_t>(more)) +
                                 (more == 1 ? " more line" : " more lines") +
                                 ": korvelin --status names them)"));
  return true;
}

// A maintaining run's outcome goes to the health record in the system directory, whatever
// directory the run is in when it ends.
void StartProgress(const RunModeEntry& mode, const RunState& run, RunProgress& progress) {
  if (!mode.TakesLock) return;
  std::string host_path;
  if (platform::MapPath(kHealthRecordName, &host_path) != 0) return;
  progress.Maintaining = true;
  progress.Mode = mode.Mode;
  progress.KeepBackups = run.KeepBackups;
  progress.RecordPath = platform::FullPath(host_path);
}

void MainSequence(InUseLock& lock, RunProgress& progress) {
  SetTextColour(15);
  ReadCommandLine();
  const RunState& run = Run();

  ReadProgramConfig();
  const ProgramSettings& settings = Settings();
  EnterSystemDirectory();
  WritePendingLogNotes();
  // KORVELIN_HTML is read once, as the run starts: every page of the run goes to one place,
  // the directory held now (and, in a run that keeps root's rights, judged before anything
  // changes).
  WebPages pages(WebDirectoryFromEnvironment(Bbs().SystemPath));
  // One that cannot be held is the pages' own failure, found again and reported as they are
  // written.
  static_cast<void>(pages.HoldDirectory());

  const RunModeEntry& mode = RunModeFor(ModeToRun(run.Mode, settings.ConfigMissing));
  StartProgress(mode, run, progress);
  if (mode.TakesLock) {
    platform::TheConsole().ClearScreen();
    WriteLine(ProgramTitle() + std::string(AuthorNotice));
    ShowValueNotes();
    // An update is over in moments unless it rolls the lists over or waits for a node.
    if (mode.Mode == RunMode::Update) lock.DeferLife();
    progress.Events.DeadLockTakenOver = lock.Wait();
  }
  // The screens of the other modes clear it themselves: what a value was read as is in the
  // log, and on the screen before them.
  ShowValueNotes();
  if (mode.Mode != RunMode::Usage) progress.Events.ExcludedCallersNoted = ReadKeptOutCallers();
  // The record forms are known before anything reads a call record: the BBS's from its
  // version, the database's from its own markers (read under the lock when the run changes it).
  const std::optional<RecordForm> stored_form = StoredDatabaseForm();
  DetermineBbsRecordForm(stored_form);
  SetDatabaseForm(stored_form.value_or(Bbs().Form));
  // What the sysop gave the run to read is looked at before anything is copied or changed.
  if (mode.CheckInput != nullptr) mode.CheckInput();
  // A BBS moved from one Ezycom form to the other: its database follows it (below).
  const bool converts =
      mode.TakesLock && DatabaseForm() != Bbs().Form && FileExists(kDatabaseFileName);
  const bool backed_up = mode.TakesLock && BacksUpAtStart(mode.Mode, run.KeepBackups, converts);
  if (mode.TakesLock) {
    // An append that a run left unfinished is finished or undone before anything is copied.
    RecoverInterruptedAppend();
  }
  if (backed_up || converts) lock.MayTakeAWhile();
  if (backed_up) {
    BackupDatabase();
    BackupIndex();
  }

  // TODAY.BBS and YESTER.BBS: opened once each, when first read, and read from there to the end
  // of the run, the initialisation's reads and the update's alike.
  BbsCallFiles call_files;
  RunContext context{run, pages, call_files};
  context.Progress = &progress;
  if (mode.TakesLock) context.Lock = &lock;
  context.BackedUp = backed_up;
  const bool database_missing =
      !settings.ConfigMissing && (!FileExists(kDatabaseFileName) || !FileExists(kIndexFileName));
  // A lost index beside a database that still holds its eleven lists is rebuilt from their
  // markers: starting a new database would throw ten days of history and the best day away.
  const bool recover_index =
      database_missing && FileExists(kDatabaseFileName) && DatabaseHoldsAllLists();
  // A BBS of 1.10 or later without its display directories ends before the database changes.
  if (Bbs().Form == RecordForm::Ezycom110 &&
      ((database_missing && !recover_index) || WritesDisplayFiles(run.Mode))) {
    LoadBbsConfiguration();
  }
  if (database_missing) lock.MayTakeAWhile();
  if (recover_index) {
    RecoverIndexFromMarkers();
    progress.Events.IndexRepaired = true;
  } else if (database_missing) {
    const ChangedLists created = InitialiseDatabase(call_files);
    // A new database is a change of it, whatever the update then adds.
    progress.Changed = created;
    if (created.Any()) progress.Events.FilesSkipped += RebuildDisplayFiles(pages).Skipped;
    WriteInitialisationComplete();
    progress.Events.DatabaseCreated = true;
    context.InitialisationRun = true;
  }
  // The runs that only read the database take it as it is.
  if (converts) {
    ConvertDatabase(DatabaseForm(), Bbs().Form);
    SetDatabaseForm(Bbs().Form);
  }

  if (mode.TakesLock && lock.Take()) progress.Events.DeadLockTakenOver = true;
  mode.Operation(context);
  EnterSystemDirectory();

  // The backups go while the lock is still held: the next node's run makes backups of its own
  // under these names as soon as it has the lock.
  if (mode.TakesLock && !run.KeepBackups) {
    platform::DeleteFile(kDatabaseBackupName);
    platform::DeleteFile(kIndexBackupName);
  }
  lock.Release();
  // The database and the display files are complete: a web page that could not be written is
  // reported now, at the end, with a code of its own.
  if (pages.failed()) {
    WriteStatusLine(" The Caller List Web Pages in " + pages.directory() +
                    " Could not be Written.");
    Terminate(kErrorWritingWebPages, pages.failure());
  }
  if (mode.TakesLock) {
    WriteLine(ProgramTitle() + " Finished.");
    if (run.PauseAtEnd) PauseBeforeExit();
  }
  Terminate(0);
}

int AnswerHelp(const std::vector<std::string>&) {
  ShowHelp();
  return 0;
}

int AnswerVersion(const std::vector<std::string>&) {
  WriteLine(ProgramTitle());
  return 0;
}

/// The options this system adds to the command line, as the first parameter, each answered in
/// place of a run: `--help` and `--version`, what Linux users type first, without a BBS
/// installation; the watcher and the status report, which find the installation themselves and
/// neither take the lock nor create the database (each update of the watcher is a run of its
/// own).  The rest of the command line goes to the option.  Those that open the installation's
/// files first give up root's rights, as every run does (the watcher before it watches, so that
/// its updates start without them).
// The command line in one line, for a word the program does not know.
constexpr std::string_view kUsageLine =
    "usage: korvelin [-U | -L | -S | -R | -Ddate | -Ex | -Ixfile | -?] [-A] [-B] [-P] [-Nnode]\n"
    "       korvelin --help | --version | --watch [--interval=seconds] | --status "
    "[--check-locks]";

struct HostOption {
  std::string_view Name;
  int (*Answer)(const std::vector<std::string>& rest);
  bool OpensInstallation;
};
constexpr HostOption kHostOptions[] = {
    {"--help", AnswerHelp, false},
    {"--version", AnswerVersion, false},
    {"--watch", RunWatcher, true},
    {"--status", ShowStatus, true},
};

const HostOption* FindHostOption(std::string_view parameter) {
  for (const HostOption& option : kHostOptions) {
    if (parameter == option.Name) return &option;
  }
  return nullptr;
}

// The host options belong in first place, and --interval only with --watch.  Given anywhere
// else they would be read as DOS-style parameters (an unknown first parameter is an update, a
// later one is ignored) and the sysop would get an update he never asked for, so they are
// refused before anything is found or written.  Every other parameter keeps the DOS rules.
// Empty when the run may go on.
std::string RefusedParameter(const std::vector<std::string>& parameters) {
  for (const std::string& parameter : parameters) {
    const std::string quoted = "\"" + parameter + "\"";
    if (parameter == "--interval" || parameter.starts_with("--interval=")) {
      return "korvelin: " + quoted + " goes with --watch (korvelin --watch --interval=<seconds>)";
    }
    if (FindHostOption(parameter) != nullptr) {
      return "korvelin: " + quoted + " goes first, before -A, -B and -N";
    }
    // A word of two dashes is a host option or a mistyped one (--stauts): the BBS never passes
    // one, so none is read as a DOS parameter (which would make it an update).
    if (parameter.starts_with("--")) {
      return "korvelin: unknown option " + quoted + "\n" + std::string(kUsageLine);
    }
  }
  return {};
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // The channel a watcher gave this run, before any file is opened.
  platform::TakeOutcomeChannel();
  std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  SetParameters(parameters);
  platform::InstallSignalCleanup();
  DetectMultitasker();

  int exit_code = 0;

  // Held from the wait to the end of the operation; on a failure the exit handler releases it
  // once the failure is reported and logged, and on any other way out it goes with the object.
  InUseLock lock;
  // What the run did, for the health record that the exit path writes.
  RunProgress progress;
  try {
    try {
      const HostOption* option = parameters.empty() ? nullptr : FindHostOption(parameters[0]);
      if (option != nullptr) {
        if (option->OpensInstallation) TakeSystemDirectoryOwnersRights();
        exit_code = option->Answer({parameters.begin() + 1, parameters.end()});
      } else if (const std::string refusal = RefusedParameter(parameters); !refusal.empty()) {
        platform::WriteNotice(refusal);
        exit_code = 2;
      } else {
        TakeSystemDirectoryOwnersRights();
        FindBbsSystem();
        MainSequence(lock, progress);
      }
    } catch (const std::bad_alloc&) {
      RunTimeError(kHeapOverflowError);
    } catch (const std::exception&) {
      // A fault of the program's own (an index or length out of range): reported and logged
      // like any run-time error, with this run's lock and unfinished files cleared away.
      RunTimeError(kRangeCheckError);
    }
  } catch (const RunEnded& ended) {
    exit_code = ExitHandler(ended, lock, progress);
  }
  platform::TheConsole().Flush();
  platform::RestoreTerminal();
  return exit_code;
}

}  // namespace korvelin
