#include "driver/status.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "config/bbs_system.h"
#include "config/excluded_callers.h"
#include "config/program_config.h"
#include "database/append_journal.h"
#include "database/bbs_call_files.h"
#include "database/caller_record.h"
#include "database/index_repair.h"
#include "database/list_index.h"
#include "database/owed_display_files.h"
#include "database/record_form.h"
#include "database/update.h"
#include "display/list_records.h"
#include "driver/health.h"
#include "driver/in_use_lock.h"
#include "driver/run_outcome.h"
#include "driver/share_probe.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/host_failure.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/small_file.h"
#include "platform/watch.h"
#include "support/bbs_file_names.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/program_file_names.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr uint8_t kLabelWidth = 20;

// The lines of the report and what in them needs the sysop.
class StatusReport {
 public:
  void Line(std::string_view label, std::string_view value) {
    WriteLine(TrimRight(PadRight(std::string(label) + ":", kLabelWidth) + std::string(value)));
  }
  /// A line about something the program cannot put right by itself; `what` names it in the
  /// closing line, `level` says how it weighs for a monitoring system.
  void Problem(std::string_view label, std::string_view value, std::string what,
               Severity level = Severity::kCritical) {
    SetTextColour(12);
    Line(label, value);
    SetTextColour(15);
    if (static_cast<int>(level) > static_cast<int>(worst_)) worst_ = level;
    if (first_.empty()) first_ = std::string(label) + ": " + std::string(value);
    // A thing with several problems is named once.
    if (std::find(problems_.begin(), problems_.end(), what) == problems_.end()) {
      problems_.push_back(std::move(what));
    }
  }
  /// The weightiest problem's severity; OK without one.
  Severity Worst() const { return worst_; }
  const std::vector<std::string>& Problems() const { return problems_; }
  const std::string& FirstProblem() const { return first_; }

  /// What the health check found, for the monitoring outputs.
  HealthFacts Facts;
  std::vector<Verdict> Verdicts;
  std::string SystemDirectory;
  int Finish() {
    if (problems_.empty()) {
      WriteLine("All is well.");
      return 0;
    }
    std::string list;
    for (const std::string& problem : problems_) list += (list.empty() ? "" : ", ") + problem;
    SetTextColour(12);
    WriteLine("Needs the sysop: " + list + ".");
    SetTextColour(15);
    return kStatusNeedsSysop;
  }

 private:
  std::vector<std::string> problems_;
  std::string first_;
  Severity worst_ = Severity::kOk;
};

// Runs one step of a run's start-up; a failure that would end a run comes back as its text,
// and nothing is reported or logged.
std::optional<std::string> Failure(const std::function<void()>& step) {
  try {
    step();
    return std::nullopt;
  } catch (const RunEnded& ended) {
    return FailureLine(ended.kind, ended.code);
  }
}

// A DOS path and the host directory it stands for, when the two are spelt differently.
std::string PathText(const std::string& dos_path, const std::string& host_path) {
  const std::string dos = StripBackslash(dos_path);
  if (dos == host_path || UpperCaseText(host_path) == dos) return host_path;
  return host_path + " (" + dos + ")";
}

// The host path that a path text of the program names, in full.
std::string HostPath(const std::string& path) {
  std::string host_path;
  if (platform::MapPath(path, &host_path) != 0) return path;
  return platform::FullPath(host_path);
}

std::string ListName(int number) {
  return number == 10 ? "Best Day Ever" : DaysAgoText(number, OneDayBack::kYesterday);
}

std::string FileWrittenText(const std::string& name) {
  Date date;
  if (!FileDate(name, date)) return name;
  return name + " of " + ShortDate(date);
}

// The local date as the lists are dated, with the full year.
Date FullYear(Date date) {
  if (date.year < 1000) date.year += 1900;
  return date;
}

// The calls of TODAY.BBS that the lists lack, and how long ago TODAY.BBS was written; a
// TODAY.BBS that cannot be read holds none (the update says why when it runs).
void GatherCalls(const ListIndex& index, HealthFacts& facts) {
  BbsCallFiles files;
  Failure([&] { facts.CallsNotInLists = CallsNotInLists(index, files.Today); });
  std::string host_path;
  if (platform::MapPath(files.Today.name(), &host_path) == 0) {
    facts.TodayFileAge = std::max<int64_t>(platform::SecondsSinceLastWrite(host_path), 0);
  }
}

