#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/bbs_version.h"

// The BBS installation: its system directory, the node of this run, the Ezycom version (and
// with it the record form of its call files), and where its display files go: the display
// directory of CONFIG.EZY (offset 147) for Ezycom 1.0x, each language's text directories of
// LANGUAGE.EZY for 1.10 and later.

namespace korvelin {

inline constexpr size_t kConfigBufferSize = 6144;
inline constexpr size_t kConstantBufferSize = 512;
inline constexpr size_t kDisplayPathOffset = 147;
inline constexpr size_t kDefaultLanguageOffset = 9;
inline constexpr size_t kLanguageRecordSize = 1024;
inline constexpr size_t kMaxLanguages = 250;

/// Which display files a directory takes.
enum class DisplayFileKinds : uint8_t {
  kAsc = 1,  // the .ASC files and KRVDWHAT.ASC
  kAsl = 2,  // the .ASL files
  kBoth = 3,
};
constexpr bool TakesAsc(DisplayFileKinds kinds) {
  return (static_cast<uint8_t>(kinds) & static_cast<uint8_t>(DisplayFileKinds::kAsc)) != 0;
}
constexpr bool TakesAsl(DisplayFileKinds kinds) {
  return (static_cast<uint8_t>(kinds) & static_cast<uint8_t>(DisplayFileKinds::kAsl)) != 0;
}

/// A directory the BBS shows display files from, as the BBS spells it.
struct DisplayDirectory {
  std::string Path;
  DisplayFileKinds Kinds = DisplayFileKinds::kBoth;
};

struct BbsSystem {
  /// Absolute, upper case, ending in "\".
  std::string SystemPath;
  uint8_t NodeNumber = 1;
  std::array<uint8_t, kConfigBufferSize> ConfigBuffer{};
  std::array<uint8_t, kConstantBufferSize> ConstantBuffer{};
  /// The version text at the start of the configuration file; empty when it has none.
  std::string VersionText;
  /// The form of TODAY.BBS and YESTER.BBS, fixed at start-up by DetermineBbsRecordForm.
  RecordForm Form = RecordForm::Ezycom102;
  /// Where the display files go, the default language's directories first; set by
  /// LoadBbsConfiguration.
  std::vector<DisplayDirectory> DisplayDirectories;
  /// True once FindBbsSystem has fixed SystemPath as the system directory, where KORVELIN.ERR
  /// belongs (when the directory is there at all): EZY names it, or the configuration file was
  /// found in it.
  bool Found = false;
};

/// The BBS installation of the run: found and loaded at start-up (FindBbsSystem,
/// LoadBbsConfiguration), read-only to everything else.
const BbsSystem& Bbs();
/// Puts `system` in place: for tests, which set up an installation without the files.
void InstallBbsSystem(const BbsSystem& system);

/// The display directory: the length-prefixed text at offset 147 of the configuration buffer.
std::string DisplayPath();

/// The node that a text names: a whole number 1..250; not a number or below 1 gives 1, above 250
/// gives 250.
uint8_t NodeValue(std::string_view text);

/// The system directory of this run, as FindBbsSystem fixes it: EZY, else the current
/// directory; absolute, upper case, ending in "\".
std::string SystemPathOfRun();

/// The host directory that a directory text names, found as entering it finds it (a drive's
/// root as the root, each component ignoring case).  Returns 0, 3 or 15.
[[nodiscard]] int HostDirectory(std::string_view path, std::string* host_path);

/// SystemPath + name + "." + node when it exists, else name + ".EZY" in the current directory
/// when that exists, else SystemPath + name + ".EZY".
std::string LocateBbsFile(std::string_view base_name);

/// Fixes Bbs().Form (and VersionText) for the run from the version text of the configuration
/// file that LocateBbsFile finds: 1.10 and later write 128-byte records.  A text that is no
/// version leaves it to the files: TODAY.BBS's size when it shows one form only, else
/// YESTER.BBS's, else `stored_form` (the form of an existing database), else the 1.02 form.
/// Ends nothing: a configuration file that cannot be read is reported where it is loaded.
void DetermineBbsRecordForm(std::optional<RecordForm> stored_form);

/// The text directories of LANGUAGE.EZY (whole 1024-byte records, at most 250): each
/// language's ASC path for the .ASC files and its ASL path for the .ASL files, the default
/// language's first (the one whose attribute marks it, else the one CONFIG.EZY names, else the
/// first), empty paths skipped, each directory once (spelt alike ignoring case and a trailing
/// ""; a directory that is both an ASC and an ASL path takes both kinds).
std::vector<DisplayDirectory> LanguageDisplayDirectories(const uint8_t* bytes, size_t size,
                                                         std::string_view default_language);

void FindBbsSystem();
/// Loads CONSTANT.EZY and the configuration file, and the display directories: for the 1.10
/// form those of LANGUAGE.EZY in the system directory (ending the run with 38 when it cannot be
/// read or names no text directory), for 1.0x the display path of the configuration file.
void LoadBbsConfiguration();
void EnterSystemDirectory();
/// EnterSystemDirectory for a program that stays in the system directory (the watcher): a
/// directory that is not there ends the run with 5, as a search for the BBS configuration file
/// in it does, also when the current directory holds a CONFIG.EZY of its own.
void EnterExistingSystemDirectory();
/// Makes the configuration file's display path (1.0x) the current directory.
void EnterDisplayDirectory();
/// Makes a display directory the current directory, mapped as the display path is.
void EnterDisplayDirectory(const DisplayDirectory& directory);
/// The directory entered last, as the run named it (a DOS path, which is mapped anew when it is
/// entered again: the host's own path of it may hold a drive letter that a drive variable maps).
std::string EnteredDirectory();
/// Enters again a directory that EnteredDirectory named.
void EnterDirectoryAgain(const std::string& named);

}  // namespace korvelin
