#include "database/bbs_call_files.h"

#include "config/bbs_system.h"
#include "database/record_copy.h"
#include "database/record_form.h"

namespace korvelin {

bool BbsCallFile::Open() {
  if (!tried_) {
    tried_ = true;
    // Read shared: the BBS goes on writing it on the other nodes.
    OpenRecordFile(file_, static_cast<uint16_t>(RecordSize(Bbs().Form)), ModeReadShared,
                   OpenAction::OpenExisting);
  }
  return file_.is_open();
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
  const uint32_t count = RecordCountOr(File(), error_code_);
  // No day has more calls than the database can ever hold; a longer file is not the BBS's, and
  // is refused before any of it is read.
  if (count > kMostCallsInAFile) Terminate(error_code_);
  return count;
}

}  // namespace korvelin
