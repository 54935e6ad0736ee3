#include "database/record_form.h"

#include <string>

#include <gtest/gtest.h>

#include "database/caller_record.h"
#include "database/database_test_support.h"

namespace korvelin {
namespace {

using testing::Caller;
using testing::Marker;

class RecordFormTest : public testing::ScratchDirectoryTest {};

// A file of 128-byte records without an index to help: the first marker text after the first
// record tells the form.  A caller whose Name holds the marker's text (length byte and all)
// where a record of the other form would hold its Location tells nothing: that record of the
// other form is no marker (its Line is a character of the record before).  A genuine marker
// further on tells the form.
TEST_F(RecordFormTest, MarkerTextInACallersNameTellsNoForm) {
  const RecordForm form = RecordForm::Ezycom110;
  CallerRecord crafted = Caller("Crafted");
  // Record 3's Name characters start at byte 3 * 128 + 2; from its sixth character the text
  // lies at byte 391, where the 106-byte record that starts at byte 318 has its Location.
  crafted.Name.Set("Hello\x15List Beginning Marker");
  const std::string calls =
      tools::RecordBytes(Marker("Database Position #0", "Date: 01/01/27"), form) +
      tools::RecordBytes(Caller("First Caller"), form) +
      tools::RecordBytes(Caller("Somebody Long Enough"), form) + tools::RecordBytes(crafted, form);
  ASSERT_EQ(calls.find("\x15List Beginning Marker", 74), 391u);
  ASSERT_NE(calls[318], '\0');  // the Line of the 106-byte record there
  const std::string marker =
      tools::RecordBytes(Marker("Database Position #1", "Date: 02/01/27"), form);
  for (const std::string& tail : {marker, marker + tools::RecordBytes(Caller("Last"), form)}) {
    WriteBytes("LISTS.DAT", calls + tail);
    EXPECT_EQ(DetectListFileForm("LISTS.DAT", nullptr), form) << tail.size();
  }
}

}  // namespace
}  // namespace korvelin
