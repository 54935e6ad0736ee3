// Shows display files the way a caller sees them: the BBS colour codes as colours, the PC
// character set as UTF-8.
//
//   korvelin-show FILE...

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/bbs_files.h"
#include "tools/tool_options.h"

using korvelin::tools::ToolOption;

int main(int argc, char** argv) {
  const korvelin::tools::ToolUsage usage{
      "korvelin-show", "FILE...",
      "Shows display files (KRV*.ASC, KRV*.ASL) as the BBS's callers see them: the colour\n"
      "codes as colours (none when the output is no terminal or NO_COLOR is set), the PC\n"
      "character set as UTF-8.",
      1};
  const std::vector<ToolOption> options = {};
  std::vector<std::string> files;
  const int ended = korvelin::tools::ReadToolCommandLine(argc, argv, usage, options, &files);
  if (ended >= 0) return ended;

  const bool colour = isatty(1) && std::getenv("NO_COLOR") == nullptr;
  int status = 0;
  for (const std::string& file : files) {
    // A directory opens as a stream on Linux and fails only at its first read, where the
    // stream's buffer throws, as it does for a read error of the device.
    std::error_code error;
    std::string bytes;
    bool read = !std::filesystem::is_directory(file, error);
    if (read) {
      try {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        read = in.good() || in.eof();
      } catch (const std::exception&) {
        read = false;
      }
    }
    if (!read) {
      std::fprintf(stderr, "korvelin-show: cannot read %s\n", file.c_str());
      status = 1;
      continue;
    }
    const std::string out = korvelin::tools::RenderDisplayFile(bytes, colour);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return status;
}
