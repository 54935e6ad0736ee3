#include "driver/share_probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "driver/in_use_lock.h"
#include "platform/clock.h"
#include "platform/dos_errors.h"
#include "platform/host_file.h"
#include "platform/host_path.h"
#include "platform/lock_file_names.h"
#include "support/fnv1a.h"
#include "support/termination.h"

namespace korvelin {

namespace {

constexpr std::string_view kProbeText = " Probe ";
constexpr std::string_view kWritten = "write";          // written in place, last in a beat
constexpr std::string_view kReplaced = "probe";         // replaced, second
constexpr std::string_view kReplacement = "probe.new";  // what replaces it, written first
constexpr std::string_view kMoved = "move";             // renamed, first: "<beat>.move"
constexpr size_t kBeatDigits = 10;
constexpr size_t kMicrosDigits = 16;
// The dots after the line: a length of each beat's own for 1,024 beats (well over the longest
// exchange), so that a size of another beat never passes for this one's.
constexpr uint32_t kLengths = 1024;
// What is read of a probe: all of it, and more.
constexpr size_t kProbeRead = 4096;

std::string Digits(uint64_t value, size_t width) {
  std::string text = std::to_string(value);
  return text.size() >= width ? text : std::string(width - text.size(), '0') + text;
}

bool ReadDigits(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

std::string ProbeLine(std::string_view stem, int slot) {
  return ProgramTitle() + std::string(kProbeText) + std::string(stem) + "." + std::to_string(slot) +
         " ";
}

std::string MovedKind(uint32_t beat) { return std::to_string(beat) + "." + std::string(kMoved); }

// The beat whose probe has `size` bytes, when a probe read is cut short at that size: the bytes
// of a later beat up to the size the host kept from an earlier file.
std::optional<uint32_t> SizedBeat(std::string_view stem, int slot, std::string_view bytes,
                                  uint64_t size) {
  const std::string line = ProbeLine(stem, slot);
  // Beat 0's probe is the shortest: its line, its fields and one dot.
  const size_t shortest = ProbeContents(stem, slot, ProbeState{}).size();
  uint64_t newest = 0;
  if (bytes.size() != size || size < shortest || !bytes.starts_with(line) ||
      !ReadDigits(bytes.substr(line.size(), kBeatDigits), &newest) || newest > UINT32_MAX) {
    return std::nullopt;
  }
  const uint64_t residue = size - shortest;  // the beat's, modulo kLengths
  if (residue >= kLengths) return std::nullopt;
  const uint64_t back = (newest % kLengths + kLengths - residue) % kLengths;
  if (back == 0 || back > newest) return std::nullopt;
  return static_cast<uint32_t>(newest - back);
}

}  // namespace

std::string ProbeStem(const platform::ProcessIdentity& holder) {
  const std::string words = holder.machine + " " + holder.boot + " " + std::to_string(holder.pid) +
                            " " + std::to_string(holder.start);
  // The same stem from every build on every machine.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", Fnv1a32(words));
  return hex;
}

std::string ProbeFileName(std::string_view stem, int slot, std::string_view kind) {
  return platform::LockSideName(
      kLockFileName, std::string(stem) + "." + std::to_string(slot) + "." + std::string(kind));
}

std::string ProbeContents(std::string_view stem, int slot, const ProbeState& state) {
  std::string text =
      ProbeLine(stem, slot) + Digits(state.beat, kBeatDigits) + " " +
      Digits(state.finished, kBeatDigits) + " " +
      Digits(static_cast<uint64_t>(std::max<int64_t>(state.finished_micros, 0)), kMicrosDigits);
  for (uint32_t seen : state.seen) text += " " + Digits(seen, kBeatDigits);
  text += (state.done ? " Done" : " Beat") + std::string("\r\n");
  text.append(1 + state.beat % kLengths, '.');
  text += "\r\n";
  return text;
}

std::optional<ProbeState> ReadProbeContents(std::string_view stem, int slot, std::string_view bytes,
                                            uint64_t size) {
  const std::string line = ProbeLine(stem, slot);
  const size_t seen_at = 2 * (kBeatDigits + 1) + kMicrosDigits;
  const size_t fields = seen_at + (kProbeLookers + 1) * (kBeatDigits + 1) + 5 + 2;
  if (bytes.size() != size || bytes.size() < line.size() + fields ||
      bytes.substr(0, line.size()) != line) {
    return std::nullopt;
  }
  std::string_view rest = bytes.substr(line.size());
  uint64_t beat = 0, finished = 0, micros = 0;
  const std::string_view mark = rest.substr(fields - 7, 5);
  if (!ReadDigits(rest.substr(0, kBeatDigits), &beat) || rest[kBeatDigits] != ' ' ||
      !ReadDigits(rest.substr(kBeatDigits + 1, kBeatDigits), &finished) ||
      rest[2 * kBeatDigits + 1] != ' ' ||
      !ReadDigits(rest.substr(2 * (kBeatDigits + 1), kMicrosDigits), &micros) ||
      (mark != " Done" && mark != " Beat") || rest.substr(fields - 2, 2) != "\r\n" ||
      beat > UINT32_MAX || finished > UINT32_MAX || micros > INT64_MAX) {
    return std::nullopt;
  }
  ProbeState state;
  state.beat = static_cast<uint32_t>(beat);
  state.finished = static_cast<uint32_t>(finished);
  state.finished_micros = static_cast<int64_t>(micros);
  state.done = mark == " Done";
  for (size_t i = 0; i < state.seen.size(); ++i) {
    uint64_t seen = 0;
    const size_t at = seen_at + i * (kBeatDigits + 1);
    if (rest[at] != ' ' || !ReadDigits(rest.substr(at + 1, kBeatDigits), &seen) ||
        seen > UINT32_MAX) {
      return std::nullopt;
    }
    state.seen[i] = static_cast<uint32_t>(seen);
  }
  // The whole of it, of this beat's length: nothing cut short, nothing of another beat.
  if (ProbeContents(stem, slot, state) != bytes) return std::nullopt;
  return state;
}

// -------------------------------------------------------------------------------------------
// The judgement of the looks

void ProbeWatch::Look(double now, const ProbeLook& look) {
  ++looks_;
  // The look before this one: a time at which what this look shows first was not yet seen.
  const std::optional<double> before =
      looks_ == 1 ? std::nullopt : std::optional<double>(last_look_);
  last_look_ = now;
  if (look.kind == ProbeLook::Kind::kAbsent) {
    if (sighted_) gone_ = true;
    return;
  }
  gone_ = false;
  if (!sighted_) {
    sighted_ = true;
    first_sight_ = now;
    last_moved_ = now;
  }
  if (look.fault != ProbeFault::kNone && fault_ == ProbeFault::kNone) fault_ = look.fault;
  // A size kept from a file that another beat replaced: shown that much after the replacement.
  if (look.stale_size) {
    const Sight& next = sights_[(*look.stale_size + 1) % kSights];
    if (next.beat == *look.stale_size + 1 && next.finish) {
      most_unseen_ = std::max(most_unseen_, now - *next.finish);
    }
  }
  if (look.kind == ProbeLook::Kind::kInconsistent) {
    if (!started_) never_agreed_ = now - first_sight_;
    return;
  }
  const ProbeState& state = look.state;
  if (!started_) {
    started_ = true;
    first_agreed_ = now;
  }
  if (state.beat > newest_) {
    // This look is the first sight of every beat since the newest seen before.
    constexpr uint32_t kKept = static_cast<uint32_t>(kSights);
    const uint32_t from =
        std::max<uint32_t>(newest_ + 1, state.beat >= kKept ? state.beat - kKept + 1 : 1);
    for (uint32_t beat = from; beat <= state.beat; ++beat) {
      sights_[beat % kSights] = Sight{beat, before, now, std::nullopt, newest_};
    }
    newest_ = state.beat;
    last_moved_ = now;
  }
  // The beat the other side finished before this one, and when on its clock.
  Sight& sight = sights_[state.finished % kSights];
  if (state.finished != 0 && sight.beat == state.finished) {
    const double finished = static_cast<double>(state.finished_micros) / 1e6;
    sight.finish = finished;
    least_offset_ =
        offset_known_ ? std::min(least_offset_, sight.first - finished) : sight.first - finished;
    // Unseen at the look before, and so was every beat since the newest seen by then: they
    // came a beat's time apart at the least, the earliest of them that much before this one.
    if (sight.before) {
      const uint32_t earlier = sight.after == 0 ? 0 : state.finished - (sight.after + 1);
      most_unseen_ = std::max(most_unseen_, *sight.before - finished + earlier * kProbeBeatSeconds);
    }
    offset_known_ = true;
  }
  other_done_ = state.done;
}

double ProbeWatch::Behind(double now) const { return sighted_ ? now - last_moved_ : 0; }

bool ProbeWatch::Finished(double now) const {
  if (!sighted_) return false;
  if (now - first_sight_ >= kProbeLongestWatchSeconds) return true;
  return started_ && now - first_agreed_ >= kProbeWatchSeconds && Behind(now) <= kProbeLateSeconds;
}

double ProbeWatch::Lateness() const {
  if (!started_) return never_agreed_;
  return offset_known_ ? std::max(0.0, most_unseen_ - least_offset_) : 0;
}

// -------------------------------------------------------------------------------------------
// One side's probes

ProbeSide::~ProbeSide() {
  if (started_) Stop();
}

int ProbeSide::Start() {
  const int error = files_.CreateNew(ProbeFileName(stem_, slot_, kWritten));
  if (error != 0) return error;
  started_ = true;
  start_ = clock_();
  next_beat_ = start_;
  return 0;
}

int ProbeSide::Beat(bool done) {
  const double now = clock_();
  if (!started_ || now < next_beat_) return 0;
  next_beat_ = now + kProbeBeatSeconds;
  const uint32_t beat = ++beat_;
  const ProbeState state{beat, finished_, finished_micros_, seen_, done};
  const std::string contents = ProbeContents(stem_, slot_, state);
  // In the order the other side proves them in reverse: a failed step ends the beat, so that
  // a file written later never shows a beat that an earlier one lacks.
  const std::string moved = ProbeFileName(stem_, slot_, MovedKind(beat));
  int error = moved_ == 0 ? files_.CreateNew(moved)
                          : files_.Rename(ProbeFileName(stem_, slot_, MovedKind(moved_)), moved);
  if (error != 0) return error;
  moved_ = beat;
  if ((error = files_.Replace(ProbeFileName(stem_, slot_, kReplaced),
                              ProbeFileName(stem_, slot_, kReplacement), contents)) != 0) {
    return error;
  }
  if ((error = files_.WriteInPlace(ProbeFileName(stem_, slot_, kWritten), contents)) != 0) {
    return error;
  }
  // Told with the next beat: when this one was whole for the other side to see.
  const double finished = clock_();
  finished_ = beat;
  finished_micros_ = static_cast<int64_t>((finished - start_) * 1e6);
  finishes_[beat % kFinishes] = {beat, finished};
  return 0;
}

std::optional<double> ProbeSide::FinishedAt(uint32_t beat) const {
  const auto& [finished, at] = finishes_[beat % kFinishes];
  if (beat == 0 || finished != beat) return std::nullopt;
  return at;
}

void ProbeSide::Stop() {
  if (!started_) return;
  started_ = false;
  // The file looked at first goes first: a look that found it finds the others.
  files_.Remove(ProbeFileName(stem_, slot_, kWritten));
  files_.Remove(ProbeFileName(stem_, slot_, kReplaced));
  files_.Remove(ProbeFileName(stem_, slot_, kReplacement));
  if (moved_ != 0) files_.Remove(ProbeFileName(stem_, slot_, MovedKind(moved_)));
}

ProbeLook ProbeSide::LookAt(int slot) {
  ProbeLook look;
  std::string bytes;
  uint64_t size = 0;
  const int written = files_.Read(ProbeFileName(stem_, slot, kWritten), &bytes, &size);
  if (written == platform::kErrFileNotFound) return look;
  look.kind = ProbeLook::Kind::kInconsistent;
  if (written != 0) return look;
  // Written in place, it may be read while it is written: no proof of anything when it does
  // not read whole.
  const std::optional<ProbeState> last = ReadProbeContents(stem_, slot, bytes, size);
  if (!last) return look;
  ProbeLook earlier = LookBefore(slot, *last);
  // A file system that gives a file's size by its name and its bytes by the open file (FUSE)
  // can pair the bytes of one file with the size of the one that replaced it after the open: a
  // fresh open puts that right, as a run's read of the BBS's files does.  A view that lags stays,
  // and a size older than the bytes (read cut short at the size of an earlier beat) is a cache's
  // however soon it goes.
  if (earlier.fault != ProbeFault::kNone && !earlier.stale_size) earlier = LookBefore(slot, *last);
  earlier.state = *last;
  return earlier;
}

ProbeLook ProbeSide::LookBefore(int slot, const ProbeState& last) {
  ProbeLook look;
  look.kind = ProbeLook::Kind::kInconsistent;
  std::string bytes;
  uint64_t size = 0;
  // Replaced before it in every beat: it shows that beat or a later one, whole, by its size.
  const int replaced = files_.Read(ProbeFileName(stem_, slot, kReplaced), &bytes, &size);
  if (replaced == platform::kErrFileNotFound) {
    // Unless the other side has just removed its probes.
    std::string again;
    if (files_.Read(ProbeFileName(stem_, slot, kWritten), &again, &size) ==
        platform::kErrFileNotFound) {
      look.kind = ProbeLook::Kind::kAbsent;
      return look;
    }
    look.fault = ProbeFault::kOldFile;
    return look;
  }
  if (replaced != 0) return look;
  const std::optional<ProbeState> before = ReadProbeContents(stem_, slot, bytes, size);
  if (!before) {
    look.fault = ProbeFault::kOldSize;
    look.stale_size = SizedBeat(stem_, slot, bytes, size);
    return look;
  }
  if (before->beat < last.beat) {
    look.fault = ProbeFault::kOldFile;
    return look;
  }
  // Renamed away from the name of the beat before, before either was changed.
  if (last.beat >= 2 &&
      files_.Read(ProbeFileName(stem_, slot, MovedKind(last.beat - 1)), &bytes, &size) == 0) {
    look.fault = ProbeFault::kOldName;
    return look;
  }
  // And found under the name of the beat the replaced file shows, or of one after it (the
  // other side moves on meanwhile): not found, a view behind, or a side that was quick.
  for (uint32_t beat = before->beat; beat <= before->beat + 3; ++beat) {
    if (files_.Read(ProbeFileName(stem_, slot, MovedKind(beat)), &bytes, &size) == 0) {
      look.kind = ProbeLook::Kind::kSeen;
      return look;
    }
  }
  return look;
}

// -------------------------------------------------------------------------------------------
// The probe files of the system directory

namespace {

// Nothing here is flushed to stable storage: the probes need to be seen, not kept, and a flush
// that takes its time on a busy disk would pass for a view that lags.  Every file is closed
// after its change, which is what close-to-open needs (an NFS client writes back at a close).
class HostFiles : public ProbeFiles {
 public:
  int Read(const std::string& name, std::string* bytes, uint64_t* size) override {
    platform::HostFile file;
    if (int error = file.OpenExisting(name, platform::Access::kRead, platform::Sharing::kDenyNone);
        error != 0) {
      return error;
    }
    bytes->resize(kProbeRead);
    size_t got = 0;
    int error = file.Size(size);
    if (error == 0) error = file.Read(bytes->data(), bytes->size(), &got);
    bytes->resize(got);
    return error;
  }
  int CreateNew(const std::string& name) override {
    platform::HostFile file;
    return file.CreateExclusive(name);
  }
  int WriteInPlace(const std::string& name, std::string_view bytes) override {
    platform::HostFile file;
    if (int error =
            file.OpenExisting(name, platform::Access::kReadWrite, platform::Sharing::kDenyNone);
        error != 0) {
      return error;
    }
    if (int error = file.Write(bytes.data(), bytes.size()); error != 0) return error;
    if (int error = file.Truncate(bytes.size()); error != 0) return error;
    return file.Flush();
  }
  int Replace(const std::string& name, const std::string& temporary,
              std::string_view bytes) override {
    // Left by a beat that failed, or a side that died.
    platform::DeleteFile(temporary);
    {
      platform::HostFile file;
      if (int error = file.CreateExclusive(temporary); error != 0) return error;
      if (int error = file.Write(bytes.data(), bytes.size()); error != 0) return error;
      if (int error = file.Flush(); error != 0) return error;
    }
    return platform::RenameFile(temporary, name);
  }
  int Rename(const std::string& from, const std::string& to) override {
    return platform::RenameFile(from, to);
  }
  int Remove(const std::string& name) override { return platform::DeleteFile(name); }
};

}  // namespace

std::unique_ptr<ProbeFiles> HostProbeFiles() { return std::make_unique<HostFiles>(); }

// -------------------------------------------------------------------------------------------
// The exchange

ProbeExchange::ProbeExchange(ProbeFiles& files, std::function<double()> clock, std::string stem,
                             bool holder, double hold_seconds)
    : files_(&files),
      clock_(std::move(clock)),
      stem_(std::move(stem)),
      holder_(holder),
      hold_seconds_(hold_seconds) {}

ProbeExchange ProbeExchange::Holder(ProbeFiles& files, std::function<double()> clock,
                                    std::string stem, double hold_seconds) {
  return ProbeExchange(files, std::move(clock), std::move(stem), true, hold_seconds);
}

ProbeExchange ProbeExchange::Looker(ProbeFiles& files, std::function<double()> clock,
                                    std::string stem) {
  return ProbeExchange(files, std::move(clock), std::move(stem), false, 0);
}

bool ProbeExchange::Finish() {
  if (side_) side_->Stop();
  over_ = true;
  return true;
}

bool ProbeExchange::Step() {
  if (over_) return true;
  const double now = clock_();
  if (!begun_) {
    begun_ = true;
    begin_ = now;
    if (holder_) {
      side_ = std::make_unique<ProbeSide>(*files_, clock_, stem_, 0);
      if ((error_ = side_->Start()) != 0) {
        side_.reset();
        return Finish();
      }
    } else {
      // The first slot free: the holder looks at each.
      for (int slot = 1; slot <= kProbeLookers && !side_; ++slot) {
        side_ = std::make_unique<ProbeSide>(*files_, clock_, stem_, slot);
        if ((error_ = side_->Start()) != 0) side_.reset();
      }
      if (!side_) return Finish();
      error_ = 0;
      peers_.push_back(Peer{0, {}, {}, 0, {}});
    }
  }
  return holder_ ? StepHolder(now) : StepLooker(now);
}

void ProbeExchange::Watch(Peer& peer, double now, const ProbeLook& look) {
  peer.watch.Look(now, look);
  if (look.kind != ProbeLook::Kind::kSeen) return;
  side_->Saw(peer.slot, look.state.beat);
  // This side's beats coming back: timed from their finish to their first sight, on this clock.
  const uint32_t echoed = look.state.seen[static_cast<size_t>(side_->slot())];
  if (echoed <= peer.echoed) return;
  peer.echoed = echoed;
  if (const std::optional<double> finished = side_->FinishedAt(echoed)) {
    peer.least_round = std::min(peer.least_round.value_or(now - *finished), now - *finished);
  }
}

bool ProbeExchange::StepHolder(double now) {
  // A looking side shows itself by its first probe in a slot.
  for (int slot = 1; slot <= kProbeLookers; ++slot) {
    if (std::none_of(peers_.begin(), peers_.end(), [&](const Peer& p) { return p.slot == slot; })) {
      ProbeLook look = side_->LookAt(slot);
      if (look.kind == ProbeLook::Kind::kAbsent) continue;
      peers_.push_back(Peer{slot, {}, {}, 0, {}});
      Watch(peers_.back(), now, look);
    }
  }
  bool all_finished = true;
  bool all_over = true;
  for (Peer& peer : peers_) {
    if (!peer.watch.gone()) Watch(peer, now, side_->LookAt(peer.slot));
    if (!peer.finished_at && peer.watch.Finished(now)) peer.finished_at = now;
    all_finished = all_finished && (peer.finished_at || peer.watch.gone());
    // Over when the looking side has gone, or has seen this one's done (or had the time to).
    const bool over = peer.watch.gone() ||
                      (peer.finished_at && (peer.watch.other_done() ||
                                            now - *peer.finished_at >= kProbeLongestWatchSeconds));
    all_over = all_over && over;
  }
  side_->Beat(!peers_.empty() && all_finished);
  const double held = now - begin_;
  if ((held >= hold_seconds_ && all_over) ||
      held >= hold_seconds_ + kProbeFirstSightSeconds + 3 * kProbeLongestWatchSeconds) {
    return Finish();
  }
  return false;
}

bool ProbeExchange::StepLooker(double now) {
  Peer& holder = peers_.front();
  Watch(holder, now, side_->LookAt(0));
  if (!holder.watch.sighted() && now - begin_ >= kProbeFirstSightSeconds) {
    no_probes_ = true;
    return Finish();
  }
  if (holder.watch.gone()) return Finish();
  if (!holder.finished_at && holder.watch.Finished(now)) holder.finished_at = now;
  side_->Beat(holder.finished_at.has_value());
  if (holder.finished_at &&
      (holder.watch.other_done() || now - *holder.finished_at >= kProbeLongestWatchSeconds)) {
    return Finish();
  }
  return false;
}

ProbeVerdict ProbeExchange::Verdict() const {
  ProbeVerdict verdict;
  if (error_ != 0) {
    verdict.kind = ProbeVerdict::Kind::kFailed;
    verdict.error = error_;
    return verdict;
  }
  if (no_probes_) {
    verdict.kind = ProbeVerdict::Kind::kNoProbes;
    return verdict;
  }
  if (peers_.empty()) return verdict;  // nobody looked
  verdict.kind = ProbeVerdict::Kind::kSafe;
  for (const Peer& peer : peers_) {
    const ProbeWatch& watch = peer.watch;
    verdict.looks += watch.looks();
    verdict.lateness = std::max(verdict.lateness, watch.Lateness());
    const double round_late = peer.least_round ? *peer.least_round - kProbeRoundSeconds : 0;
    if (watch.Unsafe()) {
      if (verdict.kind != ProbeVerdict::Kind::kUnsafe) verdict.fault = watch.fault();
      verdict.kind = ProbeVerdict::Kind::kUnsafe;
    } else if (round_late > kProbeLateSeconds) {
      // Every change took that long to go round: late one way, this side cannot tell which.
      verdict.lateness = std::max(verdict.lateness, round_late);
      verdict.round_trip = verdict.kind != ProbeVerdict::Kind::kUnsafe;
      verdict.kind = ProbeVerdict::Kind::kUnsafe;
    } else if (!peer.finished_at && verdict.kind == ProbeVerdict::Kind::kSafe) {
      verdict.kind = ProbeVerdict::Kind::kGone;
    }
  }
  return verdict;
}

double SteadyProbeSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ProbeVerdict RunProbeExchange(ProbeExchange& exchange) {
  while (!exchange.Step()) {
    platform::SleepMilliseconds(static_cast<int>(kProbeLookSeconds * 1000));
  }
  return exchange.Verdict();
}

// -------------------------------------------------------------------------------------------
// What the sysop reads

namespace {

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::max(seconds, 0.1));
  return text;
}

std::string FaultText(ProbeFault fault) {
  switch (fault) {
    case ProbeFault::kOldSize: return "a file replaced there showed here with another's size";
    case ProbeFault::kOldFile: return "a file replaced there showed here as it was before";
    case ProbeFault::kOldName: return "a file renamed there still opened here under its old name";
    case ProbeFault::kNone: break;
  }
  return "its changes showed here only after that long";
}

}  // namespace

