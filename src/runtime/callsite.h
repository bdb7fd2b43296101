// Where a procedure or an operation was called from, captured as a defaulted argument so the
// error log can name real source lines (see runtime/callstack.h for how frames use it).
#pragma once

namespace rt {

struct CallSite {
  // __builtin_LINE() and __builtin_FILE() rather than std::source_location: the same in every
  // compiler we build with (clang 14 has no std::source_location), evaluated where the default
  // argument is used.
  CallSite(int callerLine = __builtin_LINE(), const char* callerFile = __builtin_FILE())
      : line(callerLine), file(callerFile) {}
  // A site that notes nothing: for calls the kit makes by itself, from no line of the program.
  static CallSite none() {
    CallSite site;
    site.line = 0;
    site.file = nullptr;
    return site;
  }
  int line = 0;
  const char* file = nullptr;  // the source file of `line`
};

}  // namespace rt
