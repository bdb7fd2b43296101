/*
 * Loads a named resource picture as a pixmap, trying extensions in turn, and makes every pixel of
 * the top-left pixel's colour transparent.
 */
#include "kit/internal/picture.h"

#include <QBitmap>
#include <QFile>
#include <QImage>

namespace kit {

QPixmap loadPicture(const std::string& resourceName) {
  QString path = QString::fromStdString(resourceName);
  if (!path.startsWith(':')) path.prepend(QStringLiteral(":/"));
  QImage image;
  // The bare name comes first, so a name that already carries its extension loads as given.
  for (const char* extension : {"", ".bmp", ".png", ".BMP", ".PNG"}) {
    if (QFile::exists(path + extension) && image.load(path + extension)) break;
  }
  if (image.isNull()) return {};
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(image.pixel(0, 0), Qt::MaskInColor)));
  return pixmap;
}

}  // namespace kit
