// The journal report that the print options window "Win_I" (diario_print_options.h) prints, of
// the journal unit. The report's lines are built from an entry or from totals by functions that
// read nothing else (passes, the texts and the lines below), so that their columns and formats
// can be checked without a display; currentEntry() and printPages() read the journal table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/callsite.h"
#include "runtime/date.h"

namespace diario::report {

// A page: 5 header lines, at most 78 detail lines, 3 footer lines, 3 mm apart from 23 mm down,
// all at 20 mm from the left edge in "Courier New" 10 pt.
inline constexpr int kHeaderLines = 5;  // headerLines()
inline constexpr int kDetailLinesPerPage = 78;
inline constexpr double kLineStepMm = 3;
inline constexpr double kTopMm = 20;  // the first line stands one step below it
inline constexpr double kLeftMm = 20;
inline constexpr const char* kFont = "Courier New";
inline constexpr double kPointSize = 10;

// One journal entry as the report reads it.
struct Entry {
  double numero = 0;
  rt::Date fecha;
  double proximo = 0;
  std::string que;   // as stored: 100 characters with their trailing blanks
  std::string como;  // likewise
  double ingreso = 0;
  double egreso = 0;
};

// What Win_I asks for. que and como are the chosen items' texts (empty when none is chosen).
struct Filter {
  int todoQueComo = 1;       // Radio_1: 1 "Todo", 2 "Que", 3 "Como"
  int actualesProximos = 1;  // Radio_2: 1 "Actuales" (FECHA), 2 "Próximos" (FECHA + PROXIMO)
  rt::Date desde, hasta;     // both ends included
  std::string que, como;
};

// Whether the report prints the entry: its date (or next date) within the range and, for "Que"
// or "Como", that field equal to the chosen text byte for byte over its whole length.
bool passes(const Filter& filter, const Entry& entry);
// The two halves of passes(): the date (FECHA, or FECHA plus PROXIMO days for "Próximos") within
// the range, and the chosen QUE or COMO text.
bool inRange(const Filter& filter, rt::Date fecha, double proximo);
bool matchesChoice(const Filter& filter, std::string_view que, std::string_view como);

// 10 characters: right-aligned with 2 decimals, no thousands separator; 10 asterisks when it
// does not fit (10,000,000.00 and more, -1,000,000.00 and less, or no finite number).
std::string amountText(double amount);
// 8 characters: the entry number's digits with leading zeros, its first 8 when it has more.
std::string entryNumberText(double numero);
// 84 characters: number, date, next date, 17 of QUE, 17 of COMO, income, expense.
std::string detailLine(const Entry& entry);
std::vector<std::string> headerLines(rt::Date today);
// The totals in cents, which add up exactly however many entries there are.
std::vector<std::string> footerLines(int64_t ingresosCents, int64_t egresosCents);
// The current record of the current work area's table as the report reads it.
Entry currentEntry();
// Records the report's pages for the entries of the current work area's table, from its current
// entry to its end in its controlling order, between the print system's startDoc and endDoc.
// Its calls into the table are noted at `site`, the caller's line.
void printPages(const Filter& filter, rt::CallSite site = {});

// An amount as whole cents, and a total that gains one without overflowing.
int64_t centsOf(double amount);
int64_t addCents(int64_t total, int64_t cents);

}  // namespace diario::report