// The list dated latest, when that is after today.
void GatherListDates(const ListIndex& index, HealthFacts& facts) {
  const int32_t today = DayNumber(facts.Today.day, facts.Today.month, facts.Today.year);
  int32_t latest = today;
  for (int number = 0; number < kListSlots; ++number) {
    const Date date = FullYear(EntryDate(index[ListSlot(number)]));
    if (!IsValidDate(date.day, date.month, date.year)) continue;
    const int32_t day = DayNumber(date.day, date.month, date.year);
    if (day > latest) {
      latest = day;
      facts.FutureListNumber = number;
      facts.FutureListDate = date;
    }
  }
}

void ReportLists(StatusReport& report, HealthFacts& facts) {
  const bool have_data = FileExists(kDatabaseFileName);
  const bool have_index = FileExists(kIndexFileName);
  if (!have_data && !have_index) {
    report.Line("Caller lists",
                "none yet: the next update creates them from YESTER.BBS and "
                "TODAY.BBS");
    return;
  }
  if (!have_index) {
    report.Problem("Caller lists",
                   "KORVELIN.IDX is missing: the next run rebuilds it from the list markers of "
                   "KORVELIN.DAT, or starts a new database when they are not all there",
                   "the list index");
    return;
  }
  if (!have_data) {
    report.Problem("Caller lists",
                   "KORVELIN.DAT is missing: the next run starts a new database (restore it "
                   "from a backup first)",
                   "the database");
    return;
  }
  ListIndex index;
  if (const auto failure = Failure([&index] { index = ReadListIndex(); })) {
    report.Problem("Caller lists", *failure, "the list index");
    return;
  }
  report.Line("Caller lists", "");
  GatherListDates(index, facts);
  facts.ListsRead = true;
  facts.CallsToday = index[kTodaySlot].Count;
  uint32_t calls = 0;
  for (int number = 0; number < kListSlots; ++number) {
    const ListIndexEntry& entry = index[ListSlot(number)];
    calls += entry.Count;
    // The calls the list shows; a database that cannot be read is the Records line's to report.
    uint32_t shown = entry.Count;
    Failure([&] { shown = ShownCount(entry); });
    const uint32_t kept_out = entry.Count - std::min<uint32_t>(shown, entry.Count);
    WriteLine("  " + PadLeft(NumberToText(number), 2) + " " +
              PadRight(ListBaseName(ListSlot(number)), 9) + PadRight(ListName(number), 14) +
              ShortDate(EntryDate(entry)) + PadLeft(NumberToText(static_cast<int32_t>(shown)), 7) +
              (shown == 1 ? " call" : " calls") +
              (kept_out == 0 ? std::string()
                             : " (" + NumberToText(static_cast<int32_t>(kept_out)) + " kept out)"));
  }

  uint32_t records = 0;
  RecordFile data(kDatabaseFileName);
  if (OpenRecordFile(data, DatabaseRecordSize(), ModeReadShared, OpenAction::OpenExisting) != 0 ||
      data.RecordCount(&records) != 0) {
    report.Problem("Records", ErrorCodeText(kErrorReadingDatabase), "the database");
    return;
  }
  data.Close();
  // The calls and markers the index counts; said as what the records are only when they add up.
  const std::string index_counts = NumberToText(static_cast<int32_t>(calls)) + " calls and " +
                                   NumberToText(kListSlots) + " list markers";
  const std::string counted = NumberToText(static_cast<int32_t>(records)) + " in KORVELIN.DAT" +
                              (records == calls + static_cast<uint32_t>(kListSlots)
                                   ? " (" + index_counts + ")"
                                   : ", where the index counts " + index_counts);
  bool agrees = false;
  AppendJournal journal;
  if (const auto failure = Failure([&] { agrees = IndexAgreesWithDatabase(index); })) {
    report.Problem("Records", counted + ": " + *failure, "the database");
  } else if (!agrees && ReadAppendJournal(&journal) == JournalState::kPresent) {
    // An append cut off before its index: nothing the sysop need do.
    report.Line("Records", counted +
                               ", the index without the calls of an unfinished update "
                               "(the next maintaining run finishes or undoes it)");
  } else if (!agrees) {
    report.Problem("Records",
                   counted +
                       ", but the index does not match the list markers: the next "
                       "maintaining run repairs it from them, or refuses with error 21 "
                       "when they are damaged too",
                   "the list index");
  } else {
    report.Line("Records", counted + ", index and markers agree");
  }
  if (agrees) GatherCalls(index, facts);
}

