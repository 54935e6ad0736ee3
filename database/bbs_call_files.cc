#include "database/bbs_call_files.h"

#include <vector>

#include "config/bbs_system.h"
#include "database/record_copy.h"
#include "database/record_form.h"
#include "platform/clock.h"

namespace korvelin {

bool BbsCallFile::Open() {
  if (tried_) return file_.is_open();
  tried_ = true;
  for (int open = 1;; ++open) {
    // Read shared: the BBS goes on writing it on the other nodes.
    if (OpenRecordFile(file_, static_cast<uint16_t>(RecordSize(Bbs().Form)), ModeReadShared,
                       OpenAction::OpenExisting) != 0) {
      return false;
    }
    records_ = RecordCountOr(file_, error_code_);
    // No day has more calls than the database can ever hold; a longer file is not the BBS's,
    // and is refused before any of it is read.
    if (records_ > kMostCallsInAFile) Terminate(error_code_);
    if (records_ == 0 || LastRecordReads()) return true;
    // A size that is not the open file's: the file as its name has it now, opened afresh.
    CheckRunTime(file_.Close());
    if (open == kFreshOpens) Terminate(error_code_);
    if (open > 1) platform::SleepMilliseconds(kFreshOpenPauseMilliseconds);
  }
}

bool BbsCallFile::LastRecordReads() {
  std::vector<uint8_t> record(file_.record_size());
  uint32_t got = 0;
  CheckRunTime(file_.Seek(records_ - 1));
  if (file_.ReadMany(record.data(), 1, &got) != 0) Terminate(error_code_);
  return got == 1;
}

bool BbsCallFile::Reopen() {
  if (file_.is_open()) CheckRunTime(file_.Close());
  tried_ = false;
  return Open();
}

RecordFile& BbsCallFile::File() {
  if (!Open()) Terminate(error_code_);
  return file_;
}

void BbsCallFile::LastWriteDate(Date& date) { File().LastWriteDate(date); }

uint32_t BbsCallFile::RecordCount() {
  File();
  return records_;
}

}  // namespace korvelin
