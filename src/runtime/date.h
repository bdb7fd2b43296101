// Dates as the program holds them: a Julian Day Number (Gregorian calendar), 0 for the empty
// date. Shown and read as "dd-mm-yyyy" with four-digit years; a two-digit year read from text
// falls within the hundred years that begin at the window's first year (fixed at start-up).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rt {

struct Date {
  int32_t julianDay = 0;  // 0: the empty date

  bool isEmpty() const { return julianDay == 0; }
  friend bool operator==(Date, Date) = default;
  friend auto operator<=>(Date, Date) = default;
};

// The empty date when the day does not exist (30 February, month 13, year 0 or above 9999).
Date dateFromYmd(int year, int month, int day);
struct Ymd {
  int year = 0, month = 0, day = 0;
};
Ymd ymdOf(Date date);  // {0, 0, 0} for the empty date
Date today();

// "dd-mm-yyyy"; the empty date shows as "  -  -    ".
std::string formatDate(Date date);
// "yyyymmdd" as a DBF date field stores it; eight blanks for the empty date.
std::string dtos(Date date);
// Reads "dd-mm-yyyy" (or a two-digit year through the window); nullopt when it is no date.
std::optional<Date> parseDate(const std::string& text);
// Reads the eight digits of a DBF date field; eight blanks give the empty date.
std::optional<Date> parseDtos(std::string_view digits);

// The two-digit-year window's first year; set once at start-up. It lives in rt::settings().
void setCenturyWindowStart(int firstYear);
int centuryWindowStart();

// The date n days later (earlier for a negative n); the empty date stays empty.
Date addDays(Date date, int days);

// Local time of day, as the status-bar clock and the error log show it.
struct TimeOfDay {
  int hour = 0, minute = 0, second = 0;
};
TimeOfDay timeNow();
// Today's date and the time of day read from one look at the clock (no midnight between them).
struct LocalDateTime {
  Date date;
  TimeOfDay time;
};
LocalDateTime localDateTime();
std::string formatTime(TimeOfDay time);  // "hh:mm:ss", 24-hour clock

// The clock that today(), timeNow() and localDateTime() read, as seconds since the epoch taken
// in local time: the system's unless tests fix a day. An empty function gives the system's
// back. Returns the clock it replaces.
using Clock = std::function<std::time_t()>;
Clock setClock(Clock clock);

}  // namespace rt
