// The kit's handle on a widget: a control's own, or a place controls are put on (a window's
// client area, a tab control's page, a toolbar). The program passes handles on and never looks
// inside; the kit reaches the widget through kit/internal/qt_bridge.h (qt(), handleOf()).
#pragma once

namespace kit {

class WidgetHandle {
 public:
  WidgetHandle() = default;
  explicit operator bool() const { return widget_ != nullptr; }
  friend bool operator==(WidgetHandle, WidgetHandle) = default;

 private:
  struct Opaque;  // never defined: the handle only carries the widget's address
  explicit WidgetHandle(Opaque* widget) : widget_(widget) {}
  Opaque* widget_ = nullptr;
  friend struct WidgetHandleAccess;
};

}  // namespace kit
