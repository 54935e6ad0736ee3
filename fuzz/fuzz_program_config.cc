// KORVELIN.CFG as the operator may have written it: any bytes, any number of lines, any length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/program_config.h"

namespace {

void CheckSettings(const korvelin::ProgramSettings& s) {
  if (s.InUseTimeout < 1 || s.InUseTimeout > 300) __builtin_trap();
  if (s.BbsName.size() > 255) __builtin_trap();
  for (uint8_t colour : s.ColourTable) {
    if (colour > 15) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  korvelin::ProgramConfigParser parser;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    parser.AddLine(line);
    start = end + 1;
  }
  const korvelin::ProgramSettings whole = korvelin::ParseProgramConfig(lines);
  CheckSettings(whole);
  CheckSettings(parser.settings());
  // The file read whole and the file read a line at a time give the same settings.
  if (whole.BbsName != parser.settings().BbsName ||
      whole.InUseTimeout != parser.settings().InUseTimeout ||
      whole.ColourTable != parser.settings().ColourTable) {
    __builtin_trap();
  }
  return 0;
}
