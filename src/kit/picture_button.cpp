/*
 * Builds a tool button that shows a picture from the resources as its icon, sized to that picture,
 * with an optional caption under it, and passes each click to the control's onClick callback. The
 * constructor does all of the setup. widget() and hasPicture() only read the finished button.
 */
#include "kit/picture_button.h"

#include <QToolButton>

#include "kit/internal/picture.h"
#include "kit/internal/qt_bridge.h"

namespace kit {

// The control's own widget type, so that its header names no Qt type.
class PictureButtonWidget : public QToolButton {
 public:
  using QToolButton::QToolButton;
};

PictureButton::PictureButton(std::string name, WidgetHandle parent, Rect rect, std::string picture,
                             Options options)
    : Control(std::move(name), "BUTTON"), button_(new PictureButtonWidget(qt(parent))) {
  const QPixmap pixmap = loadPicture(picture);
  button_->setIcon(QIcon(pixmap));
  // If the picture fails to load, the pixmap is null and Qt's default icon size stays. The icon is
  // then null too, so hasPicture() reports false.
  if (!pixmap.isNull()) button_->setIconSize(pixmap.size());
  button_->setText(toQt(options.caption));
  button_->setToolButtonStyle(options.caption.empty() ? Qt::ToolButtonIconOnly
                                                      : Qt::ToolButtonTextUnderIcon);
  setUp(button_, rect, options.font, options.tooltip);
  button_->setFocusPolicy(Qt::StrongFocus);
  pressOnEnter(button_);
  // The lambda checks onClick on every click, so the callback can be set or cleared after
  // construction.
  QObject::connect(button_, &QToolButton::clicked, button_, [this] {
    if (onClick) onClick();
  });
  owner_.own(handleOf(button_));
}

WidgetHandle PictureButton::widget() { return handleOf(button_); }

bool PictureButton::hasPicture() const { return !button_->icon().isNull(); }

}  // namespace kit
