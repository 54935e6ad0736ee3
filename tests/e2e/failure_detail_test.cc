// The line that follows the program's own error line and says where and why: the host's path
// (with the DOS path and the variable that mapped it) and the host's reason, for each of the
// mistakes a new sysop makes.  The read-only directory runs as the tests' unprivileged user
// (root's rights pass over a directory's mode); the full disk and the read-only file system are
// mounts that need root.  Each of them skips, saying why, where it cannot be made.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/unprivileged_user.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDetail = "Detail         : ";

// The detail lines of a run's output, in order.
std::vector<std::string> DetailLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = output.find(kDetail, at)) != std::string::npos) {
    const size_t end = output.find('\n', at);
    lines.push_back(output.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The fourth line of the last entry of KORVELIN.ERR, where the detail goes.
std::string LoggedDetail(const Installation& bbs) {
  if (!bbs.Exists("KORVELIN.ERR")) return "(no KORVELIN.ERR)";
  const std::string log = bbs.Read("KORVELIN.ERR");
  const size_t entry = log.rfind("Korvelin v1.00 Error on ");
  if (entry == std::string::npos) return "(no entry)";
  size_t at = entry;
  for (int line = 0; line < 3; ++line) at = log.find("\r\n", at) + 2;
  return log.substr(at, log.find("\r\n", at) - at);
}

std::string Reason(int host_errno) { return std::strerror(host_errno); }

// The mistakes and what the line says of each.  `prepare` makes the mistake in a standard
// installation and returns the options of the run that meets it.
struct MistakeCase {
  const char* label;
  std::function<RunOptions(Installation&)> prepare;
  int exit_code;
  std::function<std::string(const Installation&)> detail;
  bool logged;  // KORVELIN.ERR gets the entry in the system directory
};

TEST(FailureDetailTest, EachMistakeNamesItsPlaceAndReason) {
  const std::vector<MistakeCase> cases = {
      {"EZY unset, started where there is no CONFIG.EZY",
       [](Installation& bbs) {
         RunOptions run;
         run.args = {"-U"};
         run.env["EZY"] = std::nullopt;
         run.cwd = bbs.display_dir();
         return run;
       },
       6,
       [](const Installation& bbs) {
         return std::string(kDetail) + bbs.DisplayFile("CONFIG.EZY") + ": " + Reason(ENOENT) +
                " (EZY is not set: the current directory was taken)";
       },
       false},
      {"a drive in EZY that no KORVELIN_DRIVE_ variable maps",
       [](Installation& bbs) {
         RunOptions run;
         run.args = {"-U"};
         run.env["EZY"] = "C:\\EZY";
         run.env["KORVELIN_DRIVE_C"] = std::nullopt;
         run.cwd = bbs.display_dir();
         return run;
       },
       5,
       [](const Installation&) {
         return std::string(kDetail) +
                "C:\\EZY\\ (by EZY): drive C: has no host directory: KORVELIN_DRIVE_C is not set";
       },
       false},
      {"a mistyped EZY, started in the BBS's directory with its KORVELIN.CFG",
       [](Installation& bbs) {
         RunOptions run;
         run.args = {"-U"};
         run.env["EZY"] = bbs.root() + "/BSS";
         return run;  // started in the system directory, which holds CONFIG.EZY
       },
       3,
       [](const Installation& bbs) {
         return std::string(kDetail) + bbs.root() + "/BSS (by EZY): " + Reason(ENOENT) +
                " (EZY names no directory that is there)";
       },
       false},
      {"a truncated CONFIG.EZY",
       [](Installation& bbs) {
         tools::WriteHostFile(bbs.Path("CONFIG.EZY"), bbs.Read("CONFIG.EZY").substr(0, 10));
         RunOptions run;
         run.args = {"-U"};
         return run;
       },
       100,
       [](const Installation& bbs) {
         return std::string(kDetail) + bbs.Path("CONFIG.EZY") +
                " (by EZY): too short: 10 of 6144 bytes";
       },
       true},
      {"a web directory that does not exist",
       [](Installation& bbs) {
         RunOptions run;
         run.args = {"-U"};
         run.env["KORVELIN_HTML"] = bbs.root() + "/WWW";
         return run;
       },
       39,
       [](const Installation& bbs) {
         return std::string(kDetail) + bbs.root() + "/WWW (by KORVELIN_HTML): " + Reason(ENOENT) +
                " (the web directory does not exist)";
       },
       true},
      {"no KORVELIN.CFG",
       [](Installation& bbs) {
         fs::remove(bbs.Path("KORVELIN.CFG"));
         RunOptions run;
         run.args = {"-U"};
         return run;
       },
       28,
       [](const Installation& bbs) {
         return std::string(kDetail) + bbs.Path("KORVELIN.CFG") + " (by EZY): " + Reason(ENOENT);
       },
       true},
      {"no KORVELIN.CFG, started in another directory",
       [](Installation& bbs) {
         fs::remove(bbs.Path("KORVELIN.CFG"));
         RunOptions run;
         run.args = {"-U"};
         run.cwd = bbs.display_dir();
         return run;
       },
       28,
       [](const Installation& bbs) {
         return std::string(kDetail) + bbs.Path("KORVELIN.CFG") + " (by EZY): " + Reason(ENOENT) +
                " (nor in " + bbs.DisplayFile("KORVELIN.CFG") + ", where the run started)";
       },
       true},
      {"a KORVELIN.CFG too large, none where the run started",
       [](Installation& bbs) {
         tools::AppendHostFile(bbs.Path("KORVELIN.CFG"), std::string(70000, ' ') + "\r\n");
         RunOptions run;
         run.args = {"-S"};
         run.cwd = bbs.display_dir();
         return run;
       },
       28,
       [](const Installation& bbs) {
         return std::string(kDetail) + bbs.Path("KORVELIN.CFG") +
                " (by EZY): larger than 65536 bytes: not read (in " +
                bbs.DisplayFile("KORVELIN.CFG") + ", where the run started: " + Reason(ENOENT) +
                ")";
       },
       true},
      {"KORVELIN.IDX cut short",
       [](Installation& bbs) {
         EXPECT_EQ(bbs.Run({"-U"}).exit_code, 0);
         tools::WriteHostFile(bbs.Path("KORVELIN.IDX"), bbs.Read("KORVELIN.IDX").substr(0, 100));
         RunOptions run;
         run.args = {"-S"};
         return run;
       },
       22,
       [](const Installation& bbs) {
         return std::string(kDetail) + bbs.Path("KORVELIN.IDX") +
                " (by EZY): too short: 100 of 110 bytes";
       },
       true},
      {"a list marker naming slot 11",
       [](Installation& bbs) {
         EXPECT_EQ(bbs.Run({"-U"}).exit_code, 0);
         std::string dat = bbs.Read("KORVELIN.DAT");
         const size_t at = dat.find("Database Position #5");
         dat.replace(at - 1, 22,
                     "\x15"
                     "Database Position #11");
         tools::WriteHostFile(bbs.Path("KORVELIN.DAT"), dat);
         RunOptions run;
         run.args = {"-R"};
         return run;
       },
       37,
       [](const Installation& bbs) {
         return std::string(kDetail) + bbs.Path("KORVELIN.DAT") +
                " (by EZY): record 6 is a marker of list slot 11, above 10";
       },
       true},
  };
  for (const MistakeCase& c : cases) {
    SCOPED_TRACE(c.label);
    Installation bbs;
    bbs.Standard();
    const RunResult run = bbs.Run(c.prepare(bbs));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    const std::string expected = c.detail(bbs);
    // Once on the screen and once on the standard error (the two are one stream here, so the
    // report goes to it once).
    EXPECT_EQ(DetailLines(run.output), std::vector<std::string>{expected}) << run.output;
    EXPECT_EQ(LoggedDetail(bbs), c.logged ? expected : "(no KORVELIN.ERR)");
    // No log is left where the run was started when that is no system directory.
    EXPECT_FALSE(fs::exists(bbs.DisplayFile("KORVELIN.ERR")));
  }
}

// The error line stays as it was and the detail follows it, before the closing line; a
// run-time error's screen keeps its lines and gets the detail after them.
TEST(FailureDetailTest, FollowsTheErrorLineOnTheScreen) {
  Installation bbs;
  bbs.Standard();
  tools::WriteHostFile(bbs.Path("CONFIG.EZY"), bbs.Read("CONFIG.EZY").substr(0, 10));
  const RunResult run = bbs.Run({"-U"});
  ASSERT_EQ(run.exit_code, 100) << run.output;
  EXPECT_TRUE(std::regex_search(
      run.output, std::regex("Exitcode = 100\nI/O ERROR      : Disk read error, read past eof on "
                             "Typed File\nAddress of error:\n  Segment: [0-9A-F]{4}\n  Offset:  "
                             "[0-9A-F]{4}\nDetail         : ")))
      << run.output;

  Installation web;
  web.Standard();
  RunOptions options;
  options.args = {"-U"};
  options.env["KORVELIN_HTML"] = web.root() + "/WWW";
  const RunResult pages = web.Run(options);
  ASSERT_EQ(pages.exit_code, 39) << pages.output;
  EXPECT_TRUE(Contains(pages.output,
                       "\nError #39: Error Writing the HTML Caller List Pages (Check "
                       "KORVELIN_HTML)\nDetail         : " +
                           web.root() + "/WWW (by KORVELIN_HTML): "))
      << pages.output;
  EXPECT_TRUE(
      Contains(pages.output, "directory does not exist)\nKorvelin v1.00 Operation Aborted."))
      << pages.output;
}

// A directory the BBS's user may not write is told apart from a full disk by the host's
// reason; the DOS path and the drive variable are named when the path came through a drive.
TEST(FailureDetailTest, ReadOnlyDirectoriesNamePermission) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  Installation bbs;
  bbs.Standard();
  GiveToUser(bbs, *user);
  RunOptions own;
  own.args = {"-U"};
  own.as_user = *user;
  own.env["EZY"] = "C:\\BBS";
  own.env["KORVELIN_DRIVE_C"] = bbs.root();

  fs::permissions(bbs.system_dir(), fs::perms::owner_write, fs::perm_options::remove);
  RunResult run = bbs.Run(own);
  fs::permissions(bbs.system_dir(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(run.exit_code, 31) << run.output;
  EXPECT_EQ(DetailLines(run.output),
            std::vector<std::string>{std::string(kDetail) + bbs.Path("KORVELIN.NOW") +
                                     " (C:\\BBS\\KORVELIN.NOW by EZY, drive C: by "
                                     "KORVELIN_DRIVE_C): " +
                                     Reason(EACCES)})
      << run.output;

  ASSERT_EQ(bbs.Run(own).exit_code, 0);
  fs::permissions(bbs.display_dir(), fs::perms::owner_write, fs::perm_options::remove);
  bbs.WriteRecords("TODAY.BBS", tools::SampleCallers(4, 2, bbs.form()));
  run = bbs.Run(own);
  fs::permissions(bbs.display_dir(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(run.exit_code, 24) << run.output;
  const std::vector<std::string> details = DetailLines(run.output);
  ASSERT_EQ(details.size(), 1u) << run.output;
  // The display directory, named in CONFIG.EZY by its host path.
  EXPECT_TRUE(std::regex_match(
      details[0], std::regex(std::string(kDetail) + bbs.display_dir() +
                             R"(/KRV[A-Z0-9]+\.AS[CL] \(by CONFIG\.EZY\): )" + Reason(EACCES))))
      << details[0];
  EXPECT_EQ(LoggedDetail(bbs), details[0]);
}

// A small file system of its own in place of the system directory, unmounted when it goes.
class SmallMount {
 public:
  SmallMount(const std::string& point, const std::string& options) : point_(point) {
    if (geteuid() != 0) {
      reason_ = "mounting a file system needs root";
    } else if (mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
  }
  ~SmallMount() {
    if (reason_.empty()) umount2(point_.c_str(), MNT_DETACH);
  }
  const std::string& reason() const { return reason_; }

 private:
  std::string point_, reason_;
};

// A full disk is named as such whichever file it stopped, and so whichever code the run ends
// with (31, 24, 27, 23 or a run-time error): every fill level that fails says so.
TEST(FailureDetailTest, AFullDiskIsNamedWhateverTheCode) {
  int failures = 0;
  std::set<int> codes;
  for (int room = 0; room <= 40; room += 4) {
    SCOPED_TRACE("KiB left: " + std::to_string(room));
    Installation bbs;
    SmallMount disk(bbs.system_dir(), "size=128k,mode=0755");
    if (!disk.reason().empty()) GTEST_SKIP() << disk.reason();
    fs::create_directories(bbs.display_dir());
    bbs.Standard();
    // A file of its own takes all but `room` KiB.
    const fs::space_info space = fs::space(bbs.system_dir());
    const uintmax_t spared = static_cast<uintmax_t>(room) * 1024u;
    const uintmax_t fill = space.available > spared ? space.available - spared : 0;
    tools::WriteHostFile(bbs.Path("FILLER"), std::string(static_cast<size_t>(fill), 'x'));
    const RunResult run = bbs.Run({"-U"});
    if (run.exit_code == 0) continue;
    ++failures;
    codes.insert(run.exit_code);
    const std::vector<std::string> details = DetailLines(run.output);
    ASSERT_EQ(details.size(), 1u) << run.output;
    EXPECT_TRUE(details[0].starts_with(std::string(kDetail) + bbs.system_dir() + "/"))
        << details[0];
    EXPECT_TRUE(details[0].ends_with(": " + Reason(ENOSPC))) << details[0];
  }
  EXPECT_GE(failures, 3);
  // The fill levels meet more than one of the files: the disk is named at each.
  EXPECT_GE(codes.size(), 2u);
}

// A file system mounted read-only is the host's own reason, not a permission.
TEST(FailureDetailTest, AReadOnlyFileSystemIsNamed) {
  Installation bbs;
  bbs.Standard();
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string point = bbs.root() + "/RO";
  fs::create_directory(point);
  if (mount(bbs.system_dir().c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }
  const bool read_only =
      mount(nullptr, point.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  RunOptions options;
  options.args = {"-U"};
  options.env["EZY"] = point;
  const RunResult run = read_only ? bbs.Run(options) : RunResult{};
  umount2(point.c_str(), MNT_DETACH);
  if (!read_only) GTEST_SKIP() << "cannot make the mount read-only here";
  EXPECT_EQ(run.exit_code, 31) << run.output;
  EXPECT_EQ(DetailLines(run.output),
            std::vector<std::string>{std::string(kDetail) + point +
                                     "/KORVELIN.NOW (by EZY): " + Reason(EROFS)})
      << run.output;
}

}  // namespace
}  // namespace korvelin::e2e
#endif
