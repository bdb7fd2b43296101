// Deletes a control's widget with the control, unless its window has deleted it first. Declared
// as a control's last member, so the widget goes before the state its event handlers read.
#pragma once

#include <memory>

#include "kit/control.h"

namespace kit {

class WidgetOwner {
 public:
  WidgetOwner();
  ~WidgetOwner();
  WidgetOwner(const WidgetOwner&) = delete;
  WidgetOwner& operator=(const WidgetOwner&) = delete;

  void own(WidgetHandle widget);
  // The owned widget; null before own() and once its window has deleted it.
  WidgetHandle widget() const;

 private:
  struct Guard;
  std::unique_ptr<Guard> guard_;
};

}  // namespace kit
