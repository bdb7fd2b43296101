#include "tables/internal/runtime_errors.h"

#include "runtime/error.h"

namespace tables {
namespace {

// The one place where an engine Status becomes a runtime error.
rt::ErrorAction report(const Status& status, const char* operation, bool canDefault) {
  return rt::raiseError(toErrorRecord(status, operation, canDefault));
}

}  // namespace

void raiseFailure(const Status& status, const char* operation) {
  report(status, operation, false);
  // The production handler returns from an error that is not quiet only while it is reporting
  // another one (then it closes the tables); the operation is given up rather than carried on
  // from a broken state.
  throw Abandoned("runtime error not handled: " + status.toString());
}

bool raiseQuiet(const Status& status, const char* operation) {
  return report(status, operation, true) == rt::ErrorAction::kDefault;
}

Status usageError(const std::string& message, const std::string& file) {
  return Status::error(StatusCode::kInvalidArgument, message, file);
}

bool& networkErrorFlag() {
  static bool flag = false;
  return flag;
}

}  // namespace tables
