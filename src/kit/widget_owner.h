// Deletes a control's widget with the control, unless its window has deleted it first. Declared
// as a control's last member, so the widget goes before the state its event handlers read.
#pragma once

#include <QPointer>
#include <QWidget>

namespace kit {

class WidgetOwner {
 public:
  WidgetOwner() = default;
  WidgetOwner(const WidgetOwner&) = delete;
  WidgetOwner& operator=(const WidgetOwner&) = delete;
  ~WidgetOwner() { delete widget_.data(); }

  void own(QWidget* widget) { widget_ = widget; }

 private:
  QPointer<QWidget> widget_;
};

}  // namespace kit
