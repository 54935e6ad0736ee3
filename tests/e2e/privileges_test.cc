// Runs with root's rights over an installation that belongs to the BBS's own unprivileged user,
// as a sysop's `sudo korvelin` or a watcher started as root make them: the run works with the
// rights of the system directory's owner.  These tests need root (they skip otherwise) and
// make the user of tests/e2e/unprivileged_user.h.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/unprivileged_user.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

// The fixture itself: an installation given to the user is the user's, a file the user plants
// is the user's, and the user's own run works there.
TEST(UnprivilegedUserTest, OwnsWhatItIsGivenAndPlants) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  ASSERT_NE(user->uid, 0u);
  Installation bbs;
  bbs.Standard();
  GiveToUser(bbs, *user);
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "");

  ASSERT_TRUE(AsUser(*user, [&] {
    std::ofstream planted(bbs.Path("PLANTED.TXT"));
    return static_cast<bool>(planted << "x");
  }));
  EXPECT_EQ(Joined(NotOwnedBy(bbs.Path("PLANTED.TXT"), user->uid)), "");
  // The user has none of root's rights: a directory of root's own stays closed to it.
  const std::string closed = RootOnlyDirectory(bbs, "CLOSED");
  EXPECT_FALSE(AsUser(*user, [&] { return std::ofstream(closed + "/X").good(); }));
  EXPECT_EQ(DirectoryEntries(closed), std::vector<std::string>{});

  RunOptions own;
  own.args = {"-U"};
  own.as_user = *user;
  const RunResult run = bbs.Run(own);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(bbs.Exists("KORVELIN.DAT"));
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "");
}

// Today's file as the BBS writes it after more calls: by the BBS's own user.
void AddCallsAsUser(const Installation& bbs, const HostUser& user, int count, uint32_t seed) {
  ASSERT_TRUE(AsUser(user, [&] {
    tools::AppendHostFile(
        bbs.Path("TODAY.BBS"),
        tools::RecordsBytes(tools::SampleCallers(count, seed, bbs.form()), bbs.form()));
    return true;
  }));
}

// The user's own update after a root run: ends 0 and adds the calls it finds.
void ExpectUsersOwnRunWorks(const Installation& bbs, const HostUser& user) {
  AddCallsAsUser(bbs, user, 2, 77);
  RunOptions own;
  own.args = {"-U"};
  own.as_user = user;
  const RunResult run = bbs.Run(own);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "2 Callers Added")) << run.output;
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user.uid)), "");
}

// Every kind of run as root over an installation of the BBS's user, one after the other on one
// installation: the first creates the database and the display files, the rest rewrite,
// replace and back up what is there, and the export and the web pages make files of their own.
// All of it stays the user's, and the user's own next run works.
TEST(RootRunTest, LeavesEveryFileItMakesToTheSystemDirectorysOwner) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  for (const RecordForm form : {RecordForm::Ezycom102, RecordForm::Ezycom110}) {
    SCOPED_TRACE(form == RecordForm::Ezycom102 ? "Ezycom 1.02" : "Ezycom 1.48");
    Installation bbs(form);
    bbs.Standard();
    const std::string web = bbs.system_dir() + "/WWW";
    fs::create_directories(web);
    GiveToUser(bbs, *user);
    const std::vector<std::vector<std::string>> runs = {
        {"-U"}, {"-S"},      {"-U", "-B"}, {"-E0"}, {"-D"}, {"-R"}, {"-I0KRVTODAY.BBS"},
        {"-L"}, {"--status"}};
    for (size_t i = 0; i < runs.size(); ++i) {
      if (i == 2) AddCallsAsUser(bbs, *user, 1, 5);
      RunOptions as_root;
      as_root.args = runs[i];
      as_root.env["KORVELIN_HTML"] = web;
      const RunResult run = bbs.Run(as_root);
      EXPECT_EQ(run.exit_code, 0) << runs[i][0] << "\n" << run.output;
      EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "") << runs[i][0];
    }
    EXPECT_TRUE(bbs.Exists("KRVTODAY.BBS"));  // the export
    EXPECT_TRUE(fs::exists(web + "/INDEX.HTM") && fs::exists(web + "/KRVTODAY.HTM"));
    ExpectUsersOwnRunWorks(bbs, *user);
  }
}

