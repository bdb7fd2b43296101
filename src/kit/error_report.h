// The report of a runtime error as the error handler shows and logs it.
#pragma once

#include <string>
#include <vector>

#include "runtime/error.h"

namespace kit {

struct ErrorReport {
  std::string text;                     // "Error DBFCDX/1001  Descripción: FILE (DOS Error 2)"
  std::vector<std::string> calledFrom;  // "Called from NAME(line)", innermost first
};

ErrorReport buildErrorReport(const rt::ErrorRecord& record);
// Appends the report to "ErrorLog.Htm" in the working folder; a log that cannot be written is
// skipped without a message.
void appendErrorLog(const ErrorReport& report);

}  // namespace kit
