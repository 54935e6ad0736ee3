// Shows display files the way a caller sees them: the BBS colour codes as colours, the PC
// character set as UTF-8.
//
//   korvelin-show FILE...

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/bbs_files.h"

int main(int argc, char** argv) {
  const bool colour = isatty(1) && std::getenv("NO_COLOR") == nullptr;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "korvelin-show: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string out = korvelin::tools::RenderDisplayFile(bytes, colour);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return status;
}