// The watcher started as root (a unit without User=): it becomes the owner before it watches,
// so each update it starts has the user's rights too.
TEST(RootRunTest, TheWatcherWorksWithTheOwnersRights) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  Installation bbs;
  bbs.Standard();
  GiveToUser(bbs, *user);
  RunOptions as_root;
  as_root.args = {"--watch", "--interval=1"};
  const std::unique_ptr<BackgroundRun> watcher = bbs.Start(as_root);
  ASSERT_TRUE(watcher->WaitForLines(1, 20)) << watcher->errors();
  EXPECT_TRUE(Contains(watcher->lines()[0], "Database Created")) << watcher->lines()[0];
  AddCallsAsUser(bbs, *user, 3, 9);
  ASSERT_TRUE(watcher->WaitForLines(2, 20)) << watcher->errors();
  EXPECT_TRUE(Contains(watcher->lines()[1], "3 Callers Added")) << watcher->lines()[1];
  EXPECT_EQ(watcher->Stop(SIGTERM, 20), 0) << watcher->errors();
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "");
  ExpectUsersOwnRunWorks(bbs, *user);
}

// Display and web directories may be anywhere the BBS's files name; with the owner's rights a
// root run cannot create or replace anything in a directory that only root may write, and
// ends as the user's own run would there.  A display file of root's that was there stays as it
// was.
TEST(RootRunTest, CreatesNothingInDirectoriesOnlyRootMayWrite) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  struct Case {
    const char* what;
    RecordForm form;
    bool web;  // KORVELIN_HTML names the directory; else the BBS's display directory does
  } cases[] = {
      {"display directory of CONFIG.EZY", RecordForm::Ezycom102, false},
      {"text directories of LANGUAGE.EZY", RecordForm::Ezycom110, false},
      {"KORVELIN_HTML", RecordForm::Ezycom110, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation bbs(c.form);
    bbs.Standard();
    const std::string closed = RootOnlyDirectory(bbs, "ROOTONLY");
    const std::string planted = closed + "/" + (c.web ? "index.htm" : "KRVTODAY.ASC");
    tools::WriteHostFile(planted, "root's own");
    if (!c.web) {
      tools::WriteHostFile(bbs.Path("CONFIG.EZY"),
                           tools::ConfigEzyBytes(closed, tools::VersionOfForm(c.form), "ENGLISH"));
      if (c.form == RecordForm::Ezycom110) {
        tools::WriteHostFile(bbs.Path("LANGUAGE.EZY"),
                             tools::LanguageEzyBytes({{"ENGLISH", closed, closed, true}}));
      }
    }
    GiveToUser(bbs, *user);
    for (const char* mode : {"-U", "-S"}) {
      RunOptions as_root;
      as_root.args = {mode};
      if (c.web) as_root.env["KORVELIN_HTML"] = closed;
      const RunResult run = bbs.Run(as_root);
      RunOptions own = as_root;
      own.as_user = *user;
      EXPECT_NE(run.exit_code, 0) << mode << "\n" << run.output;
      EXPECT_EQ(DirectoryEntries(closed),
                std::vector<std::string>{fs::path(planted).filename().string()})
          << mode;
      EXPECT_EQ(tools::ReadHostFile(planted), "root's own") << mode;
      EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "") << mode;
      // The same run made by the user ends the same way.
      EXPECT_EQ(bbs.Run(own).exit_code, run.exit_code) << mode;
    }
  }
}

