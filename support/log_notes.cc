/*
 * Keeps two lists for the life of the process: notes for the log, which TakeLogNotes hands over,
 * and screen lines, which wait for ShowValueNotes. NoteValueTaken feeds both, or prints its screen
 * line at once when the screen is already up.
 */
#include "support/log_notes.h"

#include "support/console_output.h"

namespace korvelin {

namespace {

std::vector<std::string>& Notes() {
  static std::vector<std::string> notes;
  return notes;
}

struct ScreenNotes {
  std::vector<std::string> Kept;
  bool Shown = false;  // the screen is set up: notes go to it at once
};

ScreenNotes& ValueNotes() {
  static ScreenNotes notes;
  return notes;
}

}  // namespace

void AddLogNote(std::string line) { Notes().push_back(std::move(line)); }

std::vector<std::string> TakeLogNotes() {
  std::vector<std::string> notes;
  // The swap empties the kept list, so no note is handed out twice.
  notes.swap(Notes());
  return notes;
}

void NoteValueTaken(const std::string& screen_line, const std::string& log_line) {
  AddLogNote("Note           : " + log_line);
  ScreenNotes& notes = ValueNotes();
  if (notes.Shown) {
    WriteStatusLine(screen_line);
  } else {
    notes.Kept.push_back(screen_line);
  }
}

void ShowValueNotes() {
  ScreenNotes& notes = ValueNotes();
  for (const std::string& line : notes.Kept) WriteStatusLine(line);
  notes.Kept.clear();
  notes.Shown = true;
}

}  // namespace korvelin