std::string ProbeVerdictText(const ProbeVerdict& verdict) {
  switch (verdict.kind) {
    case ProbeVerdict::Kind::kNobody:
      return "no other machine ran --check-locks meanwhile: what it sees of this one's changes "
             "was not measured";
    case ProbeVerdict::Kind::kNoProbes:
      return "KORVELIN.NOW's holder writes no probes (a Korvelin without them): only the lock "
             "was checked";
    case ProbeVerdict::Kind::kGone:
      return "the other machine's probes went before they could be watched: run the check again";
    case ProbeVerdict::Kind::kFailed:
      return "this machine could not write its probes beside KORVELIN.NOW (DOS error " +
             std::to_string(verdict.error) + ")";
    case ProbeVerdict::Kind::kSafe:
      return "safe: this machine sees another's changes at once (within " +
             SecondsText(verdict.lateness) + " s in " + std::to_string(verdict.looks) + " looks)";
    case ProbeVerdict::Kind::kUnsafe: break;
  }
  return "unsafe: this machine sees another's changes " + SecondsText(verdict.lateness) +
         " s late (" +
         (verdict.round_trip ? std::string("or the other sees this one's: every change took that "
                                           "long more to go from one to the other and back")
                             : FaultText(verdict.fault)) +
         "): a run here can read an old TODAY.BBS or YESTER.BBS and lose calls. Mount as the "
         "sysop guide's table of file systems says";
}

}  // namespace korvelin
