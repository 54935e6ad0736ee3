#include "config/bbs_system.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "support/bbs_file_names.h"
#include "support/failure_detail.h"
#include "support/file_access.h"
#include "support/little_endian.h"
#include "support/log_notes.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr uint8_t kFirstNode = 1;
constexpr uint8_t kLastNode = 250;
// How long a BBS configuration file held by another process is waited for between attempts.
constexpr int kConfigRetryMilliseconds = 500;

// LANGUAGE.EZY: the fields of one 1024-byte record that tell where the BBS finds text files.
constexpr size_t kLanguageNameAt = 0;
constexpr size_t kLanguageNameSize = 9;
constexpr size_t kAscPathAt = 253;
constexpr size_t kAslPathAt = 314;
constexpr size_t kLanguagePathSize = 61;
constexpr size_t kLanguageAttributeAt = 751;
constexpr uint16_t kDefaultLanguageBit = 0x0001;
// The version text: a length byte and at most 8 characters.
constexpr size_t kVersionBytes = 9;

// The BBS configuration file could not be found: a directory that is not there means the
// system path itself is wrong (an unmapped drive is no better), anything else that the file is
// missing from an existing directory.
// Where it was looked for says why: EZY unset sends the search to the current directory.
[[noreturn]] void TerminateConfigMissing(int search_error) {
  FailureDetail detail = DetailOfLastFailure();
  if (platform::GetEnvironment("EZY").empty()) {
    detail.Hint = "EZY is not set: the current directory was taken";
  }
  if (search_error == platform::kErrPathNotFound || search_error == platform::kErrBadDrive) {
    Terminate(kErrorInvalidSystemPath, std::move(detail));
  }
  Terminate(kErrorNoConfigEzy, std::move(detail));
}

void CheckBbsConfigFile(const std::string& path) {
  int search_error = 0;
  if (!PathExists(path, &search_error)) TerminateConfigMissing(search_error);
}

// Opens one of the BBS's own files for shared reading.  While another process holds it against
// readers the open is tried again every half second, for as long as that lasts (the BBS
// rewrites these files only briefly); any other failure, a file that this user may not read
// included, is returned, since no wait would ever change it.
int OpenBbsFileWaiting(platform::HostFile& file, const std::string& path) {
  for (;;) {
    const int error =
        file.OpenExisting(path, platform::Access::kRead, platform::Sharing::kDenyNone);
    if (error == platform::kOk) return error;
    if (error != platform::kErrAccessDenied || !file.last_refusal_was_sharing()) return error;
    platform::SleepMilliseconds(kConfigRetryMilliseconds);
  }
}

// The same for the configuration files, whose other failures end the run.
void OpenBbsFile(platform::HostFile& file, const std::string& path) {
  CheckRunTime(OpenBbsFileWaiting(file, path));
}

// Loads the first `size` bytes of a BBS configuration file; a shorter file is a read past its
// end.
void LoadBbsFile(const std::string& path, uint8_t* buffer, size_t size) {
  platform::HostFile file;
  OpenBbsFile(file, path);
  size_t got = 0;
  const int error = file.Read(buffer, size, &got);
  if (error != platform::kOk) RunTimeError(error);
  if (got != size) {
    platform::NoteShortRead(path, file.host_path(), got, size, 0);
    RunTimeError(platform::kErrDiskRead);
  }
  CheckRunTime(file.Close());
}

// A NUL-terminated text in a field of `size` bytes (the whole field when it has no NUL), without
// the blanks around it.
std::string FieldText(const uint8_t* at, size_t size) {
  const auto* chars = reinterpret_cast<const char*>(at);
  const std::string_view field(chars, size);
  return TrimLeft(TrimRight(field.substr(0, field.find('\0'))));
}

