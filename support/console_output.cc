#include "support/console_output.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "support/dates.h"
#include "support/file_access.h"

namespace korvelin {

namespace {

bool local_colour = false;

}  // namespace

void SetLocalColour(bool on) { local_colour = on; }

void SetTextColour(int colour) { platform::TheConsole().SetColour(local_colour ? colour : 15); }

void WriteProgressMarker() {
  SetTextColour(12);
  platform::TheConsole().Write("\xFE");
  SetTextColour(15);
}

void WriteText(std::string_view text) { platform::TheConsole().Write(text); }

void WriteLine(std::string_view text) {
  platform::Console& console = platform::TheConsole();
  console.Write(text);
  console.NewLine();
}

void WriteStatus(std::string_view text) {
  WriteProgressMarker();
  WriteText(text);
}

void WriteStatusLine(std::string_view text) {
  WriteProgressMarker();
  WriteLine(text);
}

void PauseBeforeExit() {
  platform::TheConsole().Flush();
  const TimeOfDay start = SystemTime();
  while (WaitedSeconds(start, SystemTime()) < 5) platform::SleepMilliseconds(100);
}

}  // namespace korvelin
