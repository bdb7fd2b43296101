// A date picker with a drop-down calendar. It always holds a date: given the empty date it keeps
// the date it showed. It shows dates as the date setting orders them, in digits, with four-digit
// years, and Tab leaves it rather than stepping through its sections. Setting
// the date held does nothing; another date, or one the user picks or types, runs onChange.
// A typed date is taken on Enter, Tab or leaving the picker, a two-digit year read through the
// date settings' window; a date that does not exist is refused, never turned into another.
#pragma once

#include <string>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"
#include "runtime/date.h"

namespace kit {

class DateEdit;

struct DatePickerOptions {
  rt::Date value;  // the empty date: today
  Font font;
  std::string tooltip;
};

class DatePicker : public Control {
 public:
  using Options = DatePickerOptions;

  DatePicker(std::string name, WidgetHandle parent, Rect rect, Options options = {});

  WidgetHandle widget() override;
  rt::Value value() const override;
  void setValue(const rt::Value& value) override;

 private:
  DateEdit* edit_;
  bool setting_ = false;
  WidgetOwner owner_;
};

}  // namespace kit
