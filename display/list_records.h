#pragma once

#include <cstdint>
#include <functional>

#include "database/list_index.h"

// The records of one list, read from KORVELIN.DAT in the system directory for the files that
// show the list (the display files, the web pages).

namespace korvelin {

/// Hands every record of the list (its bytes as stored, in DatabaseForm()) to `use` in database order, with
/// its number in the list counting from 1.  KORVELIN.DAT is read a block at a time, so a long
/// list is never held whole.  A database that cannot be opened or read ends the run with 21.
void ForEachListRecord(const ListIndexEntry& entry,
                       const std::function<void(uint32_t number, const uint8_t* record)>& use);

}  // namespace korvelin
