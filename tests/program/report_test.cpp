// The journal report's lines without a display: the amount and number formats, the detail line's
// columns, the header and footer, the filter, and totals that add up exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "diario_report.h"
#include "runtime/date.h"

namespace {

namespace r = diario::report;

rt::Date day(int d, int m, int y) { return rt::dateFromYmd(y, m, d); }

// A stored text: the value and its blanks up to the field's 100 characters.
std::string stored(const std::string& value) {
  // The value must be at most 100 characters, or the size_t subtraction wraps; for example "LUZ"
  // becomes LUZ followed by 97 blanks, as the filter compares it.
  return value + std::string(100 - value.size(), ' ');
}

// amountText always yields ten characters: the value rounded to two decimals, right-aligned, minus
// sign included, or ten asterisks when that text needs more than ten or the value is NaN or
// infinite; -0.001 rounds to a zero shown without a sign.
TEST(ReportAmount, RightAlignedInTenWithTwoDecimalsOrTenAsterisks) {
  struct Case {
    double amount;
    const char* shown;
  };
  const Case cases[] = {
      {0, "      0.00"},
      {1234.5, "   1234.50"},
      {0.01, "      0.01"},
      {9999999.99, "9999999.99"},
      {10000000, "**********"},
      {10000000.01, "**********"},
      {9999999.996, "**********"},  // rounds up to 11 characters
      {123456789012.34, "**********"},
      {-5.25, "     -5.25"},
      {-999999.99, "-999999.99"},
      {-1000000, "**********"},
      {-0.001, "      0.00"},
      {1e300, "**********"},
      {std::numeric_limits<double>::quiet_NaN(), "**********"},
      {std::numeric_limits<double>::infinity(), "**********"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(r::amountText(c.amount), c.shown);
  }
}

// Longer numbers keep their leftmost eight digits, so 123456789 shows 12345678 rather than its low
// digits.
TEST(ReportNumber, EightDigitsWithLeadingZerosOrTheFirstEight) {
  EXPECT_EQ(r::entryNumberText(42), "00000042");
  EXPECT_EQ(r::entryNumberText(0), "00000000");
  EXPECT_EQ(r::entryNumberText(12345678), "12345678");
  EXPECT_EQ(r::entryNumberText(123456789), "12345678");
  EXPECT_EQ(r::entryNumberText(999999999999999), "99999999");
}

// The widths add up to 84: number 8, two dates of 8, Que 17, Como 17 and two amounts of 10, with
// one blank between each pair; Proximo is the date 30 days after 20 November.
TEST(ReportDetail, ColumnsStandUnderTheirTitles) {
  r::Entry e;
  e.numero = 42;
  e.fecha = day(20, 11, 2024);
  e.proximo = 30;
  e.que = stored("SUPERMERCADO CENTRAL");  // 20 characters: 17 are shown
  e.como = stored("EFECTIVO");
  e.ingreso = 0;
  e.egreso = 1234.5;
  const std::string line = r::detailLine(e);
  //                 1       9 10      18 19      27 28              44 45 46             62 63
  EXPECT_EQ(line,
            "00000042 20241120 20241220 SUPERMERCADO CENT EFECTIVO                0.00    1234.50");
  // Asserted so that the offsets checked below never index past the line's end.
  ASSERT_EQ(line.size(), 84u);

  // Each column begins where the header's fourth line puts its title.
  const std::string titles = r::headerLines(day(1, 1, 2024))[3];
  // Offsets where each column starts: Ingreso's title at 63 sits over its right-aligned
  // ten-character amount, and Egreso's at 74.
  const size_t starts[] = {0, 9, 18, 27, 45, 63, 74};
  const char* firstWords[] = {"N\xfamero", "Fecha", "Proximo", "Que", "Como", "Ingreso", "Egreso"};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(titles.compare(starts[i], std::string(firstWords[i]).size(), firstWords[i]), 0);
    EXPECT_TRUE(starts[i] == 0 || titles[starts[i] - 1] == ' ');
    // A blank before every start in both lines means no field runs into its neighbour.
    EXPECT_TRUE(starts[i] == 0 || line[starts[i] - 1] == ' ');
  }
}

// An entry without a date shows eight blanks for Fecha and for Proximo, so the 37 blanks after the
// number are two separators with two blank dates, then a separator, 17 blank Que characters and
// another separator; LUZ is padded to Como's 17 with a separator after it.
TEST(ReportDetail, ShortValuesAndEmptyDatesKeepTheColumns) {
  r::Entry e;
  e.numero = 123456789;  // nine digits: the first eight
  e.que = "";            // never shorter than 17 in the table, but the line stays 84 wide
  e.como = "LUZ";
  e.ingreso = 10000000;
  const std::string line = r::detailLine(e);
  EXPECT_EQ(line, "12345678" + std::string(9 + 9 + 19, ' ') + "LUZ" + std::string(15, ' ') +
                      "********** " + "      0.00");
  EXPECT_EQ(line.size(), 84u);
}

TEST(ReportHeader, FiveLinesWithTodaysDate) {
  const std::vector<std::string> h = r::headerLines(day(14, 12, 2024));
  ASSERT_EQ(h.size(), 5u);
  EXPECT_EQ(h[0], "Fecha:   14-12-2024");
  EXPECT_EQ(h[1], "D I A R I O ");
  EXPECT_EQ(h[2], std::string(86, '-'));
  EXPECT_EQ(h[3],
            "N\xfamero   Fecha    Proximo  Que               Como              Ingreso    Egreso");
  EXPECT_EQ(h[3].size(), 80u);
  EXPECT_EQ(h[4], h[2]);
}

// footerLines takes totals in cents: 123456 shows 1234.56, while 1000000000 cents is 10000000.00,
// too wide, so asterisks; both totals start at offset 63 under Ingreso.
TEST(ReportFooter, TotalsUnderTheAmountColumns) {
  const std::vector<std::string> f = r::footerLines(0, 0);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], std::string(86, '-'));
  EXPECT_EQ(f[1], std::string(63, ' ') + "      0.00" + " " + "      0.00");
  EXPECT_EQ(f[2], f[0]);
  EXPECT_EQ(r::footerLines(123456, 1000000000)[1], std::string(63, ' ') + "   1234.56 **********");
}

