#include "platform/privileges.h"

namespace korvelin::platform {

// Windows has no switch of a running process to another account that would fit here: a run
// keeps the rights of the account that started it, and the BBS's files are protected by that
// account's own rights.  So no run counts as root, and nothing is given up.

bool RunsAsRoot() { return false; }

int ReadDirectoryOwnership(const std::string&, DirectoryOwnership* ownership) {
  *ownership = DirectoryOwnership{};
  return 0;
}

int FindEntryNotRootsAlone(const std::string&, const std::vector<std::string>&,
                           std::string* found) {
  found->clear();
  return 0;
}

int FindDirectoryAboveNotRootsAlone(const std::string&, std::string* found) {
  found->clear();
  return 0;
}

void OpenOnlyRootsFiles() {}

std::string BecomeUser(uint32_t, uint32_t) { return "Windows does not change a run's user"; }

}  // namespace korvelin::platform
