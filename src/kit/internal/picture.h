// Pictures from the program's resources, found by resource name ("CONFIRMAR" is looked up as
// ":/CONFIRMAR", then with the extensions .bmp and .png). The colour of the top-left pixel is
// transparent, as the program's bitmaps are drawn.
#pragma once

#include <QPixmap>
#include <string>

namespace kit {

// A null pixmap when no resource bears the name.
QPixmap loadPicture(const std::string& resourceName);

}  // namespace kit
