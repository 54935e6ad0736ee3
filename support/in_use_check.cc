#include "support/in_use_check.h"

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

}  // namespace

void SetInUseCheck(std::function<bool()> still_own) { InstalledCheck() = std::move(still_own); }

void CheckInUseLock() {
  const std::function<bool()>& check = InstalledCheck();
  if (check && !check()) Terminate(kErrorLostInUseLock);
}

void SetInUseLife(std::function<void()> start) { InstalledLife() = std::move(start); }

void KeepInUseLockAlive() {
  if (const std::function<void()>& start = InstalledLife()) start();
}

}  // namespace korvelin