// A system directory of root's own that others may write: the run (any that opens the
// installation) refuses before it opens or creates anything, KORVELIN.ERR included, there or
// in the directory it was started from.
TEST(RootRunTest, RefusesARootDirectoryOthersCanWrite) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  const struct {
    unsigned mode;
    std::vector<std::string> args;
  } cases[] = {
      {0777, {"-U"}},       {01777, {"-S"}},     {0775, {"-U"}}, {0757, {"-L"}},
      {0770, {"--status"}}, {0777, {"--watch"}}, {0777, {"-?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " in a directory of mode " + std::to_string(c.mode));
    Installation bbs;
    bbs.Standard();
    fs::permissions(bbs.system_dir(), static_cast<fs::perms>(c.mode), fs::perm_options::replace);
    const std::vector<std::string> before = DirectoryEntries(bbs.system_dir());
    const std::string start = RootOnlyDirectory(bbs, "START");
    RunOptions as_root;
    as_root.args = c.args;
    as_root.cwd = start;
    const RunResult run = bbs.Run(as_root);
    EXPECT_EQ(run.exit_code, 40) << run.output;
    EXPECT_TRUE(
        Contains(run.output, "Error #40: Running as Root in a System Directory Others Can Write"))
        << run.output;
    EXPECT_EQ(DirectoryEntries(bbs.system_dir()), before);
    EXPECT_EQ(DirectoryEntries(start), std::vector<std::string>{});
  }
}

// EZY naming no directory: the run ends with 5, and what it reads and logs until then is in
// the directory it was started in, whose owner counts instead: the log entry there is that
// user's, and a directory of root's that others can write is refused as a system directory
// would be.
TEST(RootRunTest, WithoutASystemDirectoryTheStartDirectoryCounts) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  Installation bbs;
  bbs.Standard();
  GiveToUser(bbs, *user);
  RunOptions as_root;
  as_root.args = {"-U"};
  as_root.env["EZY"] = bbs.root() + "/NOWHERE";
  as_root.cwd = bbs.display_dir();  // the user's, without a CONFIG.EZY
  RunResult run = bbs.Run(as_root);
  EXPECT_EQ(run.exit_code, 5) << run.output;
  // Without a system directory no log is left in the start directory: the screen says it all.
  EXPECT_TRUE(Contains(run.output, "Error #5: ")) << run.output;
  EXPECT_TRUE(Contains(run.output, "Detail         : " + bbs.root() + "/NOWHERE (by EZY): "))
      << run.output;
  EXPECT_FALSE(fs::exists(bbs.DisplayFile("KORVELIN.ERR")));
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "");

  as_root.cwd = RootOnlyDirectory(bbs, "OPEN", 0777);
  run = bbs.Run(as_root);
  EXPECT_EQ(run.exit_code, 40) << run.output;
  EXPECT_EQ(DirectoryEntries(as_root.cwd), std::vector<std::string>{});
}

// The system directory as the BBS names it, a drive path through KORVELIN_DRIVE_X in any case:
// its owner is found on the host as the run then finds the directory.
TEST(RootRunTest, FindsTheOwnerThroughTheDriveVariables) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  Installation bbs;
  bbs.Standard();
  GiveToUser(bbs, *user);
  RunOptions as_root;
  as_root.args = {"-S"};
  as_root.env["EZY"] = "C:\\bbs";
  as_root.env["KORVELIN_DRIVE_C"] = bbs.root();
  as_root.cwd = bbs.root();
  const RunResult run = bbs.Run(as_root);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(bbs.Exists("KORVELIN.DAT"));
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "");
}

// The [Service] settings of the watcher's unit that confine it, as systemd-run properties:
// those that start and stop the service are the unit's business, and the user is the tests'.
std::vector<std::string> HardeningProperties(const std::string& unit_path) {
  std::ifstream unit(unit_path);
  std::vector<std::string> properties;
  bool in_service = false;
  for (std::string line; std::getline(unit, line);) {
    if (line.starts_with("[")) in_service = line == "[Service]";
    if (!in_service || line.empty() || line.starts_with("#") || line.starts_with("[")) continue;
    const std::string key = line.substr(0, line.find('='));
    if (key == "Type" || key == "User" || key == "EnvironmentFile" || key == "ExecStart" ||
        key == "KillMode" || key == "TimeoutStopSec" || key == "Restart" || key == "RestartSec") {
      continue;
    }
    properties.push_back(line);
  }
  return properties;
}

