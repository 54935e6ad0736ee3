// CONFIG.EZY and CONSTANT.EZY as found on disk: the buffers filled with any bytes, the display
// directory taken from offset 147 of the configuration buffer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/bbs_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvelin::BbsSystem bbs;
  // A short file leaves the rest of the buffer as it was: zero here, so vary the split too.
  const size_t config = std::min(size, bbs.ConfigBuffer.size());
  std::copy(data, data + config, bbs.ConfigBuffer.begin());
  const size_t constant = std::min(size - config, bbs.ConstantBuffer.size());
  std::copy(data + config, data + config + constant, bbs.ConstantBuffer.begin());
  korvelin::InstallBbsSystem(bbs);
  const std::string path = korvelin::DisplayPath();
  if (path.size() > 255) __builtin_trap();
  if (path.size() > bbs.ConfigBuffer.size() - korvelin::kDisplayPathOffset - 1) __builtin_trap();
  return 0;
}
