#include "support/log_notes.h"

namespace korvelin {

namespace {

std::vector<std::string>& Notes() {
  static std::vector<std::string> notes;
  return notes;
}

}  // namespace

void AddLogNote(std::string line) { Notes().push_back(std::move(line)); }

std::vector<std::string> TakeLogNotes() {
  std::vector<std::string> notes;
  notes.swap(Notes());
  return notes;
}

}  // namespace korvelin
