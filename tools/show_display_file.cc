// Shows a display file the way a caller sees it: the BBS colour codes (Ctrl-K "b0" and a hex
// digit) as colours, the PC character set as UTF-8.
//
//   korvelin-show FILE...

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/console.h"

namespace {

const char* AnsiColour(int pc) {
  static const char* const kAnsi[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                        "90", "94", "92", "96", "91", "95", "93", "97"};
  return kAnsi[pc & 15];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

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
    std::string out;
    for (size_t at = 0; at < bytes.size(); ++at) {
      const unsigned char c = static_cast<unsigned char>(bytes[at]);
      if (c == 0x0B && at + 3 < bytes.size() && bytes[at + 1] == 'b' &&
          HexValue(bytes[at + 3]) >= 0) {
        if (colour) out += std::string("\x1b[") + AnsiColour(HexValue(bytes[at + 3])) + "m";
        at += 3;
      } else if (c == '\r' || c == 0x0C) {
        // The line end is the LF that follows; the form feed clears the caller's screen.
      } else if (c == '\n') {
        out += '\n';
      } else {
        out += korvelin::platform::Cp437ToUtf8(c);
      }
    }
    if (colour) out += "\x1b[0m";
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return status;
}
