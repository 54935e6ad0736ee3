// Builds the sample BBS installation that ships with the project: a system directory with
// CONFIG.EZY (its version text, and for 1.02 its display directory at offset 147),
// LANGUAGE.EZY for 1.10 and later (one language whose text directories are DISPLAY),
// CONSTANT.EZY, TODAY.BBS, YESTER.BBS and KORVELIN.CFG, and an empty display directory, dated
// today.  The BBS is an Ezycom 1.48 (128-byte call records) unless 1.02 is asked for.
//
//   korvelin-sample [--bbs-version 1.02|1.48] [--drive X] DIR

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
      "Writes a sample Ezycom installation into DIR (created when missing): CONFIG.EZY with\n"
      "the BBS's version, LANGUAGE.EZY (1.10 and later), CONSTANT.EZY, YESTER.BBS and\n"
      "TODAY.BBS dated today, KORVELIN.CFG and an empty DISPLAY directory.  A database and\n"
      "display files left in DIR are removed.",
      1, 1};
  korvelin::RecordForm form = korvelin::RecordForm::Ezycom110;
  char drive = 0;
  const std::vector<ToolOption> options = {
      {"--bbs-version", "V", "the Ezycom to install: 1.48 (128-byte records, the default) or 1.02",
       [&](const std::string& v) { return korvelin::tools::TakeBbsVersion(v, &form); }},
      {"--drive", "X",
       "name DIR as the root of drive X: (X:\\DISPLAY), as a DOS emulator "
       "mounts it; the paths then fit the BBS's files wherever DIR is",
       [&](const std::string& v) { return korvelin::tools::TakeDriveLetter(v, &drive); }},
  };
  std::vector<std::string> operands;
  const int ended = korvelin::tools::ReadToolCommandLine(argc, argv, usage, options, &operands);
  if (ended >= 0) return ended;

  const std::string fault = korvelin::tools::SampleInstallationFault(operands[0], form, drive);
  if (!fault.empty()) return korvelin::tools::Refuse(usage, options, fault);

  const korvelin::platform::LocalTime now = korvelin::platform::Now();
  korvelin::tools::MakeSampleInstallation(operands[0], now.year, now.month, now.day, 6, 4, form,
                                          drive);
  const std::string dir = std::filesystem::absolute(operands[0]).string();
  std::printf("Sample Ezycom %s installation in %s (display files in %s/DISPLAY)\n",
              std::string(korvelin::tools::VersionOfForm(form)).c_str(), dir.c_str(), dir.c_str());
  // What to set for korvelin to find it, in the shell's own quoting.
  std::string line;
  for (const std::string& setting : korvelin::tools::SampleEnvironment(operands[0], drive)) {
    const size_t equals = setting.find('=');
    line += setting.substr(0, equals + 1) + "'" + setting.substr(equals + 1) + "' ";
  }
  std::printf("Run korvelin on it with: %skorvelin -L\n", line.c_str());
  return 0;
}
