// Where a procedure or an operation was called from, captured as a defaulted argument so the
// error log can name real source lines.
#pragma once

#include <source_location>

namespace rt {

struct CallSite {
  CallSite(std::source_location location = std::source_location::current())
      : line(static_cast<int>(location.line())) {}
  int line = 0;
};

}  // namespace rt
