#include "driver/run_modes.h"

#include <array>
#include <string>

#include "config/bbs_system.h"
#include "database/backup.h"
#include "database/export_import.h"
#include "database/index_repair.h"
#include "database/list_index.h"
#include "database/reindex.h"
#include "database/reset_dates.h"
#include "database/rollover.h"
#include "database/update.h"
#include "display/rebuild.h"
#include "support/console_output.h"
#include "support/termination.h"
#include "viewer/usage.h"
#include "viewer/viewer_menu.h"

namespace korvelin {

namespace {

const char* NamesShown(const RunState& flags) {
  return flags.UseAliases ? "(Aliases)" : "(Real Names)";
}

void Usage(const RunContext&) { ShowUsage(); }
void View(const RunContext&) { RunViewer(); }
void Rebuild(const RunContext& context) { RebuildDisplayFiles(context.Pages); }
void ResetDates(const RunContext& context) {
  if (ResetListDates(true).Any()) RebuildDisplayFiles(context.Pages);
}
// Display files owed by an earlier run are written first by every maintaining run but the
// rebuild and the date reset, which write all of them anyway, and the reindex, which comes
// first when the index itself is in doubt (the run after it writes them).
void Export(const RunContext& context) {
  PayOwedDisplayFiles(context.Pages);
  ExportLists();
}
void Import(const RunContext& context) {
  PayOwedDisplayFiles(context.Pages);
  ImportLists();
}
void Reindex(const RunContext&) { ReindexDatabase(); }

constexpr std::array<RunModeEntry, 8> kRunModes = {{
    {RunMode::Usage, false, Usage, nullptr},
    {RunMode::Update, true, UpdateAfterCaller, nullptr},
    {RunMode::View, false, View, nullptr},
    {RunMode::Rebuild, true, Rebuild, nullptr},
    {RunMode::ResetDates, true, ResetDates, nullptr},
    {RunMode::Export, true, Export, nullptr},
    {RunMode::Import, true, Import, CheckImportFiles},
    {RunMode::Reindex, true, Reindex, nullptr},
}};

}  // namespace

RunMode ModeToRun(RunMode asked, bool config_missing) {
  return config_missing ? RunMode::Usage : asked;
}

std::span<const RunModeEntry> RunModes() { return kRunModes; }

const RunModeEntry& RunModeFor(RunMode mode) {
  for (const RunModeEntry& entry : kRunModes) {
    if (entry.Mode == mode) return entry;
  }
  RunTimeError(kRangeCheckError);
}

void UpdateAfterCaller(const RunContext& context) {
  const RunState& flags = context.Flags;
  // What the update does goes into the run's outcome as it happens, so that a failure keeps
  // what was done by then; the closing line is made from it too.
  RunProgress unrecorded;
  RunProgress& progress = context.Progress != nullptr ? *context.Progress : unrecorded;
  RunEvents& events = progress.Events;
  const auto files_written = [&events](const DisplayFilesWritten& written) {
    events.FilesSkipped += written.Skipped;
    if (written.IndexRepaired) events.IndexRepaired = true;
  };
  files_written(PayOwedDisplayFiles(context.Pages));
  WriteLine();
  LoadBbsConfiguration();
  // A run cut off between changing KORVELIN.DAT and writing the index left them apart.
  ListIndex index = RepairIndexIfNeeded(ReadListIndex(), &events.IndexRepaired);
  // After an initialisation in this run today's list was made from this very TODAY.BBS,
  // whatever its date: it is compared as on the same day.
  DayCheck day = CheckDayChange(index, context.CallFiles.Today);
  day.DayChanged = day.DayChanged && !context.InitialisationRun;
  const UpdatePlan plan = PlanUpdate(index, day, context.InitialisationRun, context.CallFiles);
  ChangedLists changed;
  const auto record_progress = [&](uint32_t calls_added) {
    progress.CallsAdded = calls_added;
    progress.Changed = changed;
  };
  if (!plan.Any()) {
    WriteUpToDate();
    EnterSystemDirectory();
    return;
  }

  if (plan.RollOver || plan.Yesterday.Count > 0) {
    if (context.Lock != nullptr) context.Lock->MayTakeAWhile();
    // Both rebuild KORVELIN.DAT from its backup.
    if (!context.BackedUp) {
      BackupDatabase();
      BackupIndex();
    }
  }
  if (plan.RollOver) {
    const IndexChange rolled = RolloverMaintenance(index, plan.TodayFileDate, plan.LateCalls,
                                                   context.CallFiles.Yesterday, flags.KeepBackups);
    index = rolled.Index;
    WriteStatus(std::string(" Rebuilding ASL/ASC Caller List Files ") + NamesShown(flags));
    changed = rolled.Changed;
    record_progress(plan.LateCalls);
    files_written(WriteChangedDisplayFiles(index, rolled.Changed, context.Pages));
    WriteLine(".");
    WriteLine();
    WriteMaintenanceCompleted();
    events.NewDay = true;
  } else if (plan.Yesterday.Count > 0) {
    const IndexChange completed = CompleteYesterdaysList(
        index, plan.Yesterday.From, plan.Yesterday.Count, context.CallFiles.Yesterday);
    index = completed.Index;
    WriteStatus(std::string(" Rebuilding ASL/ASC Caller List Files ") + NamesShown(flags));
    changed = completed.Changed;
    record_progress(plan.Yesterday.Count);
    files_written(WriteChangedDisplayFiles(index, completed.Changed, context.Pages));
    WriteLine(".");
    WriteLine();
  }

  if (plan.NeedUpdate) {
    const AppendResult appended = AppendNewCallers(index, plan, context.CallFiles.Today);
    changed.Lists |= appended.Changed.Lists;
    changed.DidWhat = changed.DidWhat || appended.Changed.DidWhat;
    record_progress(progress.CallsAdded + appended.CallersAppended);
    WriteStatus(" Updating Today's ASL/ASC Caller List Files ");
    WriteText(NamesShown(flags));
    files_written(WriteChangedDisplayFiles(appended.Index, appended.Changed, context.Pages));
    WriteLine(".");
    WriteLine();
  }
  WriteCallersAdded(progress.CallsAdded);
  EnterSystemDirectory();
}

}  // namespace korvelin
