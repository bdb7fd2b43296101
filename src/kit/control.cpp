#include "kit/control.h"

#include <QWidget>

#include "kit/internal/qt_bridge.h"

namespace kit {

// The control's own flag, not inherited: a control on a disabled parent still says enabled.
bool Control::enabled() const {
  QWidget* w = qt(const_cast<Control*>(this)->widget());
  return w && !w->testAttribute(Qt::WA_ForceDisabled);
}

void Control::setEnabled(bool enabled) {
  if (QWidget* w = qt(widget())) w->setEnabled(enabled);
}

void Control::setValueUnlessHeld(const rt::Value& value, const std::function<bool()>& take) {
  if (value == this->value()) return;
  if (take()) runChange();
}

void Control::setFocus() {
  if (QWidget* w = qt(widget())) w->setFocus(Qt::OtherFocusReason);
}

}  // namespace kit
