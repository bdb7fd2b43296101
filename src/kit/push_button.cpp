#include "kit/push_button.h"

#include <QPushButton>

#include "kit/internal/qt_bridge.h"

namespace kit {

// The control's own widget type, so that its header names no Qt type.
class PushButtonWidget : public QPushButton {
 public:
  using QPushButton::QPushButton;
};

PushButton::PushButton(std::string name, WidgetHandle parent, Rect rect, std::string caption,
                       Options options)
    : Control(std::move(name), "BUTTON"), button_(new PushButtonWidget(toQt(caption), qt(parent))) {
  setUp(button_, rect, options.font, options.tooltip);
  button_->setAutoDefault(false);
  pressOnEnter(button_);
  // A push button is a helper beside a field (the journal's "+"): walking a form with Enter
  // must not press it on the way.
  passedByEnter(button_);
  QObject::connect(button_, &QPushButton::clicked, button_, [this] {
    if (onClick) onClick();
  });
  owner_.own(handleOf(button_));
}

WidgetHandle PushButton::widget() { return handleOf(button_); }

}  // namespace kit
