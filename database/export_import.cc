#include "database/export_import.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/caller_record.h"
#include "database/index_repair.h"
#include "database/list_index.h"
#include "database/owed_display_files.h"
#include "database/record_copy.h"
#include "database/record_form.h"
#include "platform/dos_errors.h"
#include "platform/host_failure.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/in_use_check.h"
#include "support/log_notes.h"
#include "support/program_file_names.h"
#include "support/termination.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr int kListNumbers = 11;
constexpr size_t kImportNameLength = 12;

std::string ExportFileName(int list_number) {
  return ListBaseName(ListSlot(list_number)) + kExportExtension;
}

// Calls with a log-on time of 0 are left out of export files.
bool HasLogOnTime(const uint8_t* record, RecordForm form) {
  const size_t log_on = FieldOffsets(form).LogOn;
  return (record[log_on] | record[log_on + 1]) != 0;
}

// An import file opened in its own form: the database's, or the other form's when its size
// shows it (its records are then converted on the way in).
int OpenImportFile(RecordFile& file) {
  const int error =
      OpenRecordFile(file, DatabaseRecordSize(), ModeReadShared, OpenAction::OpenExisting);
  if (error != 0) return error;
  uint64_t bytes = 0;
  if (file.host().Size(&bytes) != 0) return 0;
  const RecordForm form = ImportFileForm(bytes, DatabaseForm());
  if (form == DatabaseForm()) return 0;
  return OpenRecordFile(file, static_cast<uint16_t>(RecordSize(form)), ModeReadShared,
                        OpenAction::OpenExisting);
}

// What makes a file no list to import, or empty when it is one: a size that is not whole
// records (what is left of a file cut short, or no file of calls at all), no record at all
// when `empty` refuses that, or a record that is a list's marker, which would split the list in
// two.  The file is read to its end and left at its first record.
std::string ImportFileFault(RecordFile& file, EmptyImportFile empty) {
  uint64_t bytes = 0;
  if (file.host().Size(&bytes) != 0) return "its size cannot be told";
  const uint16_t size = file.record_size();
  if (bytes % size != 0) {
    const uint64_t whole = bytes / size;
    return "not whole records: " + std::to_string(bytes) + " bytes, " + std::to_string(whole) +
           (whole == 1 ? " record of " : " records of ") + std::to_string(size) + " and " +
           std::to_string(bytes % size) + " bytes more";
  }
  if (bytes == 0) {
    return empty == EmptyImportFile::kEmptyList ? std::string() : "no record in it";
  }
  // A file of more calls than the database can number is refused as too large (27) before a
  // record is read: it is not read through here either.
  if (bytes / size > kMaxDatabaseRecords) return {};
  const RecordForm form = FormOf(file);
  std::vector<uint8_t> block(static_cast<size_t>(kCopyBlockRecords) * size);
  uint32_t number = 0;
  for (;;) {
    uint32_t got = 0;
    if (file.ReadMany(block.data(), kCopyBlockRecords, &got) != 0) return "it cannot be read";
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i, ++number) {
      if (IsMarker(DecodeCallerRecord(block.data() + static_cast<size_t>(i) * size, form))) {
        return "record " + std::to_string(number + 1) + " is a list's marker, not a call";
      }
    }
  }
  CheckRunTime(file.Seek(0));
  return {};
}

// Opens an import file and checks it (see ImportFileFault); false when it cannot be opened or
// is no list to import, with the failure noted for the detail of the error.
bool OpenImportFileChecked(RecordFile& file, EmptyImportFile empty) {
  if (OpenImportFile(file) != 0) return false;
  const std::string fault = ImportFileFault(file, empty);
  if (fault.empty()) return true;
  platform::NoteHostFailure(file.name(), file.host().host_path(), platform::kErrDiskRead, fault);
  return false;
}

// The option's value: -E3 or /E3, -I3NAME or /I3NAME.
std::string OptionValue(std::string_view dash, std::string_view slash) {
  std::string value = ParamValue(dash);
  if (value.empty()) value = ParamValue(slash);
  return value;
}

