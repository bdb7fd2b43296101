// A button showing a picture from the resources at its top (top-left pixel colour transparent)
// with its caption, possibly empty, below; a tooltip; a click runs onClick.
#pragma once

#include <string>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class PictureButtonWidget;

struct PictureButtonOptions {
  std::string caption;
  Font font;
  std::string tooltip;
};

class PictureButton : public Control {
 public:
  using Options = PictureButtonOptions;

  PictureButton(std::string name, WidgetHandle parent, Rect rect, std::string picture,
                Options options = {});

  WidgetHandle widget() override;
  bool hasPicture() const;

 private:
  PictureButtonWidget* button_;
  WidgetOwner owner_;
};

}  // namespace kit
