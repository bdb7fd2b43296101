/*
 * Checks the date type against known day numbers and a 400-year round trip, rejects impossible
 * days, and covers formatting, day arithmetic, reading typed and stored dates, the two-digit year
 * window and a replaceable clock. Every test runs in DateTest, which saves the century window
 * start before each test and puts it back afterwards, since one test changes that process-wide
 * setting.
 */
#include "runtime/date.h"

#include <gtest/gtest.h>

#include "runtime/settings.h"

namespace rt {
namespace {

// Restores the window so that no test leaks its setting into another.
class DateTest : public ::testing::Test {
 protected:
  // Read before the test body runs, so any later setCenturyWindowStart is undone in TearDown.
  void SetUp() override { saved_ = centuryWindowStart(); }
  void TearDown() override { setCenturyWindowStart(saved_); }

 private:
  int saved_ = 0;
};

TEST_F(DateTest, JulianDayNumbersOfKnownDates) {
  struct Case {
    int year, month, day;
    int32_t jdn;
  } cases[] = {
      {2000, 1, 1, 2451545},    // the J2000 epoch
      {1970, 1, 1, 2440588},    // the Unix epoch
      {1858, 11, 17, 2400001},  // the Modified Julian Day epoch (JD 2400000.5)
      {1582, 10, 15, 2299161},  // the first day of the Gregorian calendar
      {2024, 2, 29, 2460370},  {2024, 12, 14, 2460659}, {1, 1, 1, 1721426}, {9999, 12, 31, 5373484},
  };
  // Each case checks both ways: dateFromYmd gives the day number and ymdOf must give the same
  // year, month and day back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jdn);
    Date date = dateFromYmd(c.year, c.month, c.day);
    EXPECT_EQ(date.julianDay, c.jdn);
    Ymd back = ymdOf(date);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
  }
}

// expected starts at 1 January 1900's number and must grow by one for each real day; impossible
// days such as 31 April are skipped, and 400 years span a full Gregorian cycle with 1900 not leap
// and 2000 leap.
TEST_F(DateTest, EveryDayOfFourHundredYearsRoundTrips) {
  int32_t expected = dateFromYmd(1900, 1, 1).julianDay;
  for (int year = 1900; year < 2300; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        Date date = dateFromYmd(year, month, day);
        if (date.isEmpty()) continue;
        ASSERT_EQ(date.julianDay, expected) << year << "-" << month << "-" << day;
        Ymd back = ymdOf(date);
        // Comparing year, month and day as one number gives a single readable mismatch.
        ASSERT_EQ(back.year * 10000 + back.month * 100 + back.day,
                  year * 10000 + month * 100 + day);
        ++expected;
      }
    }
  }
}

// Years run from 1 to 9999, so 0 and 10000 are empty like 29 February of a non-leap year.
TEST_F(DateTest, DaysThatDoNotExistGiveTheEmptyDate) {
  EXPECT_TRUE(dateFromYmd(2023, 2, 29).isEmpty());
  EXPECT_TRUE(dateFromYmd(1900, 2, 29).isEmpty());
  EXPECT_FALSE(dateFromYmd(2000, 2, 29).isEmpty());
  EXPECT_TRUE(dateFromYmd(2024, 4, 31).isEmpty());
  EXPECT_TRUE(dateFromYmd(2024, 13, 1).isEmpty());
  EXPECT_TRUE(dateFromYmd(2024, 0, 1).isEmpty());
  EXPECT_TRUE(dateFromYmd(0, 1, 1).isEmpty());
  EXPECT_TRUE(dateFromYmd(10000, 1, 1).isEmpty());
}

// The empty date keeps the width, blanks where digits go: ten characters shown and eight stored;
// addDays crosses a year end and back into a leap February, and leaves an empty date empty.
TEST_F(DateTest, ShownAsDayMonthFourDigitYear) {
  EXPECT_EQ(formatDate(dateFromYmd(2024, 12, 14)), "14-12-2024");
  EXPECT_EQ(formatDate(dateFromYmd(1999, 1, 2)), "02-01-1999");
  EXPECT_EQ(formatDate(Date{}), "  -  -    ");
  EXPECT_EQ(dtos(dateFromYmd(2024, 12, 14)), "20241214");
  EXPECT_EQ(dtos(Date{}), "        ");
  EXPECT_EQ(formatTime({7, 5, 9}), "07:05:09");
  EXPECT_EQ(addDays(dateFromYmd(2024, 12, 31), 1), dateFromYmd(2025, 1, 1));
  EXPECT_EQ(addDays(dateFromYmd(2024, 3, 1), -1), dateFromYmd(2024, 2, 29));
  EXPECT_TRUE(addDays(Date{}, 30).isEmpty());
}

