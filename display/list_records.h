#pragma once

#include <cstdint>
#include <functional>

#include "config/bbs_version.h"
#include "database/list_index.h"
#include "support/file_access.h"

// The records of one list that the lists show, read from KORVELIN.DAT for the display files,
// the web pages and the local viewer: every call of the list but those KORVELIN.EXC keeps out
// (config/excluded_callers.h), numbered from 1 over the calls shown.  This is the one place
// where a list's calls are chosen and numbered, so the display files, the web pages, the
// viewer and the counts of INDEX.HTM and --status show the same lines.

namespace korvelin {

/// True when KORVELIN.EXC keeps the call (its bytes as stored, in `form`) out of the lists: its
/// Name is named there (also when the lists show aliases), or it is a local call (baud 0) and
/// @LOCAL is there.
bool KeptOut(const uint8_t* record, RecordForm form);

/// Hands every record of the list that is shown (its bytes as stored, in DatabaseForm()) to
/// `use` in database order, with its number among the calls shown counting from 1, and returns
/// how many it handed.  KORVELIN.DAT is read a block at a time, so a long list is never held
/// whole.  A database that cannot be opened or read ends the run with 21.
uint32_t ForEachListRecord(const ListIndexEntry& entry,
                           const std::function<void(uint32_t number, const uint8_t* record)>& use);

/// The same from a database open with the records of `form`: from the list's first record, until
/// `use` answers false.  A record that cannot be read ends the run with 21.
uint32_t ForEachShownRecord(RecordFile& database, RecordForm form, const ListIndexEntry& entry,
                            const std::function<bool(uint32_t number, const uint8_t* record)>& use);

/// The count shown of a list: its calls less those KORVELIN.EXC keeps out.  The number of calls
/// that INDEX.HTM and --status give for a list; without anybody kept out the list's Count,
/// without reading the database.
uint32_t ShownCount(const ListIndexEntry& entry);
/// True when the list shows a call (its title then carries its date); reads no further than the
/// first call shown.
bool ShowsCalls(const ListIndexEntry& entry);

}  // namespace korvelin