// The spelling by which two directory texts are told the same: upper case, one kind of
// separator, no trailing "\".
std::string DirectoryKey(std::string_view path) {
  std::string key = UpperCaseText(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  while (key.size() > 1 && key.back() == '\\' && key[key.size() - 2] != ':') key.pop_back();
  return key;
}

// The size of a file of the system directory, or nothing when it cannot be opened.
std::optional<uint64_t> SystemFileSize(std::string_view name) {
  platform::HostFile file;
  if (file.OpenExisting(Bbs().SystemPath + std::string(name), platform::Access::kRead,
                        platform::Sharing::kDenyNone) != platform::kOk) {
    return std::nullopt;
  }
  uint64_t size = 0;
  const int error = file.Size(&size);
  CheckRunTime(file.Close());
  if (error != platform::kOk) return std::nullopt;
  return size;
}

// The version text of the configuration file, when it can be read.
std::optional<std::string> ReadVersionText(const std::string& path) {
  if (!PathExists(path)) return std::nullopt;
  platform::HostFile file;
  OpenBbsFile(file, path);
  std::array<uint8_t, kVersionBytes> bytes{};
  size_t got = 0;
  const int error = file.Read(bytes.data(), bytes.size(), &got);
  CheckRunTime(file.Close());
  if (error != platform::kOk) return std::nullopt;
  return VersionTextOf(bytes.data(), got);
}

// Reads LANGUAGE.EZY of the system directory into the display directories; ends the run with 38
// when it cannot be read, holds no whole record or names no text directory.
std::vector<DisplayDirectory> LoadLanguageDirectories(const BbsSystem& bbs) {
  const std::string path = bbs.SystemPath + kBbsLanguageFileName;
  if (!PathExists(path)) Terminate(kErrorNoLanguageEzy);
  platform::HostFile file;
  // Held by the BBS for a moment: waited for as the configuration files are.  Any other
  // failure means there is no LANGUAGE.EZY to read.
  if (OpenBbsFileWaiting(file, path) != platform::kOk) Terminate(kErrorNoLanguageEzy);
  std::vector<uint8_t> bytes(kLanguageRecordSize * kMaxLanguages);
  size_t got = 0;
  const int error = file.Read(bytes.data(), bytes.size(), &got);
  CheckRunTime(file.Close());
  if (error != platform::kOk) Terminate(kErrorNoLanguageEzy);
  const std::string default_language = [&] {
    const uint8_t length = std::min<uint8_t>(bbs.ConfigBuffer[kDefaultLanguageOffset], 8);
    return std::string(
        reinterpret_cast<const char*>(bbs.ConfigBuffer.data() + kDefaultLanguageOffset + 1),
        length);
  }();
  std::vector<DisplayDirectory> directories =
      LanguageDisplayDirectories(bytes.data(), got, default_language);
  if (directories.empty()) Terminate(kErrorNoLanguageEzy);
  return directories;
}

// The full path of a directory to enter.  A drive root ("C:\") loses its backslash to the
// strip and would then name the drive's current directory; it is taken as the root it was
// meant to be.  An empty path names no directory at all (empty).
std::string DirectoryToEnter(std::string_view path) {
  std::string directory = StripBackslash(UpperCaseText(path));
  if (directory.empty()) return directory;
  if (directory.size() == 2 && directory[1] == ':') directory += '\\';
  return platform::FullPath(directory);
}

// The directory entered last, as the run named it.
std::string& EnteredName() {
  static std::string name;
  return name;
}

// The DOS error of making `path` the current directory, 0 when done.
int ChangeToDirectory(std::string_view path) {
  const std::string directory = DirectoryToEnter(path);
  if (directory.empty()) return platform::kErrPathNotFound;
  const int error = platform::ChangeDirectory(directory);
  if (error == platform::kOk) EnteredName() = std::string(path);
  return error;
}

void EnterDirectory(std::string_view path) {
  CheckRunTime(ChangeToDirectory(path));
  NoteEnteredDirectory(DirectoryToEnter(path));
}

}  // namespace

namespace {

BbsSystem& LoadedSystem() {
  static BbsSystem system;
  return system;
}

}  // namespace

const BbsSystem& Bbs() { return LoadedSystem(); }

void InstallBbsSystem(const BbsSystem& system) { LoadedSystem() = system; }

std::string DisplayPath() {
  const auto& buffer = Bbs().ConfigBuffer;
  const size_t room = buffer.size() - kDisplayPathOffset - 1;
  const size_t length = std::min<size_t>(buffer[kDisplayPathOffset], room);
  const char* text = reinterpret_cast<const char*>(buffer.data() + kDisplayPathOffset + 1);
  return std::string(text, length);
}

uint8_t NodeValue(std::string_view text) {
  int64_t number = 0;
  if (!TextToNumber(text, &number) || number < kFirstNode) return kFirstNode;
  if (number > kLastNode) return kLastNode;
  return static_cast<uint8_t>(number);
}

