#include "driver/in_use_lock.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "config/program_config.h"
#include "driver/exit_handler.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_errors.h"
#include "platform/lock_file_names.h"
#include "platform/process.h"
#include "support/console_output.h"
#include "support/dates.h"
#include "support/file_access.h"
#include "support/fnv1a.h"
#include "support/in_use_check.h"
#include "support/termination.h"

namespace korvelin {

namespace {

constexpr std::string_view kInUseText = " Now in Use on ";
constexpr std::string_view kHolderKey = "Holder: ";
constexpr std::string_view kTokenKey = "Token: ";
constexpr std::string_view kLifeKey = "Life: ";
constexpr size_t kLifeDigits = 10;
constexpr size_t kTokenDigits = 16;
// A leftover of a run that died before its lock file had its name: its creator links it within
// moments, so a minute without a change tells.
constexpr int kLeftoverSeconds = 60;

std::string InUseLine() {
  return ProgramTitle() + std::string(kInUseText) + TodayText(true, true, "/", 2) + " at " +
         NowText(2);
}

// True when `text` is digits and `separator` in the form "dd/dd/dd".
bool IsTriple(std::string_view text, char separator) {
  if (text.size() != 8) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (i % 3 == 2 ? text[i] != separator : !digit) return false;
  }
  return true;
}

bool IsInUseLine(std::string_view line) {
  const std::string head = ProgramTitle() + std::string(kInUseText);
  if (line.size() != head.size() + 8 + 4 + 8 || line.substr(0, head.size()) != head) {
    return false;
  }
  line.remove_prefix(head.size());
  return IsTriple(line.substr(0, 8), '/') && line.substr(8, 4) == " at " &&
         IsTriple(line.substr(12, 8), ':');
}

// Takes the next line ended by CR LF off `text`; false when there is none.
bool NextLine(std::string_view& text, std::string_view* line) {
  const size_t end = text.find("\r\n");
  if (end == std::string_view::npos) return false;
  *line = text.substr(0, end);
  text.remove_prefix(end + 2);
  return true;
}

bool IsNumber(std::string_view text, size_t most) {
  if (text.empty() || text.size() > most) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsHex(std::string_view text) {
  if (text.size() != kTokenDigits) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A machine's or a boot's name as this program writes it: no control byte (a lone CR, ESC) that
// would break the holder's line or reach a report of it.
bool IsName(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The four words of a holder line: machine, boot, process id, start time.
bool ReadHolder(std::string_view words, platform::ProcessIdentity* process) {
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    const size_t space = words.find(' ');
    parts[i] = i < 3 ? words.substr(0, space) : words;
    if (parts[i].empty() || (i < 3 && space == std::string_view::npos)) return false;
    if (i < 3) words.remove_prefix(space + 1);
  }
  if (parts[3].find(' ') != std::string_view::npos || !IsName(parts[0]) || !IsName(parts[1]) ||
      !IsNumber(parts[2], 19) || !IsNumber(parts[3], 19)) {
    return false;
  }
  process->machine = std::string(parts[0]);
  process->boot = std::string(parts[1]);
  process->pid = std::stoull(std::string(parts[2]));
  process->start = std::stoull(std::string(parts[3]));
  return true;
}

std::string NewToken() {
  std::random_device device;
  std::mt19937_64 mix(
      (static_cast<uint64_t>(device()) << 32) ^ device() ^ platform::ThisProcess().pid ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  char text[kTokenDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(mix()));
  return text;
}

std::string LifeText(uint32_t life) {
  char text[kLifeDigits + 1];
  std::snprintf(text, sizeof text, "%010u", life);
  return text;
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int Milliseconds(double seconds) { return static_cast<int>(seconds * 1000 + 0.5); }

std::string Describe(const InUseHolder& holder) {
  if (!holder.named) return "";
  return holder.process.machine + " process " + std::to_string(holder.process.pid);
}

}  // namespace

InUsePeriods InUsePeriodsOfThisRun() {
  InUsePeriods periods;
#ifdef KORVELIN_TEST_PERIODS
  // Only a test build reads this: a shorter quiet period in a waiter takes over a live lock
  // whose holder keeps today's life period, so no build a sysop runs may have it.
  const std::string text = platform::GetEnvironment("KORVELIN_TEST_PERIODS");
  double life = 0, quiet = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%lf %lf %c", &life, &quiet, &end) == 2 && life >= 0.01 &&
      life <= periods.life && quiet >= 3 * life && quiet <= periods.quiet) {
    periods.life = life;
    periods.quiet = quiet;
  }
#endif
  return periods;
}

std::optional<InUseHolder> ReadInUseFile(std::string_view contents) {
  std::string_view line;
  if (!NextLine(contents, &line) || !IsInUseLine(line)) return std::nullopt;
  InUseHolder holder;
  holder.line = std::string(line);
  if (contents.empty()) return holder;  // the one-line form
  std::string_view holder_line, token_line, life_line;
  if (!NextLine(contents, &holder_line) || !NextLine(contents, &token_line) ||
      !NextLine(contents, &life_line) || !contents.empty() ||
      !holder_line.starts_with(kHolderKey) || !token_line.starts_with(kTokenKey) ||
      !life_line.starts_with(kLifeKey) ||
      !ReadHolder(holder_line.substr(kHolderKey.size()), &holder.process) ||
      !IsHex(token_line.substr(kTokenKey.size())) ||
      life_line.size() != kLifeKey.size() + kLifeDigits ||
      !IsNumber(life_line.substr(kLifeKey.size()), kLifeDigits)) {
    return std::nullopt;
  }
  holder.named = true;
  holder.token = std::string(token_line.substr(kTokenKey.size()));
  return holder;
}

std::string InUseFileContents(const std::string& first_line,
                              const platform::ProcessIdentity& process, const std::string& token,
                              uint32_t life) {
  return first_line + "\r\n" + std::string(kHolderKey) + process.machine + " " + process.boot +
         " " + std::to_string(process.pid) + " " + std::to_string(process.start) + "\r\n" +
         std::string(kTokenKey) + token + "\r\n" + std::string(kLifeKey) + LifeText(life) + "\r\n";
}

InUseVerdict InUseWatch::Judge(platform::LockFileState state, std::string_view contents,
                               const platform::ProcessIdentity& self,
                               const std::function<platform::ProcessFate(uint64_t, uint64_t)>& look,
                               double now) {
  if (state == platform::LockFileState::kAbsent) {
    watching_ = false;
    holder_.reset();
    return InUseVerdict::kFree;
  }
  holder_ = ReadInUseFile(contents);
  // What the holder wrote last, and since when: a change is a sign of life.
  const bool changed = watching_ && contents != watched_;
  if (!watching_ || changed) {
    watched_ = std::string(contents);
    since_ = now;
    watching_ = true;
  }
  if (state == platform::LockFileState::kHeld) return InUseVerdict::kHeld;
  if (!holder_) return InUseVerdict::kOther;
  if (holder_->named && holder_->process.machine == self.machine &&
      holder_->process.boot == self.boot) {
    // A process that cannot be looked at is judged as another machine's: by its counter.
    switch (look(holder_->process.pid, holder_->process.start)) {
      case platform::ProcessFate::kEnded: return InUseVerdict::kDead;
      case platform::ProcessFate::kLives: return InUseVerdict::kAlive;
      case platform::ProcessFate::kUnseen: break;
    }
  }
  if (changed && holder_->named) return InUseVerdict::kAlive;
  return now - since_ >= quiet_seconds_ ? InUseVerdict::kStale : InUseVerdict::kQuiet;
}

InUseVerdict LookAtInUseLock(const InUsePeriods& periods, double watch_seconds, std::string* line,
                             std::string* holder) {
  InUseWatch watch(periods.quiet);
  const double start = SteadySeconds();
  for (;;) {
    std::string contents;
    const platform::LockFileState state = platform::InspectLockFile(kLockFileName, &contents);
    const InUseVerdict verdict = watch.Judge(state, contents, platform::ThisProcess(),
                                             platform::LookAtProcess, SteadySeconds());
    *line = contents.substr(0, contents.find_first_of("\r\n"));
    *holder = watch.holder() ? Describe(*watch.holder()) : "";
    if (verdict != InUseVerdict::kQuiet || SteadySeconds() - start >= watch_seconds) {
      return verdict;
    }
    platform::SleepMilliseconds(Milliseconds(periods.status_look));
  }
}

platform::LockAttempt InUseLock::Create() {
  token_ = NewToken();
  const std::string contents = InUseFileContents(InUseLine(), platform::ThisProcess(), token_, 0);
  const platform::LockAttempt created = file_.Create(kLockFileName, contents);
  if (!created.taken()) return created;
  life_offset_ = contents.size() - kLifeDigits - 2;
  platform::SetOwnedLockFile(file_.host_path(), token_);
  held_since_ = HeldClock();
  may_take_a_while_ = false;
  SetRunLock(this);
  if (!defer_life_) StartLife();
  platform::RemoveLockLeftovers(kLockFileName, kLeftoverSeconds);
  return created;
}

std::string ClaimFileName(std::string_view contents) {
  // The same sum from every build on every machine.
  return platform::LockClaimName(kLockFileName, Fnv1a64(contents));
}

namespace {

// Removes KORVELIN.NOW if it is still the file judged dead, whose contents were `dead`.  Only
// the holder of the claim on that file calls this: the dead run removes nothing any more and
// every other waiter needs the claim, so the file read here is the one removed.  Taken when the
// name is free.
platform::LockAttempt RemoveIfStillDead(std::string_view dead, bool* removed) {
  std::string now;
  const platform::LockFileState state = platform::InspectLockFile(kLockFileName, &now);
  if (state == platform::LockFileState::kAbsent) return platform::LockAttempt::Taken();
  if (state == platform::LockFileState::kHeld || now != dead) return platform::LockAttempt::Busy();
  const int error = platform::RemoveLockFileName(kLockFileName);
  if (error == 0) *removed = true;
  return error == 0 || error == platform::kErrFileNotFound ? platform::LockAttempt::Taken()
                                                           : platform::LockAttempt::Failed(error);
}

}  // namespace

platform::LockAttempt TakeOverDeadLock(std::string_view dead, InUseWatch (&claims)[kClaimLevels],
                                       double now, bool* removed) {
  *removed = false;
  std::string claimed(dead);  // the file claimed: the lock's, then that of a dead claimant
  for (InUseWatch& watch : claims) {
    const std::string name = ClaimFileName(claimed);
    const std::string token = NewToken();
    platform::LockFile claim;
    const platform::LockAttempt created =
        claim.Create(name, InUseFileContents(InUseLine(), platform::ThisProcess(), token, 0));
    if (created.taken()) {
      const platform::LockAttempt result = RemoveIfStillDead(dead, removed);
      const std::string token_line = std::string(kTokenKey) + token + "\r\n";
      claim.Remove([&](std::string_view contents) {
        return contents.find(token_line) != std::string_view::npos;
      });
      return result;
    }
    if (created.failed()) return created;
    // Another waiter's claim: waited for while its claimant may live.
    std::string contents;
    const platform::LockFileState state = platform::InspectLockFile(name, &contents);
    const InUseVerdict verdict =
        watch.Judge(state, contents, platform::ThisProcess(), platform::LookAtProcess, now);
    if (verdict != InUseVerdict::kDead && verdict != InUseVerdict::kStale) {
      return platform::LockAttempt::Busy();
    }
    claimed = contents;
  }
  return platform::LockAttempt::Busy();
}

platform::LockAttempt InUseLock::TryTake(InUseWatches& watches, double now, std::string* left_over,
                                         bool* unreached) {
  InUseWatch& watch = watches.lock;
  std::string contents;
  const platform::LockFileState state = platform::InspectLockFile(kLockFileName, &contents);
  switch (watch.Judge(state, contents, platform::ThisProcess(), platform::LookAtProcess, now)) {
    case InUseVerdict::kFree: return Create();
    case InUseVerdict::kAlive: *unreached = true; return platform::LockAttempt::Busy();
    case InUseVerdict::kHeld:
    case InUseVerdict::kOther:
    case InUseVerdict::kQuiet: return platform::LockAttempt::Busy();
    case InUseVerdict::kDead:
    case InUseVerdict::kStale: break;
  }
  // Removed by the one waiter that claims it, while it is still the dead run's file; then
  // created anew the ordinary way, so that of several waiters one alone gets it.
  const std::string line = watch.holder()->line;
  bool removed = false;
  if (const platform::LockAttempt taken = TakeOverDeadLock(contents, watches.claims, now, &removed);
      !taken.taken()) {
    return taken;
  }
  // The run that removed the dead run's file says so, whichever waiter creates the next.
  if (removed) *left_over = line;
  return Create();
}

namespace {

// Says that this run took KORVELIN.NOW over from a run that died, whose first line was `line`:
// in a status line and in KORVELIN.ERR.
void ReportTakeOver(const std::string& line) {
  WriteLine();
  WriteStatusLine(" KORVELIN.NOW Was Left by a Run That Died - Taken Over.");
  AppendLogNote("Note           : KORVELIN.NOW Left by a Run That Died Taken Over (" + line + ")");
}

}  // namespace

bool InUseLock::Wait() {
  if (Held()) return false;
  bool free = false;
  bool message_shown = false;
  bool unreached = false;
  uint32_t checks = 0;
  std::string left_over;
  InUseWatches watch(periods_.quiet);
  const TimeOfDay start = SystemTime();
  for (;;) {
    const platform::LockAttempt attempt = TryTake(watch, SteadySeconds(), &left_over, &unreached);
    if (attempt.failed()) Terminate(kErrorWritingInUseFile);
    free = attempt.taken();
    ++checks;
    if (free) break;
    if (checks == 1) {
      WriteLine();
      WriteStatus(" Korvelin is in use Elsewhere - Please Wait");
      message_shown = true;
    }
    if (checks % 100 == 0) WriteText(".");
    platform::TheConsole().Flush();  // the waiting message and its dots show while it waits
    platform::SleepMilliseconds(Milliseconds(periods_.wait_look));
    if (WaitedSeconds(start, SystemTime()) >= Settings().InUseTimeout) break;
  }
  if (message_shown) WriteLine();
  if (unreached) {
    AppendLogNote(
        "Note           : Byte-Range Locks do not Reach this Machine (KORVELIN.NOW of " +
        (watch.lock.holder() ? Describe(*watch.lock.holder()) : std::string("a live run")) +
        " Looked Free)");
  }
  if (!free) Terminate(kErrorInUse);
  if (!left_over.empty()) ReportTakeOver(left_over);
  return !left_over.empty();
}

bool InUseLock::Take() {
  if (Held()) return false;
  InUseWatches watch(periods_.quiet);
  std::string left_over;
  bool unreached = false;
  if (!TryTake(watch, SteadySeconds(), &left_over, &unreached).taken()) {
    Terminate(kErrorWritingInUseFile);
  }
  if (left_over.empty()) return false;
  ReportTakeOver(left_over);
  return true;
}

bool InUseLock::StillOwn() {
  if (!Held()) return false;
  const std::string token_line = std::string(kTokenKey) + token_ + "\r\n";
  const auto own = [&](std::string_view contents) {
    return contents.find(token_line) != std::string_view::npos;
  };
  // Nothing moves a live holder's file: one missing or another's is final.
  if (file_.Owned(own) == platform::LockFile::Ownership::kOwn) return true;
  // Lost: let go without touching what is there now, which is another run's.
  StopLife();
  SetRunLock(nullptr);
  platform::SetOwnedLockFile("");
  file_.Abandon();
  return false;
}

void InUseLock::Release() {
  if (!Held()) return;
  StopLife();
  SetRunLock(nullptr);
  // The signal cleanup forgets the name first: nothing removes it twice.
  platform::SetOwnedLockFile("");
  const std::string token_line = std::string(kTokenKey) + token_ + "\r\n";
  file_.Remove([&](std::string_view contents) {
    return contents.find(token_line) != std::string_view::npos;
  });
}

double InUseLock::HeldClock() const {
  return steady_seconds_ != nullptr ? steady_seconds_() : SteadySeconds();
}

void InUseLock::MayTakeAWhile() {
  may_take_a_while_ = true;
  StartLife();
}

bool InUseLock::TakesAWhile() const {
  // A run that has held the lock past its moments (paused, or slowed down) is no longer one of
  // moments either.
  return Held() && (may_take_a_while_ || HeldClock() - held_since_ >= periods_.moments);
}

bool InUseLock::OwnBeforeChange() {
  if (TakesAWhile()) StartLife();
  return StillOwn();
}

void InUseLock::StartLife() {
  if (life_.joinable() || !Held()) return;
  life_stop_ = false;
  life_ = std::thread([this, offset = life_offset_] {
    uint32_t life = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(life_mutex_);
        if (life_wake_.wait_for(hold, std::chrono::duration<double>(periods_.life),
                                [this] { return life_stop_; })) {
          return;
        }
      }
      // Written without the mutex: a stop waits for no more than this one write to reach a
      // slow server.  A counter that cannot be written shows no life: another machine takes
      // the lock over after its quiet period, and the checks before each change stop this run.
      static_cast<void>(file_.WriteAt(offset, LifeText(++life)));
    }
  });
}

void InUseLock::StopLife() {
  if (!life_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(life_mutex_);
    life_stop_ = true;
  }
  life_wake_.notify_all();
  // Joined, never let go: once this returns, the main thread alone touches `file_`, which it may
  // then remove, abandon or create anew.
  life_.join();
}

}  // namespace korvelin
