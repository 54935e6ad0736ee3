#pragma once

#include <span>

#include "database/bbs_call_files.h"
#include "display/web_pages.h"
#include "driver/in_use_lock.h"
#include "driver/run_outcome.h"
#include "support/run_state.h"

// The run modes of the command line: for each, whether it takes the in-use lock (and with it the
// backups and the closing lines of a maintaining run) and the operation it runs.  The driver
// alone sequences a run: the operations below it report which lists they changed, and the
// driver has the display files of those rewritten.

namespace korvelin {

/// What an operation of a run receives: the flags of the command line, and what the start of
/// the run found.
struct RunContext {
  const RunState& Flags;
  /// The web pages of the run, written beside the display files.
  WebPages& Pages;
  /// TODAY.BBS and YESTER.BBS as the run reads them, each one open file for the whole run.
  BbsCallFiles& CallFiles;
  /// The database was created in this run; the update then never rolls over.
  bool InitialisationRun = false;
  /// KORVELIN.DA2 and KORVELIN.ID2 were made at the start; when not, an update makes them
  /// before it rolls the lists over.
  bool BackedUp = true;
  /// Where an operation puts what it did (calls added, lists changed) for the run's outcome;
  /// none in a test that needs no outcome.
  RunProgress* Progress = nullptr;
  /// The run's in-use lock, told of the steps that may take a while; none in a run that takes
  /// no lock, or a test's.
  InUseLock* Lock = nullptr;
};

struct RunModeEntry {
  RunMode Mode;
  /// Maintaining modes change the database or the display files: they take the lock, back the
  /// database up first and close with " Finished.".
  bool TakesLock;
  void (*Operation)(const RunContext& context);
  /// Checks what the operation will read from the sysop (an import file) and ends the run
  /// when it is no good, before anything is backed up or changed: a mistyped name leaves no
  /// backups behind.  Null when there is nothing to check.
  void (*CheckInput)();
};

/// The mode a run takes: the one the command line asks for, or the usage screen when
/// KORVELIN.CFG is missing (which then ends the run with 28).
RunMode ModeToRun(RunMode asked, bool config_missing);

/// One entry for every run mode.
std::span<const RunModeEntry> RunModes();
const RunModeEntry& RunModeFor(RunMode mode);

/// The update after a caller: the new calls of TODAY.BBS appended to today's list, with the
/// roll-over on the first call of a new day, and the display files of what changed rewritten.
void UpdateAfterCaller(const RunContext& context);

}  // namespace korvelin
