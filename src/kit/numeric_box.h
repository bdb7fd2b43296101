// A right-aligned box for a number typed through an input mask such as "999" or
// "999999999999.99": each 9 is a digit place, a point separates the decimal places. Typing takes
// digits within those places, one point (a comma types it too) and a leading minus sign; after
// the point only as many digits as the mask has decimals. The value is the number read back
// from the shown digits, point and sign (0 for an empty box); setting a number, or leaving the
// box, shows it with the mask's decimals. Setting the value held does nothing;
// another value, or a typed change, runs onChange. Enter runs onEnter and moves on as in a text
// box.
#pragma once

#include <string>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class NumberEdit;

struct NumericBoxOptions {
  double value = 0;
  Font font;
  std::string tooltip;
};

class NumericBox : public Control {
 public:
  using Options = NumericBoxOptions;

  NumericBox(std::string name, WidgetHandle parent, Rect rect, std::string mask,
             Options options = {});

  WidgetHandle widget() override;
  rt::Value value() const override;
  void setValue(const rt::Value& value) override;

  int integerPlaces() const { return integerPlaces_; }
  int decimalPlaces() const { return decimalPlaces_; }

 private:
  double shownNumber() const;

  NumberEdit* edit_;
  int integerPlaces_ = 0;
  int decimalPlaces_ = 0;
  WidgetOwner owner_;
};

}  // namespace kit
