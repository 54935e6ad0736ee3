#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "database/list_index.h"
#include "database/owed_display_files.h"
#include "support/failure_detail.h"
#include "support/program_file_names.h"

// The caller lists as static web pages for the BBS's web site, in the directory that the
// environment variable KORVELIN_HTML names: ListBaseName + ".HTM" for each list and INDEX.HTM
// for all of them.  A page is built from the same lines as the display files (titles, header,
// rules, caller lines, colours of the colour table) and written whenever the list's display
// files are, aside and renamed into place.  The web site is a copy: a page that cannot be
// written never stops the display files or the database, and the run reports it at its end
// (ErrorCode 39).

namespace korvelin {

inline constexpr std::string_view kWebDirectoryVariable = "KORVELIN_HTML";

/// The page of a slot: KRVTODAY.HTM, KRVDAY1.HTM .. KRVDAY9.HTM, KRVBEST.HTM.
std::string WebPageName(int slot);

/// CP437 text as HTML text: the markup characters as character references, every other byte
/// as its CP437 glyph in UTF-8 (the control range as the glyphs the PC shows for it, NUL as a
/// blank), so that no text can become markup or a control character of the page.
void AppendHtmlText(std::string& html, std::string_view cp437);

/// The beginning of a list's page, up to and including the rule under the column header.
std::string ListPageStart(int slot, const ListIndexEntry& entry);
/// Appends the caller line of a record (its 106 bytes as stored) to a list's page: one element
/// for each field of the line, in the field's colour.
void AppendCallerRow(std::string& html, uint32_t number, const uint8_t* record, bool use_aliases);
/// The end of a list's page: the menu line as links between the pages.
std::string ListPageEnd();
/// INDEX.HTM: the eleven lists with their dates and the numbers of calls they show (ShownCount of
/// display/list_records.h), linked, and the explanation of the DidWhat letters.
std::string IndexPage(const ListIndex& index);

/// The directory that KORVELIN_HTML names, as a path text ending in a separator; relative to
/// `system_path` (the BBS system directory) unless it has a root or a drive.  Empty when the
/// variable is unset or empty: the run then writes no pages.
std::string WebDirectoryFromEnvironment(const std::string& system_path);

/// The web pages of one run: the directory they go to, fixed when the run starts, and whether
/// one of them could not be written.  After the first failure the run writes no more pages
/// (the directory is missing, not writable or full); the driver reports it at the end.  What
/// the run has written and what it could not write is kept for the record of what is owed.
class WebPages {
 public:
  /// No directory: a run that writes no pages.
  WebPages() = default;
  explicit WebPages(std::string directory) : directory_(std::move(directory)) {}

  const std::string& directory() const { return directory_; }
  bool failed() const { return failed_; }
  /// Where and why the first page that could not be written failed.
  const FailureDetail& failure() const { return failure_; }
  /// The pages this run has written, and those it was to write but could not, each by its
  /// last attempt.
  const WebPageSet& written() const { return written_; }
  const WebPageSet& not_written() const { return not_written_; }

  /// True when a page of the twelve is not in the directory (a directory new to the pages, or
  /// emptied, or one that is not there): the run then owes them all.  False without a directory.
  bool AnyPageMissing() const;

  /// Holds the directory for the rest of the run (platform::HoldDirectory); done at the latest
  /// when the run first looks into it: every page goes into the directory then opened, wherever
  /// its path leads later.  Returns 0, or the DOS error of a directory that is not there (3
  /// also when there is none).
  [[nodiscard]] int HoldDirectory() const;

  /// Writes the page of a slot's list from the database.
  void WriteListPage(int slot, const ListIndexEntry& entry);
  /// Writes INDEX.HTM.
  void WriteIndexPage(const ListIndex& index);

 private:
  template <typename Produce>
  bool WritePage(const std::string& name, Produce produce);
  // Remembers a page that could not be written, with what the host said.
  void Fail(int error);

  std::string directory_;
  bool failed_ = false;
  FailureDetail failure_;
  WebPageSet written_;
  WebPageSet not_written_;
};

}  // namespace korvelin
