#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text rules of the program's paths that every host shares: separators, drive letters,
// components and DOS wildcards.  Used by the host implementations of platform/host_path.h.

namespace korvelin::platform {

/// "\" and "/" both separate components.
bool IsSeparator(char c);

char AsciiLower(char c);
char AsciiUpper(char c);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

/// True when the path starts with a drive letter and a colon ("C:").
bool HasDrive(std::string_view path);

/// The components between separators; empty components (doubled separators) are dropped.
std::vector<std::string_view> SplitComponents(std::string_view path);

/// Resolves "." and ".." in a list of components; ".." above the root stays at the root.
std::vector<std::string_view> Normalise(const std::vector<std::string_view>& components);

/// DOS wildcard matching ignoring ASCII case: "*" any run of characters, "?" any one; a name
/// without an extension matches as if it ended in "." ("*.*" finds "README").
bool MatchesDosPattern(std::string_view pattern, std::string_view name);

/// A directory search's pattern split into its directory part, which keeps its separator so that
/// "C:\\" and "\\" name the root, and the name pattern of its last component.
struct SearchPattern {
  std::string_view directory, name;
};
SearchPattern SplitSearchPattern(std::string_view pattern);

/// The entry that a directory search chooses among those that match its name pattern: the one
/// spelt exactly as asked, else the smallest name, so that the choice does not depend on the
/// order of the directory.  "." and ".." match only when asked for by name.
class SearchChoice {
 public:
  explicit SearchChoice(std::string_view name_pattern) : pattern_(name_pattern) {}
  /// True when `name` matches and would be chosen over the entry chosen so far.
  bool Better(std::string_view name) const;
  void Take(std::string_view name);
  bool found() const { return found_; }
  const std::string& name() const { return name_; }

 private:
  std::string_view pattern_;
  bool found_ = false, exact_ = false;
  std::string name_;
};

/// Each host's directory search, as FindFirst (platform/host_path.h) describes it; FindFirst
/// notes its failures.
int FindFirstOnHost(std::string_view pattern, bool ordinary_files_only,
                    std::string* found_host_path, FileStamp* stamp);

/// The host directory that KORVELIN_DRIVE_X names for drive `letter`; empty when unset.
std::string MappedDriveRoot(char letter);

/// The drive path "X:\A\B" of a drive path text, "." and ".." resolved.
std::string FullDrivePath(std::string_view path);

}  // namespace korvelin::platform