// KORVELIN.EXC, read as the runs that show lists read it, and put in place for the counts of
// the lists: what the callers see.
void ReportKeptOut(StatusReport& report) {
  const std::string name(kExcludedCallersFileName);
  const ExcludedCallersFile file = ReadExcludedCallers();
  InstallExcludedCallers(file.Callers);
  const std::string entries = NumberToText(static_cast<int32_t>(file.Entries)) +
                              (file.Entries == 1 ? " entry" : " entries");
  if (!file.Present) {
    report.Line("Kept out", "nobody (no " + name + ")");
  } else if (!file.Disregarded.empty()) {
    report.Problem("Kept out",
                   name + " disregarded, " + file.Disregarded +
                       ": no caller is kept out of "
                       "the lists",
                   name, Severity::kWarning);
  } else {
    report.Line("Kept out",
                platform::JoinHostPath(platform::CurrentDirectory(), name) + ", " + entries);
    for (const std::string& line : file.PassedOver) {
      report.Problem("Kept out", name + " " + line + ": passed over", name, Severity::kWarning);
    }
  }
}

enum class LockState { kFree, kHeld, kLeftOver };

// A period of the lock in seconds: "10", or "0.5" for a test build's shorter one.
std::string PeriodText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// The in-use lock.  A live run holds KORVELIN.NOW for the length of one operation, and the next
// run takes over one whose run died; one of another origin, or one held longer than the in-use
// time-out, makes every waiting run give up with error 32.  A lock whose holder lives although
// its byte-range lock does not reach this machine shows a set-up that the sysop must know of.
LockState ReportLock(StatusReport& report) {
  std::string line, holder;
  const InUsePeriods periods = InUsePeriodsOfThisRun();
  const InUseVerdict verdict = LookAtInUseLock(periods, periods.life * 2 + 1, &line, &holder);
  const std::string named = kLockFileName + (line.empty() ? "" : " \"" + line + "\"");
  // The holder on a line of its own: its machine's name alone can take half a line.
  if (!holder.empty()) report.Line("In-use holder", holder);
  switch (verdict) {
    case InUseVerdict::kFree: report.Line("In-use lock", "free"); return LockState::kFree;
    case InUseVerdict::kDead:
      report.Line("In-use lock", "left over by a run that died: " + named +
                                     " (the next maintaining run takes it over at once)");
      return LockState::kLeftOver;
    case InUseVerdict::kQuiet:
    case InUseVerdict::kStale:
      report.Line("In-use lock", "no sign of life: " + named +
                                     " (the next maintaining run takes it over after " +
                                     PeriodText(periods.quiet) + " s without one)");
      return LockState::kLeftOver;
    case InUseVerdict::kOther:
      report.Problem("In-use lock",
                     named +
                         " is not this program's: every maintaining run waits for it and "
                         "ends with error 32. Delete it when no node runs Korvelin",
                     "the in-use lock");
      return LockState::kLeftOver;
    case InUseVerdict::kAlive:
      report.Problem(
          "In-use lock",
          "held: " + named +
              ", a live run, yet its byte-range lock does not reach "
              "this machine (SMB with nobrl, FUSE, NFS without locks): see --check-locks "
              "in the sysop guide",
          "byte-range locks", Severity::kWarning);
      break;
    case InUseVerdict::kHeld: break;
  }
  std::string host_path;
  const int64_t age = platform::MapPath(kLockFileName, &host_path) == 0
                          ? platform::SecondsSinceLastWrite(host_path)
                          : 0;
  if (age > Settings().InUseTimeout) {
    report.Problem("In-use lock",
                   named + " held by a run for " + NumberToText(static_cast<int32_t>(age)) +
                       " s, longer than the in-use time-out of " +
                       NumberToText(Settings().InUseTimeout) +
                       " s: every waiting run gives up with error 32. Is that run hanging?",
                   "the in-use lock");
  } else if (verdict == InUseVerdict::kHeld) {
    report.Line("In-use lock", "held: " + named);
  }
  return LockState::kHeld;
}

