#include "driver/share_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/temp_directory_test_support.h"

namespace korvelin {
namespace {

const platform::ProcessIdentity kHolder{"node1/abc/pid:[4026531836]", "boot-1", 100, 5000};

TEST(ProbeContentsTest, EachBeatReadsBackWholeAndHasASizeOfItsOwn) {
  const std::string stem = ProbeStem(kHolder);
  EXPECT_EQ(stem.size(), 8u);
  EXPECT_EQ(stem, ProbeStem(kHolder));
  EXPECT_NE(stem, ProbeStem({"node2/abc/pid:[4026531836]", "boot-1", 100, 5000}));
  EXPECT_EQ(ProbeFileName(stem, 2, "probe"), ".KORVELIN.NOW." + stem + ".2.probe.tmp");
  std::vector<size_t> sizes;
  for (const ProbeState state :
       {ProbeState{.beat = 1}, ProbeState{.beat = 2, .finished = 1, .finished_micros = 123456},
        ProbeState{.beat = 3,
        .finished = 2,
        .finished_micros = 9999999999,
        .seen = {4, 0, 1234567890, 0, 9},
        .done = true}}) {
    const std::string bytes = ProbeContents(stem, 1, state);
    EXPECT_EQ(ReadProbeContents(stem, 1, bytes, bytes.size()), state);
    sizes.push_back(bytes.size());
  }
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_LT(sizes[1], sizes[2]);
}

// What a look must not take for a probe whole.
TEST(ProbeContentsTest, CutShortOfAnotherSizeOrAnothersIsNotWhole) {
  const std::string stem = ProbeStem(kHolder);
  const ProbeState state{.beat = 7, .finished = 6, .finished_micros = 700000};
  const std::string bytes = ProbeContents(stem, 1, state);
  const struct {
    const char* what;
    std::string bytes;
    uint64_t size;
  } cases[] = {
      {"cut short at an earlier size", bytes.substr(0, bytes.size() - 3), bytes.size() - 3},
      {"a size larger than the bytes", bytes, bytes.size() + 1},
      {"a size smaller than the bytes", bytes, bytes.size() - 1},
      {"another slot's", ProbeContents(stem, 2, state), bytes.size()},
      {"another stem's", ProbeContents("00000000", 1, state), bytes.size()},
      {"a dot short, the line end in its place", bytes.substr(0, bytes.size() - 3) + "\r\n",
       bytes.size() - 1},
      {"a digit that is not one",
       [&] {
         std::string b = bytes;
         b[b.find("0000000007")] = 'x';
         return b;
       }(),
       bytes.size()},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ReadProbeContents(stem, 1, c.bytes, c.size)) << c.what;
  }
}

ProbeLook Seen(uint32_t beat, double finished_seconds, bool done = false) {
  ProbeLook look;
  look.kind = ProbeLook::Kind::kSeen;
  look.state = ProbeState{.beat = beat,
                          .finished = beat - 1,
                          .finished_micros = static_cast<int64_t>(finished_seconds * 1e6),
                          .done = done};
  return look;
}

ProbeLook Inconsistent(ProbeFault fault = ProbeFault::kNone) {
  ProbeLook look;
  look.kind = ProbeLook::Kind::kInconsistent;
  look.fault = fault;
  return look;
}

// The judgement of the looks: the clocks of the two sides lie 1000 s apart, which nothing but
// a change seen late may show as lateness.
TEST(ProbeWatchTest, LatenessIsHowLongAFinishedBeatStayedUnseen) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, ProbeLook>> looks;  // this side's times
    bool unsafe;
    double lateness_at_least, lateness_at_most;
  };
  // Beats every 0.1 s on the other clock (finished at 1000 + beat / 10), looked at every 0.05 s.
  const auto fresh = [](int beats) {
    std::vector<std::pair<double, ProbeLook>> looks;
    for (int i = 2; i <= 2 * beats; ++i) {
      const uint32_t beat = static_cast<uint32_t>(i / 2);
      looks.push_back({i * 0.05 + 0.01, Seen(beat, 1000 + (beat - 1) / 10.0)});
    }
    return looks;
  };
  std::vector<Case> cases;
  cases.push_back({"every beat seen within a look", fresh(40), false, 0, 0.06});
  {
    // Beat 20 onwards shown only 3 s late: beat 19 stays in view meanwhile.
    auto looks = fresh(19);
    for (double t = 1.96; t < 4.96; t += 0.05) looks.push_back({t, Seen(19, 1001.8)});
    for (int beat = 20; beat <= 60; ++beat) {
      looks.push_back(
          {(beat - 20) * 0.1 + 4.96, Seen(static_cast<uint32_t>(beat), 1000 + (beat - 1) / 10.0)});
    }
    cases.push_back({"a view that stood still for 3 s", looks, true, 2.8, 3.2});
  }
  {
    // A second of looks that did not agree (sizes of other files), no fault to tell.
    auto looks = fresh(20);
    for (double t = 2.06; t < 3.06; t += 0.05) looks.push_back({t, Inconsistent()});
    looks.push_back({3.06, Seen(31, 1003.0)});
    looks.push_back({3.11, Seen(32, 1003.1)});
    cases.push_back({"looks that disagreed for a second", looks, false, 0.8, 1.0});
  }
  {
    auto looks = fresh(20);
    looks.push_back({2.06, Inconsistent(ProbeFault::kOldName)});
    cases.push_back({"an old name that opened", looks, true, 0, 0.06});
  }
  for (const Case& c : cases) {
    ProbeWatch watch;
    for (const auto& [now, look] : c.looks) watch.Look(now, look);
    EXPECT_EQ(watch.Unsafe(), c.unsafe) << c.what;
    EXPECT_GE(watch.Lateness(), c.lateness_at_least) << c.what;
    EXPECT_LE(watch.Lateness(), c.lateness_at_most) << c.what;
    EXPECT_EQ(watch.looks(), static_cast<int>(c.looks.size())) << c.what;
  }
}

