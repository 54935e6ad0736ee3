// Builds the sample BBS installation that ships with the project: a system directory with
// CONFIG.EZY (its display directory at offset 147), CONSTANT.EZY, TODAY.BBS, YESTER.BBS and
// KORVELIN.CFG, and an empty display directory, dated today.
//
//   korvelin-sample DIR

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "tools/bbs_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvelin-sample DIR\n");
    return 2;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  korvelin::tools::MakeSampleInstallation(argv[1], tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                          6, 4);
  const std::string dir = std::filesystem::absolute(argv[1]).string();
  std::printf("Sample installation in %s (display files in %s/DISPLAY)\n", dir.c_str(),
              dir.c_str());
  return 0;
}
