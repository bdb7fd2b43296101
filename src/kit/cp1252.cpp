/*
 * Converts between Windows-1252 bytes and Qt strings by passing through the runtime's UTF-8 text.
 */
#include "kit/cp1252.h"

#include "runtime/text.h"

namespace kit {

QString fromCp1252(std::string_view bytes) {
  return QString::fromStdString(rt::cp1252ToUtf8(bytes));
}

std::string toCp1252(const QString& text) { return rt::utf8ToCp1252(text.toStdString()); }

}  // namespace kit
