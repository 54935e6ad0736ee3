// Builds the sample BBS installation that ships with the project: a system directory with
// CONFIG.EZY (its display directory at offset 147), CONSTANT.EZY, TODAY.BBS, YESTER.BBS and
// KORVELIN.CFG, and an empty display directory, dated today.
//
//   korvelin-sample DIR

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tools/bbs_files.h"
#include "tools/tool_options.h"

using korvelin::tools::ToolOption;

int main(int argc, char** argv) {
  const korvelin::tools::ToolUsage usage{
      "korvelin-sample", "DIR",
      "Writes a sample Ezycom installation into DIR (created when missing): CONFIG.EZY,\n"
      "CONSTANT.EZY, YESTER.BBS and TODAY.BBS dated today, KORVELIN.CFG and an empty DISPLAY\n"
      "directory.  A database and display files left in DIR are removed.",
      1, 1};
  const std::vector<ToolOption> options = {};
  std::vector<std::string> operands;
  const int ended = korvelin::tools::ReadToolCommandLine(argc, argv, usage, options, &operands);
  if (ended >= 0) return ended;

  const korvelin::platform::LocalTime now = korvelin::platform::Now();
  korvelin::tools::MakeSampleInstallation(operands[0], now.year, now.month, now.day, 6, 4);
  const std::string dir = std::filesystem::absolute(operands[0]).string();
  std::printf("Sample installation in %s (display files in %s/DISPLAY)\n", dir.c_str(),
              dir.c_str());
  return 0;
}