// Each 0.1 becomes 10 cents, so 100000 additions give exactly 1000000 cents, where summing doubles
// would drift; addCents clamps at the int64 limits instead of overflowing.
TEST(ReportTotals, CentsAddUpExactlyAndStopAtTheirLimit) {
  int64_t total = 0;
  for (int i = 0; i < 100000; ++i) total = r::addCents(total, r::centsOf(0.1));
  EXPECT_EQ(total, 1000000);
  // Offset 63 for ten characters is the Ingreso total, 10000.00 right-aligned.
  EXPECT_EQ(r::footerLines(total, 0)[1].substr(63, 10), "  10000.00");
  EXPECT_EQ(r::centsOf(999999999999.99), 99999999999999);
  EXPECT_EQ(r::centsOf(-0.005), -1);  // away from zero, as the stored value was rounded
  const int64_t top = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(r::addCents(top - 1, 5), top);
  EXPECT_EQ(r::addCents(std::numeric_limits<int64_t>::min() + 1, -5),
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r::amountText(static_cast<double>(top) / 100), "**********");
}

// radio1 picks the text test (1 none, 2 Que, 3 Como); the second field picks the date tested, 1
// for fecha and 2 for the date proximo days later; both range ends count, and texts must match
// exactly, blanks and case included.
TEST(ReportFilter, DatesBothEndsIncludedAndExactTexts) {
  r::Entry e;
  e.fecha = day(20, 11, 2024);
  e.proximo = 30;  // next: 20 December
  e.que = stored("LUZ");
  e.como = stored("BANCO");
  const std::string otherCase = stored("Luz");
  const std::string longer = stored("LUZ Y GAS");
  struct Case {
    const char* name;
    int radio1, radio2;
    rt::Date desde, hasta;
    std::string que, como;
    bool passes;
  };
  const rt::Date dec1 = day(1, 12, 2024), dec31 = day(31, 12, 2024);
  const Case cases[] = {
      {"Actuales outside December", 1, 1, dec1, dec31, "", "", false},
      {"Proximos inside December", 1, 2, dec1, dec31, "", "", true},
      {"first day included", 1, 1, day(20, 11, 2024), dec31, "", "", true},
      {"last day included", 1, 1, day(1, 11, 2024), day(20, 11, 2024), "", "", true},
      {"day after the end", 1, 1, day(1, 11, 2024), day(19, 11, 2024), "", "", false},
      {"start after end", 1, 1, dec31, dec1, "", "", false},
      {"Que equal", 2, 2, dec1, dec31, stored("LUZ"), "", true},
      {"Que in other case", 2, 2, dec1, dec31, otherCase, "", false},
      {"Que with more text", 2, 2, dec1, dec31, longer, "", false},
      {"Que without its blanks", 2, 2, dec1, dec31, "LUZ", "", false},
      {"Que with none chosen", 2, 2, dec1, dec31, "", "", false},
      {"Como equal", 3, 2, dec1, dec31, "", stored("BANCO"), true},
      {"Como ignores Que", 3, 2, dec1, dec31, "OTRO", stored("BANCO"), true},
      {"Como differs", 3, 2, dec1, dec31, "", stored("BANC"), false},
      {"Todo ignores both", 1, 2, dec1, dec31, "OTRO", "OTRO", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r::Filter f{c.radio1, c.radio2, c.desde, c.hasta, c.que, c.como};
    EXPECT_EQ(r::passes(f, e), c.passes);
  }
}

// The empty fecha and the empty date 30 days after it fall in no range, however wide.
TEST(ReportFilter, AnEntryWithoutADateNeverPasses) {
  r::Entry e;
  e.proximo = 30;
  r::Filter f{1, 2, day(1, 1, 1900), day(31, 12, 2999), "", ""};
  EXPECT_FALSE(r::passes(f, e));
  f.actualesProximos = 1;
  EXPECT_FALSE(r::passes(f, e));
}

}  // namespace
