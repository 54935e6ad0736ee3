#pragma once

// The one wait of the tests for a state that another thread or process brings about: it looks
// again and again, a short pause between looks, until the state holds or a deadline passes, so
// that a test waits as long as the state takes and no longer, and never on a guess of a timing.

#include <chrono>
#include <thread>

namespace korvelin::testing {

/// How long a test waits for a state by default: far past what any state takes on a loaded
/// machine, so that only a fault reaches it.
inline constexpr std::chrono::seconds kPollDeadline{30};

/// Looks at `holds` until it answers true (then true) or `deadline` has passed (then false, after
/// one last look).  The pause between looks is short against what the tests wait for.
template <typename Predicate>
bool PollUntil(Predicate holds, std::chrono::steady_clock::duration deadline = kPollDeadline,
               std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return holds();
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace korvelin::testing
