#include "kit/control.h"

#include <QWidget>

namespace kit {

bool Control::enabled() const {
  QWidget* w = const_cast<Control*>(this)->widget();
  return w && w->isEnabled();
}

void Control::setEnabled(bool enabled) {
  if (QWidget* w = widget()) w->setEnabled(enabled);
}

void Control::setFocus() {
  if (QWidget* w = widget()) w->setFocus(Qt::OtherFocusReason);
}

}  // namespace kit
