#include "viewer/usage.h"

#include <algorithm>
#include <string>

#include "config/program_config.h"
#include "platform/console.h"
#include "support/console_output.h"
#include "support/program_file_names.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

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

// One line each, in --help after the usage screen: the options first, then the environment.
constexpr HelpEntry kHelpEntries[] = {
    {HelpEntry::Kind::kOption, "-N", "node",
     "The BBS Node of this Run (CONFIG.node when it exists)."},
    {HelpEntry::Kind::kOption, "--help", "", "Display this Screen; needs no BBS Installation."},
    {HelpEntry::Kind::kOption, "--version", "", "Display the Program's Name and Version."},
    {HelpEntry::Kind::kOption, "--watch", "",
     "Stay up; Update after each Change of TODAY.BBS (-A -B -N)."},
    {HelpEntry::Kind::kOption, "--interval=", "s",
     "With --watch: also Poll TODAY.BBS every s Seconds (30)."},
    {HelpEntry::Kind::kOption, "--status", "",
     "Show the State of the Installation; Exit 1 when it needs you."},
    {HelpEntry::Kind::kEnvironment, "EZY", "",
     "The BBS System Directory (the Current Directory when unset)."},
    {HelpEntry::Kind::kEnvironment, "TASK", "", "The BBS Node when no -N is given (default 1)."},
    {HelpEntry::Kind::kEnvironment, "KORVELIN_DRIVE_", "X",
     "Host Directory of DOS Drive X: (KORVELIN_DRIVE_C=/srv/dos/c)."},
    {HelpEntry::Kind::kEnvironment, "KORVELIN_HTML", "",
     "A Directory for the Caller Lists as Web Pages (INDEX.HTM)."},
    {HelpEntry::Kind::kEnvironment, "NO_COLOR", "",
     "When set, no Colours or Screen Control, even on a Terminal."},
    {HelpEntry::Kind::kFile, kExcludedCallersFileName, "",
     "Callers Kept out of the Lists: Name, Name*, @LOCAL a Line."},
};

void WriteHelpEntries() {
  size_t width = 0;
  for (const HelpEntry& entry : kHelpEntries) {
    width = std::max(width, entry.name.size() + entry.placeholder.size());
  }
  width += 2;
  auto group = [width](HelpEntry::Kind kind, std::string_view heading) {
    WriteLine();
    WriteLine(heading);
    for (const HelpEntry& entry : kHelpEntries) {
      if (entry.kind != kind) continue;
      std::string line(entry.name);
      line += entry.placeholder;
      line.resize(width, ' ');
      WriteLine(line + std::string(entry.text));
    }
  };
  group(HelpEntry::Kind::kOption, "More Command Line Options:");
  group(HelpEntry::Kind::kEnvironment, "Environment Variables:");
  group(HelpEntry::Kind::kFile, "Files of the BBS System Directory:");
}

}  // namespace

std::span<const HelpEntry> HelpEntries() { return kHelpEntries; }

void ShowUsage() {
  platform::TheConsole().ClearScreen();
  WriteUsageLines(true);
  platform::TheConsole().Flush();
  if (Settings().ConfigMissing) Terminate(kErrorNoProgramConfig, Settings().ConfigMissingDetail);
}

void ShowHelp() {
  WriteUsageLines(false);
  WriteHelpEntries();
  platform::TheConsole().Flush();
}

}  // namespace korvelin
