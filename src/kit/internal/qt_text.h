// Text at the Qt boundary: the program holds Windows-1252, Qt holds Unicode (through the runtime's
// UTF-8 conversions).
//
// The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// controls of the same value, so every byte survives a round trip.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kit {

QString toQt(std::string_view cp1252);
// Characters without a Windows-1252 form become '?'.
std::string fromQt(const QString& text);

}  // namespace kit
