#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/caller_record.h"

// Builders for the files of a BBS installation, in their byte layouts: caller record files
// (TODAY.BBS, YESTER.BBS, export files), CONFIG.EZY with its display directory at offset 147,
// CONSTANT.EZY, and KORVELIN.CFG.  Used by the sample installation, the BBS simulator, the
// benchmarks and the end-to-end tests.

namespace korvelin::tools {

CallerRecord MakeCaller(uint8_t line, std::string_view name, std::string_view alias,
                        std::string_view location, int32_t baud, uint16_t log_on, uint16_t log_off,
                        uint8_t did_what);

/// The bytes of a record in a form (106 for 1.02, 128 for 1.10 and later).
std::string RecordBytes(const CallerRecord& record, RecordForm form = RecordForm::Ezycom102);
std::string RecordsBytes(const std::vector<CallerRecord>& records,
                         RecordForm form = RecordForm::Ezycom102);
std::vector<CallerRecord> ParseRecords(const std::string& bytes,
                                       RecordForm form = RecordForm::Ezycom102);

/// CONFIG.EZY: 6144 bytes, the BBS version as a length-prefixed text at offset 0 (given as it
/// is, up to 8 characters), the default language at offset 9 (1.10 and later), the display
/// directory as a length-prefixed text at offset 147 (kept by later versions, unused).
std::string ConfigEzyBytes(std::string_view display_path, std::string_view version = "1.02",
                           std::string_view default_language = "");

/// The version text of CONFIG.EZY that stands for a record form: "1.02" or "1.48g0".
std::string_view VersionOfForm(RecordForm form);

/// For a helper's --bbs-version: a version text ("1.02", "1.48") to the form that version
/// writes; false for a text that is no version.
bool TakeBbsVersion(const std::string& value, RecordForm* form);

/// One language of LANGUAGE.EZY (Ezycom 1.10 and later).
struct Language {
  std::string name;
  std::string asc_path;  // where the BBS finds .ASC files
  std::string asl_path;  // where the BBS finds .ASL files
  bool is_default = false;
  std::string other_paths = "C:\\EZY\\MENUS\\";  // written into the other path fields
};
/// LANGUAGE.EZY: one 1024-byte record per language, its paths as NUL-terminated texts.
std::string LanguageEzyBytes(const std::vector<Language>& languages);
/// CONSTANT.EZY: 512 bytes.
std::string ConstantEzyBytes();

struct ConfigOptions {
  std::string bbs_name = "The Sample Board";
  char best_day_key = '*';
  bool page_pause = true;
  bool local_colour = true;
  bool append_menu_line = true;
  int in_use_timeout = 30;
  std::vector<std::string> colour_lines;  // e.g. "TIT=14"
};
/// The text of a KORVELIN.CFG (CR LF line ends).
std::string ProgramConfigText(const ConfigOptions& options);

/// Writes bytes to a host file, replacing it.
void WriteHostFile(const std::string& host_path, std::string_view bytes);
void AppendHostFile(const std::string& host_path, std::string_view bytes);
std::string ReadHostFile(const std::string& host_path);
/// Sets a file's modification time to a local date and time.
void SetFileTime(const std::string& host_path, int year, int month, int day, int hour = 12,
                 int minute = 0);

/// Writes a complete sample installation of an Ezycom of `form` into `dir` (created when
/// missing): CONFIG.EZY with its version and `dir`/DISPLAY as its display directory (for 1.10
/// and later LANGUAGE.EZY with one language whose text directories are `dir`/DISPLAY),
/// CONSTANT.EZY, KORVELIN.CFG, YESTER.BBS with `yesterday` callers and TODAY.BBS with `today`
/// callers, both dated year-month-day.  Removes a database and display files left from an
/// earlier run.
/// With a `drive` letter the installation is written as a BBS under a DOS emulator sees it:
/// `dir` is the root of that drive, and CONFIG.EZY and LANGUAGE.EZY name `drive`:\DISPLAY, so
/// that the paths they hold are short wherever `dir` lies.
/// Why `dir` cannot hold a sample installation of `form`, or "" when it can: the display
/// directory's path must fit CONFIG.EZY's field (255 characters) and, for 1.10 and later,
/// LANGUAGE.EZY's (60), or the BBS and korvelin would find another directory than the one made.
std::string SampleInstallationFault(const std::string& dir, RecordForm form, char drive = 0);

void MakeSampleInstallation(const std::string& dir, int year, int month, int day, int yesterday,
                            int today, RecordForm form = RecordForm::Ezycom110, char drive = 0);

/// Takes the value of a --drive option: one letter, A to Z in either case (stored upper case).
bool TakeDriveLetter(const std::string& value, char* drive);

/// The environment that points korvelin at a sample installation in `dir`: EZY, and with a
/// `drive` letter the KORVELIN_DRIVE_ variable that maps that drive to `dir`.
std::vector<std::string> SampleEnvironment(const std::string& dir, char drive);

/// A display file as a caller sees it: the BBS colour codes as ANSI colours (or dropped when
/// `colour` is false), the PC character set as UTF-8, CR and form feed dropped.
std::string RenderDisplayFile(const std::string& bytes, bool colour);

/// `count` plausible callers (names, aliases, locations, speeds, times, flags) from a seed;
/// log-on times rise through the day; for the 1.10 form some speeds above 65,535.
std::vector<CallerRecord> SampleCallers(int count, uint32_t seed,
                                        RecordForm form = RecordForm::Ezycom102);

}  // namespace korvelin::tools
