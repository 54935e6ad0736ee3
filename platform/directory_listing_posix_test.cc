#include "platform/directory_listing_posix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvelin::platform {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kTick = 4 * kMs;
// A directory last changed at 1,000.000 s plus a few nanoseconds (a file system with fine times).
constexpr int64_t kChanged = 1000 * 1000 * kMs + 123;

DirectoryStamp Stamp(int64_t modified, int64_t changed, int64_t size = 100, uint64_t inode = 7) {
  DirectoryStamp stamp;
  stamp.device = 1;
  stamp.inode = inode;
  stamp.modified_ns = modified;
  stamp.changed_ns = changed;
  stamp.size = size;
  return stamp;
}

const std::vector<std::string> kNames = {"KORVELIN.DAT", "TODAY.BBS"};

// The listing of kNames, taken well after the directory's last change.
constexpr int64_t kSettledAt = kChanged + 10 * kTick;
DirectoryListings SettledListing() {
  DirectoryListings listings(kTick);
  listings.Keep(Stamp(kChanged, kChanged), kSettledAt, kNames);
  return listings;
}

// When a listing kept from its own listing may be used again, by the stamp then and the time
// it was listed.
TEST(DirectoryListingsTest, AListingIsUsedAgainOnlyWhileItsStampTellsEveryChange) {
  const DirectoryStamp stamp = Stamp(kChanged, kChanged);
  struct Case {
    const char* what;
    int64_t listed_ns;   // when it was listed
    DirectoryStamp now;  // the stamp at the lookup
    bool usable;
  } cases[] = {
      {"listed a tick after the last change, nothing changed since", kChanged + kTick, stamp, true},
      {"a new entry since: the time of the entries' change moved", kChanged + kTick,
       Stamp(kChanged + 1, kChanged + 1, 120), false},
      {"the directory itself changed (its mode, a rename of it)", kChanged + kTick,
       Stamp(kChanged, kChanged + 5), false},
      {"only its size differs", kChanged + kTick, Stamp(kChanged, kChanged, 120), false},
      {"another directory under the same path", kChanged + kTick, Stamp(kChanged, kChanged, 100, 8),
       false},
      {"listed in the tick of the last change: a change after it may keep the stamp",
       kChanged + kTick - 1, stamp, false},
      {"listed at the very time of the last change", kChanged, stamp, false},
      {"stamped after the listing's clock (another machine's clock ahead)", kChanged - kMs, stamp,
       false},
  };
  for (const Case& c : cases) {
    DirectoryListings listings(kTick);
    listings.Keep(stamp, c.listed_ns, kNames);
    const std::vector<std::string>* names = listings.Usable(c.now, c.listed_ns + 60 * 1000 * kMs);
    EXPECT_EQ(names != nullptr, c.usable) << c.what;
    if (names != nullptr) {
      EXPECT_EQ(*names, kNames) << c.what;
    }
  }
}

TEST(DirectoryListingsTest, AFileSystemOfWholeSecondsNeedsTwoSecondsBeforeAListingIsTrusted) {
  const int64_t second = 1000 * kMs;
  const DirectoryStamp whole = Stamp(1000 * second, 1000 * second);
  ASSERT_TRUE(whole.WholeSeconds());
  DirectoryListings listings(kTick);
  listings.Keep(whole, 1000 * second + 1900 * kMs, kNames);
  EXPECT_EQ(listings.Usable(whole, 1000 * second + 1901 * kMs), nullptr);
  listings.Keep(whole, 1002 * second, kNames);
  EXPECT_NE(listings.Usable(whole, 1002 * second + kMs), nullptr);
  // The run's own change on such a file system drops the listing: a second holds many changes.
  const DirectoryStamp after = Stamp(1003 * second, 1003 * second, 120);
  listings.OwnChange(whole, 1003 * second, after, 1003 * second + 1, {{"KORVELIN.JNL", true}});
  EXPECT_EQ(listings.Usable(after, 1003 * second + 2), nullptr);
  EXPECT_FALSE(listings.Holds(after));
}