// Updates under the hardened unit's own settings, where systemd runs and can start a service
// (not in a container without it: the traced watcher of tools/unit_security.sh and the runs
// above, with the same change of user, stand in for it there).
TEST(RootRunTest, UpdatesUnderTheWatchersUnit) {
  const std::vector<std::string> properties = HardeningProperties(
      std::string(KORVELIN_SOURCE_DIR) + "/packaging/korvelin-watch@.service.in");
  ASSERT_GT(properties.size(), 20u);
  ASSERT_NE(std::find(properties.begin(), properties.end(), "ProtectSystem=strict"),
            properties.end());
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  if (!fs::exists("/run/systemd/system")) {
    GTEST_SKIP() << "systemd is not running here, so no unit can be started";
  }
  Installation bbs;
  bbs.Standard();
  GiveToUser(bbs, *user);
  for (int update = 0; update < 2; ++update) {
    if (update == 1) AddCallsAsUser(bbs, *user, 2, 31);
    std::vector<std::string> argv = {"systemd-run", "--wait", "--pipe", "--collect", "--quiet",
                                     "--uid=" + user->name, "--gid=" + std::to_string(user->gid),
                                     "-p", "ReadWritePaths=" + bbs.system_dir(),
                                     // The installation lives below /tmp, which a private /tmp
                                     // would hide.
                                     "-p", "PrivateTmp=no", "-E", "EZY=" + bbs.system_dir(),
                                     "--working-directory=" + bbs.system_dir()};
    for (const std::string& property : properties) {
      if (property.starts_with("PrivateTmp=")) continue;
      argv.push_back("-p");
      argv.push_back(property);
    }
    argv.push_back(ProgramPath());
    argv.push_back("-U");
    const RunResult run = RunProgram(argv, RunOptions{});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, update == 0 ? "Initialisation Complete" : "2 Callers Added"))
        << run.output;
  }
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "");
}

// Root's rights are kept only where nothing the run reads can be another user's: a file or a
// directory of the BBS user's in root's system directory (the display directories named by a
// CONFIG.EZY of that user's, say), one that others may write, a start directory of another
// user's or a KORVELIN.CFG / CONFIG.EZY there that is not root's alone: each is refused with 40
// before anything is opened or created.
TEST(RootRunTest, KeepsRootsRightsOnlyWhereEverythingIsRoots) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  const struct {
    const char* what;
    std::function<void(const Installation&, const std::string& start)> make;
  } cases[] = {
      {"CONFIG.EZY of the user's",
       [&](const Installation& bbs, const std::string&) {
         ASSERT_EQ(lchown(bbs.Path("CONFIG.EZY").c_str(), user->uid, user->gid), 0);
       }},
      {"LANGUAGE.EZY that others may write",
       [](const Installation& bbs, const std::string&) {
         fs::permissions(bbs.Path("LANGUAGE.EZY"), static_cast<fs::perms>(0666),
                         fs::perm_options::replace);
       }},
      {"a display directory of the user's",
       [&](const Installation& bbs, const std::string&) {
         ASSERT_EQ(lchown(bbs.display_dir().c_str(), user->uid, user->gid), 0);
       }},
      {"a korvelin.cfg of the user's in a start directory of the user's",
       [&](const Installation& bbs, const std::string& start) {
         ASSERT_EQ(lchown(start.c_str(), user->uid, user->gid), 0);
         fs::copy_file(bbs.Path("KORVELIN.CFG"), start + "/korvelin.cfg");
         ASSERT_EQ(lchown((start + "/korvelin.cfg").c_str(), user->uid, user->gid), 0);
       }},
      {"a config.ezy of the user's in root's start directory",
       [&](const Installation& bbs, const std::string& start) {
         tools::WriteHostFile(start + "/config.ezy", tools::ConfigEzyBytes(bbs.root()));
         ASSERT_EQ(lchown((start + "/config.ezy").c_str(), user->uid, user->gid), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installation bbs(RecordForm::Ezycom110);
    bbs.Standard();
    const std::string start = RootOnlyDirectory(bbs, "START");
    c.make(bbs, start);
    const std::vector<std::string> before = DirectoryEntries(bbs.system_dir());
    const std::vector<std::string> started_with = DirectoryEntries(start);
    RunOptions as_root;
    as_root.args = {"-S"};
    as_root.cwd = start;
    const RunResult run = bbs.Run(as_root);
    EXPECT_EQ(run.exit_code, 40) << run.output;
    EXPECT_TRUE(Contains(run.output, "is Not Root's Alone")) << run.output;
    EXPECT_EQ(DirectoryEntries(bbs.system_dir()), before);
    EXPECT_EQ(DirectoryEntries(bbs.display_dir()), std::vector<std::string>{});
    EXPECT_EQ(DirectoryEntries(start), started_with);
  }
}

// The directory a run starts in counts only by the files the run reads from it: started from a
// directory others may write, or another user's, with no KORVELIN.CFG or CONFIG.EZY there, a
// root run over root's own installation keeps root's rights and works, creating nothing there.
TEST(RootRunTest, TheStartDirectoryCountsOnlyByTheFilesReadFromIt) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  const struct {
    const char* what;
    unsigned mode;
    bool users;
  } cases[] = {
      {"a directory like /tmp", 01777, false},
      {"a directory anyone may write", 0777, false},
      {"a directory of the BBS user's", 0755, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installation bbs(RecordForm::Ezycom110);
    bbs.Standard();
    fs::permissions(bbs.system_dir(), static_cast<fs::perms>(0755), fs::perm_options::replace);
    const std::string start = RootOnlyDirectory(bbs, "START", c.mode);
    if (c.users) {
      ASSERT_EQ(lchown(start.c_str(), user->uid, user->gid), 0);
    }
    // An entry of another user's that the run does not read changes nothing.
    fs::create_directory(start + "/OPEN");
    fs::permissions(start + "/OPEN", static_cast<fs::perms>(0777), fs::perm_options::replace);
    RunOptions as_root;
    as_root.args = {"-U"};
    as_root.cwd = start;
    const RunResult run = bbs.Run(as_root);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(bbs.Exists("KORVELIN.DAT"));
    EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), 0)), "");
    EXPECT_EQ(DirectoryEntries(start), std::vector<std::string>{"OPEN"});
  }
}

