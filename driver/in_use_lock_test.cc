#include "driver/in_use_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/lock_file_test_support.h"
#include "platform/poll_test_support.h"
#include "platform/process.h"
#include "platform/temp_directory_test_support.h"
#include "support/in_use_check.h"
#include "support/log_notes.h"
#include "support/termination.h"

namespace korvelin {
namespace {

using platform::LockFileState;
using platform::ProcessFate;
using platform::ProcessIdentity;

constexpr const char* kLine = "Korvelin v1.00 Now in Use on 05/01/90 at 09:05:07";

const ProcessIdentity kSelf{"node1/abc/pid:[4026531836]", "boot-1", 100, 5000};
const ProcessIdentity kSameMachine{"node1/abc/pid:[4026531836]", "boot-1", 200, 6000};
const ProcessIdentity kEarlierBoot{"node1/abc/pid:[4026531836]", "boot-0", 200, 6000};
const ProcessIdentity kElsewhere{"node2/def/pid:[4026531836]", "boot-9", 200, 6000};

std::string File(const ProcessIdentity& holder, uint32_t life) {
  return InUseFileContents(kLine, holder, "0123456789abcdef", life);
}

// Only this program's own line, alone or with its holder's three lines, makes a KORVELIN.NOW
// one that a run wrote: anything else is waited for, as a lock of another origin.
TEST(InUseFileTest, OnlyTheProgramsOwnLinesCount) {
  const struct {
    std::string contents;
    bool own;
    bool named;
  } cases[] = {
      {std::string(kLine) + "\r\n", true, false},
      {"Korvelin v1.00 Now in Use on 31/12/26 at 23:59:59\r\n", true, false},
      {File(kElsewhere, 0), true, true},
      {File(kElsewhere, 4294967295u), true, true},
      {"Korvelin v1.00 Now in Use on 05/01/90 at 09:05:07", false, false},    // no line end
      {"Korvelin v1.00 Now in Use on 05/01/90 at 09:05:07\n", false, false},  // not a DOS line
      {"Korvelin v1.00 Now in Use on 05/01/90 at 09:05\r\n", false, false},
      {"Korvelin v1.00 Now in Use on 5/1/1990 at 09:05:07\r\n", false, false},
      {"Korvelin v1.00 Now in Use on 05-01-90 at 09:05:07\r\n", false, false},
      {"Korvelin v0.99 Now in Use on 05/01/90 at 09:05:07\r\n", false, false},
      {"Korvelin v1.00 Now in Use elsewhere\r\n", false, false},
      {std::string(kLine) + "\r\nand more\r\n", false, false},
      {File(kElsewhere, 0) + "more\r\n", false, false},
      {File(kElsewhere, 0).substr(0, File(kElsewhere, 0).size() - 2), false, false},
      {std::string(kLine) +
           "\r\nHolder: a b 1 2\r\nToken: 0123456789abcdeX\r\nLife: 0000000000\r\n",
       false, false},
      {std::string(kLine) +
           "\r\nHolder: a b x 2\r\nToken: 0123456789abcdef\r\nLife: 0000000000\r\n",
       false, false},
      {std::string(kLine) + "\r\nHolder: a b 1\r\nToken: 0123456789abcdef\r\nLife: 0000000000\r\n",
       false, false},
      {std::string(kLine) + "\r\nHolder: a b 1 2\r\nToken: 0123456789abcdef\r\nLife: 00000\r\n",
       false, false},
      // A control byte in a machine's or a boot's name: no name this program writes.
      {std::string(kLine) + "\r\nHolder: a\rb c 1 2\r\n"
                            "Token: 0123456789abcdef\r\nLife: 0000000000\r\n",
       false, false},
      {std::string(kLine) + "\r\nHolder: a b\x1b[2J 1 2\r\n"
                            "Token: 0123456789abcdef\r\nLife: 0000000000\r\n",
       false, false},
      {std::string(kLine) + "\r\nHolder: h\xC3\xA9te b 1 2\r\n"
                            "Token: 0123456789abcdef\r\nLife: 0000000000\r\n",
       true, true},  // a machine's name in UTF-8
      {"", false, false},
  };
  for (const auto& c : cases) {
    const std::optional<InUseHolder> holder = ReadInUseFile(c.contents);
    EXPECT_EQ(holder.has_value(), c.own) << c.contents;
    if (holder && c.own) {
      EXPECT_EQ(holder->named, c.named) << c.contents;
      EXPECT_EQ(holder->line, c.contents.substr(0, c.contents.find('\r'))) << c.contents;
    }
  }
  const std::optional<InUseHolder> holder = ReadInUseFile(File(kElsewhere, 3));
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->process.machine, kElsewhere.machine);
  EXPECT_EQ(holder->process.boot, kElsewhere.boot);
  EXPECT_EQ(holder->process.pid, kElsewhere.pid);
  EXPECT_EQ(holder->process.start, kElsewhere.start);
  EXPECT_EQ(holder->token, "0123456789abcdef");
}

// One look after another of one wait, at times on the waiter's clock: what each tells.
struct Look {
  double at;
  LockFileState state;
  std::string contents;
  InUseVerdict verdict;
};

// `fate` is what a look at the holder's process (of this machine and boot) finds.
void ExpectVerdicts(const std::vector<Look>& looks, ProcessFate fate, const char* what) {
  InUseWatch watch;
  const auto look_at = [&](uint64_t pid, uint64_t start) {
    EXPECT_EQ(pid, kSameMachine.pid);
    EXPECT_EQ(start, kSameMachine.start);
    return fate;
  };
  for (const Look& look : looks) {
    EXPECT_EQ(watch.Judge(look.state, look.contents, kSelf, look_at, look.at), look.verdict)
        << what << " at " << look.at;
  }
}

TEST(InUseWatchTest, TakesOverOnlyFromARunKnownToBeDead) {
  const auto kFree = LockFileState::kNotHeld;
  constexpr ProcessFate kLives = ProcessFate::kLives;
  ExpectVerdicts({{0, LockFileState::kAbsent, "", InUseVerdict::kFree}}, kLives, "none");
  // A holder whose byte-range lock reaches this run: waited for however long it stays quiet.
  ExpectVerdicts({{0, LockFileState::kHeld, File(kSameMachine, 0), InUseVerdict::kHeld},
                  {60, LockFileState::kHeld, File(kElsewhere, 0), InUseVerdict::kHeld}},
                 ProcessFate::kEnded, "held");
  // Free, of this machine and boot, its process gone: taken over at once.
  ExpectVerdicts({{0, kFree, File(kSameMachine, 0), InUseVerdict::kDead}}, ProcessFate::kEnded,
                 "dead here");
  // Free, of this machine, its process alive: byte-range locks do not reach this run.
  ExpectVerdicts({{0, kFree, File(kSameMachine, 0), InUseVerdict::kAlive},
                  {30, kFree, File(kSameMachine, 0), InUseVerdict::kAlive}},
                 kLives, "alive here");
  // Of this machine, but its process cannot be looked at (another user's, where /proc hides
  // them): judged by its counter as another machine's, never alive for good.
  ExpectVerdicts({{0, kFree, File(kSameMachine, 0), InUseVerdict::kQuiet},
                  {9.9, kFree, File(kSameMachine, 0), InUseVerdict::kQuiet},
                  {10, kFree, File(kSameMachine, 0), InUseVerdict::kStale}},
                 ProcessFate::kUnseen, "unseen here");
  ExpectVerdicts({{0, kFree, File(kSameMachine, 0), InUseVerdict::kQuiet},
                  {4, kFree, File(kSameMachine, 1), InUseVerdict::kAlive},
                  {13.9, kFree, File(kSameMachine, 1), InUseVerdict::kQuiet},
                  {14, kFree, File(kSameMachine, 1), InUseVerdict::kStale}},
                 ProcessFate::kUnseen, "unseen here, showing life");
  ExpectVerdicts({{0, LockFileState::kHeld, File(kSameMachine, 0), InUseVerdict::kHeld},
                  {60, LockFileState::kHeld, File(kSameMachine, 0), InUseVerdict::kHeld}},
                 ProcessFate::kUnseen, "unseen here, its lock held");
  // Free and of another machine: its life counter moving shows it alive, however long.
  ExpectVerdicts({{0, kFree, File(kElsewhere, 0), InUseVerdict::kQuiet},
                  {2, kFree, File(kElsewhere, 1), InUseVerdict::kAlive},
                  {9, kFree, File(kElsewhere, 1), InUseVerdict::kQuiet},
                  {11, kFree, File(kElsewhere, 2), InUseVerdict::kAlive},
                  {20.9, kFree, File(kElsewhere, 2), InUseVerdict::kQuiet},
                  {21, kFree, File(kElsewhere, 2), InUseVerdict::kStale}},
                 kLives, "elsewhere");
  // Another boot of this machine: its process ids mean nothing now, the counter decides.
  ExpectVerdicts({{0, kFree, File(kEarlierBoot, 0), InUseVerdict::kQuiet},
                  {10, kFree, File(kEarlierBoot, 0), InUseVerdict::kStale}},
                 kLives, "earlier boot");
  // The old one-line form names no holder and never moves: taken over after the quiet time.
  ExpectVerdicts({{0, kFree, std::string(kLine) + "\r\n", InUseVerdict::kQuiet},
                  {9.9, kFree, std::string(kLine) + "\r\n", InUseVerdict::kQuiet},
                  {10, kFree, std::string(kLine) + "\r\n", InUseVerdict::kStale}},
                 kLives, "one line");
  // A file gone and back again starts the watch anew.
  ExpectVerdicts({{0, kFree, File(kElsewhere, 0), InUseVerdict::kQuiet},
                  {8, LockFileState::kAbsent, "", InUseVerdict::kFree},
                  {9, kFree, File(kElsewhere, 0), InUseVerdict::kQuiet},
                  {18.5, kFree, File(kElsewhere, 0), InUseVerdict::kQuiet},
                  {19, kFree, File(kElsewhere, 0), InUseVerdict::kStale}},
                 kLives, "gone and back");
  // Of another origin: never taken over.
  ExpectVerdicts({{0, kFree, "held by the sysop\r\n", InUseVerdict::kOther},
                  {300, kFree, "held by the sysop\r\n", InUseVerdict::kOther}},
                 kLives, "other");
}

// The quiet period is the watch's own: a shorter one judges a quiet lock stale sooner, and a
// counter that moves keeps it alive as it does with today's period.
TEST(InUseWatchTest, JudgesByItsOwnQuietPeriod) {
  const auto look = [](uint64_t, uint64_t) { return ProcessFate::kLives; };
  InUseWatch watch(0.5);
  const auto judge = [&](uint32_t life, double at) {
    return watch.Judge(LockFileState::kNotHeld, File(kElsewhere, life), kSelf, look, at);
  };
  EXPECT_EQ(judge(0, 0), InUseVerdict::kQuiet);
  EXPECT_EQ(judge(0, 0.49), InUseVerdict::kQuiet);
  EXPECT_EQ(judge(1, 0.6), InUseVerdict::kAlive);
  EXPECT_EQ(judge(1, 1.09), InUseVerdict::kQuiet);
  EXPECT_EQ(judge(1, 1.1), InUseVerdict::kStale);
  // The watches of one wait, the lock's and each claim's, share the wait's period.
  InUseWatches watches(0.5);
  for (InUseWatch* each : {&watches.lock, &watches.claims[0], &watches.claims[kClaimLevels - 1]}) {
    EXPECT_EQ(each->Judge(LockFileState::kNotHeld, File(kElsewhere, 0), kSelf, look, 0),
              InUseVerdict::kQuiet);
    EXPECT_EQ(each->Judge(LockFileState::kNotHeld, File(kElsewhere, 0), kSelf, look, 0.5),
              InUseVerdict::kStale);
  }
}

// A run's periods are today's; only a test build lets the environment shorten them, and only
// within bounds that keep the quiet period several life periods and neither longer than today.
TEST(InUsePeriodsTest, OnlyATestBuildShortensThemAndOnlyWithinBounds) {
  const InUsePeriods today;
  EXPECT_EQ(today.life, 2);
  EXPECT_EQ(today.quiet, 10);
  const struct {
    const char* text;
    double life, quiet;  // in a test build
  } kCases[] = {
      {"0.2 1", 0.2, 1},  {"0.25 0.75", 0.25, 0.75},
      {"2 10", 2, 10},    {"0.2 0.5", 2, 10},
      {"0 1", 2, 10},     {"-1 1", 2, 10},
      {"3 10", 2, 10},    {"0.5 11", 2, 10},
      {"0.2 1 x", 2, 10}, {"0.2", 2, 10},
      {"", 2, 10},        {"0.005 1", 2, 10},
      {"nan nan", 2, 10}, {"0.2 inf", 2, 10},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(setenv("KORVELIN_TEST_PERIODS", c.text, 1), 0);
    const InUsePeriods periods = InUsePeriodsOfThisRun();
#ifdef KORVELIN_TEST_PERIODS
    EXPECT_EQ(periods.life, c.life) << c.text;
    EXPECT_EQ(periods.quiet, c.quiet) << c.text;
#else
    EXPECT_EQ(periods.life, today.life) << c.text;
    EXPECT_EQ(periods.quiet, today.quiet) << c.text;
#endif
    EXPECT_EQ(periods.wait_look, today.wait_look) << c.text;
    EXPECT_EQ(periods.moments, today.moments) << c.text;
  }
  unsetenv("KORVELIN_TEST_PERIODS");
  EXPECT_EQ(InUsePeriodsOfThisRun().quiet, today.quiet);
}

std::string ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int ErrorCodeOf(void (*body)()) {
  try {
    body();
  } catch (const RunEnded& ended) {
    return ended.code;
  }
  return -1;
}

size_t EntriesHere() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("."),
                                           std::filesystem::directory_iterator()));
}

