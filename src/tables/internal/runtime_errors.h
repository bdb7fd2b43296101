// Where the engine's failures become runtime errors: the one path from a Status to the runtime's
// error handler, shared by the table and the work areas.
#pragma once

#include <stdexcept>
#include <string>

#include "tables/internal/engine_only.h"
#include "tables/status.h"

namespace tables {

// An operation given up because the handler returned from an error that is not quiet.
struct Abandoned : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Raises `status` as the runtime error of `operation`; throws Abandoned when the handler
// returns (the production handler returns only while it closes the tables after another error).
[[noreturn]] void raiseFailure(const Status& status, const char* operation);
// Raises a failure that the handler may answer quietly; true when it chose the quiet result.
bool raiseQuiet(const Status& status, const char* operation);
// A misuse by the caller (no such field, no order, wrong type).
Status usageError(const std::string& message, const std::string& file = {});

// The process-wide network-error flag behind networkError().
bool& networkErrorFlag();

}  // namespace tables
