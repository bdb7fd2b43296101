// Text at the Qt boundary: the program holds Windows-1252, Qt holds Unicode.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kit {

QString toQt(std::string_view cp1252);
// Characters without a Windows-1252 form become '?'.
std::string fromQt(const QString& text);

}  // namespace kit
