#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "support/failure_detail.h"

// Termination codes: every end of the run, planned (an ErrorCode) or not (a run-time error),
// passes through one exit handler.  Terminate and RunTimeError end the run at once by unwinding
// to the program's entry, which runs the exit handler exactly once; files that were being
// written aside are discarded on the way, so the old ones stay.

namespace korvelin {

inline constexpr std::string_view ProgramName = "Korvelin";
inline constexpr std::string_view ProgramVersion = "1.00";
/// The author's notice that follows the program title on the banner, in display files and on
/// the screens: 22 characters beginning with a space.
inline constexpr std::string_view AuthorNotice = " (C)2026 Korvelin Team";
static_assert(AuthorNotice.size() == 22 && AuthorNotice[0] == ' ');
/// The author's contact line of the usage screen: where a sysop finds help, which is the
/// manual page and the sysop guide that come with every copy (no address is made up here).
inline constexpr std::string_view AuthorContact =
    "Help: the manual page korvelin(1) and the sysop guide that come with it";

/// The ErrorCodes this system raises (ErrorCodeText gives their texts).
inline constexpr int kErrorInvalidSystemPath = 5;
inline constexpr int kErrorNoConfigEzy = 6;
inline constexpr int kErrorNoConstantEzy = 7;
inline constexpr int kErrorReadingDatabase = 21;
inline constexpr int kErrorReadingIndex = 22;
inline constexpr int kErrorWritingIndex = 23;
inline constexpr int kErrorWritingDisplayFiles = 24;
inline constexpr int kErrorBackingUpDatabase = 25;
inline constexpr int kErrorReadingToday = 26;
inline constexpr int kErrorWritingDatabase = 27;
inline constexpr int kErrorNoProgramConfig = 28;
inline constexpr int kErrorReadingYesterday = 30;
inline constexpr int kErrorWritingInUseFile = 31;
inline constexpr int kErrorInUse = 32;
inline constexpr int kErrorWritingExport = 33;
inline constexpr int kErrorInvalidList = 34;
inline constexpr int kErrorReadingImport = 35;
inline constexpr int kErrorBackingUpIndex = 36;
inline constexpr int kErrorReindexing = 37;
inline constexpr int kErrorNoLanguageEzy = 38;
inline constexpr int kErrorWritingWebPages = 39;
inline constexpr int kErrorRootInOpenDirectory = 40;
inline constexpr int kErrorLostInUseLock = 41;
inline constexpr int kErrorDatabaseNeedsBackups = 42;
inline constexpr int kErrorCannotBecomeOwner = 43;

/// The run-time errors of the program's own faults (the DOS and I/O errors come from the
/// platform's numbers).
inline constexpr int kRangeCheckError = 201;    // an index or length out of its range
inline constexpr int kHeapOverflowError = 203;  // not enough memory

/// The code after which the exit handler leaves KORVELIN.NOW alone: another run holds it.
inline constexpr uint16_t LockKeptCode = kErrorInUse;

/// "Korvelin v1.00".
const std::string& ProgramTitle();

std::string ErrorCodeText(int code);
std::string RunTimeErrorText(int number);
/// Exactly four upper-case hexadecimal digits.
std::string HexWord(uint16_t value);

/// How the run ended; thrown by Terminate and RunTimeError, caught once at the program's entry.
struct RunEnded {
  enum class Kind { kNormal, kErrorCode, kRunTimeError };
  Kind kind = Kind::kNormal;
  int code = 0;                      // the ErrorCode or the run-time error number
  uint16_t segment = 0, offset = 0;  // where a run-time error happened
  FailureDetail detail;              // where and why, when the failure was a file's or a path's
};

/// The error line of a failed run: "Error #21: Error Reading KORVELIN.DAT" for an ErrorCode,
/// "Run-Time Error (2) Occurred" for a run-time error; empty for the normal end.  The one
/// formatter of the line, for the exit handler, --status and the watcher alike.
std::string FailureLine(RunEnded::Kind kind, int code);
/// The line as the error log's entry has it: a run-time error's with "Error          : " before.
std::string LoggedFailureLine(RunEnded::Kind kind, int code);

/// True for the ErrorCodes that a file or a path that failed can give; the others (another
/// run's lock, a list number out of range, root's rights) carry no detail of a host call.
bool IsFileFailureCode(int code);

/// Ends the run with an ErrorCode (0: the normal end).  Nothing after the call runs.  A code of
/// a file's failure carries the detail of the last failed host call (DetailOfLastFailure).
[[noreturn]] void Terminate(int code);

/// The same with the detail that the caller knows better (a hint at the mistake behind it, a
/// failure met earlier in the run).
[[noreturn]] void Terminate(int code, FailureDetail detail);

/// Ends the run with a run-time error: an unplanned failure where no ErrorCode applies.  The
/// place of the failure is reported as segment (a number for the source file) and offset (its
/// line).  A DOS, I/O or device error carries the detail of the last failed host call.
[[noreturn]] void RunTimeError(int number,
                               std::source_location where = std::source_location::current());

/// The same with the detail that the caller knows better.
[[noreturn]] void RunTimeError(int number, FailureDetail detail,
                               std::source_location where = std::source_location::current());

/// Ends the run with a run-time error when `error` is not 0 (a failed close, positioning or
/// directory change that no ErrorCode covers).
inline void CheckRunTime(int error, std::source_location where = std::source_location::current()) {
  if (error != 0) RunTimeError(error, where);
}

}  // namespace korvelin