// Where root keeps its rights, every directory on the way to each directory it writes (the
// system directory, a display directory, the web directory) must be root's and writable by no
// one else, and none of them a link: else the run ends with 40, naming the directory and what
// to do, and creates nothing there.  A sticky directory of root's on the way (as /tmp) passes.
TEST(RootRunTest, KeepsRootsRightsOnlyWhereTheWayToEachDirectoryIsRoots) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  enum class Where { kSystem, kDisplay, kWeb };
  // The ways to a directory that the cases make: the directory above given to the BBS's user,
  // a link to the directory named in its place.
  const auto users_above = [&](const std::string& above, const std::string& directory) {
    EXPECT_EQ(lchown(above.c_str(), user->uid, user->gid), 0);
    return directory;
  };
  const auto link_instead = [](const std::string& above, const std::string& directory) {
    fs::create_directory_symlink(directory, above + "/LINK");
    return above + "/LINK";
  };
  const struct {
    const char* what;
    Where where;
    // Makes the way to `directory` (made root's, mode 0755, empty) as the case has it; returns
    // the path the installation names it by.
    std::function<std::string(const std::string& above, const std::string& directory)> make;
    const char* refusal;  // empty: the run keeps root's rights and works
  } cases[] = {
      {"a system directory below one of the user's", Where::kSystem, users_above,
       ", on the Way to "},
      {"a system directory below one that anyone may write", Where::kSystem,
       [](const std::string& above, const std::string& directory) {
         fs::permissions(above, static_cast<fs::perms>(0777), fs::perm_options::replace);
         return directory;
       },
       ", on the Way to "},
      {"a system directory below a sticky one of root's", Where::kSystem,
       [](const std::string& above, const std::string& directory) {
         fs::permissions(above, static_cast<fs::perms>(01777), fs::perm_options::replace);
         return directory;
       },
       ""},
      {"a system directory named by a link", Where::kSystem, link_instead,
       " is a Symbolic Link: Set EZY"},
      {"a display directory below one of the user's", Where::kDisplay, users_above,
       ", on the Way to "},
      {"a display directory named by a link", Where::kDisplay, link_instead, " is a Symbolic Link"},
      {"a web directory below one of the user's", Where::kWeb, users_above, ", on the Way to "},
      {"a web directory that the web server's user replaced by a link", Where::kWeb, link_instead,
       " is a Symbolic Link"},
      {"a web directory of root's alone", Where::kWeb,
       [](const std::string&, const std::string& directory) { return directory; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installation bbs(RecordForm::Ezycom110);
    bbs.Standard();
    fs::permissions(bbs.system_dir(), static_cast<fs::perms>(0755), fs::perm_options::replace);
    const std::string above = RootOnlyDirectory(bbs, "ABOVE");
    const std::string directory = above + "/DIR";
    RunOptions as_root;
    as_root.args = {"-U"};
    as_root.cwd = RootOnlyDirectory(bbs, "START");
    if (c.where == Where::kSystem) {
      fs::rename(bbs.system_dir(), directory);
      // The display directory stays where the BBS's files name it.
      fs::create_directories(bbs.display_dir());
      as_root.env["EZY"] = c.make(above, directory);
    } else {
      fs::create_directory(directory);
      const std::string named = c.make(above, directory);
      if (c.where == Where::kWeb) {
        as_root.env["KORVELIN_HTML"] = named;
      } else {
        tools::WriteHostFile(bbs.Path("LANGUAGE.EZY"),
                             tools::LanguageEzyBytes({{"ENGLISH", named, named, true}}));
      }
    }
    const RunResult run = bbs.Run(as_root);
    if (std::string(c.refusal).empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.output;
      continue;
    }
    EXPECT_EQ(run.exit_code, 40) << run.output;
    EXPECT_TRUE(Contains(run.output, c.refusal)) << run.output;
    EXPECT_TRUE(Contains(run.output, "Give the System Directory to the BBS's Own User") ||
                Contains(run.output, "Set EZY to the Directory it Leads to"))
        << run.output;
    if (c.where != Where::kSystem) {
      EXPECT_EQ(DirectoryEntries(directory), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(fs::exists(directory + "/KORVELIN.DAT"));
    }
  }
}

// A system directory that only root may write works as it always did, with root's rights.
TEST(RootRunTest, WorksAsRootInARootDirectoryOnlyRootMayWrite) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  Installation bbs;
  bbs.Standard();
  fs::permissions(bbs.system_dir(), static_cast<fs::perms>(0755), fs::perm_options::replace);
  for (const char* mode : {"-U", "-S"}) {
    const RunResult run = bbs.Run({mode});
    EXPECT_EQ(run.exit_code, 0) << run.output;
  }
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), 0)), "");
}