// The run's own creations, renames and removals keep a listing true, with the names changed,
// for one tick after the first of them; then it must be listed again.
TEST(DirectoryListingsTest, TheRunsOwnChangesKeepAListingTrueForATick) {
  const DirectoryStamp before = Stamp(kChanged, kChanged);
  DirectoryListings listings = SettledListing();
  const int64_t t1 = kSettledAt + kMs;
  const DirectoryStamp created = Stamp(t1, t1, 120);
  listings.OwnChange(before, t1, created, t1 + 10, {{".KORVELIN.JNL.1a2b.tmp", true}});
  const DirectoryStamp renamed = Stamp(t1 + 20, t1 + 20, 120);
  listings.OwnChange(created, t1 + 15, renamed, t1 + 30,
                     {{".KORVELIN.JNL.1a2b.tmp", false}, {"KORVELIN.JNL", true}});
  const DirectoryStamp removed = Stamp(t1 + 40, t1 + 40, 100);
  listings.OwnChange(renamed, t1 + 35, removed, t1 + 50, {{"TODAY.BBS", false}});

  const std::vector<std::string>* names = listings.Usable(removed, t1 + 60);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(*names, (std::vector<std::string>{"KORVELIN.DAT", "KORVELIN.JNL"}));
  // The stamp the changes left, and no other; and no longer than a tick after the first.
  EXPECT_EQ(listings.Usable(renamed, t1 + 60), nullptr);
  EXPECT_NE(listings.Usable(removed, t1 + 10 + kTick), nullptr);
  EXPECT_EQ(listings.Usable(removed, t1 + 11 + kTick), nullptr);

  // Listed again within a tick of the run's own last change: good for a tick after that listing.
  const int64_t relisted = t1 + 11 + kTick;
  listings.Keep(removed, relisted, {"KORVELIN.DAT", "KORVELIN.JNL"});
  EXPECT_NE(listings.Usable(removed, relisted + kTick), nullptr);
  EXPECT_EQ(listings.Usable(removed, relisted + kTick + 1), nullptr);
}

// A change by someone else between the run's look at the directory and its own change shows as
// a stamp before the change that is not the listing's: the listing goes, and a listing taken
// soon after is not trusted, for the last change was not the run's alone.
TEST(DirectoryListingsTest, AChangeBySomeoneElseBeforeTheRunsOwnDropsTheListing) {
  DirectoryListings listings = SettledListing();
  const int64_t t1 = kSettledAt + kMs;
  const DirectoryStamp planted = Stamp(t1, t1, 120);  // korvelin.dat put beside KORVELIN.DAT
  const DirectoryStamp after = Stamp(t1 + 20, t1 + 20, 140);
  listings.OwnChange(planted, t1 + 10, after, t1 + 30, {{"KORVELIN.JNL", true}});
  EXPECT_FALSE(listings.Holds(after));
  EXPECT_EQ(listings.Usable(after, t1 + 40), nullptr);
  listings.Keep(after, t1 + 40, {"KORVELIN.DAT", "korvelin.dat", "KORVELIN.JNL", "TODAY.BBS"});
  EXPECT_EQ(listings.Usable(after, t1 + 41), nullptr);
  // Once a tick has passed since that last change, a listing is trusted again.
  listings.Keep(after, t1 + 20 + kTick, {"KORVELIN.DAT", "korvelin.dat", "KORVELIN.JNL"});
  EXPECT_NE(listings.Usable(after, t1 + 60 * 1000 * kMs), nullptr);
}

// A listing that was not to be trusted (taken in the tick of someone else's change) is not made
// trustworthy by the run's own change after it.
TEST(DirectoryListingsTest, TheRunsOwnChangeDoesNotVouchForAListingFromTheTickOfAnothers) {
  const DirectoryStamp stamp = Stamp(kChanged, kChanged);
  DirectoryListings listings(kTick);
  listings.Keep(stamp, kChanged + kMs, kNames);
  const DirectoryStamp after = Stamp(kChanged + 2 * kMs, kChanged + 2 * kMs, 120);
  listings.OwnChange(stamp, kChanged + 2 * kMs, after, kChanged + 2 * kMs + 1,
                     {{"KORVELIN.JNL", true}});
  EXPECT_EQ(listings.Usable(after, kChanged + 2 * kMs + 2), nullptr);
  // The stamp after is the run's own (the one before was the one it knew): a new listing is
  // good for a tick.
  listings.Keep(after, kChanged + 3 * kMs, {"KORVELIN.DAT", "KORVELIN.JNL", "TODAY.BBS"});
  EXPECT_NE(listings.Usable(after, kChanged + 3 * kMs + kTick), nullptr);
}

}  // namespace
}  // namespace korvelin::platform