TEST(ProbeWatchTest, FinishesAfterItsTimeUnlessBehindAndTellsGoneFromNotYet) {
  ProbeWatch watch;
  ProbeLook absent;
  watch.Look(0, absent);
  EXPECT_FALSE(watch.sighted());
  EXPECT_FALSE(watch.gone());
  EXPECT_FALSE(watch.Finished(100));
  watch.Look(1, Seen(1, 50));
  watch.Look(1 + kProbeWatchSeconds - 0.1, Seen(2, 50.1));
  EXPECT_FALSE(watch.Finished(1 + kProbeWatchSeconds - 0.1));
  // Standing still at beat 2 since: behind, and watched on.
  EXPECT_FALSE(watch.Finished(1 + kProbeWatchSeconds + kProbeLateSeconds));
  watch.Look(1 + kProbeWatchSeconds + 2, Seen(3, 50.2, true));
  EXPECT_TRUE(watch.Finished(1 + kProbeWatchSeconds + 2));
  EXPECT_TRUE(watch.other_done());
  // However far behind, no longer than the longest watch.
  EXPECT_TRUE(watch.Finished(1 + kProbeLongestWatchSeconds));
  watch.Look(30, absent);
  EXPECT_TRUE(watch.gone());
}

// -------------------------------------------------------------------------------------------
// Two sides on one clock and one file system whose views can lag

// The shared directory: every version of every name, by the time it was made.
struct FakeStore {
  struct Version {
    double at;
    std::optional<std::string> bytes;  // none: removed
    bool replaced = false;             // renamed onto the name
  };
  std::map<std::string, std::vector<Version>> names;
  std::map<std::string, double> renamed_away;  // names a rename took a file from, and when
  double now = 0;

  const Version* At(const std::string& name, double when) const {
    const auto found = names.find(name);
    if (found == names.end()) return nullptr;
    const Version* seen = nullptr;
    for (const Version& version : found->second) {
      if (version.at <= when) seen = &version;
    }
    return seen;
  }
  bool Exists(const std::string& name) const {
    const Version* v = At(name, now);
    return v != nullptr && v->bytes;
  }
  void Put(const std::string& name, std::optional<std::string> bytes, bool replaced = false) {
    names[name].push_back({now, std::move(bytes), replaced});
  }
};

