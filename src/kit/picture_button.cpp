#include "kit/picture_button.h"

#include <QToolButton>

#include "kit/picture.h"
#include "kit/qt_bridge.h"

namespace kit {

PictureButton::PictureButton(std::string name, QWidget* parent, Rect rect, std::string picture,
                             Options options)
    : Control(std::move(name), "BUTTON"), button_(new QToolButton(parent)) {
  const QPixmap pixmap = loadPicture(picture);
  button_->setIcon(QIcon(pixmap));
  if (!pixmap.isNull()) button_->setIconSize(pixmap.size());
  button_->setText(toQt(options.caption));
  button_->setToolButtonStyle(options.caption.empty() ? Qt::ToolButtonIconOnly
                                                      : Qt::ToolButtonTextUnderIcon);
  button_->setGeometry(rect.x, rect.y, rect.width, rect.height);
  button_->setFont(qtFont(options.font));
  button_->setFocusPolicy(Qt::StrongFocus);
  if (!options.tooltip.empty()) setTooltip(button_, options.tooltip);
  QObject::connect(button_, &QToolButton::clicked, button_, [this] {
    if (onClick) onClick();
  });
}

QWidget* PictureButton::widget() { return button_; }

bool PictureButton::hasPicture() const { return !button_->icon().isNull(); }

}  // namespace kit
