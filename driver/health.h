#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/run_outcome.h"
#include "support/dates.h"

// The health check of --status: the facts that the installation's files and the health record
// give, and the verdicts judged from them, each naming the cause and what to do.  The judging
// is a function of the facts alone; gathering them is --status's.

namespace korvelin {

/// The monitoring plugins' states, in their order (and exit codes): OK, WARNING, CRITICAL,
/// UNKNOWN.
enum class Severity : uint8_t { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
std::string SeverityWord(Severity severity);

/// A local date and time, as KORVELIN.ERR stamps its entries.
struct LocalStamp {
  Date Day;  // full year
  TimeOfDay Time;
};
/// Earlier, the same or later: -1, 0, 1.
int CompareStamps(const LocalStamp& a, const LocalStamp& b);
/// "04/01/27 At 00:41:02", as KORVELIN.ERR writes it.
std::string StampText(const LocalStamp& stamp);

/// The free space of a directory that the next roll-over writes to.
struct SpaceFacts {
  std::string Label;      // "System directory", "Display directory", ...
  std::string Directory;  // its host path
  bool Known = false;     // the host told the free space
  uint64_t Free = 0;
  uint64_t Needed = 0;  // what the next roll-over writes there, estimated
};

struct HealthFacts {
  int64_t Now = 0;  // seconds since 1970
  Date Today;       // the local date, full year

  HealthRecordState RecordState = HealthRecordState::kAbsent;
  HealthRecord Record;
  /// The local times of the record's last run and last change.
  LocalStamp LastRunStamp, LastChangeStamp;

  /// The stamp and line of the last error entry of KORVELIN.ERR, when it has one.
  std::optional<LocalStamp> LastErrorStamp;
  std::string LastErrorLine;

  /// The calls of TODAY.BBS that the lists lack, as an update compares them, and how long ago
  /// TODAY.BBS was last written.
  uint32_t CallsNotInLists = 0;
  int64_t TodayFileAge = 0;
  /// A run holds the lock or an append is unfinished: the calls may be going in right now.
  bool RunAtWork = false;

  uint32_t DisplayFilesOwed = 0;
  uint32_t PagesOwed = 0;

  /// The list dated latest, when one is dated after today.
  int FutureListNumber = -1;
  Date FutureListDate;

  std::vector<SpaceFacts> Spaces;

  /// The lists could be read, and the calls of today's list.
  bool ListsRead = false;
  uint32_t CallsToday = 0;

  /// KORVELIN.DA2 or KORVELIN.ID2 are there, and whether the lock's state says whose they are.
  bool BackupsPresent = false;
  bool LockFree = true;
};

/// What the health check found that needs the sysop.
enum class HealthCheck : uint8_t {
  kLastRunFailed,
  kHealthRecordDamaged,
  kErrorAfterLastChange,
  kCallsNotInLists,
  kDisplayFilesOwed,
  kPagesOwed,
  kListAfterToday,
  kLowSpace,
  kBackupsLeft,
};
/// The name of a check in the monitoring outputs: "last_run_failed", ...
std::string CheckName(HealthCheck check);
inline constexpr HealthCheck kHealthChecks[] = {
    HealthCheck::kLastRunFailed,        HealthCheck::kHealthRecordDamaged,
    HealthCheck::kErrorAfterLastChange, HealthCheck::kCallsNotInLists,
    HealthCheck::kDisplayFilesOwed,     HealthCheck::kPagesOwed,
    HealthCheck::kListAfterToday,       HealthCheck::kLowSpace,
    HealthCheck::kBackupsLeft,
};

struct Verdict {
  HealthCheck Check;
  Severity Level;
  std::string Label;  // the label of its line in the report
  std::string Text;   // the cause
  std::string ToDo;   // what to do about it
  std::string What;   // what the closing line names
};

/// How long calls may wait in TODAY.BBS for the update after the call before they count as not
/// reaching the lists.
inline constexpr int64_t kCallsWaitSeconds = 300;
/// Failed maintaining runs in a row from which a failure is critical rather than a warning.
inline constexpr uint32_t kFailuresCritical = 2;

/// The verdicts of the facts, in the order of the checks; empty when all is well.
std::vector<Verdict> JudgeHealth(const HealthFacts& facts);

/// What the sysop does about the failure of `code` (an ErrorCode), in a few words.
std::string WhatToDoAbout(int code);

/// What --status found, for the monitoring outputs: the weightiest problem, what the closing
/// line names, the first problem's line, and the facts and verdicts.
struct HealthSummary {
  Severity Level = Severity::kOk;
  std::vector<std::string> Needs;
  std::string FirstProblem;  // "Label: text" of the first problem line
  std::string SystemDirectory;
  HealthFacts Facts;
  std::vector<Verdict> Verdicts;
};

/// The monitoring plugins' one line: "KORVELIN OK - text | perfdata" (WARNING, CRITICAL,
/// UNKNOWN), the perfdata the calls today, the calls not in the lists, the display files and
/// web pages owed, the failed runs in a row and the seconds since the last good update.
std::string PluginLine(const HealthSummary& summary);
/// The plugins' exit code of a severity: 0, 1, 2, 3.
int PluginExitCode(Severity severity);

/// The same facts as a Prometheus text file (the "# HELP" and "# TYPE" form node_exporter's
/// textfile collector reads).
std::string PrometheusText(const HealthSummary& summary);

}  // namespace korvelin
