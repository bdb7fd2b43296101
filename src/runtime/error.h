// Runtime errors: the one record every failing operation builds, and the handler that decides.
//
// Procedures test no results. An operation of the table engine or the kit that fails builds an
// ErrorRecord and calls raiseError(). The installed handler answers kDefault for the quiet cases
// (zero division, an open refused by a sharing violation, an append whose new record is locked
// elsewhere) and the operation then returns its quiet result. For every other error the
// production handler (installed by the kit) logs, closes all tables, shows "Program Error" and
// ends the process: it never returns. Tests install a handler that records, throws, or both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rt {

enum class ErrorKind {
  kZeroDivision,
  kOpenFailure,  // a file open failed; osCode 32 (sharing violation) may be quiet
  kAppendLock,   // an append whose new record another process holds locked
  kOther,
};

// Operating-system code of a sharing violation, as the error record carries it.
inline constexpr int kSharingViolation = 32;

struct ErrorRecord {
  int severity = 2;  // above 1: an error; otherwise a warning
  ErrorKind kind = ErrorKind::kOther;
  std::string subsystem;    // "DBFCDX", "KIT", ...; empty prints "???"
  int subcode = 0;          // 0 prints "/???"
  std::string description;  // Spanish, Windows-1252
  std::string fileName;
  std::string operation;
  int osCode = 0;
  bool canDefault = false;
};

enum class ErrorAction {
  kDefault,  // the operation gives its quiet result and the program goes on
  kRetry,    // the operation is tried again (never granted by the production handler)
};

using ErrorHandler = std::function<ErrorAction(const ErrorRecord&)>;

// Installs the handler every later raiseError() goes to; returns the one it replaces.
ErrorHandler setErrorHandler(ErrorHandler handler);

// Hands the record to the installed handler and returns its answer. With no handler installed
// the record is written to stderr and the process ends with exit code 1.
ErrorAction raiseError(const ErrorRecord& record);

// True when the production rules treat the record quietly (rules 1 to 3 of the error handler).
bool isQuiet(const ErrorRecord& record);

}  // namespace rt
