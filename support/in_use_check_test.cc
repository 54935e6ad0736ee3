#include "support/in_use_check.h"

#include <gtest/gtest.h>

#include "support/termination.h"

namespace korvelin {
namespace {

// The code a body ends the run with; 0 when it returns.
template <typename Body>
int EndOf(Body body) {
  try {
    body();
  } catch (const RunEnded& ended) {
    return ended.code;
  }
  return 0;
}

// A run's lock as a test plays it: its own or lost, a run of moments until a step says it may
// take a while; it counts its checks.
class PlayedLock final : public RunLock {
 public:
  explicit PlayedLock(bool own) : own_(own) {}
  bool OwnBeforeChange() override {
    ++checks;
    return own_;
  }
  bool TakesAWhile() const override { return long_run_; }
  void MayTakeAWhile() override { long_run_ = true; }
  int checks = 0;

 private:
  bool own_;
  bool long_run_ = false;
};

// Before a display file is replaced, the lock is read only once the run may take a while; a lock
// found lost then ends the run with 41, as before a change of the database.
TEST(InUseCheckTest, ReplacementsAreCheckedOnceTheRunMayTakeAWhile) {
  const struct {
    const char* what;
    bool installed, own, long_run;
    int checks;  // reads of the lock by CheckInUseLockBeforeReplacing
    int code;
  } cases[] = {
      {"no lock taken", false, false, true, 0, 0},
      {"a run of moments, lock lost", true, false, false, 0, 0},
      {"a run that waited, lock its own", true, true, true, 1, 0},
      {"a run that waited, lock lost", true, false, true, 1, kErrorLostInUseLock},
  };
  for (const auto& c : cases) {
    PlayedLock lock(c.own);
    if (c.installed) SetRunLock(&lock);
    if (c.long_run) KeepInUseLockAlive();
    EXPECT_EQ(lock.TakesAWhile(), c.installed && c.long_run) << c.what << ": told of the step";
    EXPECT_EQ(InUseCheckDue(), c.installed && c.long_run) << c.what;
    EXPECT_EQ(EndOf([] { CheckInUseLockBeforeReplacing(); }), c.code) << c.what;
    EXPECT_EQ(lock.checks, c.checks) << c.what;
    // Before the display phase and every change of the database, whatever the run's length.
    lock.checks = 0;
    EXPECT_EQ(EndOf([] { CheckInUseLock(); }), c.installed && !c.own ? kErrorLostInUseLock : 0)
        << c.what;
    EXPECT_EQ(lock.checks, c.installed ? 1 : 0) << c.what;
    SetRunLock(nullptr);
  }
}

}  // namespace
}  // namespace korvelin
