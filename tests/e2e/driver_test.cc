// The program's entry seen from outside: the command line, the end of every run with its exit
// code, screen report and error log, the search for the installation and its settings, and the
// in-use lock between nodes.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(DriverTest, HelpAndVersionNeedNoInstallation) {
  Installation bbs;  // empty: no CONFIG.EZY, no KORVELIN.CFG
  RunResult help = bbs.Run({"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.output;
  EXPECT_TRUE(Contains(help.output, "USAGE: KORVELIN <Command Line Option>  <-A> <-B> <-P>"));
  EXPECT_FALSE(Contains(help.output, "Error #"));
  RunResult version = bbs.Run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, "Korvelin v1.00\n");
  EXPECT_FALSE(bbs.Exists("KORVELIN.ERR"));
}

TEST(DriverTest, HelpIsTheUsageScreenWithTheAddedLinesAndQuestionMarkTheScreenAlone) {
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);  // the database made, so -? shows the screen alone
  const RunResult usage = bbs.Run({"-?"});
  ASSERT_EQ(usage.exit_code, 0) << usage.output;
  EXPECT_TRUE(usage.output.ends_with(
      "\n            the directory specified by the EZY environment variable.\n"))
      << usage.output;
  const RunResult help = bbs.Run({"--help"});
  ASSERT_EQ(help.exit_code, 0) << help.output;
  ASSERT_TRUE(help.output.starts_with(usage.output)) << help.output;
  const std::string added = help.output.substr(usage.output.size());
  EXPECT_TRUE(added.starts_with("\nMore Command Line Options:\n-Nnode ")) << added;
  for (const char* name : {"--version ", "\nEnvironment Variables:\n", "\nEZY ", "\nTASK ",
                           "\nKORVELIN_DRIVE_X ", "\nNO_COLOR "}) {
    EXPECT_TRUE(Contains(added, name)) << name;
  }
}

// The host options out of first place, the watcher's --interval without --watch and a word of
// two dashes that is no option of the program's would otherwise be an update nobody asked for;
// any other parameter keeps the DOS rules (an unknown first parameter such as -X is an update).
TEST(DriverTest, ParametersOfTheHostOptionsOutsideThemAreRefused) {
  Installation bbs;
  bbs.Standard();
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--interval=5"}, "korvelin: \"--interval=5\" goes with --watch"},
      {{"--interval", "5"}, "korvelin: \"--interval\" goes with --watch"},
      {{"-A", "--watch"}, "korvelin: \"--watch\" goes first, before -A, -B and -N"},
      {{"-U", "--status"}, "korvelin: \"--status\" goes first"},
      {{"-S", "--help"}, "korvelin: \"--help\" goes first"},
      {{"--stauts"}, "korvelin: unknown option \"--stauts\"\nusage: korvelin [-U | -L"},
      {{"--foo"}, "korvelin: unknown option \"--foo\"\nusage: korvelin "},
      {{"-U", "--bogus"}, "korvelin: unknown option \"--bogus\"\nusage: korvelin "},
      {{"--"}, "korvelin: unknown option \"--\"\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = bbs.Run(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args[0] << ": " << r.output;
    EXPECT_TRUE(Contains(r.output, c.line)) << r.output;
  }
  EXPECT_FALSE(bbs.Exists("KORVELIN.DAT"));
  EXPECT_FALSE(bbs.Exists("KORVELIN.ERR"));
  EXPECT_FALSE(bbs.Exists("KORVELIN.DA2"));

  const RunResult unknown = bbs.Run({"-X"});
  EXPECT_EQ(unknown.exit_code, 0) << unknown.output;
  EXPECT_TRUE(Contains(unknown.output, "Finished.")) << unknown.output;
  EXPECT_TRUE(bbs.Exists("KORVELIN.DAT"));
}