// KORVELIN.JNL, shown only when it is there: the append of the run at work, or one that a run
// left unfinished, which the next maintaining run finishes or undoes by itself.
void ReportUnfinishedUpdate(StatusReport& report, LockState lock) {
  AppendJournal journal;
  const JournalState state = ReadAppendJournal(&journal);
  if (state == JournalState::kAbsent) return;
  if (lock == LockState::kHeld) {
    report.Line("Unfinished update",
                std::string(kAppendJournalName) + " (the run at work is adding calls)");
  } else if (state == JournalState::kDamaged) {
    report.Line("Unfinished update", std::string(kAppendJournalName) +
                                         " is damaged: the next maintaining run deletes it and "
                                         "checks the index against the list markers");
  } else {
    report.Line("Unfinished update",
                std::string(kAppendJournalName) + ": " + NumberToText(journal.Calls) +
                    (journal.Calls == 1 ? " call" : " calls") + " to add after record " +
                    NumberToText(static_cast<int32_t>(journal.RecordsBefore)) +
                    "; the next maintaining run finishes the update or puts the database back");
  }
}

// What the probes of --check-locks found of this machine's view of the other's changes.
void ReportProbes(StatusReport& report, const ProbeVerdict& verdict) {
  const std::string text = ProbeVerdictText(verdict);
  switch (verdict.kind) {
    case ProbeVerdict::Kind::kUnsafe:
      report.Problem("Probe check", text, "the file system's caching");
      break;
    case ProbeVerdict::Kind::kGone:
    case ProbeVerdict::Kind::kFailed: report.Problem("Probe check", text, "the lock check"); break;
    default: report.Line("Probe check", text); break;
  }
}

// How long --check-locks holds the lock for the other machines to look at it.
constexpr int kCheckHoldSeconds = 30;

// --check-locks, run on two machines at once: the first holds KORVELIN.NOW while the other
// looks at it and says whether the holder's byte-range lock and its signs of life reach it.
// Meanwhile each side changes probes of its own and watches the other's (driver/share_probe.h):
// each says whether it sees the other's changes at once.
int CheckLocks(StatusReport& report) {
  std::string line, holder;
  std::string contents;
  const InUsePeriods periods = InUsePeriodsOfThisRun();
  if (platform::InspectLockFile(kLockFileName, &contents) == platform::LockFileState::kAbsent) {
    InUseLock lock(periods);
    lock.Take();  // none was there a moment ago: nothing a dead run left to take over
    report.Line("Lock check", "holding KORVELIN.NOW for " + NumberToText(kCheckHoldSeconds) +
                                  " s: run korvelin --status --check-locks on each other "
                                  "machine now");
    platform::TheConsole().Flush();
    // Held while the probes go: every exchange with a looking machine runs to its end.
    const std::unique_ptr<ProbeFiles> files = HostProbeFiles();
    ProbeExchange probes = ProbeExchange::Holder(
        *files, SteadyProbeSeconds, ProbeStem(platform::ThisProcess()), kCheckHoldSeconds);
    const ProbeVerdict probed = RunProbeExchange(probes);
    const bool own = lock.StillOwn();
    lock.Release();
    if (!own) {
      report.Problem("Lock check", "another machine took KORVELIN.NOW over while it was held",
                     "the in-use lock");
    } else {
      report.Line("Lock check", "released");
    }
    ReportProbes(report, probed);
    return report.Finish();
  }
  const InUseVerdict verdict = LookAtInUseLock(periods, periods.life * 3 + 1, &line, &holder);
  const std::string named = kLockFileName;
  if (!holder.empty()) report.Line("Lock holder", holder);
  switch (verdict) {
    case InUseVerdict::kHeld:
      report.Line("Lock check", named +
                                    " is held, and its byte-range lock reaches this machine: "
                                    "the lock keeps the runs apart on this set-up");
      break;
    case InUseVerdict::kAlive:
      report.Problem("Lock check",
                     named +
                         " lives, but its byte-range lock does not reach this machine: runs "
                         "are kept apart by the lock file's contents, and a run that dies "
                         "on another machine holds the others up for " +
                         PeriodText(periods.quiet) + " s",
                     "byte-range locks");
      break;
    case InUseVerdict::kFree:
      report.Problem("Lock check",
                     "KORVELIN.NOW went before it could be looked at: run the check "
                     "again",
                     "the lock check");
      break;
    default:
      report.Problem("Lock check",
                     named +
                         " shows this machine no sign of life: the other machine's writes "
                         "do not reach it in time, and a live run's lock would be taken "
                         "over. Do not share the system directory this way",
                     "the lock check");
      break;
  }
  // The holder's probes, found by who it is: only while its run lives.
  std::optional<InUseHolder> probing;
  if (verdict == InUseVerdict::kHeld || verdict == InUseVerdict::kAlive) {
    platform::InspectLockFile(kLockFileName, &contents);
    probing = ReadInUseFile(contents);
  }
  if (probing && probing->named) {
    const std::unique_ptr<ProbeFiles> files = HostProbeFiles();
    ProbeExchange probes =
        ProbeExchange::Looker(*files, SteadyProbeSeconds, ProbeStem(probing->process));
    ReportProbes(report, RunProbeExchange(probes));
  }
  return report.Finish();
}

