// The report of a runtime error that the program does not treat quietly: its one-line text, the
// entry appended to "ErrorLog.Htm" in the working folder, and the text of the "Program Error" box.
// The kit's production handler calls reportError(), closes the tables, shows boxText() and ends
// the process; nothing here knows of windows:
//
//   rt::setErrorHandler([](const rt::ErrorRecord& record) {
//     std::optional<rt::ErrorReport> report = rt::reportError(record);
//     if (!report) return rt::ErrorAction::kDefault;  // the quiet cases
//     ... close every table, show "Program Error" with report->boxText(), end with exit code 0
//   });
//
// The log is an HTML page in Windows-1252 that grows at its end: a new file gets the head once,
// then every error appends one entry. Every text that comes from the error (description, file
// name, operation, procedure names) is HTML-escaped, so the page stays well-formed whatever a file
// name holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/date.h"
#include "runtime/error.h"

namespace rt {

inline constexpr char kErrorLogName[] = "ErrorLog.Htm";

// "Error DBFCDX/1001  Open error: Bases\Diario.dbf (DOS Error 32)": "Error" or "Warning" by the
// severity, the subsystem ("???" when empty), "/" and the subcode ("/???" when 0), two blanks,
// the description, ": " and the file name or else the operation (when one is given), and the
// operating-system code when it is not 0.
std::string errorText(const ErrorRecord& record);

// & < > " ' as character references; every other byte unchanged.
std::string htmlEscape(std::string_view text);

// The bytes that begin a new log file, and the bytes of one entry.
std::string errorLogHead();
std::string errorLogEntry(std::string_view text, const std::vector<std::string>& calledFrom,
                          Date date, TimeOfDay time);

// Appends one entry to the log at path, creating it with its head when it is missing or empty.
// False when the file could not be opened or written; the caller reports nothing then.
bool appendErrorLog(const std::string& path, std::string_view text,
                    const std::vector<std::string>& calledFrom, Date date, TimeOfDay time);

struct ErrorReport {
  std::string text;                     // errorText() of the record
  std::vector<std::string> calledFrom;  // callStackLines() when the error arose
  // The box's text: the error text, an empty line, then the "Called from" lines, one per line.
  std::string boxText() const;
};

// The quiet cases (isQuiet) give nullopt: the failing operation takes its default. Any other
// record is logged to logPath with today's date and the time, and its report returned.
std::optional<ErrorReport> reportError(const ErrorRecord& record,
                                       const std::string& logPath = kErrorLogName);

}  // namespace rt
