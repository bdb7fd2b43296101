/*
 * Builds the one-line text of an error report from an error record and appends reports to an HTML
 * log in the working folder. buildErrorReport joins severity, subsystem and subcode, description,
 * then a file name or operation and an OS code, leaving calledFrom empty. appendErrorLog writes
 * the HTML head only when the log did not exist before, then appends a dated block with the
 * escaped report text, its called-from lines and a rule.
 */
#include "kit/error_report.h"

#include <QDateTime>
#include <cstdio>
#include <string>

namespace kit {
namespace {

// Replaces the four characters HTML gives meaning, so "a<b" is written as "a&lt;b"; every other
// byte passes unchanged.
std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

constexpr const char* kLogHead =
    "<HTML><HEAD><TITLE>Errorlog File</TITLE>\r\n"
    "<style type=\"text/css\">\r\n"
    "body { font-family: Arial, sans-serif; font-size: 10pt; }\r\n"
    "p.updated { color: #000080; margin-bottom: 0; }\r\n"
    "</style></HEAD>\r\n"
    "<BODY>\r\n"
    "<H1 Align=Center>Errorlog File</H1><BR>\r\n"
    "<HR>\r\n";

}  // namespace

ErrorReport buildErrorReport(const rt::ErrorRecord& record) {
  // A severity above 1 reads as an error, 1 or below as a warning.
  std::string text = record.severity > 1 ? "Error" : "Warning";
  text += " ";
  text += record.subsystem.empty() ? "???" : record.subsystem;
  text += record.subcode == 0 ? "/???" : "/" + std::to_string(record.subcode);
  text += "  " + record.description;
  // Only one of these two is shown, and the file name wins when both are set.
  if (!record.fileName.empty()) {
    text += ": " + record.fileName;
  } else if (!record.operation.empty()) {
    text += ": " + record.operation;
  }
  if (record.osCode != 0) text += " (DOS Error " + std::to_string(record.osCode) + ")";
  return ErrorReport{text, {}};
}

void appendErrorLog(const ErrorReport& report) {
  const char* kName = "ErrorLog.Htm";
  // Opened for reading only to learn whether the log exists, so that the head goes in once, at the
  // log's start.
  std::FILE* probe = std::fopen(kName, "rb");
  bool exists = probe != nullptr;
  if (probe) std::fclose(probe);
  std::FILE* log = std::fopen(kName, "ab");
  if (!log) return;
  if (!exists) std::fputs(kLogHead, log);
  QDateTime now = QDateTime::currentDateTime();
  auto line = [log](const std::string& text) {
    // Trailing blanks are cut before the break, so padded texts end flush with their "<BR>".
    std::string out = withoutTrailingBlanks(text) + "<BR>\r\n";
    std::fwrite(out.data(), 1, out.size(), log);
  };
  line("<p class=\"updated\">Date:" + now.toString("dd-MM-yyyy").toStdString() +
       "  Time: " + now.toString("hh:mm:ss").toStdString());
  line(htmlEscaped(report.text) + "</p>");
  for (const auto& called : report.calledFrom) line(htmlEscaped(called) + "\r\n");
  line("<HR>");
  std::fclose(log);
}

}  // namespace kit
