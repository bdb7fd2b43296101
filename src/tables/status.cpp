#include "tables/status.h"

namespace tables {

std::string Status::toString() const {
  if (isOk()) return "ok";
  std::string text = message_;
  if (!file_.empty()) text += ": " + file_;
  if (offset_) text += " at offset " + std::to_string(*offset_);
  if (osError_ != 0) text += " (errno " + std::to_string(osError_) + ")";
  return text;
}

rt::ErrorRecord toErrorRecord(const Status& status, const std::string& operation, bool canDefault) {
  rt::ErrorRecord record;
  record.subsystem = "DBFCDX";
  record.description = status.message();
  record.fileName = status.file();
  record.operation = operation;
  record.canDefault = canDefault;
  switch (status.code()) {
    case StatusCode::kSharingViolation:
      record.kind = rt::ErrorKind::kOpenFailure;
      record.osCode = rt::kSharingViolation;
      record.subcode = 1001;
      break;
    case StatusCode::kNotFound:
      record.kind = rt::ErrorKind::kOpenFailure;
      record.osCode = 2;
      record.subcode = 1001;
      break;
    case StatusCode::kLocked:
      record.kind = rt::ErrorKind::kAppendLock;
      record.subcode = 1024;
      break;
    case StatusCode::kCorrupt:
      record.subcode = 1012;
      break;
    case StatusCode::kLockRequired:
      record.subcode = 1022;
      break;
    case StatusCode::kIoError:
      record.subcode = 1011;
      record.osCode = status.osError();
      break;
    default:
      record.subcode = 1020;
      break;
  }
  return record;
}

}  // namespace tables