std::string LocateBbsFile(std::string_view base_name) {
  const BbsSystem& bbs = Bbs();
  const std::string name(base_name);
  const std::string node_file = bbs.SystemPath + name + "." + NumberToText(bbs.NodeNumber);
  if (PathExists(node_file)) return node_file;
  const std::string local_file = name + kBbsFileExtension;
  if (PathExists(local_file)) return local_file;
  return bbs.SystemPath + name + kBbsFileExtension;
}

std::string SystemPathOfRun() {
  std::string path = platform::GetEnvironment("EZY");
  if (path.empty()) path = platform::CurrentDirectory();
  // Every file is named as SystemPath + name, so the path always ends in a backslash, also
  // when the expansion has spelt it with the host's separators.
  return platform::DirectoryWithBackslash(platform::FullPath(AddBackslash(UpperCaseText(path))));
}

int HostDirectory(std::string_view path, std::string* host_path) {
  const std::string directory = DirectoryToEnter(path);
  if (directory.empty()) return platform::kErrPathNotFound;
  return platform::MapPath(directory, host_path);
}

namespace {

// A node read as another number than `text` says (no number, or outside 1..250) is said on
// the screen and in the log, `written` as the sysop wrote it.
void NoteNodeTaken(const std::string& written, std::string_view text, uint8_t node) {
  int64_t number = 0;
  const bool is_number = TextToNumber(text, &number);
  if (is_number && number == node) return;
  const std::string taken = NumberToText(node);
  NoteValueTaken(" Node " + written + (is_number ? " is Not Between 1 and 250" : " is No Number") +
                     ": Node " + taken + " Taken.",
                 written + (is_number ? " is not between 1 and 250" : " is no number") + ": node " +
                     taken + " taken");
}

}  // namespace

void FindBbsSystem() {
  BbsSystem& bbs = LoadedSystem();
  bbs.SystemPath = SystemPathOfRun();
  NameDirectory(bbs.SystemPath, platform::GetEnvironment("EZY").empty() ? "" : "EZY");

  bbs.NodeNumber = kFirstNode;
  // The directory EZY names is the system directory, whatever it holds; the current directory
  // is one only when the configuration file is there.
  bbs.Found = !platform::GetEnvironment("EZY").empty();
  CheckBbsConfigFile(LocateBbsFile(kBbsConfigBaseName));
  bbs.Found = true;

  if (const std::string task = platform::GetEnvironment("TASK"); !task.empty()) {
    bbs.NodeNumber = NodeValue(task);
    NoteNodeTaken("TASK=" + task, task, bbs.NodeNumber);
  }
  std::string node = ParamValue("-N");
  std::string written = "-N" + node;
  if (node.empty()) {
    node = ParamValue("/N");
    written = "/N" + node;
  }
  if (!node.empty()) {
    bbs.NodeNumber = NodeValue(node);
    NoteNodeTaken(written, node, bbs.NodeNumber);
  }
}

void LoadBbsConfiguration() {
  BbsSystem& bbs = LoadedSystem();
  const std::string config_path = LocateBbsFile(kBbsConfigBaseName);
  CheckBbsConfigFile(config_path);
  const std::string constant_path = bbs.SystemPath + kBbsConstantFileName;
  if (!PathExists(constant_path)) Terminate(kErrorNoConstantEzy);

  LoadBbsFile(constant_path, bbs.ConstantBuffer.data(), bbs.ConstantBuffer.size());
  LoadBbsFile(config_path, bbs.ConfigBuffer.data(), bbs.ConfigBuffer.size());
  if (bbs.Form == RecordForm::Ezycom110) {
    // From 1.10 on the path at offset 147 is no longer used: each language has its own.
    bbs.DisplayDirectories = LoadLanguageDirectories(bbs);
  } else {
    bbs.DisplayDirectories = {DisplayDirectory{DisplayPath(), DisplayFileKinds::kBoth}};
  }
  // The file that named the display directories, for the report of a failure in one of them.
  const std::string_view config_name =
      std::string_view(config_path).substr(config_path.find_last_of("\\/:") + 1);
  for (const DisplayDirectory& directory : bbs.DisplayDirectories) {
    if (const std::string full = DirectoryToEnter(directory.Path); !full.empty()) {
      NameDirectory(full, bbs.Form == RecordForm::Ezycom110 ? kBbsLanguageFileName : config_name);
    }
  }
}

