#pragma once

#include <cstdint>
#include <string>

#include "database/list_index.h"
#include "support/bbs_file_names.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/termination.h"

// The BBS's files of calls, TODAY.BBS and YESTER.BBS, as one run reads them.

namespace korvelin {

/// The most records TODAY.BBS or YESTER.BBS may have: the records KORVELIN.DAT can number, one
/// call every 1.3 seconds of a day.
inline constexpr uint32_t kMostCallsInAFile = kMaxDatabaseRecords;

/// One of the BBS's files of calls as one run reads it: opened on first use and kept open to the
/// end of the run, its date and every one of its records taken from that one open file.  The
/// BBS's day change (YESTER.BBS deleted, TODAY.BBS renamed to YESTER.BBS, a new TODAY.BBS begun)
/// at any moment of the run is then seen by the run whole or not at all: the file it opened
/// stays the file it reads, whatever names the BBS gives it meanwhile.
///
/// Its size is taken once, at the open, and proved by reading the last whole record: a FUSE
/// mount (bindfs, sshfs) may answer for the size of the file its name has now rather than of the
/// file opened, and a client's cache with a size another machine's change has left behind, so
/// a file replaced or cut under the run looks longer than it reads.  A last record that does
/// not read is looked for on a fresh open, a bounded number of times; a file that still reads
/// short then ends the run with its ErrorCode.  The calls the BBS adds after the open go in with
/// the next run.
class BbsCallFile {
 public:
  BbsCallFile(std::string name, int error_code) : file_(std::move(name)), error_code_(error_code) {}
  const std::string& name() const { return file_.name(); }
  /// The ErrorCode of a file that cannot be opened or read.
  int error_code() const { return error_code_; }

  /// Opens the file in the BBS's record form the first time it is asked for; false when it
  /// could not be opened then (the run goes on without it: a later open might find another
  /// file under the name).
  bool Open();
  /// The open file; one that cannot be opened ends the run with error_code().
  RecordFile& File();
  /// True when the file is open and its name still names it (the BBS has not renamed another
  /// file to it since it was opened).
  bool StillNamed() { return file_.is_open() && file_.host().StillNamed(file_.name()); }
  /// Lets go of the file and opens it anew, under its name as it is now; false when it cannot
  /// be opened.
  bool Reopen();
  /// The date of the open file's last write; `date` unchanged when the host cannot tell.
  void LastWriteDate(Date& date);
  /// The whole records of the open file, as proved when it was opened; a size that cannot be
  /// told, or more than kMostCallsInAFile, ends the run with error_code().
  uint32_t RecordCount();

  /// Opens of a file whose last record does not read, before the run gives up on it, and the
  /// pause between two (a FUSE mount's cache of a file's size lasts about a second).
  static constexpr int kFreshOpens = 8;
  static constexpr int kFreshOpenPauseMilliseconds = 200;

 private:
  // The open file's last record reads (one read of one record); a read that fails ends the run.
  bool LastRecordReads();

  RecordFile file_;
  int error_code_;
  bool tried_ = false;
  uint32_t records_ = 0;
};

/// The two files of calls of one run.
struct BbsCallFiles {
  BbsCallFile Today{kTodayFileName, kErrorReadingToday};
  BbsCallFile Yesterday{kYesterdayFileName, kErrorReadingYesterday};
};

}  // namespace korvelin