void ReportBackups(StatusReport& report, LockState lock, HealthFacts& facts) {
  std::string found;
  for (const char* name : {kDatabaseBackupName, kIndexBackupName}) {
    if (PathExists(name)) found += (found.empty() ? "" : ", ") + FileWrittenText(name);
  }
  facts.BackupsPresent = !found.empty();
  facts.LockFree = lock == LockState::kFree;
  if (found.empty()) {
    report.Line("Backups", "none");
  } else if (lock == LockState::kHeld) {
    report.Line("Backups", found + " (of the run at work)");
  } else {
    report.Line("Backups", found + " (kept by -B, or left by a run that failed)");
  }
}

// The display files a run could not write (busy, a write error, a run cut off): the next
// maintaining run writes them first, so they need nothing of the sysop but show why a list the
// callers see may be behind.
void ReportOwedDisplayFiles(StatusReport& report, HealthFacts& facts) {
  const OwedFiles owed_files = ReadOwedDisplayFiles();
  const ChangedLists& owed = owed_files.DisplayFiles;
  facts.DisplayFilesOwed = static_cast<uint32_t>(owed.Lists.count()) + (owed.DidWhat ? 1 : 0);
  facts.PagesOwed =
      static_cast<uint32_t>(owed_files.Pages.Lists.count()) + (owed_files.Pages.Index ? 1 : 0);
  std::string names;
  for (int number = 0; number < kListSlots; ++number) {
    const int slot = ListSlot(number);
    if (owed.Lists.test(static_cast<size_t>(slot))) {
      names += (names.empty() ? "" : ", ") + ListBaseName(slot);
    }
  }
  if (owed.DidWhat) names += std::string(names.empty() ? "" : ", ") + kDidWhatBaseName;
  if (names.empty()) {
    report.Line("Display files owed", "none");
  } else {
    report.Line("Display files owed",
                names + " (the next update, export or import writes them first; -S now)");
  }
  // Pages a run could not write in the web directory; shown only when there are any.
  std::string pages;
  for (int number = 0; number < kListSlots; ++number) {
    const int slot = ListSlot(number);
    if (owed_files.Pages.Lists.test(static_cast<size_t>(slot))) {
      pages += (pages.empty() ? "" : ", ") + ListBaseName(slot) + kWebPageExtension;
    }
  }
  if (owed_files.Pages.Index) pages += std::string(pages.empty() ? "" : ", ") + kWebIndexName;
  if (!pages.empty()) {
    report.Line("Web pages owed",
                pages + " (the next update, export or import with KORVELIN_HTML writes them)");
  }
}

// How much of the end of KORVELIN.ERR is looked at for its last entry: an entry is six lines of
// at most a few hundred bytes, and the log only grows, whatever its size.
constexpr uint64_t kErrorLogTailBytes = 64 * 1024;

// The stamp of an entry of KORVELIN.ERR, "05/01/90 At 09:05:07"; none for another text.
std::optional<LocalStamp> ParseStamp(std::string_view text) {
  const auto digits = [&text](size_t at, int* value) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (at + 2 > text.size() || !digit(text[at]) || !digit(text[at + 1])) return false;
    *value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
  };
  LocalStamp stamp;
  int year = 0;
  if (text.size() != 20 || text.substr(8, 4) != " At " || !digits(0, &stamp.Day.day) ||
      !digits(3, &stamp.Day.month) || !digits(6, &year) || !digits(12, &stamp.Time.hour) ||
      !digits(15, &stamp.Time.minute) || !digits(18, &stamp.Time.second)) {
    return std::nullopt;
  }
  // Two digits of the year: the program's dates run from 1980.
  stamp.Day.year = year + (year < 80 ? 2000 : 1900);
  return stamp;
}