// Root's rights that cannot be given up (here the right to change user is taken from root
// before it starts) end the run with 43 before it opens anything; it never goes on as root.
TEST(RootRunTest, EndsWhenItCannotBecomeTheOwner) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv (util-linux)";
  Installation bbs;
  bbs.Standard();
  GiveToUser(bbs, *user);
  const std::vector<std::string> before = DirectoryEntries(bbs.system_dir());
  RunOptions options;
  options.env["EZY"] = bbs.system_dir();
  options.cwd = bbs.system_dir();
  const RunResult run = RunProgram(
      {"/usr/bin/setpriv", "--bounding-set", "-setuid,-setgid", ProgramPath(), "-U"}, options);
  EXPECT_EQ(run.exit_code, 43) << run.output;
  EXPECT_TRUE(Contains(run.output,
                       "Error #43: Cannot Change to the User Who Owns the System "
                       "Directory"))
      << run.output;
  EXPECT_EQ(DirectoryEntries(bbs.system_dir()), before);
}

// KORVELIN.CFG and CONFIG.EZY may be taken from the directory a run starts in; a root run reads
// them there with the owner's rights too.  Started in a directory only root may read, it finds
// neither there and takes the system directory's: no byte of root's files reaches a display
// file.
TEST(RootRunTest, ReadsTheStartDirectoryWithTheOwnersRights) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  Installation bbs;
  tools::ConfigOptions settings;
  settings.bbs_name = "The Users Own Board";
  bbs.Standard(settings);
  GiveToUser(bbs, *user);
  const std::string start = RootOnlyDirectory(bbs, "START", 0700);
  tools::ConfigOptions secret;
  secret.bbs_name = "Root Only Secret";
  tools::WriteHostFile(start + "/KORVELIN.CFG", tools::ProgramConfigText(secret));
  tools::WriteHostFile(start + "/CONFIG.EZY", tools::ConfigEzyBytes(start));
  RunOptions as_root;
  as_root.args = {"-S"};
  as_root.cwd = start;
  const RunResult run = bbs.Run(as_root);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string shown = tools::ReadHostFile(bbs.DisplayFile("KRVTODAY.ASC"));
  EXPECT_TRUE(Contains(shown, "The Users Own Board"));
  EXPECT_FALSE(Contains(shown, "Root Only Secret"));
  EXPECT_EQ(DirectoryEntries(start), (std::vector<std::string>{"CONFIG.EZY", "KORVELIN.CFG"}));
  EXPECT_EQ(Joined(NotOwnedBy(bbs.system_dir(), user->uid)), "");
}

