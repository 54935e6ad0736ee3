// Builds the sample BBS installation that ships with the project: a system directory with
// CONFIG.EZY (its display directory at offset 147), CONSTANT.EZY, TODAY.BBS, YESTER.BBS and
// KORVELIN.CFG, and an empty display directory.
//
//   korvelin-sample DIR

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "tools/bbs_files.h"

namespace fs = std::filesystem;
using namespace korvelin;
using namespace korvelin::tools;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvelin-sample DIR\n");
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  const fs::path display = dir / "DISPLAY";
  fs::create_directories(display);
  for (const char* stale : {"KORVELIN.DAT", "KORVELIN.IDX", "KORVELIN.DA2", "KORVELIN.ID2",
                            "KORVELIN.NOW", "KORVELIN.ERR"}) {
    fs::remove(dir / stale);
  }
  for (const auto& entry : fs::directory_iterator(display)) fs::remove(entry.path());

  WriteHostFile(dir / "CONFIG.EZY", ConfigEzyBytes(display.string()));
  WriteHostFile(dir / "CONSTANT.EZY", ConstantEzyBytes());
  ConfigOptions options;
  options.bbs_name = "The Sample Board";
  options.colour_lines = {"; colours of the display files and the local screen (1..15)",
                          "TIT=14", "TUN=12", "COP=11", "HEA=15", "HUN=4", "NAM=11", "LOC=14"};
  WriteHostFile(dir / "KORVELIN.CFG", ProgramConfigText(options));

  // The BBS closes YESTER.BBS when the day changes and writes TODAY.BBS after every call, so
  // both carry today's date.
  WriteHostFile(dir / "YESTER.BBS", RecordsBytes(SampleCallers(6, 1994)));
  WriteHostFile(dir / "TODAY.BBS", RecordsBytes(SampleCallers(4, 2026)));
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  for (const char* name : {"YESTER.BBS", "TODAY.BBS"}) {
    SetFileTime((dir / name).string(), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  }
  std::printf("Sample installation in %s (display files in %s)\n", dir.c_str(), display.c_str());
  return 0;
}
