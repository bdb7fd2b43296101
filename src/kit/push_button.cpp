#include "kit/push_button.h"

#include <QPushButton>

#include "kit/qt_bridge.h"

namespace kit {

PushButton::PushButton(std::string name, QWidget* parent, Rect rect, std::string caption,
                       Options options)
    : Control(std::move(name), "BUTTON"), button_(new QPushButton(toQt(caption), parent)) {
  button_->setGeometry(rect.x, rect.y, rect.width, rect.height);
  button_->setFont(qtFont(options.font));
  button_->setAutoDefault(false);
  if (!options.tooltip.empty()) setTooltip(button_, options.tooltip);
  QObject::connect(button_, &QPushButton::clicked, button_, [this] {
    if (onClick) onClick();
  });
}

QWidget* PushButton::widget() { return button_; }

}  // namespace kit
