#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The BBS installation: its system directory, the node of this run, and the two Ezycom
// configuration files, of which only the display directory (CONFIG.EZY offset 147) is read.

namespace korvelin {

inline constexpr size_t kConfigBufferSize = 6144;
inline constexpr size_t kConstantBufferSize = 512;
inline constexpr size_t kDisplayPathOffset = 147;

struct BbsSystem {
  /// Absolute, upper case, ending in "\".
  std::string SystemPath;
  uint8_t NodeNumber = 1;
  std::array<uint8_t, kConfigBufferSize> ConfigBuffer{};
  std::array<uint8_t, kConstantBufferSize> ConstantBuffer{};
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

/// SystemPath + name + "." + node when it exists, else name + ".EZY" in the current directory
/// when that exists, else SystemPath + name + ".EZY".
std::string LocateBbsFile(std::string_view base_name);

void FindBbsSystem();
void LoadBbsConfiguration();
void EnterSystemDirectory();
void EnterDisplayDirectory();

}  // namespace korvelin