void ExportList(const ListIndex& index, int list_number) {
  const int slot = ListSlot(list_number);
  const std::string file_name = ExportFileName(list_number);
  WriteStatusLine(" Exporting the Caller List from " + ExportLabel(list_number) + ".. " +
                  file_name);
  const ListIndexEntry list = index[slot];

  // The export file replaces any old one of that name once it is complete.
  RecordFile export_file(file_name);
  if (OpenRecordFile(export_file, DatabaseRecordSize(), ModeWriteDenyWrite,
                     OpenAction::CreateEmpty) != 0) {
    Terminate(kErrorWritingExport);
  }
  RecordFile database(kDatabaseFileName);
  if (OpenRecordFile(database, DatabaseRecordSize(), ModeReadShared, OpenAction::OpenExisting) !=
      0) {
    Terminate(kErrorReadingDatabase);
  }
  CopyCallerRecords(database, list.FirstRecord, list.Count, export_file, kErrorReadingDatabase,
                    kErrorWritingExport, HasLogOnTime);
  if (export_file.Commit() != 0) Terminate(kErrorWritingExport);
  CheckRunTime(export_file.Close());
  CheckRunTime(database.Close());
}

void WriteImportingLine(const std::string& file_name, int list_number) {
  WriteStatusLine(" Importing the Caller List for " + ImportLabel(list_number) + " from File '" +
                  file_name + "'");
}

uint32_t DatabaseRecords(const ListIndex& index) {
  uint32_t records = 0;
  for (const ListIndexEntry& entry : index) records += 1u + entry.Count;
  return records;
}

// The import of all lists, in one pass: every file is opened first, then one new KORVELIN.DAT
// is written -- each slot's marker dated by its file, then the file's records -- and renamed
// into place when complete, so that a failure anywhere leaves the database as it was.  Nothing
// of the old file is kept, so nothing is read from the backup.  The new file and index are
// those that importing the lists one after another (list 0 to 10, each from the file the one
// before left) gives, and it takes the imports that that way takes: no list's import may take
// the file past the 16-bit record numbers on the way.
ListIndex ImportAllLists(const ListIndex& old_index) {
  PerSlot<std::unique_ptr<RecordFile>> files;
  PerSlot<uint32_t> records{};
  ListIndex on_the_way = old_index;
  for (int list_number = 0; list_number < kListNumbers; ++list_number) {
    const int slot = ListSlot(list_number);
    const std::string file_name = ExportFileName(list_number);
    files[slot] = std::make_unique<RecordFile>(file_name);
    RecordFile& file = *files[slot];
    if (!OpenImportFileChecked(file, EmptyImportFile::kEmptyList) ||
        file.RecordCount(&records[slot]) != 0) {
      WriteImportingLine(file_name, list_number);
      Terminate(kErrorReadingImport);
    }
    if (records[slot] > kMaxDatabaseRecords) Terminate(kErrorWritingDatabase);
    on_the_way[slot].Count = static_cast<uint16_t>(records[slot]);
    if (DatabaseRecords(on_the_way) > kMaxDatabaseRecords) Terminate(kErrorWritingDatabase);
  }
  for (int list_number = 0; list_number < kListNumbers; ++list_number) {
    WriteImportingLine(ExportFileName(list_number), list_number);
  }

  // Every list changes; the import writes no display files, the next maintaining run does.
  ChangedLists every_list;
  every_list.Lists.set();
  OweDisplayFiles(every_list);
  // Written aside and renamed into place only when complete.
  RecordFile database(kDatabaseFileName);
  if (OpenRecordFile(database, DatabaseRecordSize(), ModeWriteDenyWrite, OpenAction::CreateEmpty) !=
      0) {
    Terminate(kErrorWritingDatabase);
  }
  CheckRunTime(database.Seek(0));
  ListIndex index = old_index;
  uint32_t out = 0;
  for (int slot = 0; slot < kListSlots; ++slot) {
    // Each list takes the date of its file; a file that the directory search does not show (a
    // hidden one) gives today's date.
    Date date = SystemDate();
    FileDate(ExportFileName(ListNumber(slot)), date);
    SetEntryDate(index[slot], date);
    index[slot].FirstRecord = static_cast<uint16_t>(out + 1);
    WriteCallerRecord(database, MarkerFor(slot, EntryDate(index[slot])), kErrorWritingDatabase);
    CopyCallerRecords(*files[slot], 0, records[slot], database, kErrorReadingImport,
                      kErrorWritingDatabase);
    index[slot].Count = static_cast<uint16_t>(records[slot]);
    out += 1 + records[slot];
    CheckRunTime(files[slot]->Close());
  }
  CheckInUseLock();
  if (database.Commit() != 0) Terminate(kErrorWritingDatabase);
  CheckRunTime(database.Close());
  return index;
}

}  // namespace

