#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/bbs_version.h"
#include "database/list_index.h"

// The record form of the program's own caller files, told from their markers, and the
// conversion of KORVELIN.DAT from one form to the other when the BBS has moved between Ezycom
// 1.0x and a later version.

namespace korvelin {

/// The form of a record size (106 or 128); nothing for any other.
std::optional<RecordForm> FormOfRecordSize(uint32_t record_size);

/// The form in which a file of caller lists (KORVELIN.DAT, KORVELIN.DA2) is written, told from
/// where its markers lie: first the markers `index` places (each list's marker at FirstRecord
/// - 1 is found in one form only, since a marker names its slot at offset 73 of its record),
/// then the first marker of the file that only one form's record starts can hold.  A file
/// whose markers tell nothing (empty, one record) is taken in the form its size alone shows;
/// nothing when that shows none either or the file cannot be opened.
std::optional<RecordForm> DetectListFileForm(const std::string& name, const ListIndex* index);

/// The form of this installation's KORVELIN.DAT, told with the help of KORVELIN.IDX when that
/// can be read; nothing without a database (or one that tells nothing).
std::optional<RecordForm> StoredDatabaseForm();

/// The record size in which KORVELIN.DA2 is read: it is the database as the run found it, so
/// before a conversion in this run it is of the other form; told by `index`, which describes it.
uint16_t BackupRecordSize(const ListIndex& index);

/// The form of an import file: the database's when its size is a whole number of the
/// database's records, else the other form's when it is one of those, else the database's
/// (bytes after the last whole record are ignored).
RecordForm ImportFileForm(uint64_t bytes, RecordForm database_form);

/// Rewrites KORVELIN.DAT from form `from` into form `to`, record by record (every call kept:
/// Baud widened, or capped at 65,535 on the way back; markers stay markers), written aside and
/// renamed into place, with its status line.  Record numbers do not change, so the index still
/// describes the file.  Ends the run with 21 or 27.
void ConvertDatabase(RecordForm from, RecordForm to);

}  // namespace korvelin
