// A horizontal progress bar. Its value is the position set last; a position below the range
// shows an empty bar, one above it a full bar. Setting the position held does nothing.
#pragma once

#include <string>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class ProgressBarWidget;

struct ProgressBarOptions {
  int minimum = 1;
  int maximum = 100;
  double value = 0;
};

class ProgressBar : public Control {
 public:
  using Options = ProgressBarOptions;

  ProgressBar(std::string name, WidgetHandle parent, Rect rect, Options options = {});

  WidgetHandle widget() override;
  rt::Value value() const override { return value_; }
  void setValue(const rt::Value& value) override;

 private:
  void show();

  ProgressBarWidget* bar_;
  double value_;
  WidgetOwner owner_;
};

}  // namespace kit
