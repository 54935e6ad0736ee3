#include "platform/lock_file_names.h"

#include <gtest/gtest.h>

#include <string>

// The names beside a lock file: made the same on every host, and every one of them (and
// nothing else) recognised as the lock's when a run that died leaves it.

namespace korvelin::platform {
namespace {

TEST(LockFileNamesTest, EachNameIsMadeInTheOneFormEveryBuildReads) {
  EXPECT_EQ(LockTemporaryName("KORVELIN.NOW", "0badc0de"), ".KORVELIN.NOW.0badc0de.tmp");
  EXPECT_EQ(LockClaimName("KORVELIN.NOW", 0x0123456789abcdefull),
            ".KORVELIN.NOW.0123456789abcdef.tmp");
  // Every digit of the sum, leading zeros too.
  EXPECT_EQ(LockClaimName("KORVELIN.NOW", 0x2a), ".KORVELIN.NOW.000000000000002a.tmp");
  EXPECT_EQ(LockClaimName("KORVELIN.NOW", ~0ull), ".KORVELIN.NOW.ffffffffffffffff.tmp");
  // A claim's own temporary name, as a lock file's is made from its name.
  EXPECT_EQ(LockTemporaryName(LockClaimName("KORVELIN.NOW", 1), "12345678"),
            "..KORVELIN.NOW.0000000000000001.tmp.12345678.tmp");
  EXPECT_EQ(LockSideName("KORVELIN.NOW", "a1b2.3.write"), ".KORVELIN.NOW.a1b2.3.write.tmp");
}

TEST(LockFileNamesTest, EveryNameMadeBesideALockIsItsLeftoverOnEitherHost) {
  const std::string claim = LockClaimName("KORVELIN.NOW", 0xfeedull);
  const std::string made[] = {
      LockTemporaryName("KORVELIN.NOW", "0badc0de"),
      claim,
      LockClaimName("KORVELIN.NOW", 0),
      LockTemporaryName(claim, "0badc0de"),
      LockSideName("KORVELIN.NOW", "a1b2c3d4.1.probe"),
  };
  for (const std::string& name : made) {
    EXPECT_TRUE(IsLockLeftoverName("KORVELIN.NOW", name, false)) << name;
    EXPECT_TRUE(IsLockLeftoverName("KORVELIN.NOW", name, true)) << name;
    // Not a leftover of another lock file beside it.
    EXPECT_FALSE(IsLockLeftoverName("KORVELIN.DAT", name, true)) << name;
  }
}

TEST(LockFileNamesTest, OnlyTheLocksOwnNamesAreItsLeftovers) {
  struct Case {
    const char* entry;
    bool exact;       // on a host whose names keep their case
    bool case_blind;  // on Windows
  };
  const Case cases[] = {
      {".KORVELIN.NOW.0badc0de.tmp", true, true},
      {"..KORVELIN.NOW.0123456789abcdef.tmp.0badc0de.tmp", true, true},
      // Another file's temporaries: the file layer's, beside KORVELIN.DAT.
      {".KORVELIN.DAT.0badc0de.tmp", false, false},
      {"..KORVELIN.DAT.0badc0de.tmp", false, false},
      // The lock file itself, and names that only begin or only end as the lock's do.
      {"KORVELIN.NOW", false, false},
      {".KORVELIN.NOW", false, false},
      {".KORVELIN.NOW.0badc0de", false, false},
      {".KORVELIN.NOW.0badc0de.tmp.bak", false, false},
      {"KORVELIN.NOW.0badc0de.tmp", false, false},
      {".KORVELIN.NOWX.0badc0de.tmp", false, false},
      {"...KORVELIN.NOW.0badc0de.tmp", false, false},
      // No part between the lock's name and the end.
      {".KORVELIN.NOW.tmp", false, false},
      {".KORVELIN.NOW..tmp", false, false},
      {"", false, false},
      {"..", false, false},
      // Another case of the letters: the same name only where the host's names are case-blind.
      {".korvelin.now.0badc0de.tmp", false, true},
      {".KORVELIN.NOW.0BADC0DE.TMP", false, true},
      {"..Korvelin.Now.0123456789abcdef.tmp.0badc0de.Tmp", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLockLeftoverName("KORVELIN.NOW", c.entry, false), c.exact) << c.entry;
    EXPECT_EQ(IsLockLeftoverName("KORVELIN.NOW", c.entry, true), c.case_blind) << c.entry;
  }
}

}  // namespace
}  // namespace korvelin::platform
