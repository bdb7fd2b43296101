#include "kit/control.h"

#include <QWidget>

namespace kit {

// The control's own flag, not inherited: a control on a disabled parent still says enabled.
bool Control::enabled() const {
  return !const_cast<Control*>(this)->widget()->testAttribute(Qt::WA_ForceDisabled);
}

void Control::setEnabled(bool enabled) { widget()->setEnabled(enabled); }

void Control::setFocus() { widget()->setFocus(Qt::OtherFocusReason); }

}  // namespace kit
