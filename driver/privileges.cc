#include "driver/privileges.h"

#include <string>

#include "config/bbs_system.h"
#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "platform/privileges.h"
#include "support/console_output.h"
#include "support/termination.h"

namespace korvelin {

namespace {

// Set once a run with root's rights has found that the system directory is root's alone.
bool& RootRightsKept() {
  static bool kept = false;
  return kept;
}

}  // namespace

void TakeSystemDirectoryOwnersRights() {
  if (!platform::RunsAsRoot()) return;
  std::string host_path;
  int error = HostDirectory(SystemPathOfRun(), &host_path);
  platform::DirectoryOwnership owner;
  if (error == platform::kOk) error = platform::ReadDirectoryOwnership(host_path, &owner);
  if (error == platform::kErrPathNotFound || error == platform::kErrBadDrive) {
    // No system directory: the run ends with 5 as it finds that out (or takes the BBS's files
    // from the directory it was started in), and what it reads and logs until then is in the
    // current directory, so the owner of that one counts.
    host_path = platform::CurrentDirectory();
    error = platform::ReadDirectoryOwnership(".", &owner);
  }
  CheckRunTime(error);

  if (owner.user == 0) {
    // Root's own directory: nobody but root could have put anything there.
    if (owner.others_may_write) {
      WriteStatusLine(" " + host_path + " is Root's and Others Can Write There: Give it to the "
                      "BBS's Own User (or Let Only Root Write There).");
      Terminate(kErrorRootInOpenDirectory);
    }
    RootRightsKept() = true;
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