TEST(DriverTest, MissingBbsConfigurationEndsWithItsCodeAndLogEntry) {
  Installation bbs;
  RunResult r = bbs.Run({"-?"});
  EXPECT_EQ(r.exit_code, 6) << r.output;
  // The error line, then where and why on a line of its own.
#ifdef _WIN32
  const std::string detail = "Detail         : ";
  EXPECT_TRUE(Contains(r.output, "\nError #6: Cannot Find CONFIG.EZY\n" + detail)) << r.output;
#else
  const std::string detail =
      "Detail         : " + bbs.Path("CONFIG.EZY") + " (by EZY): " + std::strerror(ENOENT);
  EXPECT_EQ(r.output, "\nError #6: Cannot Find CONFIG.EZY\n" + detail +
                          "\nKorvelin v1.00 Operation Aborted.\n");
#endif
  const std::vector<std::string> log = Lines(bbs.Read("KORVELIN.ERR"));
  ASSERT_EQ(log.size(), 6u);
  EXPECT_TRUE(std::regex_match(
      log[0], std::regex(R"(Korvelin v1\.00 Error on \d\d/\d\d/\d\d At \d\d:\d\d:\d\d)")))
      << log[0];
  EXPECT_EQ(log[1], " ");
  EXPECT_EQ(log[2], "Error #6: Cannot Find CONFIG.EZY");
  // The detail takes the fourth line, so that the entry keeps its six lines in their places.
  EXPECT_TRUE(log[3].starts_with(detail)) << log[3];
  EXPECT_EQ(log[4], std::string(76, '-'));
  EXPECT_EQ(log[5], " ");
  // The log is a DOS text file, and a second failure appends its entry.
  EXPECT_NE(bbs.Read("KORVELIN.ERR").find("\r\n"), std::string::npos);
  bbs.Run({"-?"});
  EXPECT_EQ(Lines(bbs.Read("KORVELIN.ERR")).size(), 12u);
}

TEST(DriverTest, SystemDirectoryThatDoesNotExistIsCode5) {
  Installation bbs;
  RunOptions options;
  options.env["EZY"] = bbs.root() + "/NOWHERE";
  options.cwd = bbs.root();
  RunResult r = bbs.Run(options);
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_TRUE(
      Contains(r.output, "Error #5: Invalid Ezycom System Path (Check EZY Environment Variable)"));
}

TEST(DriverTest, MissingProgramConfigShowsUsageAndCreatesNoDatabase) {
  Installation bbs;
  bbs.Standard();
  fs::remove(bbs.Path("KORVELIN.CFG"));
  RunResult r = bbs.Run({"-U"});
  EXPECT_EQ(r.exit_code, 28) << r.output;
  EXPECT_TRUE(Contains(r.output, "Valid Command Line Options:"));
  EXPECT_TRUE(Contains(r.output, "Error #28: Cannot Find KORVELIN.CFG"));
  EXPECT_FALSE(bbs.Exists("KORVELIN.DAT"));
  EXPECT_FALSE(bbs.Exists("KORVELIN.IDX"));
}

TEST(DriverTest, ProgramConfigIsFoundInTheSystemDirectory) {
  Installation bbs;
  bbs.Standard();
  // Started from another directory: KORVELIN.CFG is not there, but in the system directory.
  RunOptions options;
  options.args = {"-?"};
  options.cwd = bbs.root();
  RunResult r = bbs.Run(options);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "Valid Command Line Options:"));
  // With KORVELIN.CFG found the missing database was created first, even for the usage screen.
  EXPECT_TRUE(bbs.Exists("KORVELIN.DAT"));
  EXPECT_TRUE(bbs.Exists("KORVELIN.IDX"));
}

TEST(DriverTest, BackupsAreRemovedUnlessKept) {
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  EXPECT_FALSE(bbs.Exists("KORVELIN.DA2"));
  EXPECT_FALSE(bbs.Exists("KORVELIN.ID2"));
  RunResult kept = bbs.Run({"-S", "-B"});
  EXPECT_EQ(kept.exit_code, 0) << kept.output;
  EXPECT_EQ(bbs.Read("KORVELIN.DA2"), bbs.Read("KORVELIN.DAT"));
  EXPECT_EQ(bbs.Read("KORVELIN.ID2"), bbs.Read("KORVELIN.IDX"));
  EXPECT_TRUE(Contains(kept.output, "Korvelin v1.00 Finished."));
}

