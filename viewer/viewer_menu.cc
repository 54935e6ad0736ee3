#include "viewer/viewer_menu.h"

#include <string>

#include "config/program_config.h"
#include "database/list_index.h"
#include "display/list_lines.h"
#include "platform/console.h"
#include "support/console_output.h"
#include "support/text.h"
#include "viewer/list_screen.h"

namespace korvelin {

namespace {

int Colour(ColourKey key) { return Settings().ColourTable[key]; }

int UpperCaseKey(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

bool IsValidKey(int key, int best_day_key) {
  return key == platform::kKeyEnter || key == '-' || key == '=' || key == 'E' ||
         (key >= '0' && key <= '9') || key == best_day_key;
}

void WriteMenu(char best_day_key) {
  WriteLine();
  SetTextColour(Colour(CMD));
  WriteLine(CentreText(MenuLine(best_day_key), kScreenWidth));
  WriteLine();
  SetTextColour(Colour(PRO));
  WriteText(CentreText(
      std::string("Enter Selection [0-9], [") + best_day_key + "] or Hit [Enter] to Exit:",
      kScreenWidth));
}

}  // namespace

void ExplainDidWhat() {
  WriteLine();
  WriteLine();
  SetTextColour(Colour(DWH));
  WriteLine("DidWhat? Codes:");
  WriteLine();
  WriteLine("(N)ewuser Online,   (U)ploaded, (D)ownloaded,  (R)ead Mail, (S)ent Mail");
  WriteLine("(O)nline Game/Door, (C)hatted with Sysop/User, (P)aged the Sysop");
  WriteLine();
  SetTextColour(Colour(PRO));
  WriteText(CentreText("Enter Selection [0-9], [=] or Hit [Return] to Exit:", kScreenWidth));
}

void RunViewer() {
  platform::Console& console = platform::TheConsole();
  const char best_day_key = Settings().BestDayKey;
  // Keys arrive as bytes 0..255; the key is compared as the byte it is in KORVELIN.CFG.
  const int best_day = static_cast<unsigned char>(best_day_key);
  ViewerState viewer{Settings().PagePause};
  // An index that cannot be read ends the run (22) before the screen is cleared.
  ReadListIndex();
  // When true, the list of the viewer's slot and the menu are drawn before the next key is
  // read.  The DidWhat explanation clears it for one key, so that it stays on the screen.
  bool show_menu = true;
  int slot = kTodaySlot;
  bool exit = false;
  while (!exit) {
    if (show_menu) {
      // A screenful is the terminal's height, asked again for every list so that a window
      // resized meanwhile is filled; without a terminal, the PC's 24 lines.
      viewer.PageLength = PageLengthForRows(console.ScreenRows());
      ViewList(slot, viewer);
      WriteMenu(best_day_key);
    }
    show_menu = true;

    console.Flush();
    int key = 0;
    do {
      key = UpperCaseKey(console.ReadKey());
    } while (!IsValidKey(key, best_day));

    if (key == '0') {
      slot = kTodaySlot;
    } else if (key >= '1' && key <= '9') {
      slot = 9 - (key - '0');
    } else if (key == 'E') {
      ExplainDidWhat();
      show_menu = false;
    } else if (key == '=' || key == '-' || key == platform::kKeyEnter) {
      exit = true;
    }
    // Last, so that a best-day key that is also a digit shows the best day.
    if (key == best_day) slot = kBestSlot;
  }
  WriteLine();
  WriteLine();
  console.Flush();
}

}  // namespace korvelin
