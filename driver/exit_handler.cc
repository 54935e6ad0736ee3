#include "driver/exit_handler.h"

#include <optional>

#include "config/bbs_system.h"
#include "database/backup.h"
#include "driver/in_use_lock.h"
#include "driver/privileges.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "platform/watch.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/failure_detail.h"
#include "support/file_access.h"
#include "support/log_notes.h"
#include "support/program_file_names.h"
#include "support/text.h"

namespace korvelin {

namespace {

// True once the log's place is known and current: the notes made after it go straight in.
bool& LogDirectoryEntered() {
  static bool entered = false;
  return entered;
}

/// Appends the six lines of an entry to KORVELIN.ERR: the title and the time, the error (or
/// note) line and, in the fourth line, the detail of where and why (a single space when there
/// is none), so that every entry keeps its six lines in their places.  A log that cannot be
/// written does not keep the report from the screen or the run from ending with its code.
void AppendLogEntry(const std::string& error_line, const std::string& detail_line,
                    const std::string& stamp, std::string_view kind = " Error on ") {
  // A run that still has root's rights it was not meant to keep (it ended before it gave them
  // up, or could not) writes nothing there: the screen and the standard error have the report.
  if (!MayWriteInInstallation()) return;
  TextFile log(kErrorLogName);
  if (OpenTextFile(log, OpenAction::AppendOrCreate) != 0) return;
  std::string entry = ProgramTitle() + std::string(kind) + stamp + "\r\n \r\n" + error_line +
                      "\r\n" + (detail_line.empty() ? std::string(" ") : detail_line) + "\r\n" +
                      std::string(76, '-') + "\r\n \r\n";
  // One write, so that entries of nodes failing at the same moment do not interleave.
  // A log that cannot be written has nowhere left to report to: the run's exit code says it.
  static_cast<void>(log.Write(entry));
  log.Close();
}

std::string Stamp() { return TodayText(true, true, "/", 2) + " At " + NowText(2); }

// KORVELIN.ERR is written in the system directory only: a run that found none (no CONFIG.EZY
// where EZY or the current directory pointed, a directory that is not there) leaves no log in
// whatever directory it was started from; the screen and the standard error say it all.
bool EnterLogDirectory() {
  if (!Bbs().Found || Bbs().SystemPath.empty()) return false;
  return platform::ChangeDirectory(StripBackslash(Bbs().SystemPath)) == 0 ||
         platform::ChangeDirectory(Bbs().SystemPath) == 0;
}

// The watcher that started this run (if one did) makes its line from the outcome, last of all:
// the run's report, its log and its lock come first whatever the watcher does.
void SendOutcome(const std::optional<RunOutcome>& outcome) {
  if (!outcome) return;
  try {
    platform::SendOutcome(EncodeRunOutcome(*outcome));
  } catch (...) {
    // Without its outcome the watcher says so; the run still ends with its code.
  }
}

// An exit status holds eight bits; a code that would wrap to 0 must still read as a failure.
int ExitStatus(const RunEnded& ended) {
  if (ended.kind == RunEnded::Kind::kNormal) return 0;
  return ended.code >= 1 && ended.code <= 255 ? ended.code : 255;
}

}  // namespace

void AppendLogNote(const std::string& note_line) {
  if (!LogDirectoryEntered()) {
    AddLogNote(note_line);
    return;
  }
  AppendLogEntry(note_line, std::string(), Stamp(), " Note on ");
}

void WritePendingLogNotes() {
  LogDirectoryEntered() = true;
  for (const std::string& note : TakeLogNotes()) AppendLogNote(note);
}

int ExitHandler(const RunEnded& ended, InUseLock& lock, const RunProgress& progress) {
  std::optional<RunOutcome> outcome;
  try {
    outcome = MakeRunOutcome(progress, ended, ExitStatus(ended), platform::SecondsSinceEpoch());
    // The health record, first: while a failed run still holds its lock, and before anything
    // of the report can fail.  A run that still has root's rights writes nothing there.
    if (MayWriteInInstallation()) RecordRunOutcome(progress, *outcome);
    if (EnterLogDirectory()) {
      WritePendingLogNotes();
    } else {
      LogDirectoryEntered() = false;
    }
    const bool log = LogDirectoryEntered();

    if (ended.kind == RunEnded::Kind::kNormal) {
      SendOutcome(outcome);
      return 0;
    }

    platform::Console& console = platform::TheConsole();
    SetTextColour(15);
    const std::string stamp = Stamp();
    const std::string detail_line =
        ended.detail.Empty() ? std::string() : FailureDetailLine(ended.detail);
    console.NewLine();
    std::string error_line;
    if (ended.kind == RunEnded::Kind::kErrorCode) {
      error_line = LoggedFailureLine(ended.kind, ended.code);
      WriteLine(error_line);
      if (!detail_line.empty()) WriteLine(detail_line);
      WriteLine(ProgramTitle() + " Operation Aborted.");
    } else {
      WriteLine("Date : " + stamp);
      WriteLine("Run-time error occurred");
      WriteLine("Exitcode = " + NumberToText(ended.code));
      WriteLine(RunTimeErrorText(ended.code));
      WriteLine("Address of error:");
      WriteLine("  Segment: " + HexWord(ended.segment));
      WriteLine("  Offset:  " + HexWord(ended.offset));
      if (!detail_line.empty()) WriteLine(detail_line);
      error_line = LoggedFailureLine(ended.kind, ended.code);
    }
    console.Flush();
    platform::ReportOnStandardError(error_line);
    if (!detail_line.empty()) platform::ReportOnStandardError(detail_line);
    if (log) AppendLogEntry(error_line, detail_line, stamp);
    // The backups this run leaves are what the sysop restores from: never second names of
    // files that a later run may change in place.
    if (lock.Held()) KeepBackupsAsCopies();
    // Only a lock of this run's own is removed: another node's lock (code 32, or a run that
    // failed before it took one) keeps that node's update safe from a second writer.
    lock.Release();
  } catch (...) {
    // The handler must end the run with its code whatever fails while it reports.
  }
  SendOutcome(outcome);
  return ExitStatus(ended);
}

}  // namespace korvelin