// With the 2024 setting, 74 reads as 1974 and 73 as 2073, so two-digit years fill the hundred
// years from 1974; four-digit years are taken as written.
TEST_F(DateTest, TwoDigitYearsFallInTheWindowSetAtStartUp) {
  setCenturyWindowStart(programSettings(2024).centuryWindowStart);
  struct Case {
    const char* text;
    int year;
  } cases[] = {
      {"01-01-74", 1974}, {"01-01-73", 2073}, {"31-12-00", 2000},
      {"01-01-99", 1999}, {"1-2-5", 2005},    {"01-01-1973", 1973},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Date> date = parseDate(c.text);
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(ymdOf(*date).year, c.year);
  }
  // Starting the window at 2000 moves 99 to 2099.
  setCenturyWindowStart(2000);
  EXPECT_EQ(ymdOf(*parseDate("01-01-99")).year, 2099);
}

// Slashes are accepted like dashes and outer blanks are trimmed; blank or empty text gives the
// empty date as a value, while malformed text gives no value.
TEST_F(DateTest, ReadsDatesAndRejectsWhatIsNoDate) {
  EXPECT_EQ(parseDate("14-12-2024"), dateFromYmd(2024, 12, 14));
  EXPECT_EQ(parseDate(" 14/12/2024 "), dateFromYmd(2024, 12, 14));
  EXPECT_EQ(parseDate("29-02-2024"), dateFromYmd(2024, 2, 29));
  EXPECT_EQ(parseDate("  -  -    "), Date{});
  EXPECT_EQ(parseDate(""), Date{});
  for (const char* bad : {"29-02-2023", "32-01-2024", "01-13-2024", "14-12", "14-12-2024x", "a",
                          "14--2024", "123-01-2024", "01-01-20245", "14-12-2024-1"}) {
    EXPECT_FALSE(parseDate(bad).has_value()) << bad;
  }
}

// A stored date has exactly eight characters; all blanks or all zeros give the empty date, and
// 20240230 fails as a day that does not exist.
TEST_F(DateTest, ReadsTheEightDigitsOfAStoredDate) {
  EXPECT_EQ(parseDtos("20241214"), dateFromYmd(2024, 12, 14));
  EXPECT_EQ(parseDtos("        "), Date{});
  EXPECT_EQ(parseDtos("00000000"), Date{});
  for (const char* bad : {"2024121", "202412140", "2024-1-1", "20240230", "2024 214"}) {
    EXPECT_FALSE(parseDtos(bad).has_value()) << bad;
  }
}

TEST_F(DateTest, TodayIsTheLocalDate) {
  Date now = today();
  EXPECT_FALSE(now.isEmpty());
  // A four-digit year comes back unchanged whatever the window.
  EXPECT_EQ(parseDate(formatDate(now)), now);
}

TEST_F(DateTest, AFixedClockGivesItsDayAndTimeUntilTheSystemClockIsBack) {
  std::tm noon{};
  noon.tm_year = 2024 - 1900;
  noon.tm_mon = 11;
  noon.tm_mday = 14;
  noon.tm_hour = 12;
  noon.tm_min = 34;
  noon.tm_sec = 56;
  noon.tm_isdst = -1;
  // mktime reads the fields as local time, month 11 being December and tm_isdst -1 letting it
  // choose daylight saving, so today() gives 14 December in any zone.
  const std::time_t fixed = std::mktime(&noon);
  Clock previous = setClock([fixed] { return fixed; });
  // No clock is set at start, so the previous one is empty.
  EXPECT_FALSE(previous);
  EXPECT_EQ(today(), dateFromYmd(2024, 12, 14));
  EXPECT_EQ(formatTime(timeNow()), "12:34:56");
  setClock({});
  EXPECT_NE(today(), dateFromYmd(2024, 12, 14));
}

}  // namespace
}  // namespace rt
