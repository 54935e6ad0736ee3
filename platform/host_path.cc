/*
 * Handles paths as text (splitting, resolving dots, comparing and matching names ignoring ASCII
 * case) and wraps the host's directory search with failure reporting. A search pattern is split
 * into directory and name; candidate names then go through SearchChoice, where Better must accept
 * a name before Take records it. Components and split patterns are views into the caller's text,
 * which must outlive them.
 */
#include "platform/host_path.h"

#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace korvelin::platform {
namespace {

// Greedy matching that backtracks only to the latest "*": a mismatch lets that star swallow one
// more character and retries. With "*AB" and "AAB", the B fails against the second A, so the star
// takes the first A and "AB" then matches.
bool MatchPattern(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern text left over means the name ended too early; only trailing stars may match nothing.
  return p == pattern.size();
}

}  // namespace

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::vector<std::string_view> SplitComponents(std::string_view path) {
  std::vector<std::string_view> components;
  size_t start = 0;
  // Running one step past the end flushes the last component; empty ones are dropped, so "\A\\B\"
  // gives "A" and "B".
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (i > start) components.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return components;
}

std::vector<std::string_view> Normalise(const std::vector<std::string_view>& components) {
  std::vector<std::string_view> result;
  for (std::string_view component : components) {
    if (component == ".") continue;
    if (component == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!result.empty()) result.pop_back();
      continue;
    }
    result.push_back(component);
  }
  return result;
}

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  if (MatchPattern(pattern, name)) return true;
  // A name without a dot is retried with one appended, so "*.*" also finds "README".
  return name.find('.') == std::string_view::npos && MatchPattern(pattern, std::string(name) + ".");
}

SearchPattern SplitSearchPattern(std::string_view pattern) {
  // Starting after the drive keeps "C:*.TXT" as "C:" and "*.TXT".
  size_t name_start = HasDrive(pattern) ? 2 : 0;
  for (size_t i = name_start; i < pattern.size(); ++i) {
    if (IsSeparator(pattern[i])) name_start = i + 1;
  }
  return {pattern.substr(0, name_start), pattern.substr(name_start)};
}

bool SearchChoice::Better(std::string_view name) const {
  if ((name == "." || name == "..") && name != pattern_) return false;
  if (!MatchesDosPattern(pattern_, name)) return false;
  // An exact spelling is final; otherwise the smallest name in byte order wins, whatever order the
  // directory lists them in.
  return !found_ || (!exact_ && (name == pattern_ || name < name_));
}

// Kept apart from Better so that the search can still reject an entry after looking at its status.
void SearchChoice::Take(std::string_view name) {
  found_ = true;
  exact_ = name == pattern_;
  name_ = std::string(name);
}

std::string MappedDriveRoot(char letter) {
  std::string name = "KORVELIN_DRIVE_";
  name += AsciiUpper(letter);
  return GetEnvironment(name);
}

int FindFirst(std::string_view pattern, bool ordinary_files_only, std::string* found_host_path,
              FileStamp* stamp) {
  // Clearing first ensures that a failure seen below belongs to this search.
  ClearHostFailure();
  const int error = FindFirstOnHost(pattern, ordinary_files_only, found_host_path, stamp);
  if (error == kOk || LastHostFailure().Failed()) return error;
  // The search's own failures: nothing matched, or the directory could not be read.
  std::string host;
  if (MapPath(pattern, &host) != kOk) return error;  // noted by the map: a directory missing
  // ENOENT and ERROR_FILE_NOT_FOUND are both 2: the host's words for a missing file.
  constexpr int kHostFileNotFound = 2;
  NoteHostFailure(pattern, host, error,
                  error == kErrNoMoreFiles ? HostErrorText(kHostFileNotFound) : std::string());
  return error;
}

std::string UnmappedDriveReason(char letter) {
  const std::string drive = std::string(1, AsciiUpper(letter)) + ":";
#ifdef _WIN32
  return "drive " + drive + " does not exist and KORVELIN_DRIVE_" + drive.substr(0, 1) +
         " is not set";
#else
  return "drive " + drive + " has no host directory: KORVELIN_DRIVE_" + drive.substr(0, 1) +
         " is not set";
#endif
}

std::string FullDrivePath(std::string_view path) {
  std::string full(path.substr(0, 2));
  full += '\\';
  // Resolving after the drive is removed means ".." cannot climb above it: "C:FOO\..\BAR" becomes
  // "C:\BAR".
  const std::vector<std::string_view> components = Normalise(SplitComponents(path.substr(2)));
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) full += '\\';
    full += components[i];
  }
  return full;
}

std::string DirectoryWithBackslash(std::string_view path) {
  std::string directory(path);
  // A root ("/", "C:\") keeps its separator; elsewhere a host separator at the end gives way.
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  // Turns "/srv/bbs/" into "/srv/bbs\", while "C:\" stays unchanged.
  if (directory.empty() || directory.back() != '\\') directory += '\\';
  return directory;
}

}  // namespace korvelin::platform
