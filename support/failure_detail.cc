/*
 * Turns the last failed host call into a record of where and why it failed, and prints that record
 * as one line. NameDirectory and NoteEnteredDirectory fill one table shared by the whole process
 * while the run goes on. DetailOfLastFailure reads it afterwards to complete a bare file name and
 * to find who named its directory. It leaves Hint empty for its caller to fill.
 */
#include "support/failure_detail.h"

#include <vector>

#include "platform/host_failure.h"
#include "platform/process.h"
#include "support/text.h"

namespace korvelin {

namespace {

struct NamedDirectory {
  std::string Key;   // upper case, "\" as the separator, ending in "\"
  std::string Path;  // as the program named it, ending in a separator
  std::string NamedBy;
};

struct DirectoryNames {
  std::vector<NamedDirectory> Directories;
  // Index into Directories, -1 until a directory is entered. It stays right as the list grows,
  // since entries are only appended.
  int Entered = -1;
};

DirectoryNames& Names() {
  static DirectoryNames names;
  return names;
}

std::string DirectoryKey(std::string_view path) {
  std::string key = UpperCaseText(path);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  // The closing separator limits prefix matches to whole names: "C:\EZY\" does not match
  // "C:\EZYX\".
  if (!key.empty() && key.back() != '\\') key += '\\';
  return key;
}

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool IsRooted(std::string_view path) {
  return HasDrive(path) || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

// The entry of the directory `path`, made when it is new.
size_t DirectoryEntry(std::string_view path) {
  DirectoryNames& names = Names();
  const std::string key = DirectoryKey(path);
  // Keys are compared, so "q:/ezy" and "Q:\EZY\" share one entry, which keeps the spelling it was
  // first given.
  size_t i = 0;
  while (i < names.Directories.size() && names.Directories[i].Key != key) ++i;
  if (i == names.Directories.size()) {
    std::string spelt(path);
    if (!spelt.empty() && spelt.back() != '\\' && spelt.back() != '/') spelt += '\\';
    names.Directories.push_back({key, std::move(spelt), {}});
  }
  return i;
}

}  // namespace

void NameDirectory(std::string_view path, std::string_view named_by) {
  Names().Directories[DirectoryEntry(path)].NamedBy = std::string(named_by);
}

void NoteEnteredDirectory(std::string_view path) {
  Names().Entered = static_cast<int>(DirectoryEntry(path));
}

void ForgetNamedDirectories() { Names() = DirectoryNames{}; }

FailureDetail DetailOfLastFailure() {
  const platform::HostFailure& failure = platform::LastHostFailure();
  if (!failure.Failed()) return {};
  FailureDetail detail;
  detail.HostPath = failure.HostPath;
  detail.Reason = failure.Reason;
  const DirectoryNames& names = Names();
  // A file named without a directory is in the one the run entered last.
  std::string path = failure.Path;
  if (!path.empty() && !IsRooted(path) && names.Entered >= 0) {
    path = names.Directories[static_cast<size_t>(names.Entered)].Path + path;
  }
  // The directory that holds it, the innermost of those named.
  const std::string key = DirectoryKey(path);
  size_t longest = 0;
  for (const NamedDirectory& directory : names.Directories) {
    if (directory.Key.size() > longest && key.starts_with(directory.Key)) {
      longest = directory.Key.size();
      detail.NamedBy = directory.NamedBy;
    }
  }
  if (HasDrive(path)) {
    std::string variable = "KORVELIN_DRIVE_";
    // Clearing this bit makes an ASCII letter upper case: 'q' (0x71) becomes 'Q' (0x51). HasDrive
    // has made sure it is a letter.
    variable += static_cast<char>(path[0] & ~0x20);
    if (!platform::GetEnvironment(variable).empty()) detail.DriveVariable = variable;
    // The drive path is kept if a variable explains it or there is no host path to show instead.
    if (!detail.DriveVariable.empty() || detail.HostPath.empty()) detail.DosPath = path;
  }
  return detail;
}

std::string FailureDetailLine(const FailureDetail& detail) {
  std::string line = "Detail         : ";
  line += detail.HostPath.empty() ? detail.DosPath : detail.HostPath;
  std::vector<std::string> sources;
  if (!detail.DosPath.empty() && !detail.HostPath.empty()) {
    sources.push_back(detail.DosPath + (detail.NamedBy.empty() ? "" : " by " + detail.NamedBy));
  } else if (!detail.NamedBy.empty()) {
    sources.push_back("by " + detail.NamedBy);
  }
  if (!detail.DriveVariable.empty()) {
    sources.push_back("drive " + detail.DosPath.substr(0, 2) + " by " + detail.DriveVariable);
  }
  if (!sources.empty()) {
    line += " (";
    for (size_t i = 0; i < sources.size(); ++i) line += (i == 0 ? "" : ", ") + sources[i];
    line += ")";
  }
  if (!detail.Reason.empty()) line += ": " + detail.Reason;
  // The hint takes the place of a missing reason after the colon; otherwise it follows in
  // brackets.
  if (!detail.Hint.empty())
    line += detail.Reason.empty() ? ": " + detail.Hint : " (" + detail.Hint + ")";
  return line;
}

}  // namespace korvelin
