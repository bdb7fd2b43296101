// A push button with a caption ("&" marks its mnemonic) and a tooltip; a click, Space or Enter
// runs onClick. Enter moving through a form passes over it (Tab reaches it).
#pragma once

#include <string>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class PushButtonWidget;

struct PushButtonOptions {
  Font font;
  std::string tooltip;
};

class PushButton : public Control {
 public:
  using Options = PushButtonOptions;

  PushButton(std::string name, WidgetHandle parent, Rect rect, std::string caption,
             Options options = {});

  WidgetHandle widget() override;

 private:
  PushButtonWidget* button_;
  WidgetOwner owner_;
};

}  // namespace kit
