// Windows-1252, the program's text set, to and from Qt's UTF-16 strings (through the runtime's
// UTF-8 conversions).
//
// The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// controls of the same value, so every byte survives a round trip. Characters that Windows-1252
// cannot hold become "?".
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kit {

QString fromCp1252(std::string_view bytes);
std::string toCp1252(const QString& text);

}  // namespace kit
