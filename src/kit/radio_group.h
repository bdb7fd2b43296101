// A group of radio options, one below the other or side by side, starting at the given place.
// The value is the 1-based chosen option, 0 when none. Setting the value held does nothing;
// another value, or a choice of the user, runs onChange.
#pragma once

#include <string>
#include <vector>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class RadioBox;
class RadioButtons;

struct RadioGroupOptions {
  int value = 1;
  int optionWidth = 100;
  int optionHeight = 25;
  int spacing = 25;  // from one option's top (or left) edge to the next
  bool horizontal = false;
  Font font;
  std::string tooltip;
};

class RadioGroup : public Control {
 public:
  using Options = RadioGroupOptions;

  RadioGroup(std::string name, WidgetHandle parent, int x, int y,
             const std::vector<std::string>& captions, Options options = {});

  WidgetHandle widget() override;
  rt::Value value() const override;
  void setValue(const rt::Value& value) override;

 private:
  void check(int n);

  RadioBox* box_;
  RadioButtons* group_;
  bool setting_ = false;
  WidgetOwner owner_;
};

}  // namespace kit
