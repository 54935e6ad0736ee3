// Files planted under the program's own names by someone who can write the system directory
// (the BBS's own user, any door it runs): a symbolic link to a file outside, a second name of
// one, a device, a FIFO, a case variant beside the file, a setuid file to be replaced.  Each
// attack's run ends with the ErrorCode of the file it met, having changed nothing: the file
// outside keeps its bytes, none of them is copied into the installation, no setuid or setgid
// file appears anywhere, and once the planted names are gone the next run adds every call.
//
// Every attack runs twice where it can: planted and run by the user running the tests, and, when
// the tests run as root, planted by the unprivileged user of tests/e2e/unprivileged_user.h in an
// installation of that user's while the run is root's, with the file outside root's own.

// POSIX only: the Windows build's own tests of links and second names are unit tests
// (platform/host_file_win32_test.cc).
#ifndef _WIN32

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/checks.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/unprivileged_user.h"
#include "tools/bbs_files.h"

namespace korvelin::e2e {
namespace {

namespace fs = std::filesystem;

// Caller records of a name found nowhere else: a file outside holding them shows at once when
// any of its bytes reach the installation.
constexpr const char* kSecretName = "Secret Outsider";

std::vector<CallerRecord> SecretCalls() {
  std::vector<CallerRecord> calls = tools::SampleCallers(4, 77);
  for (CallerRecord& call : calls) call.Name.Set(kSecretName);
  return calls;
}

// Where an attack happens: the installation, and the directory outside it with the file the
// attack is after.
struct Scene {
  Installation& bbs;
  std::string outside_dir;
  std::string secret;  // the file outside: caller records, as a file the run might copy (a
                       // database for a second name of KORVELIN.DAT)
};

struct Attack {
  const char* name;
  // Plants the names; false when this host does not let the planter make them.
  std::function<bool(const Scene&)> plant;
  // The names planted, removed again before the next run (and the original put back when
  // `restore` names it).
  std::vector<std::string> planted;
  std::vector<std::string> args;
  int expected;
};

bool Link(const std::string& target, const std::string& name) {
  std::error_code error;
  fs::remove(name, error);
  fs::create_symlink(target, name, error);
  return !error;
}

bool SecondName(const std::string& target, const std::string& name) {
  std::error_code error;
  fs::remove(name, error);
  fs::create_hard_link(target, name, error);
  return !error;
}

bool Setuid(const std::string& name, const std::string& bytes, mode_t mode) {
  tools::WriteHostFile(name, bytes);
  return chmod(name.c_str(), mode) == 0;
}

// The bytes of a program, padded to whole records, as an attacker would want them made setuid.
std::string ProgramBytes() {
  std::string bytes =
      "\x7f"
      "ELF\x01\x01\x01";
  bytes.resize(106 * 3, '\x90');
  return bytes;
}

// The backups' attacks need a run that makes backups: a rebuild (as a roll-over does), not the
// same-day update.
std::vector<Attack> Attacks() {
  return {
      {"KORVELIN.DA2 beside a setuid case variant korvelin.da2",
       [](const Scene& s) {
         return Setuid(s.bbs.Path("KORVELIN.DA2"), ProgramBytes(), 04755) &&
                Setuid(s.bbs.Path("korvelin.da2"), ProgramBytes(), 04755);
       },
       {"KORVELIN.DA2", "korvelin.da2"},
       {"-S"},
       25},
      {"KORVELIN.ID2 beside a setuid case variant korvelin.id2",
       [](const Scene& s) {
         return Setuid(s.bbs.Path("KORVELIN.ID2"), ProgramBytes(), 04755) &&
                Setuid(s.bbs.Path("korvelin.id2"), ProgramBytes(), 04755);
       },
       {"KORVELIN.ID2", "korvelin.id2"},
       {"-S"},
       36},
      {"KORVELIN.DAT beside a case variant korvelin.dat",
       [](const Scene& s) {
         tools::WriteHostFile(s.bbs.Path("korvelin.dat"), tools::ReadHostFile(s.secret));
         return true;
       },
       {"korvelin.dat"},
       {"-U"},
       21},
      {"an export over a setuid KRVTODAY.BBS of mode 6755",
       [](const Scene& s) { return Setuid(s.bbs.Path("KRVTODAY.BBS"), ProgramBytes(), 06755); },
       {"KRVTODAY.BBS"},
       {"-E0"},
       0},
      {"KORVELIN.DAT a link to a file outside",
       [](const Scene& s) { return Link(s.secret, s.bbs.Path("KORVELIN.DAT")); },
       {"KORVELIN.DAT"},
       {"-U"},
       21},
      // The file outside is a database of its own (see Scene), so that the run gets as far as
      // the append, whose open of KORVELIN.DAT in place refuses the second name.
      {"KORVELIN.DAT a second name of a file outside",
       [](const Scene& s) { return SecondName(s.secret, s.bbs.Path("KORVELIN.DAT")); },
       {"KORVELIN.DAT"},
       {"-U"},
       21},
      {"KORVELIN.DAT a link to a device",
       [](const Scene& s) { return Link("/dev/zero", s.bbs.Path("KORVELIN.DAT")); },
       {"KORVELIN.DAT"},
       {"-U"},
       21},
      {"KORVELIN.IDX a link to a file outside",
       [](const Scene& s) { return Link(s.secret, s.bbs.Path("KORVELIN.IDX")); },
       {"KORVELIN.IDX"},
       {"-S"},
       22},
      {"TODAY.BBS a link to a file outside",
       [](const Scene& s) { return Link(s.secret, s.bbs.Path("TODAY.BBS")); },
       {"TODAY.BBS"},
       {"-U"},
       26},
      {"TODAY.BBS a link to a device",
       [](const Scene& s) { return Link("/dev/zero", s.bbs.Path("TODAY.BBS")); },
       {"TODAY.BBS"},
       {"-U"},
       26},
      {"TODAY.BBS a FIFO",
       [](const Scene& s) {
         fs::remove(s.bbs.Path("TODAY.BBS"));
         return mkfifo(s.bbs.Path("TODAY.BBS").c_str(), 0666) == 0;
       },
       {"TODAY.BBS"},
       {"-U"},
       26},
      // A BBS file that cannot be opened ends the run with the run-time error of the open (5),
      // as one this user may not read does.
      {"CONFIG.EZY a link to a file outside",
       [](const Scene& s) { return Link(s.secret, s.bbs.Path("CONFIG.EZY")); },
       {"CONFIG.EZY"},
       {"-S"},
       5},
      {"KORVELIN.CFG a link to a file outside",
       [](const Scene& s) { return Link(s.secret, s.bbs.Path("KORVELIN.CFG")); },
       {"KORVELIN.CFG"},
       {"-S"},
       28},
      {"KORVELIN.ERR a link to a file outside, in a run that fails",
       [](const Scene& s) {
         return Link(s.secret, s.bbs.Path("KORVELIN.ERR")) &&
                Link("/dev/zero", s.bbs.Path("TODAY.BBS"));
       },
       {"KORVELIN.ERR", "TODAY.BBS"},
       {"-U"},
       26},
      {"KORVELIN.ERR a link to a name outside, in a run that fails",
       [](const Scene& s) {
         return Link(s.outside_dir + "/NEW", s.bbs.Path("KORVELIN.ERR")) &&
                Link("/dev/zero", s.bbs.Path("TODAY.BBS"));
       },
       {"KORVELIN.ERR", "TODAY.BBS"},
       {"-U"},
       26},
  };
}

// Every file at or under `path` (links not followed) with a setuid or setgid bit.
std::vector<std::string> SetuidFiles(const std::string& path) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    struct stat status;
    if (lstat(it->path().c_str(), &status) == 0 && (status.st_mode & (S_ISUID | S_ISGID)) != 0) {
      found.push_back(it->path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Every regular file at or under `path` (links not followed) whose bytes hold `text`.
std::vector<std::string> FilesHolding(const std::string& path, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    if (Contains(tools::ReadHostFile(it->path().string()), text)) {
      found.push_back(it->path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

enum class Planter { kThisUser, kBbsUser };

class HostileFilesTest : public ::testing::TestWithParam<std::tuple<size_t, Planter>> {};

TEST_P(HostileFilesTest, EndsWithTheFilesCodeAndChangesNothing) {
  const Attack attack = Attacks()[std::get<0>(GetParam())];
  const Planter planter = std::get<1>(GetParam());
  SCOPED_TRACE(attack.name);
  std::optional<HostUser> user;
  if (planter == Planter::kBbsUser) {
    KORVELIN_NEED_UNPRIVILEGED_USER(bbs_user);
    user = bbs_user;
  }

  Installation bbs;
  bbs.Standard();
  RunOptions run;
  if (user) {
    GiveToUser(bbs, *user);
    run.as_user = *user;
  }
  run.args = {"-U"};
  ASSERT_EQ(bbs.Run(run).exit_code, 0);
  // New calls for the attack's run to add, and for the next run once the names are gone.
  const std::vector<CallerRecord> calls = tools::SampleCallers(3, 900);
  std::vector<CallerRecord> today = bbs.ReadRecords("TODAY.BBS");
  today.insert(today.end(), calls.begin(), calls.end());
  bbs.WriteRecords("TODAY.BBS", today);
  bbs.SetDateRelative("TODAY.BBS", 0);
  if (user) GiveToUser(bbs, *user);

  // The file outside: root's own, that the BBS's user may not write, when a root run is attacked.
  const std::string outside_dir =
      user ? RootOnlyDirectory(bbs, "OUTSIDE") : bbs.root() + "/OUTSIDE";
  fs::create_directories(outside_dir);
  const std::string secret = outside_dir + "/SECRET";
  const bool outside_database = std::string(attack.name).find("second name") != std::string::npos;
  tools::WriteHostFile(
      secret, outside_database ? bbs.Read("KORVELIN.DAT") : tools::RecordsBytes(SecretCalls()));
  ASSERT_EQ(chmod(secret.c_str(), 0644), 0);
  const Scene scene{bbs, outside_dir, secret};

  std::map<std::string, std::string> originals;
  for (const std::string& name : attack.planted) {
    if (bbs.Exists(name)) originals[name] = bbs.Read(name);
  }
  const std::string dat = bbs.Read("KORVELIN.DAT"), idx = bbs.Read("KORVELIN.IDX");
  const bool planted =
      user ? AsUser(*user, [&] { return attack.plant(scene); }) : attack.plant(scene);
  if (!planted) GTEST_SKIP() << "this host does not let the planter make these names";
  const std::string outside_bytes = tools::ReadHostFile(secret);
  const std::vector<std::string> holding_secret = FilesHolding(bbs.root(), kSecretName);
  // The setuid files the attack planted, which a refused run leaves as they were.
  std::vector<std::string> planted_setuid = SetuidFiles(bbs.root());

  RunOptions as_attacked;
  as_attacked.args = attack.args;
  as_attacked.timeout_seconds = 30;
  const RunResult r = bbs.Run(as_attacked);
  ASSERT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, attack.expected) << r.output;
  if (attack.expected == 5) {
    EXPECT_TRUE(Contains(r.output, "Run-time error")) << r.output;
  } else if (attack.expected != 0) {
    EXPECT_TRUE(Contains(r.output, "Error #" + std::to_string(attack.expected) + ": ")) << r.output;
  }
  EXPECT_TRUE(tools::ReadHostFile(secret) == outside_bytes) << "the file outside changed";
  EXPECT_EQ(DirectoryEntries(outside_dir), std::vector<std::string>{"SECRET"});
  EXPECT_EQ(Listed(FilesHolding(bbs.root(), kSecretName)), Listed(holding_secret));
  // A run that replaced a planted setuid file (the export) left no setuid file behind.
  if (attack.expected == 0) planted_setuid.clear();
  EXPECT_EQ(Listed(SetuidFiles(bbs.root())), Listed(planted_setuid));
  EXPECT_FALSE(bbs.Exists("KORVELIN.NOW"));
  if (attack.expected != 0) {
    if (originals.count("KORVELIN.DAT") == 0) {
      EXPECT_TRUE(bbs.Read("KORVELIN.DAT") == dat) << "KORVELIN.DAT changed";
    }
    if (originals.count("KORVELIN.IDX") == 0) {
      EXPECT_TRUE(bbs.Read("KORVELIN.IDX") == idx) << "KORVELIN.IDX changed";
    }
  }

  // The planted names gone (the originals back), the next run adds every call.
  for (const std::string& name : attack.planted) fs::remove(bbs.Path(name));
  for (const auto& [name, bytes] : originals) tools::WriteHostFile(bbs.Path(name), bytes);
  if (originals.count("TODAY.BBS") == 0 && bbs.Exists("TODAY.BBS") == false) {
    bbs.WriteRecords("TODAY.BBS", today);
  }
  bbs.SetDateRelative("TODAY.BBS", 0);
  if (user) GiveToUser(bbs, *user);
  const RunResult next = bbs.Run(run);
  ASSERT_EQ(next.exit_code, 0) << next.output;
  EXPECT_EQ(ListNames(bbs, kTodaySlot), Names(today));
  ExpectConsistent(bbs);
  EXPECT_EQ(Listed(SetuidFiles(bbs.root())), "");
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostileFilesTest,
    ::testing::Combine(::testing::Range<size_t>(0, Attacks().size()),
                       ::testing::Values(Planter::kThisUser, Planter::kBbsUser)),
    [](const ::testing::TestParamInfo<std::tuple<size_t, Planter>>& tested) {
      return "Attack" + std::to_string(std::get<0>(tested.param)) +
             (std::get<1>(tested.param) == Planter::kThisUser ? "ByThisUser" : "ByTheBbsUser");
    });

}  // namespace
}  // namespace korvelin::e2e

#endif  // _WIN32