// One machine's mount of the store: it shows the store as it was `delay` seconds before, and,
// with `keep_sizes`, gives a replaced file the size it had when this mount last read it (as a
// client's attribute cache does) for `keep_sizes` seconds.
class FakeMount : public ProbeFiles {
 public:
  explicit FakeMount(FakeStore& store) : store_(store) {}
  double delay = 0;
  double keep_sizes = 0;
  bool old_names_open = false;  // a name renamed away still opens, with its file's bytes

  int Read(const std::string& name, std::string* bytes, uint64_t* size) override {
    const FakeStore::Version* v = store_.At(name, store_.now - delay);
    if (old_names_open && (v == nullptr || !v->bytes) && store_.renamed_away.count(name)) {
      *bytes = "";
      *size = 0;
      return 0;
    }
    if (v == nullptr || !v->bytes) return platform::kErrFileNotFound;
    *bytes = *v->bytes;
    *size = bytes->size();
    auto kept = kept_.find(name);
    if (keep_sizes > 0 && v->replaced && kept != kept_.end() &&
        store_.now - kept->second.second < keep_sizes) {
      *size = kept->second.first;
      if (bytes->size() > *size) bytes->resize(static_cast<size_t>(*size));
      return 0;
    }
    kept_[name] = {bytes->size(), store_.now};
    return 0;
  }
  int CreateNew(const std::string& name) override {
    if (store_.Exists(name)) return platform::kErrFileExists;
    store_.Put(name, std::string());
    return 0;
  }
  int WriteInPlace(const std::string& name, std::string_view bytes) override {
    if (!store_.Exists(name)) return platform::kErrFileNotFound;
    store_.Put(name, std::string(bytes));
    return 0;
  }
  int Replace(const std::string& name, const std::string& temporary,
              std::string_view bytes) override {
    store_.Put(temporary, std::string(bytes));
    return Rename(temporary, name);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (!store_.Exists(from)) return platform::kErrFileNotFound;
    store_.Put(to, *store_.At(from, store_.now)->bytes, true);
    store_.Put(from, std::nullopt);
    store_.renamed_away[from] = store_.now;
    return 0;
  }
  int Remove(const std::string& name) override {
    if (!store_.Exists(name)) return platform::kErrFileNotFound;
    store_.Put(name, std::nullopt);
    return 0;
  }

 private:
  FakeStore& store_;
  std::map<std::string, std::pair<uint64_t, double>> kept_;  // size, when read
};

struct Outcome {
  ProbeVerdict holder, looker;
  double holder_ended = 0, looker_ended = 0;
};

// The holder starts at 0, the looker at `looker_starts`; both step every look until both end.
Outcome Exchange(FakeStore& store, FakeMount& holder_mount, FakeMount& looker_mount,
                 double looker_starts = 1) {
  const std::function<double()> clock = [&store] { return store.now; };
  const std::string stem = ProbeStem(kHolder);
  ProbeExchange holder = ProbeExchange::Holder(holder_mount, clock, stem, 10);
  ProbeExchange looker = ProbeExchange::Looker(looker_mount, clock, stem);
  Outcome outcome;
  bool holder_over = false, looker_over = false;
  for (store.now = 0; !(holder_over && looker_over) && store.now < 200;
       store.now += kProbeLookSeconds) {
    if (!holder_over && holder.Step()) {
      holder_over = true;
      outcome.holder_ended = store.now;
    }
    if (store.now >= looker_starts && !looker_over && looker.Step()) {
      looker_over = true;
      outcome.looker_ended = store.now;
    }
  }
  outcome.holder = holder.Verdict();
  outcome.looker = looker.Verdict();
  return outcome;
}

