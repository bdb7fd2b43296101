/*
 * Converts program text between Windows-1252 and QString by way of the runtime's UTF-8
 * conversions.
 */
#include "kit/internal/qt_text.h"

#include "runtime/text.h"

namespace kit {

QString toQt(std::string_view cp1252) { return QString::fromStdString(rt::cp1252ToUtf8(cp1252)); }

std::string fromQt(const QString& text) { return rt::utf8ToCp1252(text.toStdString()); }

}  // namespace kit