// Of the waiters that judged one file dead, the one that claims it removes it, and only while it
// is still that file: a live run's file that has taken the name since is never touched (a
// takeover that moved it aside and back left the name free for a third run), a live claimant is
// waited for, a dead one's claim is claimed in turn.
TEST(InUseTakeOverTest, RemovesOnlyTheFileJudgedDeadAndOnlyForTheWaiterThatClaimsIt) {
  const korvelin::testing::TempDirectory temp("korvelin-takeover",
                                              korvelin::testing::TempDirectory::Enter::kYes);
  const std::string dead = File(kElsewhere, 3);
  const auto plant = [](const std::string& name, const std::string& contents) {
    std::ofstream(name, std::ios::binary) << contents;
  };
  bool removed = false;
  {
    InUseWatch claims[kClaimLevels];
    plant(kLockFileName, dead);
    EXPECT_EQ(TakeOverDeadLock(dead, claims, 0, &removed), platform::LockAttempt::Taken());
    EXPECT_TRUE(removed);
    EXPECT_EQ(EntriesHere(), 0u) << "the lock file and the claim are gone";
    // Gone already (another waiter was first): the name is free, nothing was removed.
    EXPECT_EQ(TakeOverDeadLock(dead, claims, 1, &removed), platform::LockAttempt::Taken());
    EXPECT_FALSE(removed);
  }
  {
    // Judged dead, but a live run's file has the name now, one whose byte-range lock does not
    // reach this run (another machine's), and then one whose lock does.
    InUseWatch claims[kClaimLevels];
    const std::string live = File(kSameMachine, 0);
    plant(kLockFileName, live);
    EXPECT_EQ(TakeOverDeadLock(dead, claims, 0, &removed), platform::LockAttempt::Busy());
    EXPECT_FALSE(removed);
    EXPECT_EQ(ReadFile(kLockFileName), live);
    EXPECT_EQ(EntriesHere(), 1u);
    std::filesystem::remove(kLockFileName);
    platform::LockFile holder;
    ASSERT_EQ(holder.Create(kLockFileName, dead), platform::LockAttempt::Taken());
    EXPECT_EQ(TakeOverDeadLock(dead, claims, 0, &removed), platform::LockAttempt::Busy());
    EXPECT_EQ(ReadFile(kLockFileName), dead);
    holder.Remove([](std::string_view) { return true; });
  }
  {
    // Another waiter holds the claim: waited for as long as it lives.
    InUseWatch claims[kClaimLevels];
    plant(kLockFileName, dead);
    platform::LockFile claimant;
    ASSERT_EQ(claimant.Create(ClaimFileName(dead), File(kElsewhere, 0)),
              platform::LockAttempt::Taken());
    EXPECT_EQ(TakeOverDeadLock(dead, claims, 0, &removed), platform::LockAttempt::Busy());
    EXPECT_EQ(TakeOverDeadLock(dead, claims, 60, &removed), platform::LockAttempt::Busy());
    EXPECT_FALSE(removed);
    EXPECT_EQ(ReadFile(kLockFileName), dead);
    claimant.Remove([](std::string_view) { return true; });
  }
  {
    // A claim left by a waiter of another machine that died: claimed in turn once quiet.
    InUseWatch claims[kClaimLevels];
    const std::string claim = File(kElsewhere, 0);
    plant(ClaimFileName(dead), claim);
    EXPECT_EQ(TakeOverDeadLock(dead, claims, 0, &removed), platform::LockAttempt::Busy());
    EXPECT_EQ(TakeOverDeadLock(dead, claims, 5, &removed), platform::LockAttempt::Busy());
    EXPECT_EQ(ReadFile(kLockFileName), dead);
    EXPECT_EQ(TakeOverDeadLock(dead, claims, InUsePeriods{}.quiet, &removed),
              platform::LockAttempt::Taken());
    EXPECT_TRUE(removed);
    EXPECT_FALSE(std::filesystem::exists(kLockFileName));
    EXPECT_FALSE(std::filesystem::exists(ClaimFileName(claim)));
    // The dead waiter's own claim stays for the leftovers' clearing.
    EXPECT_EQ(ReadFile(ClaimFileName(dead).c_str()), claim);
    std::filesystem::remove(ClaimFileName(dead));
  }
  {
    // A claim left by a waiter of this machine whose process is gone: claimed at once.
    InUseWatch claims[kClaimLevels];
    ProcessIdentity gone = platform::ThisProcess();
    gone.start += 1;  // this process id, another process: the one that made the claim ended
    plant(kLockFileName, dead);
    plant(ClaimFileName(dead), InUseFileContents(kLine, gone, "0123456789abcdef", 0));
    EXPECT_EQ(TakeOverDeadLock(dead, claims, 0, &removed), platform::LockAttempt::Taken());
    EXPECT_TRUE(removed);
    EXPECT_FALSE(std::filesystem::exists(kLockFileName));
  }
}

