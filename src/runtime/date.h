// Dates as the program holds them: a Julian Day Number (Gregorian calendar), 0 for the empty
// date. Shown and read as "dd-mm-yyyy" with four-digit years; a two-digit year read from text
// falls within the hundred years that begin at the window's first year (fixed at start-up).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rt {

struct Date {
  int32_t julianDay = 0;  // 0: the empty date

  bool isEmpty() const { return julianDay == 0; }
  friend bool operator==(Date, Date) = default;
  friend auto operator<=>(Date, Date) = default;
};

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
std::optional<Date> parseDtos(const std::string& digits);

// The two-digit-year window's first year ("SET EPOCH"); set once at start-up.
void setCenturyWindowStart(int firstYear);
int centuryWindowStart();

}  // namespace rt