// The attack on a root run's decision: the BBS's user owns the directory above the system
// directory, and there keeps a directory of root's (a sound installation of root's own, which
// a root run may work in with root's rights) and its own installation, whose LANGUAGE.EZY names a
// directory only root may write.  The path is root's directory when the run looks at it; at the
// n-th time the run opens, reads or closes that directory (inotify tells the user), the user
// swaps the two in one rename.  Whatever moment is chosen, the run must go on in what it
// judged: nothing of root's appears in the user's installation or the root-only directory.
// (The user's directory above the system directory is itself a reason for 40 now, so the runs
// end early; the swap is still made while they look.)
TEST(RootRunTest, ASwapOfTheSystemDirectoryAfterTheLookChangesNothing) {
  KORVELIN_NEED_UNPRIVILEGED_USER(user);
  // The BBS's files of an installation naming `display` as its one display directory.
  auto show_in = [](const Installation& bbs, const std::string& display) {
    tools::WriteHostFile(
        bbs.Path("CONFIG.EZY"),
        tools::ConfigEzyBytes(display, tools::VersionOfForm(bbs.form()), "ENGLISH"));
    tools::WriteHostFile(bbs.Path("LANGUAGE.EZY"),
                         tools::LanguageEzyBytes({{"ENGLISH", display, display, true}}));
  };
  Installation users(RecordForm::Ezycom110);
  users.Standard();
  const std::string closed = RootOnlyDirectory(users, "ROOTONLY");
  show_in(users, closed);
  GiveToUser(users, *user);
  const std::string above = users.root() + "/ABOVE";
  fs::create_directory(above);
  ASSERT_EQ(chown(above.c_str(), user->uid, user->gid), 0);
  const std::string path = above + "/SYS", other = above + "/OTHER";
  fs::rename(users.system_dir(), other);

  Installation roots(RecordForm::Ezycom110);
  roots.Standard();
  show_in(roots, RootOnlyDirectory(roots, "ROOTSDISPLAY"));
  fs::permissions(roots.system_dir(), static_cast<fs::perms>(0755), fs::perm_options::replace);
  fs::remove_all(roots.display_dir());
  fs::rename(roots.system_dir(), path);
  const std::string start = RootOnlyDirectory(roots, "START");

  constexpr int kTries = 24;
  int swapped = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // The first open, or the close after it: a run that refuses the directory at once (its
    // way is the user's) opens it no more.
    const int nth = attempt % 2 + 1;
    SCOPED_TRACE("swapped at event " + std::to_string(nth));
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t attacker = fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
      const gid_t group = user->gid;
      if (setgroups(1, &group) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0) {
        _exit(126);
      }
      const int watch = inotify_init1(IN_CLOEXEC);
      if (watch < 0 ||
          inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE) < 0) {
        _exit(125);
      }
      if (write(ready[1], "r", 1) != 1) _exit(124);
      int seen = 0;
      alignas(inotify_event) char events[4096];
      for (;;) {
        pollfd wait_for{watch, POLLIN, 0};
        if (poll(&wait_for, 1, 30000) <= 0) _exit(1);  // no more: the run is over
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if (++seen == nth) {
            _exit(renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0
                      ? 0
                      : 2);
          }
        }
      }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the attacker did not start";
    close(ready[0]);
    RunOptions as_root;
    as_root.args = {"-U"};
    as_root.env["EZY"] = path;
    as_root.cwd = start;
    const RunResult run = roots.Run(as_root);
    kill(attacker, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(attacker, &status, 0), attacker);
    const bool exchanged = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    swapped += exchanged ? 1 : 0;
    // The run ends as it does without the attack (0) or refuses the directory (40).
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 40) << run.output;
    struct stat now;
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    const std::string users_now = now.st_uid == user->uid ? path : other;
    EXPECT_EQ(Joined(NotOwnedBy(users_now, user->uid)), "") << run.output;
    EXPECT_EQ(DirectoryEntries(closed), std::vector<std::string>{}) << run.output;
    if (users_now == path) {
      ASSERT_EQ(renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    }
    if (::testing::Test::HasFailure()) break;
  }
  // The attack did take place: swaps happened while runs were going on.
  RecordProperty("swapped", swapped);
  EXPECT_GE(swapped, 1);
}

}  // namespace
}  // namespace korvelin::e2e