// A run that finds a dead run's lock as it makes sure of its own before its operation (its own
// lost, or never waited for) takes it over as the wait does, and says so alike: in a status line
// and in a note for KORVELIN.ERR that names the dead run's line.
TEST(InUseLockTest, ATakeOverIsSaidWhetherTheRunWaitsOrTakes) {
  const korvelin::testing::TempDirectory temp("korvelin-said",
                                              korvelin::testing::TempDirectory::Enter::kYes);
  ProcessIdentity gone = platform::ThisProcess();
  gone.start += 1;  // this process id, another process: the one that held the lock ended
  const std::string dead = InUseFileContents(kLine, gone, "0123456789abcdef", 0);
  static_cast<void>(TakeLogNotes());  // none of another test's
  platform::MemoryConsole screen;
  platform::SetConsole(&screen);
  for (const bool waits : {true, false}) {
    SCOPED_TRACE(waits ? "Wait" : "Take");
    std::ofstream(kLockFileName, std::ios::binary) << dead;
    InUseLock lock;
    EXPECT_TRUE(waits ? lock.Wait() : lock.Take()) << "it says it took the lock over";
    ASSERT_TRUE(lock.Held());
    const std::optional<InUseHolder> holder = ReadInUseFile(ReadFile(kLockFileName));
    ASSERT_TRUE(holder && holder->named);
    EXPECT_EQ(holder->process.start, platform::ThisProcess().start);
    EXPECT_NE(screen.output.find(" KORVELIN.NOW Was Left by a Run That Died - Taken Over."),
              std::string::npos)
        << screen.output;
    EXPECT_EQ(TakeLogNotes(),
              std::vector<std::string>{
                  "Note           : KORVELIN.NOW Left by a Run That Died Taken Over (" +
                  std::string(kLine) + ")"});
    lock.Release();
    screen.output.clear();
  }
  platform::SetConsole(nullptr);
}