// The first and third lines of the last entry of KORVELIN.ERR: when, and what failed.
void ReportLastError(StatusReport& report, HealthFacts& facts) {
  TextFile log(kErrorLogName);
  if (!PathExists(log.name()) || OpenTextFile(log, OpenAction::OpenExisting) != 0) return;
  if (log.ReadOnlyLast(kErrorLogTailBytes) != 0) {
    log.Close();
    return;
  }
  const std::string opening = ProgramTitle() + " Error on ";
  std::string line, when, what;
  int error = 0;
  for (int after_opening = -1; log.ReadLine(&line, &error);) {
    if (line.starts_with(opening)) {
      when = line.substr(opening.size());
      what.clear();
      after_opening = 0;
    } else if (after_opening >= 0 && ++after_opening == 2) {
      what = line;
    }
  }
  log.Close();
  if (!when.empty()) report.Line("Last error logged", when + " " + what);
  facts.LastErrorStamp = ParseStamp(when);
  facts.LastErrorLine = what;
}

LocalStamp StampOf(int64_t seconds) {
  const platform::LocalTime local = platform::LocalTimeOf(seconds);
  return {{local.day, local.month, local.year}, {local.hour, local.minute, local.second}};
}

// What the next roll-over writes in the system directory: backups of KORVELIN.DAT and
// KORVELIN.IDX, and the new database beside the old until it takes its place; a margin for the
// rest (the error log, the lock, the display files' temporary names).
constexpr uint64_t kSpaceMargin = 64 * 1024;

uint64_t SizeOf(const std::string& host_path) {
  const platform::FileSignature signature = platform::ReadFileSignature(host_path);
  return signature.exists ? signature.size : 0;
}

void GatherSpace(const std::string& label, const std::string& host_directory, uint64_t needed,
                 HealthFacts& facts) {
  SpaceFacts space{label, host_directory, false, 0, needed};
  space.Known = platform::FreeSpace(host_directory, &space.Free);
  facts.Spaces.push_back(space);
}

uint64_t DatabaseSize() {
  uint64_t size = 0;
  for (const char* name : {kDatabaseFileName, kIndexFileName}) {
    std::string host_path;
    if (platform::MapPath(name, &host_path) == 0) size += SizeOf(host_path);
  }
  return size;
}

// The display files of the lists in a display directory: each is written anew beside the old.
uint64_t DisplayFilesSize(const std::string& host_directory) {
  uint64_t size = 0;
  for (int slot = 0; slot < kListSlots; ++slot) {
    for (const char* extension : {kAscExtension, kAslExtension}) {
      size += SizeOf(platform::JoinHostPath(host_directory, ListBaseName(slot) + extension));
    }
  }
  return size;
}

// The health record's lines, then each verdict of the health check on a line of its own.
void ReportHealth(StatusReport& report, HealthFacts& facts) {
  facts.RecordState = ReadHealthRecord(&facts.Record);
  const HealthRecord& record = facts.Record;
  facts.LastRunStamp = StampOf(record.Last.Time);
  facts.LastChangeStamp = StampOf(record.LastChange);
  report.Verdicts = JudgeHealth(facts);
  const std::vector<Verdict>& verdicts = report.Verdicts;
  // Each verdict's cause, and what to do on a line of its own: no line is cut short.
  const auto show = [&report](const Verdict& verdict) {
    report.Problem(verdict.Label, verdict.Text, verdict.What, verdict.Level);
    report.Line("  What to do", verdict.ToDo);
  };
  if (facts.RecordState == HealthRecordState::kAbsent) {
    report.Line("Last run", "none recorded yet (the next maintaining run records itself in " +
                                std::string(kHealthRecordName) + ")");
  } else if (facts.RecordState == HealthRecordState::kPresent) {
    const RunOutcome& last = record.Last;
    const auto failed = std::find_if(verdicts.begin(), verdicts.end(), [](const Verdict& v) {
      return v.Check == HealthCheck::kLastRunFailed;
    });
    if (failed != verdicts.end()) {
      show(*failed);
    } else {
      const uint32_t added = last.CallsAdded;
      report.Line("Last run",
                  "korvelin " + ModeWord(last.Mode) + " on " + StampText(facts.LastRunStamp) +
                      ", ended well" +
                      (last.Mode != RunMode::Update       ? std::string()
                       : added == 0 && last.Changed.Any() ? std::string(", the lists changed")
                       : added == 0                       ? std::string(", nothing to add")
                                    : ", " + NumberToText(static_cast<int32_t>(added)) +
                                          (added == 1 ? " call added" : " calls added")));
    }
    report.Line("Last good update",
                record.LastGoodUpdate == 0
                    ? std::string("none recorded")
                    : StampText(StampOf(record.LastGoodUpdate)) + " (" +
                          NumberToText(static_cast<int32_t>(std::clamp<int64_t>(
                              facts.Now - record.LastGoodUpdate, 0, INT32_MAX))) +
                          " s ago)");
  }
  for (const Verdict& verdict : verdicts) {
    if (verdict.Check != HealthCheck::kLastRunFailed) show(verdict);
  }
}

