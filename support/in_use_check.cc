#include "support/in_use_check.h"

#include "support/termination.h"

namespace korvelin {
namespace {

RunLock*& TheRunLock() {
  static RunLock* lock = nullptr;
  return lock;
}

}  // namespace

void SetRunLock(RunLock* lock) { TheRunLock() = lock; }

void CheckInUseLock() {
  RunLock* const lock = TheRunLock();
  if (lock != nullptr && !lock->OwnBeforeChange()) Terminate(kErrorLostInUseLock);
}

bool InUseCheckDue() {
  const RunLock* const lock = TheRunLock();
  return lock != nullptr && lock->TakesAWhile();
}

void CheckInUseLockBeforeReplacing() {
  if (InUseCheckDue()) CheckInUseLock();
}

void KeepInUseLockAlive() {
  if (RunLock* const lock = TheRunLock()) lock->MayTakeAWhile();
}

}  // namespace korvelin
