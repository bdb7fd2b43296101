/*
 * Raises an error described as "fails" after noting a call site, either directly or through
 * helpers that keep or hand on their caller's site.
 */
#include "callstack_elsewhere.h"

#include "runtime/callstack.h"
#include "runtime/error.h"

namespace rt::elsewhere {

void failingOperation(CallSite site) {
  noteLine(site);
  ErrorRecord record;
  record.description = "fails";
  raiseError(record);
}

void helperKeepingItsOwnSite() { failingOperation(); }

void helperHandingTheSiteOn(CallSite site) { failingOperation(site); }

}  // namespace rt::elsewhere
