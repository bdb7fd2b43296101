// Arithmetic that can raise a runtime error.
#pragma once

#include "runtime/callstack.h"

namespace rt {

// a / b. A zero divisor raises a zero-division error (default allowed), which the production
// handler treats quietly; the result is then 0 whatever the handler answers.
double divide(double a, double b, CallSite site = {});

}  // namespace rt
