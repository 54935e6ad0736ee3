#include "driver/privileges.h"

#include <string>

#include "config/bbs_system.h"
#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "platform/privileges.h"
#include "support/bbs_file_names.h"
#include "support/console_output.h"
#include "support/program_file_names.h"
#include "support/termination.h"

namespace korvelin {

namespace {

// Set once a run with root's rights has found that the system directory is root's alone.
bool& RootRightsKept() {
  static bool kept = false;
  return kept;
}

constexpr const char* kSystemDirectoryAdvice =
    "Give the System Directory to the BBS's Own User, or Let Only Root Write There.";

// Ends a run with root's rights that would find something of another user's where it works.
[[noreturn]] void RefuseRoot(const std::string& reason,
                             const std::string& advice = kSystemDirectoryAdvice) {
  WriteStatusLine(" " + reason + ": " + advice);
  Terminate(kErrorRootInOpenDirectory);
}

// Every directory on the way to a directory that root writes must be root's and writable by no
// one else (a sticky directory of root's, as /tmp, passes): whoever could write one of them
// could move the directory away, or put another in its place, for the BBS and the web server
// that find it by its path.
void RefuseRootUnlessAboveIsRoots(const std::string& host_path) {
  std::string above;
  CheckRunTime(platform::FindDirectoryAboveNotRootsAlone(host_path, &above));
  if (!above.empty()) {
    RefuseRoot(above + ", on the Way to " + host_path + ", is Not Root's Alone",
               "Let Only Root Write Every Directory on the Way, or Give the System Directory "
               "to the BBS's Own User.");
  }
}

// A directory that a run keeping root's rights holds after the system directory (a display
// directory, the web directory): root's own, writable by nobody else, no link, and so is every
// directory on the way to it.
void JudgeRootsDirectory(const platform::HeldDirectory& held) {
  const std::string advice =
      "Let Only Root Write There, or Give the System Directory to the "
      "BBS's Own User.";
  if (held.link) {
    RefuseRoot(held.host_path + " is a Symbolic Link",
               "Name the Directory it Leads to, or Give the System Directory to the BBS's Own "
               "User.");
  }
  if (held.user != 0) RefuseRoot(held.host_path + " is Not Root's Alone", advice);
  if (held.others_may_write) {
    RefuseRoot(held.host_path + " is Root's and Others Can Write There", advice);
  }
  RefuseRootUnlessAboveIsRoots(held.host_path);
}

}  // namespace

void TakeSystemDirectoryOwnersRights() {
  if (!platform::RunsAsRoot()) return;
  // The system directory is opened once, here, and judged as it was opened: every later path
  // of the run in it goes to that directory, whatever becomes of the path.
  platform::HeldDirectory system;
  int error =
      platform::HoldDirectory(SystemPathOfRun(), platform::DirectoryLink::kRefused, &system);
  if (system.link) {
    RefuseRoot(system.host_path + " is a Symbolic Link", "Set EZY to the Directory it Leads to.");
  }
  std::string host_path = system.host_path;
  std::string judged = host_path;
  platform::DirectoryOwnership owner{system.user, system.group, system.others_may_write};
  if (error == platform::kErrPathNotFound || error == platform::kErrBadDrive) {
    // No system directory: the run ends with 5 as it finds that out (or takes the BBS's files
    // from the directory it was started in), and what it reads and logs until then is in the
    // current directory, so the owner of that one counts.
    host_path = platform::CurrentDirectory();
    judged = ".";
    error = platform::ReadDirectoryOwnership(".", &owner);
  }
  CheckRunTime(error);

  if (owner.user == 0) {
    if (owner.others_may_write) RefuseRoot(host_path + " is Root's and Others Can Write There");
    RefuseRootUnlessAboveIsRoots(judged);
    // Root's rights are kept only where nobody but root could have put or changed anything the
    // run reads: a file of another user's in the directory (CONFIG.EZY or LANGUAGE.EZY naming
    // the display directories, say) would have root write wherever that user chose.
    std::string foreign;
    CheckRunTime(platform::FindEntryNotRootsAlone(judged, {}, &foreign));
    if (!foreign.empty()) {
      RefuseRoot(platform::JoinHostPath(host_path, foreign) + " is Not Root's Alone");
    }
    // KORVELIN.CFG, and CONFIG.EZY, are also looked for in the directory the run was started
    // in: those names (in any case) are what counts there, whoever owns the directory.  One
    // that appears there later is judged as it is opened (below).
    CheckRunTime(platform::FindEntryNotRootsAlone(
        ".", {kConfigFileName, std::string(kBbsConfigBaseName) + kBbsFileExtension}, &foreign));
    if (!foreign.empty()) {
      RefuseRoot(
          platform::JoinHostPath(platform::CurrentDirectory(), foreign) + " is Not Root's Alone",
          "Remove it or Make it Root's Alone, or Start the Run in the System Directory.");
    }
    RootRightsKept() = true;
    // Nothing another user made or could change is read, whenever it appeared.
    platform::OpenOnlyRootsFiles();
    // The display and web directories are held as the run first enters them; each must be
    // root's alone too.
    platform::JudgeHeldDirectories(JudgeRootsDirectory);
    return;
  }
  const std::string failure = platform::BecomeUser(owner.user, owner.group);
  if (!failure.empty()) {
    WriteStatusLine(" Cannot Take the Rights of User " + std::to_string(owner.user) +
                    ", the Owner of " + host_path + " (" + failure + ").");
    Terminate(kErrorCannotBecomeOwner);
  }
}

bool MayWriteInInstallation() { return !platform::RunsAsRoot() || RootRightsKept(); }

}  // namespace korvelin