// The report and its exit code; what it found stays in `report` for the monitoring outputs.
int Report(StatusReport& report, bool check_locks) {
  WriteLine(ProgramTitle() + " Status");
  const std::string start_directory = platform::CurrentDirectory();
  if (const auto failure = Failure(FindBbsSystem)) {
    const std::string ezy = platform::GetEnvironment("EZY");
    report.Problem("System directory", (ezy.empty() ? start_directory : ezy) + ": " + *failure,
                   "the system directory");
    return report.Finish();
  }
  const auto settings_failure = Failure(ReadProgramConfig);
  if (const auto failure = Failure(EnterSystemDirectory)) {
    report.Problem("System directory", Bbs().SystemPath + ": " + *failure, "the system directory");
    return report.Finish();
  }
  const std::string system_directory = platform::CurrentDirectory();
  report.SystemDirectory = system_directory;
  report.Line("System directory", PathText(Bbs().SystemPath, system_directory));
  report.Line("Node", NumberToText(Bbs().NodeNumber));
  if (check_locks) return CheckLocks(report);

  if (settings_failure) {
    report.Problem("Settings", "KORVELIN.CFG: " + *settings_failure, kConfigFileName);
  } else if (Settings().ConfigTooLarge) {
    report.Problem("Settings",
                   "KORVELIN.CFG is larger than " +
                       NumberToText(static_cast<int32_t>(kMostConfigBytes)) +
                       " bytes: it is not read, and every run ends with error 28",
                   kConfigFileName);
  } else if (Settings().ConfigMissing) {
    report.Problem("Settings",
                   "KORVELIN.CFG is in neither " + start_directory + " nor the system directory",
                   kConfigFileName);
  } else {
    const bool here = start_directory != system_directory &&
                      FileExists(platform::JoinHostPath(start_directory, kConfigFileName));
    report.Line("Settings",
                platform::JoinHostPath(here ? start_directory : system_directory, kConfigFileName) +
                    ", in-use time-out " + NumberToText(Settings().InUseTimeout) + " s");
  }

  report.Line("BBS configuration", HostPath(LocateBbsFile(kBbsConfigBaseName)));
  // The record forms as a run would fix them: the BBS's by its version, the database's by its
  // markers.
  const std::optional<RecordForm> stored_form = StoredDatabaseForm();
  DetermineBbsRecordForm(stored_form);
  SetDatabaseForm(stored_form.value_or(Bbs().Form));
  report.Line("BBS version", (Bbs().VersionText.empty() ? std::string("not readable, taken as")
                                                        : "Ezycom " + Bbs().VersionText + ",") +
                                 " " + RecordFormText(Bbs().Form));
  if (stored_form && *stored_form != Bbs().Form) {
    report.Line("Database form", RecordFormText(*stored_form) +
                                     ": the next maintaining run converts it to the BBS's");
  }
  HealthFacts& facts = report.Facts;
  facts.Now = platform::SecondsSinceEpoch();
  const platform::LocalTime now = platform::LocalTimeOf(facts.Now);
  facts.Today = {now.day, now.month, now.year};
  GatherSpace("System directory", system_directory, 2 * DatabaseSize() + kSpaceMargin, facts);
  if (const auto failure = Failure(LoadBbsConfiguration)) {
    report.Problem("BBS configuration", *failure, "the BBS configuration");
  } else {
    for (const DisplayDirectory& directory : Bbs().DisplayDirectories) {
      const std::string& display = directory.Path;
      const std::string label = directory.Kinds == DisplayFileKinds::kBoth ? "Display directory"
                                : TakesAsc(directory.Kinds)                ? "ASC directory"
                                                                           : "ASL directory";
      std::string host_path;
      if (display.empty()) {
        report.Problem(label, "none set in the BBS configuration", "the display directory");
      } else if (platform::MapPath(StripBackslash(display), &host_path) != 0 ||
                 !platform::ReadFileSignature(host_path).exists) {
        report.Problem(label, display + " does not exist", "the display directory");
      } else {
        const std::string full_path = platform::FullPath(host_path);
        report.Line(label, PathText(display, full_path));
        GatherSpace(label, full_path, DisplayFilesSize(full_path) + kSpaceMargin, facts);
      }
    }
  }

  ReportKeptOut(report);
  ReportLists(report, facts);
  ReportOwedDisplayFiles(report, facts);
  const LockState lock = ReportLock(report);
  AppendJournal journal;
  facts.RunAtWork =
      lock == LockState::kHeld || ReadAppendJournal(&journal) != JournalState::kAbsent;
  ReportUnfinishedUpdate(report, lock);
  ReportBackups(report, lock, facts);
  ReportLastError(report, facts);
  ReportHealth(report, facts);
  return report.Finish();
}

