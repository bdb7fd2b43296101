// The first day of the current month, the print options' first date.
#include "procedures.h"
#include "runtime/callstack.h"
#include "runtime/date.h"

rt::Date PRIMERDIADELMES(rt::CallSite site) {
  rt::ProcedureFrame frame("PRIMERDIADELMES", site);
  const rt::Ymd today = rt::ymdOf(rt::today());
  return rt::dateFromYmd(today.year, today.month, 1);
}
