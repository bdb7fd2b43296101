/*
 * Divides, or, for a zero divisor, notes the caller's line, raises a defaultable zero-division
 * error and returns 0.0.
 */
#include "runtime/arith.h"

#include "runtime/error.h"

namespace rt {

double divide(double a, double b, CallSite site) {
  if (b != 0.0) return a / b;
  noteLine(site);
  ErrorRecord record;
  record.kind = ErrorKind::kZeroDivision;
  record.subsystem = "BASE";
  record.subcode = 1340;
  record.description = "Divisi\xF3n por cero";
  record.operation = "/";
  record.canDefault = true;
  raiseError(record);
  return 0.0;
}

}  // namespace rt
