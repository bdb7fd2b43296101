/*
 * Keeps one process-wide handler in a function-local static, replaced by setErrorHandler and
 * consulted by raiseError; isQuiet holds the production rules for which records pass quietly.
 */
#include "runtime/error.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace rt {
namespace {
ErrorHandler& installedHandler() {
  static ErrorHandler handler;
  return handler;
}
}  // namespace

ErrorHandler setErrorHandler(ErrorHandler handler) {
  return std::exchange(installedHandler(), std::move(handler));
}

ErrorAction raiseError(const ErrorRecord& record) {
  // An empty std::function tests false, so only a missing handler falls through to the stderr
  // exit.
  if (auto& handler = installedHandler()) return handler(record);
  std::fprintf(stderr, "runtime error without handler: %s %s\n", record.description.c_str(),
               record.fileName.c_str());
  std::_Exit(1);
}

bool isQuiet(const ErrorRecord& record) {
  switch (record.kind) {
    case ErrorKind::kZeroDivision:
      return true;
    case ErrorKind::kOpenFailure:
      // An open failure is quiet only when it may default and the code is a sharing violation.
      return record.canDefault && record.osCode == kSharingViolation;
    case ErrorKind::kAppendLock:
      return record.canDefault;
    case ErrorKind::kOther:
      return false;
  }
  return false;
}

}  // namespace rt
