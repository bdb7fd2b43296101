/*
 * isQuiet decides from kind, osCode and canDefault together: a zero division counts as quiet even
 * without canDefault, an open failure only with kSharingViolation and canDefault, an append lock
 * only with canDefault. raiseError hands the record to the installed handler and returns its
 * action, and the previous handler is put back afterwards.
 */
#include "runtime/error.h"

#include <gtest/gtest.h>

namespace rt {
namespace {

TEST(ErrorHandler, QuietCasesFollowKindCodeAndDefault) {
  struct Case {
    ErrorKind kind;
    int osCode;
    bool canDefault;
    bool quiet;
  } cases[] = {
      {ErrorKind::kZeroDivision, 0, false, true},
      {ErrorKind::kOpenFailure, kSharingViolation, true, true},
      {ErrorKind::kOpenFailure, kSharingViolation, false, false},
      {ErrorKind::kOpenFailure, 2, true, false},
      {ErrorKind::kAppendLock, 0, true, true},
      {ErrorKind::kAppendLock, 0, false, false},
      {ErrorKind::kOther, 0, true, false},
  };
  for (const Case& c : cases) {
    ErrorRecord record;
    record.kind = c.kind;
    record.osCode = c.osCode;
    record.canDefault = c.canDefault;
    EXPECT_EQ(isQuiet(record), c.quiet) << static_cast<int>(c.kind) << " " << c.osCode;
  }
}

TEST(ErrorHandler, RaiseReachesTheInstalledHandler) {
  int calls = 0;
  auto previous = setErrorHandler([&](const ErrorRecord& r) {
    ++calls;
    EXPECT_EQ(r.description, "boom");
    return ErrorAction::kDefault;
  });
  ErrorRecord record;
  record.description = "boom";
  EXPECT_EQ(raiseError(record), ErrorAction::kDefault);
  EXPECT_EQ(calls, 1);
  setErrorHandler(previous);
}

}  // namespace
}  // namespace rt
