#include "support/in_use_check.h"

#include <utility>

#include "support/termination.h"

namespace korvelin {
namespace {

std::function<bool()>& InstalledCheck() {
  static std::function<bool()> check;
  return check;
}

}  // namespace

void SetInUseCheck(std::function<bool()> still_own) { InstalledCheck() = std::move(still_own); }

void CheckInUseLock() {
  const std::function<bool()>& check = InstalledCheck();
  if (check && !check()) Terminate(kErrorLostInUseLock);
}

}  // namespace korvelin
