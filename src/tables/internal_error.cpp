/*
 * Logs an internal error as one timestamped line appended to a log on the real file system, then
 * ends the process through a replaceable exit hook, exiting with status 1 if the hook is empty or
 * returns.
 */
#include "tables/internal/internal_error.h"

#include <cstdlib>
#include <utility>

#include "runtime/date.h"
#include "tables/file.h"

namespace tables {
namespace {

InternalErrorExit& internalExit() {
  static InternalErrorExit exit = [](const std::string&) { std::_Exit(1); };
  return exit;
}

}  // namespace

// Returns the previous hook so a caller can put it back.
InternalErrorExit setInternalErrorExit(InternalErrorExit exit) {
  return std::exchange(internalExit(), std::move(exit));
}

void internalError(const std::string& report) {
  // The real file system on purpose: the report must get out also while a test injects faults.
  FileSystem& fs = osFileSystem();
  const std::string logName = "vl_out.log";
  auto file = fs.open(logName, fs.exists(logName) ? OpenMode::kExclusive : OpenMode::kCreate);
  if (file) {
    const rt::LocalDateTime now = rt::localDateTime();
    std::string text = rt::formatDate(now.date) + " " + rt::formatTime(now.time) +
                       " Internal error: " + report + "\r\n";
    // Writing at the current size appends the line; nothing is written when the size cannot be
    // read.
    auto size = (*file)->size();
    if (size) {
      (void)(*file)->writeAt(size.value(),
                             {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
      (void)(*file)->sync();
    }
  }
  if (internalExit()) internalExit()(report);
  std::_Exit(1);
}

}  // namespace tables
