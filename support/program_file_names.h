#pragma once

// The names of the program's own files, each named here once: DOS names, upper case, as the BBS
// and its doors see them.  The database's files, the settings and what a run leaves lie in the
// system directory, the display files in each display directory, the web pages in the directory
// KORVELIN_HTML names.

namespace korvelin {

// The database: the calls and the index of the eleven lists in them.
inline constexpr const char* kDatabaseFileName = "KORVELIN.DAT";
inline constexpr const char* kIndexFileName = "KORVELIN.IDX";
// Their backups, as they were before the run that changed them (kept with -B).
inline constexpr const char* kDatabaseBackupName = "KORVELIN.DA2";
inline constexpr const char* kIndexBackupName = "KORVELIN.ID2";

// The sysop's settings and the callers kept out of the lists.
inline constexpr const char* kConfigFileName = "KORVELIN.CFG";
inline constexpr const char* kExcludedCallersFileName = "KORVELIN.EXC";

// What a run leaves: the in-use lock, the way back from an append, the display files and pages
// still owed, the log of errors and notes, the health record of the last maintaining run.
inline constexpr const char* kLockFileName = "KORVELIN.NOW";
inline constexpr const char* kAppendJournalName = "KORVELIN.JNL";
inline constexpr const char* kOwedFileName = "KORVELIN.OWE";
inline constexpr const char* kErrorLogName = "KORVELIN.ERR";
inline constexpr const char* kHealthRecordName = "KORVELIN.RUN";

// The lists' base names: KRVTODAY, KRVDAY1 .. KRVDAY9 (the day's number after the prefix),
// KRVBEST.  Each list has its two display files (base name + .ASC, + .ASL), its web page
// (+ .HTM) and its export (+ .BBS).
inline constexpr const char* kTodayListBaseName = "KRVTODAY";
inline constexpr const char* kDayListBasePrefix = "KRVDAY";
inline constexpr const char* kBestListBaseName = "KRVBEST";
inline constexpr const char* kAscExtension = ".ASC";
inline constexpr const char* kAslExtension = ".ASL";
inline constexpr const char* kWebPageExtension = ".HTM";
inline constexpr const char* kExportExtension = ".BBS";

// The explanation of the DidWhat letters: its base name, its display file (+ .ASC).
inline constexpr const char* kDidWhatBaseName = "KRVDWHAT";
// The web pages' index.
inline constexpr const char* kWebIndexName = "INDEX.HTM";

}  // namespace korvelin
