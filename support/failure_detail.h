#pragma once

#include <string>
#include <string_view>

// Where a failure happened and why: what the report at the end of a run says on a line of its
// own beside the program's error line (on the screen, on the standard error and in
// KORVELIN.ERR).  A plain record, made once when the run ends and kept with how it ended, so
// that whatever reads the run's outcome reads the same facts the report printed.

namespace korvelin {

struct FailureDetail {
  /// The host's path of what failed, from the root ("/srv/bbs/KORVELIN.NOW").
  std::string HostPath;
  /// The path as the program named it, when it holds a drive that the host maps
  /// ("C:\EZY\KORVELIN.NOW"); empty when the host path is the path the program used, or when
  /// the program named it with no drive.
  std::string DosPath;
  /// Where the program took the path from: "EZY", "LANGUAGE.EZY", "CONFIG.EZY",
  /// "KORVELIN_HTML"; empty when the path is the program's own.
  std::string NamedBy;
  /// The variable that mapped the drive of DosPath ("KORVELIN_DRIVE_C").
  std::string DriveVariable;
  /// The host's reason ("No space left on device", "Permission denied"), or the program's own
  /// where the host has none ("too short: 10 of 512 bytes").
  std::string Reason;
  /// The common mistake behind it, when the program can tell ("EZY is not set: the current
  /// directory was taken").
  std::string Hint;

  bool Empty() const { return Reason.empty() && Hint.empty(); }
};

/// The detail of the last failure of a host call (platform/host_failure.h): its path named from
/// the directory it was in and the place that directory was named by (see NameDirectory).
/// Empty when the last host call succeeded.
FailureDetail DetailOfLastFailure();

/// The one line that tells a detail, the same on the screen, on the standard error and in
/// KORVELIN.ERR ("Detail         : /srv/bbs/KORVELIN.NOW (by EZY): Permission denied").
std::string FailureDetailLine(const FailureDetail& detail);

/// Records that the directory `path` (as the program names it) was taken from `named_by` (an
/// environment variable or a BBS file), so that the detail of a failure under it can say so; a
/// later name of the same directory replaces the earlier one.
void NameDirectory(std::string_view path, std::string_view named_by);

/// Records that the run has entered the directory `path`: the files it names without a
/// directory are there.
void NoteEnteredDirectory(std::string_view path);

/// Forgets every named directory (for tests).
void ForgetNamedDirectories();

}  // namespace korvelin
