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

int InUseLock::TryTake() {
  TextFile lock(kLockFileName);
  const int result = OpenTextFile(lock, OpenAction::CreateNew);
  if (result != 0) return result;
  // From here on the file is this run's own, whatever happens to its one line.
  path_ = platform::JoinHostPath(platform::CurrentDirectory(), kLockFileName);
  platform::SetOwnedLockFile(path_);
  const std::string line = ProgramTitle() + " Now in Use on " + TodayText(true, true, "/", 2) +
                           " at " + NowText(2);
  CheckRunTime(lock.WriteLine(line));
  CheckRunTime(lock.Close());
  return 0;
}

void InUseLock::Wait() {
  if (Held()) return;
  bool free = false;
  bool message_shown = false;
  uint32_t checks = 0;
  const TimeOfDay start = SystemTime();
  for (;;) {
    const int result = TryTake();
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

void InUseLock::Take() {
  if (Held()) return;
  if (TryTake() != 0) Terminate(kErrorWritingInUseFile);
}

void InUseLock::Release() {
  if (!Held()) return;
  platform::DeleteFile(path_);
  path_.clear();
  platform::SetOwnedLockFile("");
}

}  // namespace korvelin
