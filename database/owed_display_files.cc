#include "database/owed_display_files.h"

#include "platform/dos_errors.h"
#include "platform/host_path.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/program_file_names.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

// A record names each list's display files, KRVDWHAT.ASC and each page at most once.
constexpr int kMostLines = 2 * (kListSlots + 1);
// The largest the record may be: its most lines at their longest ("KRVTODAY.HTM", with their
// line ends) and room for blanks about them.
constexpr uint64_t kMostBytes = kMostLines * 32;

bool Same(const OwedFiles& a, const OwedFiles& b) {
  return a.DisplayFiles.Lists == b.DisplayFiles.Lists &&
         a.DisplayFiles.DidWhat == b.DisplayFiles.DidWhat && a.Pages.Lists == b.Pages.Lists &&
         a.Pages.Index == b.Pages.Index;
}

OwedFiles Everything() { return OwedFiles{ChangedLists::Every(), WebPageSet::Every()}; }

// Writes the record whole: a replacement file, flushed and renamed into place, so that a crash
// leaves the old debt or the new one.  Nothing owed removes the record.
void WriteOwed(const OwedFiles& owed) {
  // The record is the lock holder's: a run that has lost its lock leaves it to the new holder.
  CheckInUseLockBeforeReplacing();
  if (!owed.Any()) {
    // A removal that a crash undoes only makes the next run write the files once more.
    platform::DeleteFile(kOwedFileName);
    return;
  }
  TextFile file(kOwedFileName);
  if (OpenTextFile(file, OpenAction::CreateEmpty) != 0) Terminate(kErrorWritingDisplayFiles);
  if (file.Write(OwedText(owed)) != 0 || file.Close() != 0) Terminate(kErrorWritingDisplayFiles);
}

// The slot whose ListBaseName is `name`, or -1.
int SlotNamed(std::string_view name) {
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (ListBaseName(slot) == name) return slot;
  }
  return -1;
}

}  // namespace

std::string OwedText(const OwedFiles& owed) {
  std::string text;
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (owed.DisplayFiles.Lists.test(static_cast<size_t>(slot))) {
      text += ListBaseName(slot) + "\r\n";
    }
  }
  if (owed.DisplayFiles.DidWhat) text += std::string(kDidWhatBaseName) + "\r\n";
  for (int slot = 0; slot < kListSlots; ++slot) {
    if (owed.Pages.Lists.test(static_cast<size_t>(slot))) {
      text += ListBaseName(slot) + kWebPageExtension + "\r\n";
    }
  }
  if (owed.Pages.Index) text += std::string(kWebIndexName) + "\r\n";
  return text;
}

bool ParseOwed(std::string_view text, OwedFiles* owed) {
  *owed = OwedFiles{};
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    std::string line = UpperCaseText(TrimLeft(TrimRight(text.substr(0, end))));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (line == kDidWhatBaseName) {
      owed->DisplayFiles.DidWhat = true;
      continue;
    }
    if (line == kWebIndexName) {
      owed->Pages.Index = true;
      continue;
    }
    const std::string_view extension = kWebPageExtension;
    const bool page = line.ends_with(extension);
    if (page) line.resize(line.size() - extension.size());
    const int slot = SlotNamed(line);
    if (slot < 0) return false;
    (page ? owed->Pages.Lists : owed->DisplayFiles.Lists).set(static_cast<size_t>(slot));
  }
  return true;
}

OwedFiles ReadOwedDisplayFiles() {
  TextFile file(kOwedFileName, kMostBytes);
  const int opened = OpenTextFile(file, OpenAction::OpenExisting);
  if (opened == platform::kErrFileNotFound) return OwedFiles{};
  if (opened != 0 || file.TooLarge()) return Everything();
  // A longer file is no record of this program's, and is not read to its end.
  std::string text, line;
  int error = 0;
  int lines = 0;
  while (file.ReadLine(&line, &error)) {
    if (++lines > kMostLines) return Everything();
    text += line + "\n";
  }
  file.Close();
  OwedFiles owed;
  if (error != 0 || file.TooLarge() || !ParseOwed(text, &owed)) return Everything();
  return owed;
}

void OweDisplayFiles(const ChangedLists& owed) {
  const OwedFiles before = ReadOwedDisplayFiles();
  OwedFiles after = before;
  after.DisplayFiles.Lists |= owed.Lists;
  after.DisplayFiles.DidWhat = after.DisplayFiles.DidWhat || owed.DidWhat;
  if (!Same(after, before)) WriteOwed(after);
}

void SettleOwedDisplayFiles(const ChangedLists& written, const ChangedLists& skipped,
                            const WebPageSet& pages_written, const WebPageSet& pages_not_written) {
  const OwedFiles before = ReadOwedDisplayFiles();
  OwedFiles after;
  after.DisplayFiles.Lists = (before.DisplayFiles.Lists & ~written.Lists) | skipped.Lists;
  after.DisplayFiles.DidWhat = (before.DisplayFiles.DidWhat && !written.DidWhat) || skipped.DidWhat;
  after.Pages.Lists = (before.Pages.Lists & ~pages_written.Lists) | pages_not_written.Lists;
  after.Pages.Index = (before.Pages.Index && !pages_written.Index) || pages_not_written.Index;
  if (!Same(after, before)) WriteOwed(after);
}

}  // namespace korvelin
