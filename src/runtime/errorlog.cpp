/*
 * Builds the text of a non-quiet error and appends it to an HTML log. reportError filters quiet
 * records with isQuiet, formats the record with errorText, takes the call stack, and writes one
 * entry through appendErrorLog. That entry is built by errorLogEntry, with the head from
 * errorLogHead placed first only when the file is empty.
 */
#include "runtime/errorlog.h"

#include <fstream>

#include "runtime/callstack.h"
#include "runtime/text.h"

namespace rt {
namespace {

constexpr char kCrLf[] = "\r\n";

// A line of the log: its trailing blanks removed, then "<BR>" and CR LF.
void appendLine(std::string& out, std::string_view line) {
  // Only spaces are trimmed, so a line ending in CR LF keeps it before "<BR>".
  out += trimRight(line);
  out += "<BR>";
  out += kCrLf;
}

}  // namespace

std::string errorText(const ErrorRecord& record) {
  std::string text = record.severity > 1 ? "Error" : "Warning";
  text += ' ';
  text += record.subsystem.empty() ? "???" : record.subsystem;
  text += record.subcode != 0 ? "/" + std::to_string(record.subcode) : "/???";
  text += "  ";
  text += record.description;
  // The file name takes precedence; the operation shows only when no file name is set.
  if (!record.fileName.empty()) {
    text += ": " + record.fileName;
  } else if (!record.operation.empty()) {
    text += ": " + record.operation;
  }
  if (record.osCode != 0) text += " (DOS Error " + std::to_string(record.osCode) + ")";
  return text;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string errorLogHead() {
  return "<HTML>\r\n"
         "<HEAD>\r\n"
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">\r\n"
         "<TITLE>Errorlog File</TITLE>\r\n"
         "<STYLE>\r\n"
         "body { font-family: Arial, Helvetica, sans-serif; font-size: 10pt; }\r\n"
         "h1 { font-size: 16pt; }\r\n"
         ".updated { font-weight: bold; color: #800000; }\r\n"
         "</STYLE>\r\n"
         "</HEAD>\r\n"
         "<BODY>\r\n"
         "<H1 ALIGN=\"center\">Errorlog File</H1>\r\n"
         "<HR>\r\n";
}

std::string errorLogEntry(std::string_view text, const std::vector<std::string>& calledFrom,
                          Date date, TimeOfDay time) {
  std::string out;
  appendLine(out, "<p class=\"updated\">Date:" + formatDate(date) + "  Time: " + formatTime(time));
  appendLine(out, htmlEscape(text) + "</p>");
  // Each stack line gets its own CR LF before appendLine adds "<BR>" and another CR LF.
  for (const std::string& line : calledFrom) appendLine(out, htmlEscape(line) + kCrLf);
  out += "<HR>";
  out += kCrLf;
  return out;
}

// One write of the whole entry, so that two copies of the program failing at once do not
// interleave their lines.
bool appendErrorLog(const std::string& path, std::string_view text,
                    const std::vector<std::string>& calledFrom, Date date, TimeOfDay time) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return false;
  // Positions at the end so that tellp reports the current file size; zero means a new or empty
  // file, which gets the head first.
  out.seekp(0, std::ios::end);
  std::string bytes = out.tellp() == std::streampos(0) ? errorLogHead() : std::string();
  bytes += errorLogEntry(text, calledFrom, date, time);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  // False if the open, write or flush left the stream failed.
  return static_cast<bool>(out);
}

std::string ErrorReport::boxText() const {
  // With no call-stack lines the box shows the error text alone, with no blank line after it.
  if (calledFrom.empty()) return text;
  std::string box = text + "\n";
  for (const std::string& line : calledFrom) box += "\n" + line;
  return box;
}

std::optional<ErrorReport> reportError(const ErrorRecord& record, const std::string& logPath) {
  // Quiet records return before the call stack is taken or anything is written.
  if (isQuiet(record)) return std::nullopt;
  ErrorReport report{errorText(record), callStackLines()};
  LocalDateTime now = localDateTime();
  // The report is returned whether or not the log could be written.
  appendErrorLog(logPath, report.text, report.calledFrom, now.date, now.time);
  return report;
}

}  // namespace rt
