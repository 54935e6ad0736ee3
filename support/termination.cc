#include "support/termination.h"

#include <array>

#include "support/fnv1a.h"
#include "support/text.h"

namespace korvelin {

const std::string& ProgramTitle() {
  static const std::string title =
      LeftPart(std::string(ProgramName) + " v" + std::string(ProgramVersion), 30);
  return title;
}

std::string ErrorCodeText(int code) {
  switch (code) {
    case 0: return "Normal Termination";
    case 1: return "Invalid Filespec for EXITINFO";
    case 2: return "Cannot Find EXITINFO File";
    case 3: return "Invalid Filespec for DORINFOx.DEF";
    case 4: return "Cannot Find DORINFOx.DEF File";
    case 5: return "Invalid Ezycom System Path (Check EZY Environment Variable)";
    case 6: return "Cannot Find CONFIG.EZY";
    case 7: return "Cannot Find CONSTANT.EZY";
    case 8: return "Cannot Find SYSINFO.BBS";
    case 11: return "Carrier Lost";
    case 12: return "Time Limit Exceeded";
    case 13: return "User Inactivity Timeout";
    case 21: return "Error Reading KORVELIN.DAT";
    case 22: return "Error Reading KORVELIN.IDX";
    case 23: return "Error Writing KORVELIN.IDX";
    case 24: return "Error Writing the ASL/ASC Display Files";
    case 25: return "Error Backing up KORVELIN.DAT";
    case 26: return "Error Reading TODAY.BBS";
    case 27: return "Error Writing KORVELIN.DAT";
    case 28: return "Cannot Find KORVELIN.CFG";
    case 29: return "Korvelin Converter File Access Error";
    case 30: return "Error Reading YESTER.BBS";
    case 31: return "Error Writing In Use File (KORVELIN.NOW)";
    case 32: return "Korvelin in Use (Check if KORVELIN.NOW incorrectly Exists)";
    case 33: return "Error Writing Caller List Export File";
    case 34: return "Invalid Caller List (Choose a Caller List Between 0 and 10)";
    case 35: return "Error Reading Caller List Import File";
    case 36: return "Error Backing up KORVELIN.IDX";
    case 37: return "Error ReIndexing Caller List Database";
    case 38: return "Cannot Find LANGUAGE.EZY";
    case 39: return "Error Writing the HTML Caller List Pages (Check KORVELIN_HTML)";
    case 40: return "Running as Root in a System Directory Others Can Write";
    case 41: return "Korvelin Lost the In Use Lock (KORVELIN.NOW)";
    case 42: return "Caller List Database Needs the Backups or an Import";
    case 43: return "Cannot Change to the User Who Owns the System Directory";
    default: return NumberToText(code);
  }
}

std::string FailureLine(RunEnded::Kind kind, int code) {
  switch (kind) {
    case RunEnded::Kind::kNormal: break;
    case RunEnded::Kind::kErrorCode:
      return "Error #" + NumberToText(code) + ": " + ErrorCodeText(code);
    case RunEnded::Kind::kRunTimeError:
      return "Run-Time Error (" + NumberToText(code) + ") Occurred";
  }
  return {};
}

std::string LoggedFailureLine(RunEnded::Kind kind, int code) {
  return (kind == RunEnded::Kind::kRunTimeError ? "Error          : " : "") +
         FailureLine(kind, code);
}

namespace {

std::string RunTimeErrorMessage(int number) {
  switch (number) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Bad file handle";
    case 12: return "Bad file access code";
    case 15: return "Bad drive number";
    case 16: return "Can't remove current dir";
    case 17: return "Can't rename across drives";
    case 100: return "Disk read error, read past eof on Typed File";
    case 101: return "Disk write error";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Bad numeric format";
    case 150: return "Disk is write-protected";
    case 151: return "Unknown diskette unit";
    case 152: return "Drive not ready";
    case 153: return "Unknown command";
    case 154: return "CRC error in data";
    case 155: return "Bad drive request structure length";
    case 156: return "Disk seek error";
    case 157: return "Unknown diskette type";
    case 158: return "Sector not found";
    case 159: return "Printer out of paper";
    case 160: return "Device write fault";
    case 161: return "Device read fault";
    case 162: return "Hardware failure";
    case 200: return "Division by zero";
    case 201: return "Range check";
    case 202: return "Stack overflow";
    case 203: return "Heap overflow (Not enough memory to run)";
    case 204: return "Bad pointer operation";
    case 205: return "Floating point overflow";
    case 206: return "Floating point underflow";
    case 207: return "Bad floating point operation";
    default: return NumberToText(number);
  }
}

}  // namespace

std::string RunTimeErrorText(int number) {
  const char* prefix = "UNKNOWN ERROR  : ";
  if (number >= 1 && number <= 99) {
    prefix = "DOS ERROR      : ";
  } else if (number >= 100 && number <= 149) {
    prefix = "I/O ERROR      : ";
  } else if (number >= 150 && number <= 199) {
    prefix = "CRITICAL ERROR : ";
  } else if (number >= 200 && number <= 249) {
    prefix = "FATAL ERROR    : ";
  }
  return prefix + RunTimeErrorMessage(number);
}

std::string HexWord(uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  }
  return text;
}

bool IsFileFailureCode(int code) {
  switch (code) {
    case 0:
    case kErrorInUse:
    case kErrorInvalidList:
    case kErrorRootInOpenDirectory:
    case kErrorLostInUseLock:
    case kErrorDatabaseNeedsBackups:
    case kErrorCannotBecomeOwner: return false;
    default: return true;
  }
}

void Terminate(int code) {
  Terminate(code, IsFileFailureCode(code) ? DetailOfLastFailure() : FailureDetail{});
}

void Terminate(int code, FailureDetail detail) {
  RunEnded ended;
  ended.kind = code == 0 ? RunEnded::Kind::kNormal : RunEnded::Kind::kErrorCode;
  ended.code = code;
  if (code != 0) ended.detail = std::move(detail);
  throw ended;
}

void RunTimeError(int number, std::source_location where) {
  // The faults of arithmetic and memory (200 on) are the program's, no host call's.
  RunTimeError(number, number < 200 ? DetailOfLastFailure() : FailureDetail{}, where);
}

void RunTimeError(int number, FailureDetail detail, std::source_location where) {
  // The segment names the source file (a 16-bit hash of its name), the offset its line: enough
  // for a developer to find the failing call from a sysop's error log.
  std::string_view file = where.file_name();
  if (const size_t slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  const uint32_t hash = Fnv1a32(file);
  RunEnded ended;
  ended.kind = RunEnded::Kind::kRunTimeError;
  ended.code = number;
  ended.segment = static_cast<uint16_t>(hash ^ (hash >> 16));
  ended.offset = static_cast<uint16_t>(where.line());
  ended.detail = std::move(detail);
  throw ended;
}

}  // namespace korvelin