TEST(DriverTest, FailedRunLeavesBackupsAndReportsItsCode) {
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  fs::resize_file(bbs.Path("KORVELIN.IDX"), 100);  // a short index
  RunResult r = bbs.Run({"-S"});
  EXPECT_EQ(r.exit_code, 22) << r.output;
  // The detail line between them says what is wrong with the index.
  // (The path is the host's on Linux, the DOS name on Windows.)
  EXPECT_TRUE(Contains(r.output, "\nError #22: Error Reading KORVELIN.IDX\nDetail         : "))
      << r.output;
  EXPECT_TRUE(Contains(r.output,
                       "KORVELIN.IDX (by EZY): too short: 100 of 110 bytes\n"
                       "Korvelin v1.00 Operation Aborted.\n"))
      << r.output;
  EXPECT_TRUE(bbs.Exists("KORVELIN.DA2"));
  EXPECT_TRUE(bbs.Exists("KORVELIN.ID2"));
  // What a failed run keeps are copies: a later change in place of the database leaves them.
  EXPECT_EQ(fs::hard_link_count(bbs.Path("KORVELIN.DA2")), 1u);
  EXPECT_EQ(fs::hard_link_count(bbs.Path("KORVELIN.ID2")), 1u);
  EXPECT_EQ(bbs.Read("KORVELIN.DA2"), bbs.Read("KORVELIN.DAT"));
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
}

// A service's journal keeps the report even when KORVELIN.ERR cannot take it (here it is a
// directory); a run whose output and error streams are one file reports once.
// Linux only, as the next: a shell gives the run its two streams, and a closed pipe ends it with
// SIGPIPE.
#ifndef _WIN32
TEST(DriverTest, ReportLineAlsoGoesToStandardErrorWhenOutputIsNoTerminal) {
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  fs::remove(bbs.Path("TODAY.BBS"));
  fs::create_directory(bbs.Path("KORVELIN.ERR"));
  RunOptions options;
  options.env["EZY"] = bbs.system_dir();
  options.cwd = bbs.root();
  const RunResult r = RunProgram(
      {"/bin/sh", "-c", std::string("exec '") + ProgramPath() + "' -U >out.txt 2>err.txt"},
      options);
  EXPECT_EQ(r.exit_code, 26) << r.output;
  const std::string out = tools::ReadHostFile(bbs.root() + "/out.txt");
  const std::string detail =
      "Detail         : " + bbs.Path("TODAY.BBS") + " (by EZY): " + std::strerror(ENOENT) + "\n";
  EXPECT_TRUE(Contains(out, "\nError #26: Error Reading TODAY.BBS\n" + detail +
                                "Korvelin v1.00 Operation Aborted.\n"))
      << out;
  EXPECT_EQ(tools::ReadHostFile(bbs.root() + "/err.txt"),
            "Error #26: Error Reading TODAY.BBS\n" + detail);
  EXPECT_TRUE(fs::is_directory(bbs.Path("KORVELIN.ERR")));

  const RunResult together = bbs.Run({"-U"});
  EXPECT_EQ(together.exit_code, 26);
  const size_t first = together.output.find("Error #26");
  ASSERT_NE(first, std::string::npos) << together.output;
  EXPECT_EQ(together.output.find("Error #26", first + 1), std::string::npos) << together.output;
}
#endif

