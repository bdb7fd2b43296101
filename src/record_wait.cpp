/*
 * Implements the waits over one process-wide Pacing that setPacing swaps. Locking retries in
 * rounds, asking the user between rounds; appending counts its attempts.
 */
#include "record_wait.h"

#include <optional>
#include <thread>

#include "kit/kit.h"

namespace record_wait {
namespace {

Pacing& pacing() {
  static Pacing current;
  return current;
}

}  // namespace

Pacing setPacing(Pacing next) {
  Pacing previous = pacing();
  pacing() = next;
  return previous;
}

bool lockCurrentRecord(const tables::Aliased& area, const std::string& question,
                       const std::string& title, rt::CallSite site) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    // giveUp is reset each round, so a Yes gives a full new patience.
    const Clock::time_point giveUp = Clock::now() + pacing().patience;
    std::optional<kit::BusyPointer> busy;
    while (true) {
      if (area.lockRecord(site)) return true;
      if (Clock::now() >= giveUp) break;
      // The busy pointer appears only after a refusal, and reset() drops it before the question.
      if (!busy) busy.emplace();
      std::this_thread::sleep_for(pacing().interval);
    }
    busy.reset();
    if (!kit::MSGYESNO(question, title)) return false;
  }
}

bool retryAppend(const std::function<bool()>& attempt) {
  std::optional<kit::BusyPointer> busy;
  for (int tries = 1;; ++tries) {
    if (attempt()) return true;
    // With appendTries 5, attempts 1 to 5 run, with four sleeps between them.
    if (tries >= pacing().appendTries) return false;
    if (!busy) busy.emplace();
    std::this_thread::sleep_for(pacing().interval);
  }
}

}  // namespace record_wait
