#pragma once

#include <cstdint>
#include <string>

#include "database/list_index.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/termination.h"

// The BBS's files of calls, TODAY.BBS and YESTER.BBS, as one run reads them.

namespace korvelin {

/// One of the BBS's files of calls as one run reads it: opened on first use and kept open to the
/// end of the run, its date and every one of its records taken from that one open file.  The
/// BBS's day change (YESTER.BBS deleted, TODAY.BBS renamed to YESTER.BBS, a new TODAY.BBS begun)
/// at any moment of the run is then seen by the run whole or not at all: the file it opened
/// stays the file it reads, whatever names the BBS gives it meanwhile.
/// The most records TODAY.BBS or YESTER.BBS may have: the records KORVELIN.DAT can number, one
/// call every 1.3 seconds of a day.
inline constexpr uint32_t kMostCallsInAFile = kMaxDatabaseRecords;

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
  /// The whole records in the file now; a size that cannot be told, or more than
  /// kMostCallsInAFile, ends the run with error_code().
  uint32_t RecordCount();

 private:
  RecordFile file_;
  int error_code_;
  bool tried_ = false;
};

/// The two files of calls of one run.
struct BbsCallFiles {
  BbsCallFile Today{"TODAY.BBS", kErrorReadingToday};
  BbsCallFile Yesterday{"YESTER.BBS", kErrorReadingYesterday};
};

}  // namespace korvelin
