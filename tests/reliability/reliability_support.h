#pragma once

// What the reliability programs share: a database read straight from its files and checked
// against the invariants that tie KORVELIN.IDX to the markers of KORVELIN.DAT, snapshots of an
// installation that can be laid into another one, and a pool of worker threads.

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "tests/e2e/harness.h"

namespace korvelin::reliability {

/// The eleven lists of a database as record bytes (in the installation's form), slot 0 first.
struct Database {
  bool exists = false;  // KORVELIN.DAT and KORVELIN.IDX are both there
  std::string problem;  // empty when the index describes KORVELIN.DAT
  PerSlot<std::vector<std::string>> lists;
  PerSlot<std::string> dates;  // the ShortDate of each index entry
};

/// Reads and checks the database of an installation: each list's marker at FirstRecord - 1
/// names its slot and carries the index's date, the lists follow each other, today's list ends
/// at the end of the file.
Database ReadDatabase(const e2e::Installation& bbs);

/// The records (in the installation's form) of a caller record file; empty when it is missing.
std::vector<std::string> RecordsOf(const e2e::Installation& bbs, const std::string& name);

/// A record's bytes decoded in the form its size shows.
CallerRecord DecodeRecord(const std::string& bytes);
/// Two records are the same call (Name, LogOn, LogOff, DidWhat and Line agree).
bool SameCallBytes(const std::string& a, const std::string& b);

/// The files of an installation (system and display directory) with their modification times.
struct Snapshot {
  struct File {
    std::string relative;
    std::string bytes;
    std::filesystem::file_time_type mtime;
  };
  std::vector<File> files;
};
Snapshot TakeSnapshot(const e2e::Installation& bbs);
/// Lays a snapshot into an empty installation of the same form; CONFIG.EZY (and LANGUAGE.EZY of
/// a 1.10 or later BBS) is written anew so that it names this installation's display directory.
void RestoreSnapshot(const Snapshot& snapshot, e2e::Installation& bbs);

/// Runs `count` tasks on `threads` worker threads; task(i) for i = 0 .. count - 1.
void RunInParallel(size_t count, unsigned threads, const std::function<void(size_t)>& task);

/// The path of strace when it is installed and may trace a child here, else empty.
std::string StracePath();

}  // namespace korvelin::reliability