// A lock taken for an update shows no life while the run is one of moments, and shows it from
// the moment the run says that it may take a while (a wait for a node, a roll-over): its counter
// moves while the lock is held and stops as it is let go.
TEST(InUseLockTest, AnUpdatesLockShowsLifeOnceTheRunMayTakeAWhile) {
  const korvelin::testing::TempDirectory temp("korvelin-life",
                                              korvelin::testing::TempDirectory::Enter::kYes);
  // Another name for the lock's file, which stays when the lock's own name goes.
  constexpr const char* kSeen = "seen";
  const auto life = [](const char* name) {
    const std::optional<InUseHolder> holder = ReadInUseFile(ReadFile(name));
    EXPECT_TRUE(holder && holder->named) << ReadFile(name);
    const std::string contents = ReadFile(name);
    return std::stoul(contents.substr(contents.rfind("Life: ") + 6));
  };
  InUsePeriods periods;
  periods.life = 0.02;
  periods.moments = 3600;  // one of moments however slow the machine
  const auto life_periods = [&](int count) {
    return std::chrono::duration<double>(periods.life * count);
  };
  InUseLock lock(periods);
  lock.DeferLife();
  lock.Take();
  ASSERT_TRUE(lock.Held());
  EXPECT_EQ(life(kLockFileName), 0u);
  // No thread for a run of moments: what cannot happen is waited for over many life periods.
  std::this_thread::sleep_for(life_periods(10));
  EXPECT_EQ(life(kLockFileName), 0u) << "no thread for a run of moments";
  KeepInUseLockAlive();
  ASSERT_TRUE(korvelin::testing::PollUntil([&] { return life(kLockFileName) >= 1; }));
  const unsigned long moved = life(kLockFileName);
  EXPECT_TRUE(korvelin::testing::PollUntil([&] { return life(kLockFileName) > moved; }))
      << "the counter moves for as long as the lock is held";
  std::filesystem::create_hard_link(kLockFileName, kSeen);
  lock.Release();
  EXPECT_FALSE(std::filesystem::exists(kLockFileName));
  const unsigned long last = life(kSeen);
  std::this_thread::sleep_for(life_periods(10));
  EXPECT_EQ(life(kSeen), last) << "the counter stops as the lock is let go";
  KeepInUseLockAlive();  // nothing held: nothing starts
  EXPECT_FALSE(std::filesystem::exists(kLockFileName));
}

