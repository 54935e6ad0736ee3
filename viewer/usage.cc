#include "viewer/usage.h"

#include <string>

#include "config/program_config.h"
#include "platform/console.h"
#include "support/console_output.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr int kScreenWidth = 79;
constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

// Writes the 23 lines; with `coloured` false every line is white.
void WriteUsageLines(bool coloured) {
  auto line = [coloured](int colour, std::string_view text) {
    SetTextColour(coloured ? colour : kWhite);
    WriteLine(text);
  };
  line(kLightCyan, CentreText(ProgramTitle() + std::string(AuthorNotice), kScreenWidth));
  line(kLightCyan, CentreText(AuthorContact, kScreenWidth));
  line(kLightCyan, CentreText("Ezycom Recent Callers Database and Viewer.", kScreenWidth));
  line(kWhite, RepeatChar(78, '\xC4'));
  line(kLightGreen, "USAGE: KORVELIN <Command Line Option>  <-A> <-B> <-P>");
  line(kLightGreen, "");
  line(kLightRed, "Valid Command Line Options:");
  line(kWhite, "-U        Update Caller List Database after Caller.");
  line(kWhite, "-L        View Caller Lists from Outside of Ezycom.");
  line(kWhite, "-S        Force Rebuild of ASL/ASC Caller List Files.");
  line(kWhite, "-R        Force Korvelin to ReIndex the Caller List Database.");
  line(kWhite, "-Ddate    Force Korvelin to reset the Dates of the Caller Lists.");
  line(kWhite, "-Ex       Export Caller List for Day x to File (Export All Lists x=ALL)");
  line(kWhite, "-Ixfname  Import Caller List in File 'fname' to Day x (Best Ever List x=10)");
  line(kWhite, "-?        Display this Information Screen.");
  line(kWhite, "");
  line(kLightRed, "Optional Extra Parameters:");
  line(kWhite, "-A      Forces Korvelin to use Aliases instead of Real Names.");
  line(kWhite, "-B      Backup the Caller List Database During Maintenance.");
  line(kWhite, "-P      Pause at the End of " + ProgramTitle() + " Operation.");
  line(kWhite, "");
  line(kYellow, "IMPORTANT:  The file KORVELIN.CFG must be in the Current Directory or");
  line(kYellow, "            the directory specified by the EZY environment variable.");
}

}  // namespace

void ShowUsage() {
  platform::TheConsole().ClearScreen();
  WriteUsageLines(true);
  platform::TheConsole().Flush();
  if (Settings().ConfigMissing) Terminate(kErrorNoProgramConfig);
}

void ShowUsageScreen() {
  WriteUsageLines(false);
  platform::TheConsole().Flush();
}

}  // namespace korvelin