HealthSummary SummaryOf(const StatusReport& report) {
  return {report.Worst(),         report.Problems(), report.FirstProblem(),
          report.SystemDirectory, report.Facts,      report.Verdicts};
}

// Writes the Prometheus text file whole under a temporary name and renames it into place, so
// that node_exporter never reads half of one.
// Writes the file for Prometheus's textfile collector; empty on success, else the host's reason.
std::string WritePrometheusFile(const std::string& host_path, const HealthSummary& summary) {
  platform::HostFile file;
  const std::string text = PrometheusText(summary);
  int error =
      file.CreateReplacing(host_path, platform::Access::kWrite, platform::Sharing::kDenyWrite);
  if (error == 0) error = file.Write(text.data(), text.size());
  if (error == 0) error = file.Close();
  if (error == 0) return {};
  const platform::HostFailure& failure = platform::LastHostFailure();
  return failure.Failed() ? failure.Reason : platform::DosErrorReason(error);
}

// The notice of a Prometheus file that could not be written, with the host's reason.
void NoteUnwrittenPrometheusFile(const std::string& host_path, const std::string& reason) {
  platform::WriteNotice("korvelin --status: cannot write " + host_path + ": " + reason);
}

}  // namespace

int ShowStatus(const std::vector<std::string>& parameters) {
  bool check_locks = false, plugin = false;
  std::string prometheus;
  constexpr std::string_view kPrometheus = "--prometheus=";
  for (const std::string& parameter : parameters) {
    const std::string upper = UpperCaseText(parameter);
    if (parameter == "--check-locks") {
      check_locks = true;
    } else if (parameter == "--monitoring-plugin") {
      plugin = true;
    } else if (parameter.starts_with(kPrometheus) && parameter.size() > kPrometheus.size()) {
      // Named from where the sysop started it, before the run enters the system directory.
      prometheus = platform::FullPath(parameter.substr(kPrometheus.size()));
    } else if (!upper.starts_with("-N") && !upper.starts_with("/N")) {
      platform::WriteNotice("korvelin --status: unknown option \"" + parameter +
                            "\" (it takes -N<node> and --check-locks)");
      platform::WriteNotice(
          "korvelin --status: it also takes --monitoring-plugin and "
          "--prometheus=<file>");
      return 2;
    }
  }
  if (check_locks && (plugin || !prometheus.empty())) {
    platform::WriteNotice(
        "korvelin --status: --check-locks goes without --monitoring-plugin and "
        "--prometheus");
    return 2;
  }
  StatusReport report;
  if (!plugin) {
    int code = Report(report, check_locks);
    if (prometheus.empty()) return code;
    if (const std::string reason = WritePrometheusFile(prometheus, SummaryOf(report));
        !reason.empty()) {
      NoteUnwrittenPrometheusFile(prometheus, reason);
      code = std::max(code, 1);
    }
    return code;
  }
  // The monitoring plugin's one line alone: the report goes to no screen.
  platform::MemoryConsole quiet;
  platform::SetConsole(&quiet);
  std::optional<RunEnded> ended;
  try {
    Report(report, false);
  } catch (const RunEnded& failure) {
    ended = failure;
  }
  platform::SetConsole(nullptr);
  if (ended) {
    WriteLine("KORVELIN UNKNOWN - " + FailureLine(ended->kind, ended->code));
    return PluginExitCode(Severity::kUnknown);
  }
  const HealthSummary summary = SummaryOf(report);
  const std::string unwritten =
      prometheus.empty() ? std::string() : WritePrometheusFile(prometheus, summary);
  WriteLine(PluginLine(summary));
  if (!unwritten.empty()) {
    NoteUnwrittenPrometheusFile(prometheus, unwritten);
    return std::max(PluginExitCode(summary.Level), PluginExitCode(Severity::kWarning));
  }
  return PluginExitCode(summary.Level);
}

}  // namespace korvelin
