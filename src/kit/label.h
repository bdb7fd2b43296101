// A text label. Without a size it is fitted to its text: as wide as the text in its font and as
// high as the point size plus 16. Its value is its text; setting another text shows it and
// redraws the label at once, so that progress shows while an action still runs. Labels take no
// input and no focus.
#pragma once

#include <optional>
#include <string>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class LabelWidget;

struct LabelOptions {
  Font font{"Arial", 12, false};
  std::optional<int> width, height;  // fitted when not given
};

class Label : public Control {
 public:
  using Options = LabelOptions;

  Label(std::string name, WidgetHandle parent, int x, int y, std::string text,
        Options options = {});

  WidgetHandle widget() override;
  rt::Value value() const override { return text_; }
  void setValue(const rt::Value& value) override;

 private:
  void fit();

  LabelWidget* label_;
  std::string text_;
  Options options_;
  WidgetOwner owner_;
};

}  // namespace kit
