#include "driver/health.h"

#include "support/text.h"

namespace korvelin {

namespace {

std::string Count(uint64_t number, std::string_view one, std::string_view more) {
  return std::to_string(number) + " " + std::string(number == 1 ? one : more);
}

int32_t SecondsOfDay(const TimeOfDay& time) {
  return time.hour * 3600 + time.minute * 60 + time.second;
}

std::string Kibibytes(uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KiB"; }

}  // namespace

std::string StampText(const LocalStamp& stamp) {
  std::string time;
  FormatTime(stamp.Time.hour, stamp.Time.minute, stamp.Time.second, true, true, 2, time);
  return ShortDate(stamp.Day) + " At " + time;
}

std::string SeverityWord(Severity severity) {
  switch (severity) {
    case Severity::kOk: return "OK";
    case Severity::kWarning: return "WARNING";
    case Severity::kCritical: return "CRITICAL";
    case Severity::kUnknown: break;
  }
  return "UNKNOWN";
}

int CompareStamps(const LocalStamp& a, const LocalStamp& b) {
  const int32_t day_a = DayNumber(a.Day.day, a.Day.month, a.Day.year);
  const int32_t day_b = DayNumber(b.Day.day, b.Day.month, b.Day.year);
  if (day_a != day_b) return day_a < day_b ? -1 : 1;
  const int32_t time_a = SecondsOfDay(a.Time), time_b = SecondsOfDay(b.Time);
  return time_a == time_b ? 0 : (time_a < time_b ? -1 : 1);
}

std::string CheckName(HealthCheck check) {
  switch (check) {
    case HealthCheck::kLastRunFailed: return "last_run_failed";
    case HealthCheck::kHealthRecordDamaged: return "health_record_damaged";
    case HealthCheck::kErrorAfterLastChange: return "error_after_last_change";
    case HealthCheck::kCallsNotInLists: return "calls_not_in_lists";
    case HealthCheck::kDisplayFilesOwed: return "display_files_owed";
    case HealthCheck::kPagesOwed: return "web_pages_owed";
    case HealthCheck::kListAfterToday: return "list_after_today";
    case HealthCheck::kLowSpace: return "low_space";
    case HealthCheck::kBackupsLeft: return "backups_left";
  }
  return "unknown";
}

std::string WhatToDoAbout(int code) {
  switch (code) {
    case 5:
    case 6:
    case 7:
    case 38:
      return "check EZY and the BBS's configuration files";
    case 21:
    case 22:
      return "the database cannot be read: see the Caller lists and Records lines";
    case 23:
    case 25:
    case 27:
    case 31:
    case 36:
      return "see that the system directory is writable by the BBS's user, not read-only, "
             "and has free space";
    case 24:
      return "see that the display directory is writable by the BBS's user and has free "
             "space, then run korvelin -S";
    case 26:
      return "see that the BBS writes TODAY.BBS in the system directory";
    case 30:
      return "a new database is made from YESTER.BBS and TODAY.BBS: the BBS writes YESTER.BBS "
             "at its first day change (copy TODAY.BBS to YESTER.BBS to begin now)";
    case 32:
    case 41:
      return "see the In-use lock line and --check-locks in the sysop guide";
    case 39:
      return "see that the directory KORVELIN_HTML names exists and is writable";
    case 40:
    case 43:
      return "run korvelin as the BBS's user, who owns the system directory";
    case 42:
      return "the sysop guide says how to restore the backups or import the lists";
    default:
      return "see KORVELIN.ERR and the sysop guide's table of errors";
  }
}

std::vector<Verdict> JudgeHealth(const HealthFacts& facts) {
  std::vector<Verdict> verdicts;
  const bool have_record = facts.RecordState == HealthRecordState::kPresent;
  const RunOutcome& last = facts.Record.Last;

  if (have_record && last.Failed()) {
    const uint32_t failed = facts.Record.FailedInARow;
    std::string text = "korvelin " + ModeWord(last.Mode) + " failed on " +
                       StampText(facts.LastRunStamp) + ", " + last.ErrorLine();
    if (!last.Detail.empty()) text += " (" + last.Detail + ")";
    if (failed > 1) text += ", the last " + Count(failed, "run", "runs") + " in a row";
    verdicts.push_back({HealthCheck::kLastRunFailed,
                        failed >= kFailuresCritical ? Severity::kCritical : Severity::kWarning,
                        "Last run", text,
                        last.Kind == RunEnded::Kind::kErrorCode ? WhatToDoAbout(last.Code)
                                                                : WhatToDoAbout(-1),
                        "the failing runs"});
  }
  if (facts.RecordState == HealthRecordState::kDamaged) {
    verdicts.push_back({HealthCheck::kHealthRecordDamaged, Severity::kWarning, "Health record",
                        std::string(kHealthRecordName) + " is damaged or not this program's",
                        "nothing: the next maintaining run writes it anew", "the health record"});
  }
  // A failed run since the last run that changed the database, as the record counts them, or
  // an error logged later than that run by one that keeps no record (a viewer's, one that could
  // not find the system directory); the failed last run says its own.
  const bool logged_later = facts.Record.LastChange > 0 && facts.LastErrorStamp &&
                            CompareStamps(*facts.LastErrorStamp, facts.LastChangeStamp) > 0;
  if (have_record && !last.Failed() && (facts.Record.FailedSinceChange > 0 || logged_later)) {
    const std::string since = facts.Record.LastChange > 0
                                  ? "the last run that changed the database (" +
                                        StampText(facts.LastChangeStamp) + ")"
                                  : std::string("the record began");
    const std::string logged =
        facts.LastErrorStamp
            ? facts.LastErrorLine + " logged on " + StampText(*facts.LastErrorStamp)
            : std::string("an error that KORVELIN.ERR could not take");
    const std::string failed =
        facts.Record.FailedSinceChange > 0
            ? Count(facts.Record.FailedSinceChange, "run", "runs") + " failed since " + since
            : "after " + since;
    verdicts.push_back({HealthCheck::kErrorAfterLastChange, Severity::kWarning, "Error logged",
                        logged + ", " + failed,
                        "see KORVELIN.ERR; the next update that adds a call clears this",
                        "the error log"});
  }
  // Calls the update after the call may be adding right now are not counted, nor those of the
  // last few minutes.
  if (facts.CallsNotInLists > 0 && !facts.RunAtWork && facts.TodayFileAge >= kCallsWaitSeconds) {
    verdicts.push_back(
        {HealthCheck::kCallsNotInLists, Severity::kCritical, "Calls not in lists",
         "TODAY.BBS holds " + Count(facts.CallsNotInLists, "call", "calls") +
             " that the lists lack, written " + std::to_string(facts.TodayFileAge / 60) +
             " min ago: the BBS's calls are not reaching the lists",
         "see that the BBS runs korvelin -U after each call (or korvelin --watch beside it); "
         "run korvelin -U to see what fails",
         "calls not in the lists"});
  }
  // An import leaves the display files of the lists it changed to the next run, by design; so
  // does a run at work, cut off or dead (its lock left over, its append unfinished), whose
  // debt the next maintaining run pays with the rest of its work.
  const bool owed_by_design = (have_record && !last.Failed() && last.Mode == RunMode::Import) ||
                              facts.RunAtWork || !facts.LockFree;
  if (facts.DisplayFilesOwed > 0 && !owed_by_design) {
    verdicts.push_back({HealthCheck::kDisplayFilesOwed, Severity::kWarning, "Display files",
                        Count(facts.DisplayFilesOwed, "file", "files") +
                            " the callers see behind the database",
                        "see that the display directory is writable by the BBS's user, then "
                        "run korvelin -S",
                        "the display files"});
  }
  if (facts.PagesOwed > 0 && !owed_by_design) {
    verdicts.push_back({HealthCheck::kPagesOwed, Severity::kWarning, "Web pages",
                        Count(facts.PagesOwed, "page", "pages") + " behind the database",
                        "see that the directory KORVELIN_HTML names is writable, then run "
                        "korvelin -S",
                        "the web pages"});
  }
  if (facts.FutureListNumber >= 0) {
    verdicts.push_back(
        {HealthCheck::kListAfterToday, Severity::kCritical, "List dates",
         "list " + std::to_string(facts.FutureListNumber) + " is dated " +
             ShortDate(facts.FutureListDate) + ", after today (" + ShortDate(facts.Today) +
             "): every update takes the day for a new one",
         "set the clock right, then run korvelin -D to date the lists from today",
         "the list dates"});
  }
  for (const SpaceFacts& space : facts.Spaces) {
    if (!space.Known || space.Free >= space.Needed) continue;
    verdicts.push_back({HealthCheck::kLowSpace, Severity::kCritical, space.Label,
                        Kibibytes(space.Free) + " free in " + space.Directory +
                            ", less than the " + Kibibytes(space.Needed) +
                            " the next roll-over writes there",
                        "make room on that disk", "disk space"});
  }
  // Backups that no run at work holds and that the last run did not keep by -B.
  if (facts.BackupsPresent && facts.LockFree && have_record && !last.KeptBackups) {
    verdicts.push_back({HealthCheck::kBackupsLeft, Severity::kWarning, "Backups left",
                        "KORVELIN.DA2 and KORVELIN.ID2 hold the database as it was before a run "
                        "that failed",
                        "keep a copy if the lists look wrong (the next maintaining run makes its "
                        "own in their place), else delete them",
                        "the backups"});
  }
  return verdicts;
}

}  // namespace korvelin
