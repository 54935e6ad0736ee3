// `cmake --install` into a temporary prefix, then the uninstall: exactly the program, its
// manual page, its documentation, its licence and the watcher's systemd unit go in, the
// installed program runs, and afterwards nothing of it is left.  The install uses the component
// of the install rules, so that its manifest (install_manifest_korvelin.txt) does not replace
// the one of a sysop's own install.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/temp_directory_test_support.h"
#include "support/termination.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;

struct CommandResult {
  int exit_code = -1;
  std::string output;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Every file and symbolic link under `root`, relative to it.
std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory() || entry.is_symlink()) {
      files.insert(fs::relative(entry.path(), root).string());
    }
  }
  return files;
}

// The watcher's unit names the installed program and the environment files of its instances
// under the prefix, and systemd (where it is installed) finds nothing wrong with it.
void ExpectWatchUnitFor(const fs::path& prefix) {
  std::ifstream unit_file(prefix / "lib/systemd/system/korvelin-watch@.service");
  const std::string unit((std::istreambuf_iterator<char>(unit_file)), {});
  EXPECT_NE(unit.find("\nExecStart=" + (prefix / "bin/korvelin").string() +
                      " --watch $KORVELIN_OPTIONS\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nEnvironmentFile=" + (prefix / "etc/korvelin").string() + "/%i.env\n"),
            std::string::npos)
      << unit;
  if (RunCommand("command -v systemd-analyze").exit_code != 0) {
    std::printf("systemd-analyze is not installed: the unit is not verified\n");
    return;
  }
  // An instance of the template, as `systemctl enable korvelin-watch@bbs` would make it; the
  // manual page is not installed where man finds it, so its link is not followed.
  const fs::path instance = prefix.parent_path() / "korvelin-watch@bbs.service";
  fs::copy_file(prefix / "lib/systemd/system/korvelin-watch@.service", instance);
  const CommandResult verify =
      RunCommand("systemd-analyze verify --man=no " + Quoted(instance.string()));
  EXPECT_EQ(verify.exit_code, 0) << verify.output;
  EXPECT_EQ(verify.output, "");
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    prefix_ = root_ / "prefix";
    manifest_ = fs::path(KORVELIN_BUILD_DIR) / "install_manifest_korvelin.txt";
  }

  CommandResult InstallInto(const fs::path& prefix) {
    return RunCommand(std::string(Quoted(KORVELIN_CMAKE_COMMAND)) + " --install " +
                      Quoted(KORVELIN_BUILD_DIR) + " --component korvelin --prefix " +
                      Quoted(prefix.string()));
  }
  CommandResult Uninstall() {
    return RunCommand(std::string(Quoted(KORVELIN_CMAKE_COMMAND)) +
                      " -DMANIFEST=" + Quoted(manifest_.string()) + " -P " +
                      Quoted(std::string(KORVELIN_BUILD_DIR) + "/korvelin_uninstall.cmake"));
  }

  korvelin::testing::TempDirectory temp_{"korvelin-install"};
  fs::path root_, prefix_, manifest_;
};

// One test for the install and the uninstall: both use the one manifest of the component, so
// they must not run side by side.
TEST_F(Install, PutsItsFilesInPlaceAndUninstallLeavesNothingBehind) {
  // Something of the sysop's own under the prefix must survive the uninstall.
  fs::create_directories(prefix_ / "bin");
  std::ofstream(prefix_ / "bin/other-tool") << "#!/bin/sh\n";

  const CommandResult install = InstallInto(prefix_);
  ASSERT_EQ(install.exit_code, 0) << install.output;
  // The package's changelog belongs to the Debian package alone.
  const std::set<std::string> expected = {"bin/korvelin",
                                          "bin/other-tool",
                                          "libexec/korvelin/korvelin-sample",
                                          "libexec/korvelin/korvelin-bbs-sim",
                                          "libexec/korvelin/korvelin-show",
                                          "share/man/man1/korvelin.1.gz",
                                          "share/doc/korvelin/README.md",
                                          "share/doc/korvelin/sysop-guide.md",
                                          "share/doc/korvelin/copyright",
                                          "lib/systemd/system/korvelin-watch@.service"};
  EXPECT_EQ(FilesUnder(prefix_), expected);
  ExpectWatchUnitFor(prefix_);

  const fs::perms perms = fs::status(prefix_ / "bin/korvelin").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  const CommandResult version =
      RunCommand(Quoted((prefix_ / "bin/korvelin").string()) + " --version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, ProgramTitle() + "\n");

  const CommandResult installed_page =
      RunCommand("gzip -dc " + Quoted((prefix_ / "share/man/man1/korvelin.1.gz").string()));
  EXPECT_EQ(installed_page.exit_code, 0) << installed_page.output;
  std::ifstream source_page(fs::path(KORVELIN_SOURCE_DIR) / "man/korvelin.1");
  const std::string source((std::istreambuf_iterator<char>(source_page)), {});
  EXPECT_FALSE(source.empty());
  EXPECT_EQ(installed_page.output, source);

  // The licence goes with every install, in the form Debian reads (debian/copyright, which
  // the package carries too): the grant of LICENSE word for word, each line indented by one
  // blank, its paragraphs apart by " .".
  std::ifstream copyright_file(prefix_ / "share/doc/korvelin/copyright");
  const std::string copyright((std::istreambuf_iterator<char>(copyright_file)), {});
  std::ifstream licence_file(fs::path(KORVELIN_SOURCE_DIR) / "LICENSE");
  const std::string licence((std::istreambuf_iterator<char>(licence_file)), {});
  const size_t grant = licence.find("Permission is hereby granted");
  ASSERT_NE(grant, std::string::npos) << licence;
  std::string expected_text = "\nLicense: Expat\n";
  for (size_t at = grant; at < licence.size();) {
    const size_t end = std::min(licence.find('\n', at), licence.size());
    const std::string line = licence.substr(at, end - at);
    expected_text += line.empty() ? " .\n" : " " + line + "\n";
    at = end + 1;
  }
  EXPECT_TRUE(copyright.ends_with(expected_text)) << copyright << "\n---\n" << expected_text;
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 Korvelin Team\nLicense: Expat\n"),
            std::string::npos)
      << copyright;

  const CommandResult uninstall = Uninstall();
  ASSERT_EQ(uninstall.exit_code, 0) << uninstall.output;
  EXPECT_EQ(FilesUnder(prefix_), std::set<std::string>{"bin/other-tool"});
  EXPECT_FALSE(fs::exists(prefix_ / "share/doc/korvelin"));
  EXPECT_FALSE(fs::exists(prefix_ / "libexec/korvelin"));

  // A second uninstall finds nothing to remove and still succeeds.
  const CommandResult again = Uninstall();
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(FilesUnder(prefix_), std::set<std::string>{"bin/other-tool"});
}

TEST_F(Install, UninstallWithoutAManifestSaysSo) {
  manifest_ = root_ / "no-such-manifest.txt";
  const CommandResult uninstall = Uninstall();
  EXPECT_NE(uninstall.exit_code, 0);
  EXPECT_NE(uninstall.output.find("Nothing to uninstall"), std::string::npos) << uninstall.output;
}

}  // namespace
}  // namespace korvelin
