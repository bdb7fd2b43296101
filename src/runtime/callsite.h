// Where a procedure or an operation was called from, captured as a defaulted argument so the
// error log can name real source lines (see runtime/callstack.h for how frames use it).
#pragma once

#include <source_location>

namespace rt {

struct CallSite {
  CallSite(std::source_location location = std::source_location::current())
      : line(static_cast<int>(location.line())) {}
  // A site that notes nothing: for calls the kit makes by itself, from no line of the program.
  static CallSite none() {
    CallSite site;
    site.line = 0;
    return site;
  }
  int line = 0;
};

}  // namespace rt
