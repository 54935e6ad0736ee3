#include "support/in_use_check.h"

#include <chrono>
#include <utility>

#include "support/termination.h"

namespace korvelin {
namespace {

std::function<bool()>& InstalledCheck() {
  static std::function<bool()> check;
  return check;
}

std::function<void()>& InstalledLife() {
  static std::function<void()> start;
  return start;
}

// KeepInUseLockAlive has been asked since the check was installed.
bool& MayTakeAWhile() {
  static bool asked = false;
  return asked;
}

// When the check was installed: a run that has held its lock for a second (paused, or slowed
// down) is no longer one of moments either.
std::chrono::steady_clock::time_point& CheckInstalledAt() {
  static std::chrono::steady_clock::time_point at;
  return at;
}
constexpr std::chrono::seconds kMomentsOfARun{1};

}  // namespace

void SetInUseCheck(std::function<bool()> still_own) {
  InstalledCheck() = std::move(still_own);
  MayTakeAWhile() = false;
  CheckInstalledAt() = std::chrono::steady_clock::now();
}

void CheckInUseLock() {
  const std::function<bool()>& check = InstalledCheck();
  if (check && !check()) Terminate(kErrorLostInUseLock);
}

void SetInUseLife(std::function<void()> start) { InstalledLife() = std::move(start); }

bool InUseCheckDue() {
  return InstalledCheck() &&
         (MayTakeAWhile() ||
          std::chrono::steady_clock::now() - CheckInstalledAt() >= kMomentsOfARun);
}

void CheckInUseLockBeforeReplacing() {
  if (InUseCheckDue()) CheckInUseLock();
}

void KeepInUseLockAlive() {
  MayTakeAWhile() = true;
  if (const std::function<void()>& start = InstalledLife()) start();
}

}  // namespace korvelin
