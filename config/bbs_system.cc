#include "config/bbs_system.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/dos_errors.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "support/file_access.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr uint8_t kFirstNode = 1;
constexpr uint8_t kLastNode = 250;
// How long a BBS configuration file held by another process is waited for between attempts.
constexpr int kConfigRetryMilliseconds = 500;

constexpr std::string_view kConfigBaseName = "CONFIG";
constexpr std::string_view kConstantFileName = "CONSTANT.EZY";

// The BBS configuration file could not be found: a directory that is not there means the
// system path itself is wrong (an unmapped drive is no better), anything else that the file is
// missing from an existing directory.
[[noreturn]] void TerminateConfigMissing(int search_error) {
  if (search_error == platform::kErrPathNotFound || search_error == platform::kErrBadDrive) {
    Terminate(kErrorInvalidSystemPath);
  }
  Terminate(kErrorNoConfigEzy);
}

void CheckBbsConfigFile(const std::string& path) {
  int search_error = 0;
  if (!PathExists(path, &search_error)) TerminateConfigMissing(search_error);
}

// Opens one of the BBS's own configuration files for shared reading.  While another process
// holds it against readers the open is tried again every half second, for as long as that
// lasts (the BBS rewrites these files only briefly); any other failure, a file that this user
// may not read included, ends the run, since no wait would ever change it.
void OpenBbsFile(platform::HostFile& file, const std::string& path) {
  for (;;) {
    const int error =
        file.OpenExisting(path, platform::Access::kRead, platform::Sharing::kDenyNone);
    if (error == platform::kOk) return;
    if (error != platform::kErrAccessDenied || !file.last_refusal_was_sharing()) {
      RunTimeError(error);
    }
    platform::SleepMilliseconds(kConfigRetryMilliseconds);
  }
}

// Loads the first `size` bytes of a BBS configuration file; a shorter file is a read past its
// end.
void LoadBbsFile(const std::string& path, uint8_t* buffer, size_t size) {
  platform::HostFile file;
  OpenBbsFile(file, path);
  size_t got = 0;
  const int error = file.Read(buffer, size, &got);
  if (error != platform::kOk) RunTimeError(error);
  if (got != size) RunTimeError(platform::kErrDiskRead);
  CheckRunTime(file.Close());
}

// Makes a directory the current one.  A drive root ("C:\") loses its backslash to the strip
// and would then name the drive's current directory; it is taken as the root it was meant to
// be.  An empty path names no directory at all.
void EnterDirectory(std::string_view path) {
  std::string directory = StripBackslash(UpperCaseText(path));
  if (directory.empty()) RunTimeError(platform::kErrPathNotFound);
  if (directory.size() == 2 && directory[1] == ':') directory += '\\';
  CheckRunTime(platform::ChangeDirectory(platform::FullPath(directory)));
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
  const std::string local_file = name + ".EZY";
  if (PathExists(local_file)) return local_file;
  return bbs.SystemPath + name + ".EZY";
}

void FindBbsSystem() {
  BbsSystem& bbs = LoadedSystem();
  std::string path = platform::GetEnvironment("EZY");
  if (path.empty()) path = platform::CurrentDirectory();
  // Every file is named as SystemPath + name, so the path always ends in a backslash, also
  // when the expansion has spelt it with the host's separators.
  bbs.SystemPath =
      platform::DirectoryWithBackslash(platform::FullPath(AddBackslash(UpperCaseText(path))));

  bbs.NodeNumber = kFirstNode;
  CheckBbsConfigFile(LocateBbsFile(kConfigBaseName));

  if (const std::string task = platform::GetEnvironment("TASK"); !task.empty()) {
    bbs.NodeNumber = NodeValue(task);
  }
  std::string node = ParamValue("-N");
  if (node.empty()) node = ParamValue("/N");
  if (!node.empty()) bbs.NodeNumber = NodeValue(node);
}

void LoadBbsConfiguration() {
  BbsSystem& bbs = LoadedSystem();
  const std::string config_path = LocateBbsFile(kConfigBaseName);
  CheckBbsConfigFile(config_path);
  const std::string constant_path = bbs.SystemPath + std::string(kConstantFileName);
  if (!PathExists(constant_path)) Terminate(kErrorNoConstantEzy);

  LoadBbsFile(constant_path, bbs.ConstantBuffer.data(), bbs.ConstantBuffer.size());
  LoadBbsFile(config_path, bbs.ConfigBuffer.data(), bbs.ConfigBuffer.size());
}

void EnterSystemDirectory() { EnterDirectory(Bbs().SystemPath); }

void EnterDisplayDirectory() { EnterDirectory(DisplayPath()); }

}  // namespace korvelin
