#include "driver/exit_handler.h"

#include "database/backup.h"
#include "driver/in_use_lock.h"
#include "driver/privileges.h"
#include "platform/console.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/text.h"

namespace korvelin {

namespace {

std::string& HandlerDirectory() {
  static std::string directory;
  return directory;
}

constexpr const char* kErrorLogName = "KORVELIN.ERR";

/// Appends the six lines of an entry to KORVELIN.ERR.  A log that cannot be written does not
/// keep the report from the screen or the run from ending with its code.
void AppendLogEntry(const std::string& error_line, const std::string& stamp,
                    std::string_view kind = " Error on ") {
  // A run that still has root's rights it was not meant to keep (it ended before it gave them
  // up, or could not) writes nothing there: the screen and the standard error have the report.
  if (!MayWriteInInstallation()) return;
  TextFile log(kErrorLogName);
  if (OpenTextFile(log, OpenAction::AppendOrCreate) != 0) return;
  std::string entry = ProgramTitle() + std::string(kind) + stamp + "\r\n \r\n" + error_line +
                      "\r\n \r\n" + std::string(76, '-') + "\r\n \r\n";
  // One write, so that entries of nodes failing at the same moment do not interleave.
  log.Write(entry);
  log.Close();
}

}  // namespace

void AppendLogNote(const std::string& note_line) {
  AppendLogEntry(note_line, TodayText(true, true, "/", 2) + " At " + NowText(2), " Note on ");
}

void SetUpTermination() { HandlerDirectory() = platform::GetEnvironment("EZY"); }

int ExitHandler(const RunEnded& ended, InUseLock& lock) {
  try {
    std::string directory = StripBackslash(HandlerDirectory());
    if (!directory.empty()) platform::ChangeDirectory(directory);

    if (ended.kind == RunEnded::Kind::kNormal) return 0;

    platform::Console& console = platform::TheConsole();
    SetTextColour(15);
    const std::string stamp = TodayText(true, true, "/", 2) + " At " + NowText(2);
    console.NewLine();
    if (ended.kind == RunEnded::Kind::kErrorCode) {
      const std::string error_line =
          "Error #" + NumberToText(ended.code) + ": " + ErrorCodeText(ended.code);
      WriteLine(error_line);
      WriteLine(ProgramTitle() + " Operation Aborted.");
      console.Flush();
      platform::ReportOnStandardError(error_line);
      AppendLogEntry(error_line, stamp);
    } else {
      WriteLine("Date : " + stamp);
      WriteLine("Run-time error occurred");
      WriteLine("Exitcode = " + NumberToText(ended.code));
      WriteLine(RunTimeErrorText(ended.code));
      WriteLine("Address of error:");
      WriteLine("  Segment: " + HexWord(ended.segment));
      WriteLine("  Offset:  " + HexWord(ended.offset));
      console.Flush();
      const std::string error_line =
          "Error          : Run-Time Error (" + NumberToText(ended.code) + ") Occurred";
      platform::ReportOnStandardError(error_line);
      AppendLogEntry(error_line, stamp);
    }
    // The backups this run leaves are what the sysop restores from: never second names of
    // files that a later run may change in place.
    if (lock.Held()) KeepBackupsAsCopies();
    // Only a lock of this run's own is removed: another node's lock (code 32, or a run that
    // failed before it took one) keeps that node's update safe from a second writer.
    lock.Release();
  } catch (...) {
    // The handler must end the run with its code whatever fails while it reports.
  }
  // An exit status holds eight bits; a code that would wrap to 0 must still read as a failure.
  return ended.code >= 1 && ended.code <= 255 ? ended.code : 255;
}

}  // namespace korvelin