std::string ExportLabel(int list_number) {
  // Dotted out to 16 characters, so that the file names line up.
  std::string label = list_number == 10 ? "Best Ever Day" : DaysAgoText(list_number);
  if (label.size() < 16) label.resize(16, '.');
  return label;
}

std::string ImportLabel(int list_number) {
  return list_number == 10 ? "the Best Ever Day" : DaysAgoText(list_number);
}

ExportChoice ParseExportValue(std::string_view value) {
  ExportChoice choice;
  const std::string upper = UpperCaseText(value);
  if (upper.starts_with("ALL")) {
    choice.All = true;
    return choice;
  }
  int64_t number = 0;
  if (TextToNumber(upper, &number)) {
    choice.Valid = number >= 0 && number <= 10;
    choice.ListNumber = choice.Valid ? static_cast<int>(number) : 0;
    return choice;
  }
  // A text that is not a number names today's list; digits too many for a number name no list.
  size_t at = upper.find_first_not_of(' ');
  if (at != std::string::npos && (upper[at] == '+' || upper[at] == '-')) ++at;
  const bool overlong_number =
      at < upper.size() && upper.find_first_not_of("0123456789", at) == std::string::npos;
  choice.Valid = !overlong_number;
  choice.NoNumber = choice.Valid && !upper.empty();
  return choice;
}

ImportChoice ParseImportValue(std::string_view value) {
  ImportChoice choice;
  if (UpperCaseText(value) == "ALL") {
    choice.All = true;
    return choice;
  }
  if (value.empty() || value[0] < '0' || value[0] > '9') {
    choice.Valid = false;
    return choice;
  }
  size_t digits = 1;
  choice.ListNumber = value[0] - '0';
  if (value[0] == '1' && value.size() > 1 && value[1] == '0') {
    choice.ListNumber = 10;
    digits = 2;
  }
  choice.FileName = UpperCaseText(LeftPart(value.substr(digits), kImportNameLength));
  return choice;
}

void ExportLists() {
  const std::string value = OptionValue("-E", "/E");
  const ExportChoice choice = ParseExportValue(value);
  if (!choice.Valid) Terminate(kErrorInvalidList);
  WriteLine();
  if (choice.NoNumber) {
    NoteValueTaken(" Caller List '" + value + "' is No Number: Today's List (0) Taken.",
                   "the caller list '" + value + "' is no list number: today's list (0) taken");
  }
  // The lists are read through the index: one that KORVELIN.DAT's markers contradict would
  // export whatever records it points at as calls.  It is repaired from the markers, or the
  // run ends with 21 when they are damaged too, before any export file is written.
  const ListIndex index = RepairIndexIfNeeded(ReadListIndex());
  if (choice.All) {
    for (int list_number = 0; list_number < kListNumbers; ++list_number) {
      ExportList(index, list_number);
    }
    WriteLine();
    WriteStatusLine(" Exports Complete.");
  } else {
    ExportList(index, choice.ListNumber);
    WriteStatusLine(" Export Complete.");
  }
  WriteLine();
}