void DetermineBbsRecordForm(std::optional<RecordForm> stored_form) {
  BbsSystem& bbs = LoadedSystem();
  const std::optional<std::string> text = ReadVersionText(LocateBbsFile(kBbsConfigBaseName));
  bbs.VersionText = text.value_or(std::string());
  if (const std::optional<BbsVersion> version = ParseBbsVersion(bbs.VersionText)) {
    bbs.Form = FormOfVersion(*version);
    return;
  }
  // No version to go by: the BBS's own call files show their form by their size, unless it
  // fits both (an empty file does); an existing database keeps its form rather than being
  // converted on no evidence.
  for (std::string_view name : {kTodayFileName, kYesterdayFileName}) {
    const std::optional<uint64_t> size = SystemFileSize(name);
    if (!size) continue;
    if (const std::optional<RecordForm> shown = FormShownBySize(*size)) {
      bbs.Form = *shown;
      return;
    }
    // A size that fits neither form is the 1.02 form with a piece of a record at its end.
    if (*size % kRecordSize102 != 0 && *size % kRecordSize110 != 0) {
      bbs.Form = RecordForm::Ezycom102;
      return;
    }
  }
  bbs.Form = stored_form.value_or(RecordForm::Ezycom102);
}

std::vector<DisplayDirectory> LanguageDisplayDirectories(const uint8_t* bytes, size_t size,
                                                         std::string_view default_language) {
  const size_t languages = std::min(size / kLanguageRecordSize, kMaxLanguages);
  // The default language first: marked by its attribute, else named by CONFIG.EZY.
  size_t first = 0;
  bool found = false;
  for (size_t i = 0; i < languages && !found; ++i) {
    const uint8_t* record = bytes + i * kLanguageRecordSize;
    if (GetWord(record + kLanguageAttributeAt) & kDefaultLanguageBit) {
      first = i;
      found = true;
    }
  }
  const std::string wanted = UpperCaseText(TrimRight(default_language));
  for (size_t i = 0; i < languages && !found && !wanted.empty(); ++i) {
    const uint8_t* record = bytes + i * kLanguageRecordSize;
    if (UpperCaseText(FieldText(record + kLanguageNameAt, kLanguageNameSize)) == wanted) {
      first = i;
      found = true;
    }
  }
  std::vector<DisplayDirectory> directories;
  std::vector<std::string> keys;
  auto add = [&](const std::string& path, DisplayFileKinds kinds) {
    if (path.empty()) return;
    const std::string key = DirectoryKey(path);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) {
        directories[i].Kinds = static_cast<DisplayFileKinds>(
            static_cast<uint8_t>(directories[i].Kinds) | static_cast<uint8_t>(kinds));
        return;
      }
    }
    keys.push_back(key);
    directories.push_back(DisplayDirectory{path, kinds});
  };
  for (size_t n = 0; n < languages; ++n) {
    const size_t i = n == 0 ? first : (n <= first ? n - 1 : n);
    const uint8_t* record = bytes + i * kLanguageRecordSize;
    add(FieldText(record + kAscPathAt, kLanguagePathSize), DisplayFileKinds::kAsc);
    add(FieldText(record + kAslPathAt, kLanguagePathSize), DisplayFileKinds::kAsl);
  }
  return directories;
}

void EnterSystemDirectory() {
  if (const int error = ChangeToDirectory(Bbs().SystemPath); error != platform::kOk) {
    // The BBS's files were found elsewhere (CONFIG.EZY in the current directory) while the
    // system directory itself is not there: EZY is what to look at.
    FailureDetail detail = DetailOfLastFailure();
    if (!platform::GetEnvironment("EZY").empty() && error == platform::kErrPathNotFound) {
      detail.Hint = "EZY names no directory that is there";
    }
    RunTimeError(error, std::move(detail));
  }
  NoteEnteredDirectory(Bbs().SystemPath);
}

void EnterExistingSystemDirectory() {
  const int error = ChangeToDirectory(Bbs().SystemPath);
  if (error == platform::kErrPathNotFound || error == platform::kErrBadDrive) {
    Terminate(kErrorInvalidSystemPath);
  }
  CheckRunTime(error);
}

void EnterDisplayDirectory() { EnterDirectory(DisplayPath()); }

void EnterDisplayDirectory(const DisplayDirectory& directory) { EnterDirectory(directory.Path); }

std::string EnteredDirectory() { return EnteredName(); }

void EnterDirectoryAgain(const std::string& named) { EnterDirectory(named); }

}  // namespace korvelin
