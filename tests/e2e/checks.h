#pragma once

#include <string>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "tests/e2e/harness.h"

// What the end-to-end tests look at in an installation after a run: the index, the lists it
// places in KORVELIN.DAT, and whether the two hold together.

namespace korvelin::e2e {

bool Contains(const std::string& haystack, const std::string& needle);

/// KORVELIN.IDX as eleven entries (expects exactly 110 bytes).
ListIndex ReadIndex(const Installation& bbs);

std::vector<std::string> Names(const std::vector<CallerRecord>& records);

/// The names of a list's calls, as KORVELIN.IDX places them in KORVELIN.DAT.
std::vector<std::string> ListNames(const Installation& bbs, int slot);

/// The bytes of KORVELIN.DAT from today's list's first record on: TODAY.BBS's records, once
/// every call of the day is stored.
std::string TodaysListBytes(const Installation& bbs);

/// The lists hold together: each marker right before its list and naming its slot, the lists
/// one after the other, today's list ending at the end of the file.
void ExpectConsistent(const Installation& bbs);

/// Dates today's list (its index entry and its marker) a day back, as if the database had been
/// made yesterday; the clock itself is left alone.
void DateTodayListBack(const Installation& bbs);

#ifndef _WIN32
/// strace, when it is installed and may trace a child here; empty otherwise.
std::string Strace();
#endif

}  // namespace korvelin::e2e
