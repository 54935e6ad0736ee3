#include "driver/in_use_lock.h"

#include <gtest/gtest.h>

#include <string>

namespace korvelin {
namespace {

// Only this program's own line makes a KORVELIN.NOW one that a run which died left behind:
// anything else is waited for, as a lock of another origin.
TEST(InUseLineTest, OnlyTheProgramsOwnWholeLineCounts) {
  const struct {
    std::string contents;
    bool own;
  } cases[] = {
      {"Korvelin v1.00 Now in Use on 05/01/90 at 09:05:07\r\n", true},
      {"Korvelin v1.00 Now in Use on 31/12/26 at 23:59:59\r\n", true},
      {"Korvelin v1.00 Now in Use on 05/01/90 at 09:05:07", false},    // no line end
      {"Korvelin v1.00 Now in Use on 05/01/90 at 09:05:07\n", false},  // not a DOS line
      {"Korvelin v1.00 Now in Use on 05/01/90 at 09:05\r\n", false},
      {"Korvelin v1.00 Now in Use on 5/1/1990 at 09:05:07\r\n", false},
      {"Korvelin v1.00 Now in Use on 05-01-90 at 09:05:07\r\n", false},
      {"Korvelin v0.99 Now in Use on 05/01/90 at 09:05:07\r\n", false},
      {"Korvelin v1.00 Now in Use elsewhere\r\n", false},
      {"Korvelin v1.00 Now in Use on 05/01/90 at 09:05:07\r\nand more\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInUseLine(c.contents), c.own) << c.contents;
}

}  // namespace
}  // namespace korvelin