ListIndex ImportList(const ListIndex& old_index, const std::string& file_name, int list_number,
                     EmptyImportFile empty) {
  const int slot = ListSlot(list_number);
  WriteImportingLine(file_name, list_number);
  if (file_name.empty()) Terminate(kErrorReadingImport);
  RecordFile import_file(file_name);
  if (!OpenImportFileChecked(import_file, empty)) Terminate(kErrorReadingImport);
  RecordFile backup(kDatabaseBackupName);
  if (OpenRecordFile(backup, BackupRecordSize(old_index), ModeReadShared,
                     OpenAction::OpenExisting) != 0) {
    Terminate(kErrorReadingDatabase);
  }

  // The lists before the imported one are copied as they lie, those after it from the marker of
  // the next list on: all of it must lie inside the backup, and the new file must stay within
  // the 16-bit record numbers.  Both are known before anything is written.
  const uint32_t imported = RecordCountOr(import_file, kErrorReadingImport);
  const uint32_t available = RecordCountOr(backup, kErrorReadingDatabase);
  uint32_t before = 0;
  for (int k = 0; k < slot; ++k) before += 1u + old_index[k].Count;
  uint32_t after = 0;
  for (int k = slot + 1; k < kListSlots; ++k) after += 1u + old_index[k].Count;
  const uint32_t after_from = slot < kTodaySlot ? old_index[slot + 1].FirstRecord - 1u : 0;
  if (before > available ||
      (slot < kTodaySlot && (old_index[slot + 1].FirstRecord == 0 || after_from > available ||
                             after > available - after_from))) {
    Terminate(kErrorReadingDatabase);
  }
  if (static_cast<uint64_t>(before) + 1 + imported + after > kMaxDatabaseRecords) {
    Terminate(kErrorWritingDatabase);
  }

  // The import writes no display files: the next maintaining run writes the imported list's.
  OweDisplayFiles(ChangedLists::One(slot));
  // The rebuilt KORVELIN.DAT is written aside and renamed into place only when complete.
  RecordFile database(kDatabaseFileName);
  if (OpenRecordFile(database, DatabaseRecordSize(), ModeWriteDenyWrite, OpenAction::CreateEmpty) !=
      0) {
    Terminate(kErrorWritingDatabase);
  }
  CheckRunTime(database.Seek(0));

  ListIndex index = old_index;
  CopyCallerRecords(backup, 0, before, database, kErrorReadingDatabase, kErrorWritingDatabase);

  // The imported list takes the date of its file; a file that the directory search does not
  // show (a hidden one) gives today's date.
  Date date = SystemDate();
  FileDate(file_name, date);
  SetEntryDate(index[slot], date);
  index[slot].FirstRecord = static_cast<uint16_t>(before + 1);
  WriteCallerRecord(database, MarkerFor(slot, EntryDate(index[slot])), kErrorWritingDatabase);
  CopyCallerRecords(import_file, 0, imported, database, kErrorReadingImport, kErrorWritingDatabase);
  index[slot].Count = static_cast<uint16_t>(imported);
  CheckRunTime(import_file.Close());

  if (slot < kTodaySlot) {
    CopyCallerRecords(backup, after_from, after, database, kErrorReadingDatabase,
                      kErrorWritingDatabase);
    for (int k = slot + 1; k < kListSlots; ++k) {
      index[k].FirstRecord =
          static_cast<uint16_t>(index[k - 1].FirstRecord + index[k - 1].Count + 1);
    }
  }
  CheckRunTime(backup.Close());
  CheckInUseLock();
  if (database.Commit() != 0) Terminate(kErrorWritingDatabase);
  CheckRunTime(database.Close());
  return index;
}

void CheckImportFiles() {
  const ImportChoice choice = ParseImportValue(OptionValue("-I", "/I"));
  if (!choice.Valid) Terminate(kErrorInvalidList);
  for (int list_number = 0; list_number < kListNumbers; ++list_number) {
    if (!choice.All && list_number != choice.ListNumber) continue;
    const std::string file_name = choice.All ? ExportFileName(list_number) : choice.FileName;
    RecordFile file(file_name);
    if (file_name.empty() || !OpenImportFileChecked(file, choice.All ? EmptyImportFile::kEmptyList
                                                                     : EmptyImportFile::kRefused)) {
      WriteLine();
      WriteImportingLine(file_name, list_number);
      Terminate(kErrorReadingImport);
    }
    // A file of more calls than the database can number is refused here, before a backup is
    // made, rather than after them by the import itself.
    uint32_t records = 0;
    if (file.RecordCount(&records) == 0 && records > kMaxDatabaseRecords) {
      platform::NoteHostFailure(file.name(), file.host().host_path(), platform::kErrDiskRead,
                                std::to_string(records) + " records, more records than the " +
                                    std::to_string(kMaxDatabaseRecords) + " the database can hold");
      WriteLine();
      WriteImportingLine(file_name, list_number);
      Terminate(kErrorWritingDatabase);
    }
    CheckRunTime(file.Close());
  }
}

void ImportLists() {
  const ImportChoice choice = ParseImportValue(OptionValue("-I", "/I"));
  if (!choice.Valid) Terminate(kErrorInvalidList);
  WriteLine();
  // A run cut off between changing KORVELIN.DAT and writing the index left them apart.
  const ListIndex index = RepairIndexIfNeeded(ReadListIndex());
  WriteListIndex(choice.All ? ImportAllLists(index)
                            : ImportList(index, choice.FileName, choice.ListNumber));
  WriteStatusLine(choice.All ? " Imports Complete." : " Import Complete.");
  WriteLine();
}

}  // namespace korvelin