// The clock a lock of the test reads the time it has been held from.
double test_seconds = 0;
double TestSeconds() { return test_seconds; }

// When the life counter runs is the lock's own decision: from the taking of the lock on, or, for
// a run of moments, from the first step that may take a while or the first check before a change
// once the lock has been held a second.  A replacement is checked once the run may take a while.
TEST(InUseLockTest, ItsLifeRunsFromTheTakingOrOnceTheRunMayTakeAWhile) {
  const korvelin::testing::TempDirectory temp("korvelin-life",
                                              korvelin::testing::TempDirectory::Enter::kYes);
  const struct {
    const char* what;
    bool of_moments;
    double held;  // seconds the lock has been held at the check
    bool step;    // a step said that the run may take a while
    bool life, due;
  } cases[] = {
      {"a run that is not one of moments", false, 0, false, true, false},
      {"it too, held a second", false, 1, false, true, true},
      {"a run of moments", true, 0.9, false, false, false},
      {"a run of moments held a second", true, 1, false, true, true},
      {"a run of moments with a step that may take a while", true, 0, true, true, true},
  };
  for (const auto& c : cases) {
    test_seconds = 100;
    InUseLock lock(TestSeconds);
    if (c.of_moments) lock.DeferLife();
    lock.Take();
    ASSERT_TRUE(lock.Held()) << c.what;
    EXPECT_EQ(lock.ShowsLife(), !c.of_moments) << c.what << ": as the lock is taken";
    test_seconds += c.held;
    if (c.step) KeepInUseLockAlive();
    EXPECT_EQ(InUseCheckDue(), c.due) << c.what;
    EXPECT_EQ(ErrorCodeOf([] { CheckInUseLock(); }), -1) << c.what;
    EXPECT_EQ(lock.ShowsLife(), c.life) << c.what << ": after the check";
    lock.Release();
    EXPECT_FALSE(lock.ShowsLife()) << c.what;
    EXPECT_FALSE(InUseCheckDue()) << c.what << ": no lock, nothing due";
    KeepInUseLockAlive();
    EXPECT_FALSE(lock.ShowsLife()) << c.what << ": nothing held, nothing starts";
  }
  // A lock taken anew starts again as a run of moments, whatever the last one was told.
  test_seconds = 100;
  InUseLock lock(TestSeconds);
  lock.DeferLife();
  lock.Take();
  KeepInUseLockAlive();
  EXPECT_TRUE(InUseCheckDue());
  lock.Release();
  lock.Take();
  EXPECT_FALSE(InUseCheckDue());
  EXPECT_FALSE(lock.ShowsLife());
  lock.MayTakeAWhile();  // the driver's own word, as the lock's holder
  EXPECT_TRUE(InUseCheckDue());
  EXPECT_TRUE(lock.ShowsLife());
}

