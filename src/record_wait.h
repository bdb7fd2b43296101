// Waiting for a record that another running copy of the program holds, the same way in the
// journal and in the help window: the lock is asked again at a steady pace, and an append whose
// new record is held elsewhere is tried again. While the program waits the mouse pointer shows
// it is busy (kit::BusyPointer); never while the user is asked a question.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "runtime/callsite.h"
#include "tables/work_area.h"

namespace record_wait {

// The lock is asked again every `interval`; after `patience` the user is asked whether to keep
// waiting. An append is tried `appendTries` times, `interval` apart.
struct Pacing {
  std::chrono::milliseconds interval{40};
  std::chrono::milliseconds patience{3000};
  int appendTries = 5;
};
Pacing setPacing(Pacing pacing);  // returns the pacing it replaces

// Asks for the lock of `area`'s current record until it is granted. After each `patience` the
// user is asked `question` (Yes: wait on). False when the user stopped: then no lock is held.
// `site` is the caller's line, noted by each lock request.
bool lockCurrentRecord(const tables::Aliased& area, const std::string& question,
                       const std::string& title, rt::CallSite site = {});

// Runs `attempt` until it gives true, at most appendTries times. False when every attempt gave
// false.
bool retryAppend(const std::function<bool()>& attempt);

}  // namespace record_wait
