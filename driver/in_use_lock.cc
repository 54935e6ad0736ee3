#include "driver/in_use_lock.h"

#include "config/program_config.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/termination.h"

namespace korvelin {

namespace {

std::string& HeldPath() {
  static std::string path;
  return path;
}

/// One attempt to take the lock: 0 when this run now holds it, 80 when another run does, or
/// the error that kept the file from being created.
int TryTakeLock() {
  TextFile lock(kLockFileName);
  const int result = OpenTextFile(lock, OpenAction::CreateNew);
  if (result != 0) return result;
  // From here on the file is this run's own, whatever happens to its one line.
  HeldPath() = platform::CurrentDirectory() + "/" + kLockFileName;
  platform::SetOwnedLockFile(HeldPath());
  const std::string line = ProgramTitle() + " Now in Use on " + TodayText(true, true, "/", 2) +
                           " at " + NowText(2);
  CheckRunTime(lock.WriteLine(line));
  CheckRunTime(lock.Close());
  return 0;
}

}  // namespace

bool LockHeldByThisRun() { return !HeldPath().empty(); }
const std::string& HeldLockPath() { return HeldPath(); }

void WaitWhileInUse() {
  if (LockHeldByThisRun()) return;
  bool free = false;
  bool message_shown = false;
  uint32_t checks = 0;
  const TimeOfDay start = SystemTime();
  for (;;) {
    const int result = TryTakeLock();
    if (result != 0 && result != platform::kErrFileExists) Terminate(kErrorWritingInUseFile);
    free = result == 0;
    ++checks;
    if (free) break;
    if (checks == 1) {
      WriteLine();
      WriteStatus(" Korvelin is in use Elsewhere - Please Wait");
      message_shown = true;
    }
    if (checks % 100 == 0) WriteText(".");
    platform::TheConsole().Flush();  // the waiting message and its dots show while it waits
    platform::SleepMilliseconds(100);
    if (WaitedSeconds(start, SystemTime()) >= Settings().InUseTimeout) break;
  }
  if (message_shown) WriteLine();
  if (!free) Terminate(kErrorInUse);
}

void MarkInUse() {
  if (LockHeldByThisRun()) return;
  const int result = TryTakeLock();
  if (result != 0) Terminate(kErrorWritingInUseFile);
}

void ClearInUse() {
  if (!LockHeldByThisRun()) return;
  platform::DeleteFile(HeldPath());
  HeldPath().clear();
  platform::SetOwnedLockFile("");
}

}  // namespace korvelin