TEST(DriverTest, PauseAtEndWaitsFiveSecondsAfterTheClosingLine) {
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  const auto start = std::chrono::steady_clock::now();
  RunResult r = bbs.Run({"-U", "-P"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(seconds, 4.0);
  EXPECT_LE(seconds, 6.5);
  // The viewer does not pause.
  RunOptions view;
  view.args = {"-L", "-P"};
  const auto view_start = std::chrono::steady_clock::now();
  EXPECT_EQ(bbs.Run(view).exit_code, 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - view_start).count(),
            3.0);
}

TEST(DriverTest, LockHeldElsewhereTimesOutWith32AndIsLeftAlone) {
  Installation bbs;
  tools::ConfigOptions options;
  options.in_use_timeout = 1;
  bbs.Standard(options);
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  tools::WriteHostFile(bbs.Path("KORVELIN.NOW"), "Korvelin v1.00 Now in Use elsewhere\r\n");
  const auto start = std::chrono::steady_clock::now();
  RunResult r = bbs.Run({"-S"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 32) << r.output;
  EXPECT_TRUE(Contains(r.output, " Korvelin is in use Elsewhere - Please Wait\n"));
  EXPECT_TRUE(Contains(r.output, "Error #32: Korvelin in Use"));
  // The wait counts whole seconds of the clock, so a time-out of 1 ends within one to two ticks.
  EXPECT_LT(seconds, 3.0);
  EXPECT_TRUE(bbs.Exists("KORVELIN.NOW"));
  // A viewer neither waits nor fails, and a failing run does not take another node's lock away.
  RunOptions view;
  view.args = {"-L"};
  EXPECT_EQ(bbs.Run(view).exit_code, 0);
  fs::resize_file(bbs.Path("KORVELIN.IDX"), 10);
  EXPECT_EQ(bbs.Run(view).exit_code, 22);
  EXPECT_TRUE(bbs.Exists("KORVELIN.NOW"));
}

TEST(DriverTest, WaitGoesOnWhenTheOtherNodeFinishes) {
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  tools::WriteHostFile(bbs.Path("KORVELIN.NOW"), "held\r\n");
  // The "other node" removes its lock after about a second.
  RunOptions remover;
  remover.cwd = bbs.system_dir();
  std::thread other([&] { RunProgram({"/bin/sh", "-c", "sleep 1; rm -f KORVELIN.NOW"}, remover); });
  RunResult r = bbs.Run({"-S"});
  other.join();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(
      Contains(r.output, ShownText("\n\xFE Korvelin is in use Elsewhere - Please Wait\n")) ||
      Contains(r.output, " Korvelin is in use Elsewhere - Please Wait\n"));
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
}

TEST(DriverTest, NodeSelectsItsOwnConfigurationFile) {
  Installation bbs;
  bbs.Standard();
  ASSERT_EQ(bbs.Run({"-U"}).exit_code, 0);
  // Node 2 has a configuration of its own, with its own display directory.
  const std::string node_display = bbs.root() + "/NODE2";
  fs::create_directories(node_display);
  tools::WriteHostFile(bbs.Path("CONFIG.2"), tools::ConfigEzyBytes(node_display));
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> task;
    bool node_two;
  } cases[] = {
      {{"-S", "-n2"}, std::nullopt, true},
      {{"-S"}, "2", true},
      {{"-S", "/N1"}, "2", false},    // the command line overrides TASK
      {{"-S", "-Nabc"}, "2", false},  // not a number: node 1, not TASK's value
      {{"-S"}, "0", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(node_display);
    fs::create_directories(node_display);
    fs::remove(bbs.DisplayFile("KRVTODAY.ASC"));
    RunOptions options;
    options.args = c.args;
    options.env["TASK"] = c.task;
    RunResult r = bbs.Run(options);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(fs::exists(node_display + "/KRVTODAY.ASC"), c.node_two) << c.args.back();
    EXPECT_EQ(fs::exists(bbs.DisplayFile("KRVTODAY.ASC")), !c.node_two) << c.args.back();
  }
}

TEST(DriverTest, DriveLettersMapToHostDirectories) {
  Installation bbs;
  bbs.Standard();
  // The BBS stores DOS paths: EZY and the display directory on drive C.
  tools::WriteHostFile(bbs.Path("CONFIG.EZY"), tools::ConfigEzyBytes("C:\\BBS\\DISPLAY"));
  RunOptions options;
  options.args = {"-U"};
  options.env["EZY"] = "c:\\bbs\\";
  options.env["KORVELIN_DRIVE_C"] = bbs.root();
  options.cwd = bbs.root();
  RunResult r = bbs.Run(options);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(fs::exists(bbs.DisplayFile("KRVTODAY.ASC")));
  // Without the drive variable the drive is unknown.
  options.env.erase("KORVELIN_DRIVE_C");
  options.env["KORVELIN_DRIVE_C"] = std::nullopt;
  r = bbs.Run(options);
  EXPECT_NE(r.exit_code, 0) << r.output;
}

}  // namespace
}  // namespace korvelin::e2e

#ifndef _WIN32
namespace korvelin::e2e {
namespace {

// A run whose screen has gone away (its output a pipe nobody reads any more) still reports its
// failure in KORVELIN.ERR and takes its own lock away, instead of dying of SIGPIPE with the
// lock left for every node to wait on.
TEST(DriverOutputTest, ClosedOutputDoesNotLeaveTheLockBehind) {
  Installation bbs;
  bbs.Standard();
  bbs.WriteRecords("YESTER.BBS", {});  // the initialisation will end with 30
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // as a shell pipeline starts it
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    if (chdir(bbs.system_dir().c_str()) != 0) _exit(126);
    setenv("EZY", bbs.system_dir().c_str(), 1);
    execl(ProgramPath(), ProgramPath(), "-S", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 30);
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
  EXPECT_TRUE(Contains(bbs.Read("KORVELIN.ERR"), "Error #30: Error Reading YESTER.BBS"));
}

}  // namespace
}  // namespace korvelin::e2e
#endif
