#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/list_index.h"

// Export of caller lists to .BBS files and import of such files in place of a list.

namespace korvelin {

void ExportLists();
/// Ends the run, before the database is backed up or changed, when the value of -I names no
/// list (34) or a file that is no list to import (35: missing, unreadable, not whole records,
/// no record in it for one list's import, a record that is a list's marker).  The import
/// checks its files again as it reads them.
void CheckImportFiles();
void ImportLists();
/// What an import makes of a file without a record: one list's import refuses it (it would
/// empty the list, most likely by mistake); the import of all lists takes it as an empty list,
/// which is what the export of a list without calls writes.
enum class EmptyImportFile : uint8_t { kRefused, kEmptyList };

/// Imports a file in place of a list of `index` (KORVELIN.DAT rebuilt from its backup) and
/// returns the new index, not yet written.  A file that is no list to import (see
/// CheckImportFiles) ends the run with 35 before anything is written.
ListIndex ImportList(const ListIndex& index, const std::string& file_name, int list_number,
                     EmptyImportFile empty = EmptyImportFile::kRefused);

/// What the value of -E asks for.
struct ExportChoice {
  bool All = false;
  int ListNumber = 0;
  bool Valid = true;      // false: not a list between 0 and 10 (ErrorCode 34)
  bool NoNumber = false;  // a value that is no number, read as today's list
};
/// Reads the value of -E: "ALL..." for all lists, else a list number (a text that is not a
/// number is today's list).
ExportChoice ParseExportValue(std::string_view value);

/// What the value of -I asks for.
struct ImportChoice {
  bool All = false;
  int ListNumber = 0;
  std::string FileName;  // at most 12 characters, upper case
  bool Valid = true;     // false: neither "ALL" nor a leading digit (ErrorCode 34)
};
/// Reads the value of -I: "ALL", or a list digit ("1" followed by "0" is the best day) and the
/// file name after it.
ImportChoice ParseImportValue(std::string_view value);

/// The console labels of a list number: "Today...........", "3 Days Ago......" (16 characters)
/// on export; "Today", "3 Days Ago", "the Best Ever Day" on import.
std::string ExportLabel(int list_number);
std::string ImportLabel(int list_number);

}  // namespace korvelin