// The holder of the lock: its own file named by its token, the check before each change of the
// database passed while the file is its own, and 41 once another run has put its own file
// there, which the holder then leaves where it is.
TEST(InUseLockTest, HolderChangesNothingOnceItsLockIsAnotherRunsAndRemovesOnlyItsOwn) {
  const korvelin::testing::TempDirectory temp("korvelin-lock",
                                              korvelin::testing::TempDirectory::Enter::kYes);
  {
    InUseLock lock;
    lock.Take();
    ASSERT_TRUE(lock.Held());
    const std::optional<InUseHolder> holder = ReadInUseFile(ReadFile(kLockFileName));
    ASSERT_TRUE(holder && holder->named);
    EXPECT_EQ(holder->process.pid, platform::ThisProcess().pid);
    EXPECT_EQ(ErrorCodeOf([] { CheckInUseLock(); }), -1);
    lock.Release();
    EXPECT_FALSE(std::filesystem::exists(kLockFileName));
    EXPECT_EQ(ErrorCodeOf([] { CheckInUseLock(); }), -1);  // no lock, no check
  }
  const std::string taker = File(kElsewhere, 0);
  {
    InUseLock lock;
    lock.Take();
    // The name taken by another run's file, as after a waiter that judged this run dead (a
    // rename: Windows keeps an open file's name until its holder lets go).
    std::filesystem::rename(kLockFileName, "ASIDE1.NOW");
    std::ofstream(kLockFileName, std::ios::binary) << taker;
    EXPECT_EQ(ErrorCodeOf([] { CheckInUseLock(); }), kErrorLostInUseLock);
    EXPECT_FALSE(lock.Held());
    lock.Release();
  }
  EXPECT_EQ(ReadFile(kLockFileName), taker);
  {
    // Taken over while this run still holds it: the run's end leaves the taker's file.
    std::filesystem::remove(kLockFileName);
    InUseLock lock;
    lock.Take();
    std::filesystem::rename(kLockFileName, "ASIDE2.NOW");
    std::ofstream(kLockFileName, std::ios::binary) << taker;
  }
  EXPECT_EQ(ReadFile(kLockFileName), taker);
}

}  // namespace
}  // namespace korvelin
