#include "runtime/date.h"

#include <cstdio>
#include <ctime>

#include "runtime/settings.h"

namespace rt {
namespace {

constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;
const char kEmptyDateText[] = "  -  -    ";
const char kEmptyDtos[] = "        ";

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' '; }

Clock& clock() {
  static Clock current;
  return current;
}

std::tm localNow() {
  std::time_t now = clock() ? clock()() : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// The year of the window [start, start + 99] that ends in the given two digits.
int windowYear(int twoDigits) {
  int start = centuryWindowStart();
  int year = start - ((start % 100) + 100) % 100 + twoDigits;
  return year < start ? year + 100 : year;
}

}  // namespace

// Gregorian calendar to Julian Day Number with integer arithmetic (months counted from March so
// that the leap day falls at the end of the counted year).
Date dateFromYmd(int year, int month, int day) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month)) {
    return Date{};
  }
  int a = (14 - month) / 12;
  int y = year + 4800 - a;
  int m = month + 12 * a - 3;
  int jdn = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
  return Date{jdn};
}

Ymd ymdOf(Date date) {
  if (date.isEmpty()) return Ymd{};
  int a = date.julianDay + 32044;
  int b = (4 * a + 3) / 146097;
  int c = a - 146097 * b / 4;
  int d = (4 * c + 3) / 1461;
  int e = c - 1461 * d / 4;
  int m = (5 * e + 2) / 153;
  Ymd ymd;
  ymd.day = e - (153 * m + 2) / 5 + 1;
  ymd.month = m + 3 - 12 * (m / 10);
  ymd.year = 100 * b + d - 4800 + m / 10;
  return ymd;
}

Clock setClock(Clock next) {
  Clock previous = std::move(clock());
  clock() = std::move(next);
  return previous;
}

Date today() { return localDateTime().date; }

Date addDays(Date date, int days) {
  if (date.isEmpty()) return date;
  return Date{date.julianDay + days};
}

std::string formatDate(Date date) {
  if (date.isEmpty()) return kEmptyDateText;
  Ymd ymd = ymdOf(date);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", ymd.day, ymd.month, ymd.year);
  return text;
}

std::string dtos(Date date) {
  if (date.isEmpty()) return kEmptyDtos;
  Ymd ymd = ymdOf(date);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d", ymd.year, ymd.month, ymd.day);
  return text;
}

// Day, month and year are runs of digits divided by one separator each ("-", or "/" and "."
// as users type them); a year of one or two digits goes through the window. Blanks around the
// date are ignored; a text of blanks and separators only is the empty date.
std::optional<Date> parseDate(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  bool anyDigit = false;
  for (size_t i = begin; i < end; ++i) anyDigit = anyDigit || isDigit(text[i]);
  if (!anyDigit) {
    for (size_t i = begin; i < end; ++i) {
      if (text[i] != '-' && text[i] != '/' && text[i] != '.' && !isBlank(text[i])) {
        return std::nullopt;
      }
    }
    return Date{};
  }
  int parts[3] = {0, 0, 0};
  size_t digitsOf[3] = {0, 0, 0};
  size_t pos = begin;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (pos >= end || (text[pos] != '-' && text[pos] != '/' && text[pos] != '.')) {
        return std::nullopt;
      }
      ++pos;
    }
    while (pos < end && isDigit(text[pos]) && digitsOf[part] < 4) {
      parts[part] = parts[part] * 10 + (text[pos] - '0');
      ++digitsOf[part];
      ++pos;
    }
    size_t maxDigits = part == 2 ? 4 : 2;
    if (digitsOf[part] == 0 || digitsOf[part] > maxDigits) return std::nullopt;
  }
  if (pos != end) return std::nullopt;
  int year = digitsOf[2] <= 2 ? windowYear(parts[2]) : parts[2];
  Date date = dateFromYmd(year, parts[1], parts[0]);
  if (date.isEmpty()) return std::nullopt;
  return date;
}

// Eight blanks are the empty date; so are eight zeros, which some writers of DBF files store.
std::optional<Date> parseDtos(std::string_view digits) {
  if (digits.size() != 8) return std::nullopt;
  if (digits == std::string_view(kEmptyDtos) || digits == "00000000") return Date{};
  int value[3] = {0, 0, 0};
  static constexpr size_t kStart[3] = {0, 4, 6}, kLength[3] = {4, 2, 2};
  for (int part = 0; part < 3; ++part) {
    for (size_t i = kStart[part]; i < kStart[part] + kLength[part]; ++i) {
      if (!isDigit(digits[i])) return std::nullopt;
      value[part] = value[part] * 10 + (digits[i] - '0');
    }
  }
  Date date = dateFromYmd(value[0], value[1], value[2]);
  if (date.isEmpty()) return std::nullopt;
  return date;
}

void setCenturyWindowStart(int firstYear) { settings().centuryWindowStart = firstYear; }

int centuryWindowStart() { return settings().centuryWindowStart; }

TimeOfDay timeNow() { return localDateTime().time; }

LocalDateTime localDateTime() {
  std::tm local = localNow();
  return LocalDateTime{dateFromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                       TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec}};
}

std::string formatTime(TimeOfDay time) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
  return text;
}

}  // namespace rt
