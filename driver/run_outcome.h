#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/list_index.h"
#include "support/program_file_names.h"
#include "support/run_state.h"
#include "support/termination.h"

// What a maintaining run did, made once as it ends, and the health record that the runs keep of
// it in KORVELIN.RUN: what --status needs to know that the database and the BBS's files do not
// tell (the last run's outcome and time, the last good update, the failures in a row).

namespace korvelin {

/// The size of the health record (kHealthRecordName, in the system directory): every run writes
/// it whole at this size, in place.
inline constexpr size_t kHealthRecordSize = 512;

/// What a run did beside its calls and lists, each as it happened, for the watcher's line.
struct RunEvents {
  bool DatabaseCreated = false;       // the database was initialised by this run
  bool IndexRepaired = false;         // the index was rebuilt from the database's markers
  bool NewDay = false;                // the lists moved on a day (the roll-over's maintenance)
  uint32_t FilesSkipped = 0;          // display files left as they were, busy: one a list and place
  bool DeadLockTakenOver = false;     // KORVELIN.NOW of a run that died was taken over
  bool ExcludedCallersNoted = false;  // KORVELIN.EXC disregarded, or a line of it passed over
  bool operator==(const RunEvents&) const = default;
};

/// What a run gathers while it works, for its outcome: kept by the program's entry, so that the
/// exit path has it however the run ends.
struct RunProgress {
  /// The run got as far as its mode in the system directory: a maintaining run's outcome is
  /// recorded, in `RecordPath`.
  bool Maintaining = false;
  RunMode Mode = RunMode::Update;
  bool KeepBackups = false;
  std::string RecordPath;
  uint32_t CallsAdded = 0;
  ChangedLists Changed;
  RunEvents Events;
};

/// How a maintaining run ended.
struct RunOutcome {
  RunMode Mode = RunMode::Update;
  RunEnded::Kind Kind = RunEnded::Kind::kNormal;
  int Code = 0;  // the ErrorCode or the run-time error number
  int ExitCode = 0;
  /// What the failure's report adds to its error line (where and why), when it says more.
  std::string Detail;
  uint32_t CallsAdded = 0;
  ChangedLists Changed;
  bool KeptBackups = false;  // -B
  int64_t Time = 0;          // when it ended, in seconds since 1970
  /// Kept for the watcher, not in the health record.
  RunEvents Events;

  bool Failed() const { return Kind != RunEnded::Kind::kNormal; }
  /// It ended well having changed the database (calls added, lists moved on or re-dated, an
  /// import, a reindex).
  bool ChangedDatabase() const;
  /// The error line of its failure, as the exit handler shows it ("Error #30: ..."); empty for a
  /// run that ended well.
  std::string ErrorLine() const;
};

/// The outcome of a run from what it gathered and how it ended.
RunOutcome MakeRunOutcome(const RunProgress& progress, const RunEnded& ended, int exit_code,
                          int64_t time);

/// The outcome as a run hands it to the watcher that started it (platform::SendOutcome): a
/// short text of its fields, closed by a checksum line, at most kOutcomeRecordLimit bytes.
std::string EncodeRunOutcome(const RunOutcome& outcome);
inline constexpr size_t kOutcomeRecordLimit = 1024;
/// The outcome of such a text; none for one that is cut short, garbled, too long or of another
/// origin.
std::optional<RunOutcome> DecodeRunOutcome(std::string_view text);

/// What KORVELIN.RUN keeps.
struct HealthRecord {
  RunOutcome Last;             // the last maintaining run
  int64_t LastGoodUpdate = 0;  // when the last update that ended well ended; 0: none recorded
  int64_t LastChange = 0;      // when the last run that changed the database ended; 0: none
  uint32_t FailedInARow = 0;   // maintaining runs that failed since the last that ended well
  /// Maintaining runs that failed since the last run that changed the database (or since the
  /// record began, when none did).
  uint32_t FailedSinceChange = 0;
};

/// The record after `outcome`, from the one before it (none: absent, damaged or foreign).
HealthRecord NextHealthRecord(const std::optional<HealthRecord>& previous,
                              const RunOutcome& outcome);

/// The record as KORVELIN.RUN holds it: a short DOS text of exactly kHealthRecordSize bytes,
/// closed by a checksum line.
std::string EncodeHealthRecord(const HealthRecord& record);
/// The record of such a text; none for one that is torn, cut short, of another size or of
/// another origin.
std::optional<HealthRecord> DecodeHealthRecord(std::string_view text);

/// Writes the next record for `outcome` to `progress.RecordPath` in place, when the run was a
/// maintaining one: a read and a write of the small file, never a flush to stable storage.  A
/// record that cannot be written is passed over (the run's own report says what failed).
void RecordRunOutcome(const RunProgress& progress, const RunOutcome& outcome);

enum class HealthRecordState { kAbsent, kPresent, kDamaged };
/// KORVELIN.RUN of the current directory (the system directory).
HealthRecordState ReadHealthRecord(HealthRecord* record);

/// The word of the command line that asks for `mode`: "-U", "-S", ...
std::string ModeWord(RunMode mode);

}  // namespace korvelin
