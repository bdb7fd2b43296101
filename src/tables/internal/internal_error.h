// The internal-error report: a failure that leaves an index file half built ends the process
// after a line in "vl_out.log", without the error box of a runtime error.
#pragma once

#include <functional>
#include <string>

#include "tables/internal/engine_only.h"

namespace tables {

// The end of the process after an internal error (a write failing while an index file is
// built): a report has been appended to "vl_out.log" in the working folder; the default exit
// ends the process with exit code 1 without the error box. Tests install one that throws.
using InternalErrorExit = std::function<void(const std::string& report)>;
InternalErrorExit setInternalErrorExit(InternalErrorExit exit);
// Appends `report` to "vl_out.log" and calls the installed exit (which never returns in
// production).
void internalError(const std::string& report);

}  // namespace tables
