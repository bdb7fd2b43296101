// A fixed day for tests: while a ScopedToday lives, every reading of the runtime's clock
// (rt::today(), rt::timeNow()) gives noon of that day in local time, so no test depends on the
// day it runs on. The clock that was installed before comes back when it ends.
#pragma once

#include <ctime>

#include "runtime/date.h"

namespace testing_support {

// A moment of `day` in local time, as seconds since the epoch (the unit of rt::Clock).
inline std::time_t localTimeOf(rt::Date day, int hour, int minute, int second) {
  const rt::Ymd ymd = rt::ymdOf(day);
  std::tm t{};
  t.tm_year = ymd.year - 1900;
  t.tm_mon = ymd.month - 1;
  t.tm_mday = ymd.day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}
inline std::time_t noonOf(rt::Date day) { return localTimeOf(day, 12, 0, 0); }

class ScopedToday {
 public:
  explicit ScopedToday(rt::Date day)
      : previous_(rt::setClock([noon = noonOf(day)] { return noon; })) {}
  ~ScopedToday() { rt::setClock(std::move(previous_)); }
  ScopedToday(const ScopedToday&) = delete;
  ScopedToday& operator=(const ScopedToday&) = delete;

 private:
  rt::Clock previous_;
};

}  // namespace testing_support