TEST(ProbeExchangeTest, TwoSoundViewsAreSafeBothWaysAndLeaveNothing) {
  FakeStore store;
  FakeMount one(store), two(store);
  const Outcome outcome = Exchange(store, one, two);
  EXPECT_EQ(outcome.holder.kind, ProbeVerdict::Kind::kSafe);
  EXPECT_EQ(outcome.looker.kind, ProbeVerdict::Kind::kSafe);
  EXPECT_LE(outcome.looker.lateness, kProbeLookSeconds * 1.5);
  EXPECT_GT(outcome.looker.looks, static_cast<int>(kProbeWatchSeconds / kProbeLookSeconds));
  // The holder holds its time; the looker ends once each has watched the other.
  EXPECT_GE(outcome.holder_ended, 10);
  EXPECT_LT(outcome.looker_ended, 1 + kProbeWatchSeconds + 2);
  EXPECT_NE(ProbeVerdictText(outcome.looker)
                .find("safe: this machine sees another's changes "
                      "at once"),
            std::string::npos);
  for (const auto& [name, versions] : store.names) {
    EXPECT_FALSE(versions.back().bytes) << name << " left behind";
    EXPECT_TRUE(name.starts_with(".KORVELIN.NOW.") && name.ends_with(".tmp")) << name;
  }
}

// Each way a view lags, shown to the side that has it; the other side sees at once.
TEST(ProbeExchangeTest, AViewThatLagsIsUnsafeOnTheSideThatHasIt) {
  struct Case {
    const char* what;
    std::function<void(FakeMount&)> lag;
    ProbeFault fault;
    double lateness_at_least;
    // A view always the same time behind passes for clocks apart, one way: only the round trip
    // shows it, to both sides alike.
    bool round_trip;
  };
  const std::vector<Case> cases = {
      {"sizes kept for a second", [](FakeMount& m) { m.keep_sizes = 1; }, ProbeFault::kOldSize, 0,
       false},
      {"old names that still open", [](FakeMount& m) { m.old_names_open = true; },
       ProbeFault::kOldName, 0, false},
      {"everything shown 3 s late", [](FakeMount& m) { m.delay = 3; }, ProbeFault::kNone, 2.5,
       true},
  };
  for (const Case& c : cases) {
    for (const bool holder_lags : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (holder_lags ? ", the holder's view" : ", the looker's"));
      FakeStore store;
      FakeMount one(store), two(store);
      c.lag(holder_lags ? one : two);
      const Outcome outcome = Exchange(store, one, two);
      const ProbeVerdict& lagging = holder_lags ? outcome.holder : outcome.looker;
      const ProbeVerdict& sound = holder_lags ? outcome.looker : outcome.holder;
      EXPECT_EQ(lagging.kind, ProbeVerdict::Kind::kUnsafe);
      EXPECT_EQ(lagging.fault, c.fault);
      EXPECT_EQ(lagging.round_trip, c.round_trip);
      EXPECT_GE(lagging.lateness, c.lateness_at_least);
      EXPECT_NE(ProbeVerdictText(lagging).find("unsafe: this machine sees another's changes "),
                std::string::npos);
      EXPECT_EQ(sound.kind, c.round_trip ? ProbeVerdict::Kind::kUnsafe : ProbeVerdict::Kind::kSafe);
      EXPECT_EQ(sound.round_trip, c.round_trip);
    }
  }
}

TEST(ProbeExchangeTest, AHolderAloneAndAHolderWithoutProbesAreSaidSo) {
  FakeStore store;
  FakeMount mount(store);
  const std::function<double()> clock = [&store] { return store.now; };
  ProbeExchange alone = ProbeExchange::Holder(mount, clock, ProbeStem(kHolder), 5);
  for (store.now = 0; !alone.Step(); store.now += kProbeLookSeconds) {
    ASSERT_LT(store.now, 6);
  }
  EXPECT_GE(store.now, 5);
  EXPECT_EQ(alone.Verdict().kind, ProbeVerdict::Kind::kNobody);

  ProbeExchange looker = ProbeExchange::Looker(mount, clock, ProbeStem(kHolder));
  const double start = store.now;
  while (!looker.Step()) {
    store.now += kProbeLookSeconds;
    ASSERT_LT(store.now - start, kProbeFirstSightSeconds + 1);
  }
  EXPECT_GE(store.now - start, kProbeFirstSightSeconds);
  EXPECT_EQ(looker.Verdict().kind, ProbeVerdict::Kind::kNoProbes);
}

