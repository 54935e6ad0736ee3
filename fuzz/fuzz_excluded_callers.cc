// KORVELIN.EXC as the sysop (or anything put in its place) may have written it: any bytes, any
// number of lines, any length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/excluded_callers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  korvelin::ExcludedCallersParser parser;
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
  const korvelin::ExcludedCallersFile whole = korvelin::ParseExcludedCallers(lines);
  const korvelin::ExcludedCallersFile one_by_one = parser.Finish();
  // The file read whole and a line at a time give the same answer, within the limits.
  if (whole.Entries != one_by_one.Entries || whole.Disregarded != one_by_one.Disregarded ||
      whole.PassedOver != one_by_one.PassedOver) {
    __builtin_trap();
  }
  if (whole.Entries > korvelin::kMostExcludedEntries + 1) __builtin_trap();
  // A disregarded file keeps nobody out.
  if (!whole.Disregarded.empty() && !whole.Callers.empty()) __builtin_trap();
  // Every line of the input, as a Name of any length, is compared without a fault.
  for (const std::string& line : lines) {
    static_cast<void>(whole.Callers.KeepsOut(line.substr(0, korvelin::kLongestCallerName), 0));
    static_cast<void>(whole.Callers.KeepsOut(line, 2400));
  }
  return 0;
}
