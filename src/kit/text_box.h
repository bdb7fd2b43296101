// A one-line text box. Its value is the text exactly as shown (Windows-1252). Setting a text
// other than the one held shows it without trailing blanks and runs onChange, even when the shown
// text stays the same; setting the held text does nothing. Every change typed runs onChange.
// What is pasted or dropped into it keeps only its first line, its tabs turned into blanks, as
// one-line boxes take it on the desktops users know.
#pragma once

#include <memory>
#include <string>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class TextBoxEdit;

struct TextBoxOptions {
  bool upperCase = false;  // typed letters become capitals as they are typed
  int maxLength = 255;     // characters that can be typed
  bool rightAligned = false;
  Font font;
  std::string tooltip;
};

class TextBox : public Control {
 public:
  using Options = TextBoxOptions;

  TextBox(std::string name, WidgetHandle parent, Rect rect, Options options = {});
  ~TextBox() override;

  WidgetHandle widget() override;
  rt::Value value() const override;
  void setValue(const rt::Value& value) override;

 private:
  void typed();

  TextBoxEdit* edit_;
  bool upperCase_;
  WidgetOwner owner_;
};

}  // namespace kit
