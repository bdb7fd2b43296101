// Status and Result: how the engine's inner layers report a failure before it reaches the
// runtime error handler. A Status names the failing file, the byte offset when one applies, the
// operating-system error code and a message; toErrorRecord() turns it into the runtime's record
// at the work-area boundary, the one place where engine failures become runtime errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "runtime/error.h"

namespace tables {

enum class StatusCode {
  kOk,
  kSharingViolation,  // open refused: another open excludes this one
  kAccessDenied,      // open or creation refused by permissions or a read-only file system
  kNotFound,          // file or folder missing
  kIoError,           // read, write, sync, truncate or lock failed
  kCorrupt,           // bytes that the format forbids
  kLockRequired,      // write on a shared table without the record lock
  kInvalidArgument,   // a value of the wrong type, a number too wide, no table in use, ...
  kLocked,            // a lock that fails at once was held elsewhere
};

class Status {
 public:
  Status() = default;
  static Status ok() { return Status(); }
  static Status error(StatusCode code, std::string message, std::string file = {}, int osError = 0,
                      std::optional<uint64_t> offset = std::nullopt) {
    Status s;
    s.code_ = code;
    s.message_ = std::move(message);
    s.file_ = std::move(file);
    s.osError_ = osError;
    s.offset_ = offset;
    return s;
  }

  bool isOk() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const { return isOk(); }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& file() const { return file_; }
  int osError() const { return osError_; }
  std::optional<uint64_t> offset() const { return offset_; }

  // "message: file at offset N (errno E)" for tests and logs.
  std::string toString() const;

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
  std::string file_;
  int osError_ = 0;
  std::optional<uint64_t> offset_;
};

// A value or the Status that explains why there is none.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Status status) : state_(std::move(status)) {}

  bool isOk() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return isOk(); }
  const Status& status() const {
    static const Status kOk;
    return isOk() ? kOk : std::get<Status>(state_);
  }
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }

 private:
  std::variant<T, Status> state_;
};

// Builds the runtime's error record for a failed engine operation. `operation` names what was
// attempted ("USE", "APPEND", "DBSEEK", ...); `canDefault` is set for the opens and appends whose
// failure may be quiet. A file name relative to the working folder is written as the program
// writes its paths ("Bases\DIARIO.DBF"), whichever separator the failing layer used.
rt::ErrorRecord toErrorRecord(const Status& status, const std::string& operation,
                              bool canDefault = false);

// The user's words for an operating-system error code ("disco lleno"), Windows-1252, lower case
// and without a final stop, for every message of the program that gives a system error's cause;
// empty for a code without words of its own (its number then speaks for it).
std::string osErrorText(int err);

}  // namespace tables