// Two looking sides claim two slots; a slot taken leaves the next.
TEST(ProbeExchangeTest, EachLookingSideHasASlotOfItsOwn) {
  FakeStore store;
  FakeMount mount(store);
  const std::string stem = ProbeStem(kHolder);
  const std::function<double()> clock = [&store] { return store.now; };
  ProbeExchange holder = ProbeExchange::Holder(mount, clock, stem, 3);
  std::vector<ProbeExchange> lookers;
  for (int i = 0; i < kProbeLookers + 1; ++i) {
    lookers.push_back(ProbeExchange::Looker(mount, clock, stem));
  }
  std::vector<bool> over(lookers.size(), false);
  bool holder_over = false;
  for (store.now = 0; store.now < 60; store.now += kProbeLookSeconds) {
    holder_over = holder_over || holder.Step();
    for (size_t i = 0; i < lookers.size(); ++i) over[i] = over[i] || lookers[i].Step();
    if (holder_over && std::find(over.begin(), over.end(), false) == over.end()) break;
  }
  EXPECT_EQ(holder.Verdict().kind, ProbeVerdict::Kind::kSafe);
  EXPECT_EQ(holder.Verdict().looks > 0, true);
  for (int i = 0; i < kProbeLookers; ++i) {
    EXPECT_EQ(lookers[static_cast<size_t>(i)].Verdict().kind, ProbeVerdict::Kind::kSafe) << i;
  }
  // Every slot was taken: the last has none to write its probes under.
  EXPECT_EQ(lookers.back().Verdict().kind, ProbeVerdict::Kind::kFailed);
  EXPECT_EQ(lookers.back().Verdict().error, platform::kErrFileExists);
}

// The probes through the host, in a real directory: written, replaced, renamed and read back.
TEST(HostProbeFilesTest, ChangesAndReadsTheFilesOfTheCurrentDirectory) {
  testing::TempDirectory dir("korvelin-probes", testing::TempDirectory::Enter::kYes);
  const std::unique_ptr<ProbeFiles> files = HostProbeFiles();
  std::string bytes;
  uint64_t size = 0;
  EXPECT_EQ(files->Read(".a.tmp", &bytes, &size), platform::kErrFileNotFound);
  ASSERT_EQ(files->CreateNew(".a.tmp"), 0);
  EXPECT_EQ(files->CreateNew(".a.tmp"), platform::kErrFileExists);
  ASSERT_EQ(files->WriteInPlace(".a.tmp", "first"), 0);
  ASSERT_EQ(files->WriteInPlace(".a.tmp", "second"), 0);
  ASSERT_EQ(files->Read(".a.tmp", &bytes, &size), 0);
  EXPECT_EQ(bytes, "second");
  EXPECT_EQ(size, 6u);
  ASSERT_EQ(files->Replace(".a.tmp", ".a.new.tmp", "third!!"), 0);
  ASSERT_EQ(files->Replace(".a.tmp", ".a.new.tmp", "4"), 0);
  ASSERT_EQ(files->Read(".a.tmp", &bytes, &size), 0);
  EXPECT_EQ(bytes, "4");
  EXPECT_EQ(size, 1u);
  ASSERT_EQ(files->Rename(".a.tmp", ".b.tmp"), 0);
  EXPECT_EQ(files->Read(".a.tmp", &bytes, &size), platform::kErrFileNotFound);
  ASSERT_EQ(files->Read(".b.tmp", &bytes, &size), 0);
  EXPECT_EQ(bytes, "4");
  ASSERT_EQ(files->Remove(".b.tmp"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace korvelin
