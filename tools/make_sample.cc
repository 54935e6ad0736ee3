// Builds the sample BBS installation that ships with the project: a system directory with
// CONFIG.EZY (its display directory at offset 147), CONSTANT.EZY, TODAY.BBS, YESTER.BBS and
// KORVELIN.CFG, and an empty display directory, dated today.
//
//   korvelin-sample DIR

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/clock.h"
#include "tools/bbs_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvelin-sample DIR\n");
    return 2;
  }
  const korvelin::platform::LocalTime now = korvelin::platform::Now();
  korvelin::tools::MakeSampleInstallation(argv[1], now.year, now.month, now.day, 6, 4);
  const std::string dir = std::filesystem::absolute(argv[1]).string();
  std::printf("Sample installation in %s (display files in %s/DISPLAY)\n", dir.c_str(),
              dir.c_str());
  return 0;
}
