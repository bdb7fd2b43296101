#include "kit/push_button.h"

#include <QPushButton>

#include "kit/internal/qt_bridge.h"

namespace kit {

PushButton::PushButton(std::string name, QWidget* parent, Rect rect, std::string caption,
                       Options options)
    : Control(std::move(name), "BUTTON"), button_(new QPushButton(toQt(caption), parent)) {
  setUp(button_, rect, options.font, options.tooltip);
  button_->setAutoDefault(false);
  QObject::connect(button_, &QPushButton::clicked, button_, [this] {
    if (onClick) onClick();
  });
  owner_.own(button_);
}

QWidget* PushButton::widget() { return button_; }

}  // namespace kit
