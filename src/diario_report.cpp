// The journal report: its lines, built by pure functions, and the walk over the journal that
// prints them page by page through the kit's print system.
#include "diario_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "kit/print/print_system.h"
#include "runtime/text.h"
#include "tables/work_area.h"

namespace diario::report {

bool inRange(const Filter& filter, rt::Date fecha, double proximo) {
  const rt::Date when =
      filter.actualesProximos == 2 ? rt::addDays(fecha, static_cast<int>(proximo)) : fecha;
  return !(when < filter.desde || when > filter.hasta);
}

bool matchesChoice(const Filter& filter, std::string_view que, std::string_view como) {
  switch (filter.todoQueComo) {
    case 2:
      return que == filter.que;
    case 3:
      return como == filter.como;
    default:
      return true;
  }
}

bool passes(const Filter& filter, const Entry& entry) {
  return inRange(filter, entry.fecha, entry.proximo) &&
         matchesChoice(filter, entry.que, entry.como);
}

std::string amountText(double amount) {
  const std::string stars(10, '*');
  if (!std::isfinite(amount) || std::fabs(amount) >= 1e12) return stars;
  char text[64];
  std::snprintf(text, sizeof text, "%10.2f", amount);
  std::string shown = text;
  if (shown.size() > 10) return stars;
  // An amount that rounds to nothing shows no sign.
  const size_t minus = shown.find("-0.00");
  if (minus != std::string::npos && minus + 5 == shown.size()) shown[minus] = ' ';
  return shown;
}

std::string entryNumberText(double numero) {
  if (!std::isfinite(numero) || std::fabs(numero) >= 1e15) return std::string(8, '*');
  char text[64];
  std::snprintf(text, sizeof text, "%08.0f", numero);
  return std::string(text).substr(0, 8);
}

namespace {

std::string dashes() { return std::string(86, '-'); }

}  // namespace

std::string detailLine(const Entry& entry) {
  const rt::Date next = rt::addDays(entry.fecha, static_cast<int>(entry.proximo));
  return entryNumberText(entry.numero) + " " + rt::dtos(entry.fecha) + " " + rt::dtos(next) + " " +
         rt::padRight(entry.que, 17) + " " + rt::padRight(entry.como, 17) + " " +
         amountText(entry.ingreso) + " " + amountText(entry.egreso);
}

std::vector<std::string> headerLines(rt::Date today) {
  return {"Fecha:   " + rt::formatDate(today), "D I A R I O ", dashes(),
          "N\xfamero   Fecha    Proximo  Que               Como              Ingreso    Egreso",
          dashes()};
}

std::vector<std::string> footerLines(int64_t ingresosCents, int64_t egresosCents) {
  return {dashes(),
          std::string(63, ' ') + amountText(static_cast<double>(ingresosCents) / 100) + " " +
              amountText(static_cast<double>(egresosCents) / 100),
          dashes()};
}

int64_t centsOf(double amount) {
  constexpr double kLimit = 9e18;
  if (!std::isfinite(amount)) return 0;
  const double cents = std::round(amount * 100);
  return static_cast<int64_t>(std::clamp(cents, -kLimit, kLimit));
}

int64_t addCents(int64_t total, int64_t cents) {
  int64_t sum;
  if (!__builtin_add_overflow(total, cents, &sum)) return sum;
  return cents > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

namespace {

// The walk over the journal in order 2, page by page, from the current (first) entry to the end.
// The fields are found once; of each entry visited only what the filter needs is read, the date
// first, and the rest only for the entries printed.
class ReportRun {
 public:
  ReportRun(Filter filter, rt::CallSite site)
      : filter_(std::move(filter)),
        site_(site),
        numero_(tables::field("NUMERO", site)),
        fecha_(tables::field("FECHA", site)),
        proximo_(tables::field("PROXIMO", site)),
        que_(tables::field("QUE", site)),
        como_(tables::field("COMO", site)),
        ingreso_(tables::field("INGRESO", site)),
        egreso_(tables::field("EGRESO", site)) {
    style_.fontName = kFont;
    style_.pointSize = kPointSize;
  }

  void walk() {
    tables::walkToEnd([this](const tables::RecordView& record) { visit(record); }, site_);
    // The last page gets its footer however full it is.
    if (nLinea_) {
      printLines(footerLines(nIngresos_, nEgresos_));
      kit::print::endPage();
    }
  }

 private:
  void visit(const tables::RecordView& record) {
    namespace kp = kit::print;
    if (!nLinea_ || *nLinea_ >= kHeaderLines + kDetailLinesPerPage) {
      if (nLinea_) {
        printLines(footerLines(nIngresos_, nEgresos_));
        kp::endPage();
        nFila_ = kTopMm;
      }
      kp::startPage();
      printLines(headerLines(today_));
      nLinea_ = kHeaderLines;
    }
    entry_.fecha = record.date(fecha_);
    entry_.proximo = record.number(proximo_);
    if (!inRange(filter_, entry_.fecha, entry_.proximo)) return;
    const std::string_view que = record.text(que_), como = record.text(como_);
    if (!matchesChoice(filter_, que, como)) return;
    entry_.numero = record.number(numero_);
    entry_.que.assign(que);
    entry_.como.assign(como);
    entry_.ingreso = record.number(ingreso_);
    entry_.egreso = record.number(egreso_);
    printLine(detailLine(entry_));
    nIngresos_ = addCents(nIngresos_, centsOf(entry_.ingreso));
    nEgresos_ = addCents(nEgresos_, centsOf(entry_.egreso));
    ++*nLinea_;
  }

  void printLine(const std::string& text) {
    nFila_ += kLineStepMm;
    kit::print::printText(nFila_, kLeftMm, text, style_);
  }
  void printLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) printLine(line);
  }

  const Filter filter_;
  const rt::CallSite site_;
  const tables::FieldDescriptor numero_, fecha_, proximo_, que_, como_, ingreso_, egreso_;
  kit::print::TextStyle style_;
  Entry entry_;  // the entry being printed, its texts' storage reused from one to the next
  const rt::Date today_ = rt::today();
  std::optional<int> nLinea_;  // the lines on the page; none before the first page
  double nFila_ = kTopMm;
  int64_t nIngresos_ = 0;
  int64_t nEgresos_ = 0;
};

}  // namespace

Entry currentEntry() {
  Entry e;
  e.numero = tables::fieldGet("NUMERO").number();
  e.fecha = tables::fieldGet("FECHA").date();
  e.proximo = tables::fieldGet("PROXIMO").number();
  e.que = tables::fieldGet("QUE").text();
  e.como = tables::fieldGet("COMO").text();
  e.ingreso = tables::fieldGet("INGRESO").number();
  e.egreso = tables::fieldGet("EGRESO").number();
  return e;
}

void printPages(const Filter& filter, rt::CallSite site) { ReportRun(filter, site).walk(); }

}  // namespace diario::report
