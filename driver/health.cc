/*
 * Turns the facts about an installation into verdicts, and a finished summary into the monitoring
 * outputs. JudgeHealth tests the facts check by check and appends a Verdict for each problem, with
 * its cause and remedy. PluginLine and PrometheusText do no judging: they print the level, needs
 * and verdicts that the caller put into the HealthSummary, beside numbers from its facts. The code
 * keeps no state and reads no clock or file here, so the same facts give the same verdicts. Fields
 * of the health record count only while RecordState is kPresent, a guard that each user of the
 * record repeats.
 */
#include "driver/health.h"

#include "support/text.h"

namespace korvelin {

namespace {

// Only exactly 1 takes the singular, so zero reads "0 calls" and three "3 calls".
std::string Count(uint64_t number, std::string_view one, std::string_view more) {
  return std::to_string(number) + " " + std::string(number == 1 ? one : more);
}

// Gives one number that orders times within a day: 00:40:02 becomes 2402, 23:59:59 becomes 86399.
int32_t SecondsOfDay(const TimeOfDay& time) {
  return time.hour * 3600 + time.minute * 60 + time.second;
}

// Rounds up, so a part of a KiB counts as a whole one: 1000 bytes print as "1 KiB" and 65536 as
// "64 KiB".
std::string Kibibytes(uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KiB"; }

}  // namespace

std::string StampText(const LocalStamp& stamp) {
  std::string time;
  FormatTime(stamp.Time.hour, stamp.Time.minute, stamp.Time.second, true, true, 2, time);
  return ShortDate(stamp.Day) + " At " + time;
}

// There is no default case, so compilers that check enum switches can point out a new severity
// left without a word. kUnknown, and a value outside the enum, leave the switch and reach the last
// return.
std::string SeverityWord(Severity severity) {
  switch (severity) {
    case Severity::kOk: return "OK";
    case Severity::kWarning: return "WARNING";
    case Severity::kCritical: return "CRITICAL";
    case Severity::kUnknown: break;
  }
  return "UNKNOWN";
}

// The days decide first, as running day numbers, so month and year ends need no care: 31/12/2026
// 23:59:59 is earlier than 01/01/2027 00:00:00 although its day, month and time are larger. The
// seconds of the day count only within the same day.
int CompareStamps(const LocalStamp& a, const LocalStamp& b) {
  const int32_t day_a = DayNumber(a.Day.day, a.Day.month, a.Day.year);
  const int32_t day_b = DayNumber(b.Day.day, b.Day.month, b.Day.year);
  if (day_a != day_b) return day_a < day_b ? -1 : 1;
  const int32_t time_a = SecondsOfDay(a.Time), time_b = SecondsOfDay(b.Time);
  return time_a == time_b ? 0 : (time_a < time_b ? -1 : 1);
}

// These names become the values of the check label in PrometheusText, so changing one changes the
// series that a monitoring system sees. A new check needs a name here and a place in
// kHealthChecks, or its problem sample is missing.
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

// Codes that share a remedy share a case. The default also serves numbers that are no error code:
// JudgeHealth passes -1 to get the general advice.
std::string WhatToDoAbout(int code) {
  switch (code) {
    case 5:
    case 6:
    case 7:
    case 38: return "check EZY and the BBS's configuration files";
    case 21:
    case 22: return "the database cannot be read: see the Caller lists and Records lines";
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
    case 26: return "see that the BBS writes TODAY.BBS in the system directory";
    case 30:
      return "a new database is made from YESTER.BBS and TODAY.BBS: the BBS writes YESTER.BBS "
             "at its first day change (copy TODAY.BBS to YESTER.BBS to begin now)";
    case 32:
    case 41: return "see the In-use lock line and --check-locks in the sysop guide";
    case 39: return "see that the directory KORVELIN_HTML names exists and is writable";
    case 40:
    case 43: return "run korvelin as the BBS's user, who owns the system directory";
    case 42: return "the sysop guide says how to restore the backups or import the lists";
    default: return "see KORVELIN.ERR and the sysop guide's table of errors";
  }
}

// The order of the blocks is the order of the verdicts, which callers rely on, so a new check
// belongs at its place in HealthCheck. Several verdicts can come from one call, and one check can
// give more than one.
std::vector<Verdict> JudgeHealth(const HealthFacts& facts) {
  std::vector<Verdict> verdicts;
  // An absent or damaged record leaves nothing to go by in facts.Record, so the tests on `last`
  // below are joined with this flag.
  const bool have_record = facts.RecordState == HealthRecordState::kPresent;
  const RunOutcome& last = facts.Record.Last;

  if (have_record && last.Failed()) {
    const uint32_t failed = facts.Record.FailedInARow;
    // With three failures in a row the text runs "korvelin -U failed on 04/01/27 At 00:40:02,
    // Error #30: ... (detail), the last 3 runs in a row". The detail and the count are left out
    // when there is no detail or only one failure.
    std::string text = "korvelin " + ModeWord(last.Mode) + " failed on " +
                       StampText(facts.LastRunStamp) + ", " + last.ErrorLine();
    if (!last.Detail.empty()) text += " (" + last.Detail + ")";
    if (failed > 1) text += ", the last " + Count(failed, "run", "runs") + " in a row";
    // One failure is a warning; from kFailuresCritical (2) in a row it is critical. Only an error
    // code has its own advice: the number of a run-time error belongs to another series, so it is
    // replaced by -1 lest it pick the remedy of an unrelated error with the same number.
    verdicts.push_back(
        {HealthCheck::kLastRunFailed,
         failed >= kFailuresCritical ? Severity::kCritical : Severity::kWarning, "Last run", text,
         last.Kind == RunEnded::Kind::kErrorCode ? WhatToDoAbout(last.Code) : WhatToDoAbout(-1),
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
  // Either sign is enough. The count also catches a failure in the same second as the change,
  // which the stamps cannot tell apart, and one whose log entry was lost. The stamps catch errors
  // of runs that the record does not count.
  if (have_record && !last.Failed() && (facts.Record.FailedSinceChange > 0 || logged_later)) {
    // "the record began" can appear only together with a count of failed runs, since logged_later
    // needs a LastChange above 0.
    const std::string since =
        facts.Record.LastChange > 0
            ? "the last run that changed the database (" + StampText(facts.LastChangeStamp) + ")"
            : std::string("the record began");
    // Without a stamp logged_later is false, so the count of failed runs brought us here and the
    // log has no entry to quote.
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
    // The age is cut to whole minutes: 3600 seconds read "60 min ago". At the limit of 300 seconds
    // the verdict already falls.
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
  // Only an import that ended well excuses the debt by its mode; after a failed one the files are
  // reported. With no usable record the mode is not asked, and only a run at work or a lock that
  // is not free keeps this quiet.
  if (facts.DisplayFilesOwed > 0 && !owed_by_design) {
    verdicts.push_back(
        {HealthCheck::kDisplayFilesOwed, Severity::kWarning, "Display files",
         Count(facts.DisplayFilesOwed, "file", "files") + " the callers see behind the database",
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
  // Zero is a list number like the others, so the test is against the -1 that stands for no such
  // list.
  if (facts.FutureListNumber >= 0) {
    verdicts.push_back({HealthCheck::kListAfterToday, Severity::kCritical, "List dates",
                        "list " + std::to_string(facts.FutureListNumber) + " is dated " +
                            ShortDate(facts.FutureListDate) + ", after today (" +
                            ShortDate(facts.Today) + "): every update takes the day for a new one",
                        "set the clock right, then run korvelin -D to date the lists from today",
                        "the list dates"});
  }
  // Each directory is judged by itself, so two short ones give two verdicts of the same check.
  // Free space equal to the need is enough, and a directory whose free space the host did not tell
  // is passed over, as its Free says nothing.
  for (const SpaceFacts& space : facts.Spaces) {
    if (!space.Known || space.Free >= space.Needed) continue;
    verdicts.push_back({HealthCheck::kLowSpace, Severity::kCritical, space.Label,
                        Kibibytes(space.Free) + " free in " + space.Directory + ", less than the " +
                            Kibibytes(space.Needed) + " the next roll-over writes there",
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

namespace {

// Text for the plugin line: one line, no "|" (the perfdata's separator).
std::string PluginText(std::string_view text) {
  // The cast matters where char is signed: a byte above 0x7F would be negative there, count as
  // below 0x20 and turn into a blank. Line feeds become blanks, which keeps the output to one
  // line.
  std::string clean;
  for (const char c : text) {
    clean.push_back(c == '|' ? '/' : static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  }
  return clean;
}

// A label value as Prometheus writes it: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

std::string JoinedNeeds(const std::vector<std::string>& needs) {
  std::string list;
  for (const std::string& need : needs) list += (list.empty() ? "" : ", ") + need;
  return list;
}

}  // namespace

// The cast rests on the values written out in Severity; renumbering them would change the exit
// codes and the korvelin_health metric.
int PluginExitCode(Severity severity) { return static_cast<int>(severity); }

// Only the free text goes through PluginText. The "|" added after it has to stay the one separator
// in the line, and what follows is made of numbers and fixed names.
std::string PluginLine(const HealthSummary& summary) {
  const HealthFacts& facts = summary.Facts;
  std::string text;
  if (summary.Level == Severity::kOk) {
    text = "all is well, " + Count(facts.CallsToday, "call", "calls") + " today";
  } else {
    text = "needs the sysop: " + JoinedNeeds(summary.Needs);
    if (!summary.FirstProblem.empty()) text += "; " + summary.FirstProblem;
  }
  const HealthRecord& record = facts.Record;
  const bool have_good =
      facts.RecordState == HealthRecordState::kPresent && record.LastGoodUpdate > 0;
  // "U" is the plugins' form for a value that is not known. The difference is held at 0 or more,
  // so a clock set back since the last good update gives "0s" and no negative age.
  const std::string since =
      have_good ? std::to_string(std::max<int64_t>(facts.Now - record.LastGoodUpdate, 0)) + "s"
                : std::string("U");
  const uint32_t failed =
      facts.RecordState == HealthRecordState::kPresent ? record.FailedInARow : 0;
  return "KORVELIN " + SeverityWord(summary.Level) + " - " + PluginText(text) +
         " | calls_today=" + std::to_string(facts.CallsToday) +
         " calls_not_in_lists=" + std::to_string(facts.CallsNotInLists) +
         " display_files_owed=" + std::to_string(facts.DisplayFilesOwed) +
         " web_pages_owed=" + std::to_string(facts.PagesOwed) +
         " failed_runs=" + std::to_string(failed) + " seconds_since_good_update=" + since;
}

std::string PrometheusText(const HealthSummary& summary) {
  const HealthFacts& facts = summary.Facts;
  std::string text;
  // Writes the HELP and TYPE lines and then all samples of one metric, so each metric has to be
  // handed over in a single call. The labels come ready with their braces, or empty for a metric
  // that has none.
  const auto metric = [&text](std::string_view name, std::string_view help,
                              const std::vector<std::pair<std::string, int64_t>>& samples) {
    text += "# HELP korvelin_" + std::string(name) + " " + std::string(help) + "\n";
    text += "# TYPE korvelin_" + std::string(name) + " gauge\n";
    for (const auto& [labels, value] : samples) {
      text += "korvelin_" + std::string(name) + labels + " " + std::to_string(value) + "\n";
    }
  };
  const std::string where = "system_directory=\"" + LabelValue(summary.SystemDirectory) + "\"";
  metric("health", "The verdict of korvelin --status: 0 OK, 1 warning, 2 critical, 3 unknown.",
         {{"{" + where + "}", static_cast<int64_t>(summary.Level)}});
  // Each check gets a sample, 0 when it found nothing, so its series does not vanish when a
  // problem is solved. The count is flattened to 1, as two short directories give two kLowSpace
  // verdicts.
  std::vector<std::pair<std::string, int64_t>> problems;
  for (const HealthCheck check : kHealthChecks) {
    int64_t found = 0;
    for (const Verdict& verdict : summary.Verdicts) found += verdict.Check == check ? 1 : 0;
    problems.emplace_back("{check=\"" + CheckName(check) + "\"}", found > 0 ? 1 : 0);
  }
  metric("problem", "1 when the check of korvelin --status finds a problem, else 0.", problems);
  const bool have_record = facts.RecordState == HealthRecordState::kPresent;
  const HealthRecord& record = facts.Record;
  metric("calls_today", "Calls in today's list.", {{"", facts.CallsToday}});
  metric("calls_not_in_lists", "Calls of TODAY.BBS that the lists lack.",
         {{"", facts.CallsNotInLists}});
  metric("display_files_owed", "Display files behind the database.",
         {{"", facts.DisplayFilesOwed}});
  metric("web_pages_owed", "Web pages behind the database.", {{"", facts.PagesOwed}});
  metric("failed_runs", "Maintaining runs that failed in a row.",
         {{"", have_record ? record.FailedInARow : 0}});
  // The times and the exit code are left out without a record: a 0 would read as a run in 1970 or
  // as a good exit. LastGoodUpdate is tested once more, since a record can exist before an update
  // has ended well.
  if (have_record) {
    metric("last_run_timestamp_seconds", "When the last maintaining run ended.",
           {{"", record.Last.Time}});
    metric("last_run_exit_code", "The exit code of the last maintaining run.",
           {{"", record.Last.ExitCode}});
    if (record.LastGoodUpdate > 0) {
      metric("last_good_update_timestamp_seconds", "When the last update that ended well ended.",
             {{"", record.LastGoodUpdate}});
    }
  }
  // Gathered in two lists because the text form wants the samples of a metric together, while the
  // loop meets free and needed space in pairs.
  std::vector<std::pair<std::string, int64_t>> free, needed;
  for (const SpaceFacts& space : facts.Spaces) {
    if (!space.Known) continue;
    const std::string labels = "{directory=\"" + LabelValue(space.Directory) + "\"}";
    free.emplace_back(labels, static_cast<int64_t>(space.Free));
    needed.emplace_back(labels, static_cast<int64_t>(space.Needed));
  }
  // Keeps the HELP and TYPE lines from standing without a sample when no directory's free space is
  // known. Both lists are filled together, so testing one is enough.
  if (!free.empty()) {
    metric("free_bytes", "Free space of a directory the next roll-over writes to.", free);
    metric("needed_bytes", "What the next roll-over writes there, estimated.", needed);
  }
  return text;
}

}  // namespace korvelin
