// A multi-line edit box with both scroll bars and no line wrapping. Its value is its text with
// CR LF line ends (Windows-1252). At most maxLength characters can be typed or pasted, counting
// each line end as two; a longer text set by the program is shown whole. Enter starts a new line,
// Tab moves the focus on, and Esc stays in the box, so it never closes the window. Setting the
// text held does nothing; another text, or a typed change, runs onChange.
#pragma once

#include <string>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class EditPane;

struct EditBoxOptions {
  int maxLength = 64000;
  Font font;
  std::string tooltip;
};

class EditBox : public Control {
 public:
  using Options = EditBoxOptions;

  EditBox(std::string name, WidgetHandle parent, Rect rect, Options options = {});

  WidgetHandle widget() override;
  rt::Value value() const override;
  void setValue(const rt::Value& value) override;

 private:
  EditPane* edit_;
  bool setting_ = false;
  WidgetOwner owner_;
};

}  // namespace kit
