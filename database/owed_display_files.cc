#include "database/owed_display_files.h"

#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "support/file_access.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr const char* kDidWhatName = "KRVDWHAT";
// A record names each list and KRVDWHAT.ASC at most once.
constexpr int kMostLines = kListSlots + 1;

bool Same(const ChangedLists& a, const ChangedLists& b) {
  return a.Lists == b.Lists && a.DidWhat == b.DidWhat;
}

ChangedLists Joined(const ChangedLists& a, const ChangedLists& b) {
  ChangedLists joined;
  joined.Lists = a.Lists | b.Lists;
  joined.DidWhat = a.DidWhat || b.DidWhat;
  return joined;
}

// Writes the record whole: a replacement file, flushed and renamed into place, so that a crash
// leaves the old debt or the new one.  Nothing owed removes the record.
void WriteOwed(const ChangedLists& owed) {
  if (!owed.Any()) {
    // A removal that a crash undoes only makes the next run write the files once more.
    platform::DeleteFile(kOwedFileName);
    return;
  }
  TextFile file(kOwedFileName);
  if (OpenTextFile(file, OpenAction::CreateEmpty) != 0) Terminate(kErrorWritingDisplayFiles);
  if (file.Write(OwedText(owed)) != 0 || file.Close() != 0) Terminate(kErrorWritingDisplayFiles);
}

}  // namespace

std::string OwedText(const ChangedLists& owed) {
  std::string text;
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (owed.Lists.test(static_cast<size_t>(slot))) text += ListBaseName(slot) + "\r\n";
  }
  if (owed.DidWhat) text += std::string(kDidWhatName) + "\r\n";
  return text;
}

bool ParseOwed(std::string_view text, ChangedLists* owed) {
  *owed = ChangedLists::None();
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const std::string line = UpperCaseText(TrimLeft(TrimRight(text.substr(0, end))));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (line == kDidWhatName) {
      owed->DidWhat = true;
      continue;
    }
    int slot = 0;
    while (slot < kListSlots && ListBaseName(slot) != line) ++slot;
    if (slot == kListSlots) return false;
    owed->Lists.set(static_cast<size_t>(slot));
  }
  return true;
}

ChangedLists ReadOwedDisplayFiles() {
  TextFile file(kOwedFileName);
  const int opened = OpenTextFile(file, OpenAction::OpenExisting);
  if (opened == platform::kErrFileNotFound) return ChangedLists::None();
  if (opened != 0) return ChangedLists::Every();
  // A longer file is no record of this program's, and is not read to its end.
  std::string text, line;
  int error = 0;
  int lines = 0;
  while (file.ReadLine(&line, &error)) {
    if (++lines > kMostLines) return ChangedLists::Every();
    text += line + "\n";
  }
  file.Close();
  ChangedLists owed;
  if (error != 0 || !ParseOwed(text, &owed)) return ChangedLists::Every();
  return owed;
}

void OweDisplayFiles(const ChangedLists& owed) {
  const ChangedLists before = ReadOwedDisplayFiles();
  const ChangedLists after = Joined(before, owed);
  if (!Same(after, before)) WriteOwed(after);
}

void SettleOwedDisplayFiles(const ChangedLists& written, const ChangedLists& skipped) {
  const ChangedLists before = ReadOwedDisplayFiles();
  ChangedLists after;
  after.Lists = (before.Lists & ~written.Lists) | skipped.Lists;
  after.DidWhat = (before.DidWhat && !written.DidWhat) || skipped.DidWhat;
  if (!Same(after, before)) WriteOwed(after);
}

}  // namespace korvelin
