#include "driver/in_use_lock.h"

#include <cctype>

#include "config/program_config.h"
#include "driver/exit_handler.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_errors.h"
#include "platform/process.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/termination.h"

namespace korvelin {

namespace {

constexpr std::string_view kInUseText = " Now in Use on ";

std::string InUseLine() {
  return ProgramTitle() + std::string(kInUseText) + TodayText(true, true, "/", 2) + " at " +
         NowText(2) + "\r\n";
}

// True when `text` is digits and `separator` in the form "dd/dd/dd".
bool IsTriple(std::string_view text, char separator) {
  if (text.size() != 8) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (i % 3 == 2 ? text[i] != separator : !digit) return false;
  }
  return true;
}

}  // namespace

bool IsInUseLine(std::string_view contents) {
  const std::string head = ProgramTitle() + std::string(kInUseText);
  if (contents.size() != head.size() + 8 + 4 + 8 + 2 || contents.substr(0, head.size()) != head) {
    return false;
  }
  contents.remove_prefix(head.size());
  return IsTriple(contents.substr(0, 8), '/') && contents.substr(8, 4) == " at " &&
         IsTriple(contents.substr(12, 8), ':') && contents.substr(20) == "\r\n";
}

InUseState LookAtInUseLock(std::string* line) {
  std::string contents;
  const platform::LockFileState state = platform::InspectLockFile(kLockFileName, &contents);
  if (line != nullptr) *line = contents.substr(0, contents.find_first_of("\r\n"));
  switch (state) {
    case platform::LockFileState::kAbsent: return InUseState::kFree;
    case platform::LockFileState::kHeld: return InUseState::kHeld;
    case platform::LockFileState::kNotHeld: break;
  }
  return IsInUseLine(contents) ? InUseState::kLeftOver : InUseState::kOther;
}

int InUseLock::TryTake(std::string* left_over) {
  const std::string line = InUseLine();
  // A KORVELIN.NOW that is there is looked at first: creating one costs a flushed file.
  int result = file_.TakeOver(kLockFileName, [&](std::string_view contents) {
    if (!IsInUseLine(contents)) return false;
    left_over->assign(contents.substr(0, contents.size() - 2));
    return true;
  }, line);
  // None there (or gone while it was looked at: its holder has just finished).
  if (result != 0 && result != platform::kErrFileExists) {
    result = file_.Create(kLockFileName, line);
  }
  if (result == 0) platform::SetOwnedLockFile(file_.host_path());
  return result;
}

void InUseLock::Wait() {
  if (Held()) return;
  bool free = false;
  bool message_shown = false;
  uint32_t checks = 0;
  std::string left_over;
  const TimeOfDay start = SystemTime();
  for (;;) {
    const int result = TryTake(&left_over);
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
  if (!left_over.empty()) {
    WriteLine();
    WriteStatusLine(" KORVELIN.NOW Was Left by a Run That Died - Taken Over.");
    AppendLogNote("Note           : KORVELIN.NOW Left by a Run That Died Taken Over (" +
                  left_over + ")");
  }
}

void InUseLock::Take() {
  if (Held()) return;
  std::string left_over;
  if (TryTake(&left_over) != 0) Terminate(kErrorWritingInUseFile);
}

void InUseLock::Release() {
  if (!Held()) return;
  // The name goes first, while the file is still held: nobody takes a lock over that is being
  // cleared.
  platform::SetOwnedLockFile("");
  file_.Remove();
}

}  // namespace korvelin
