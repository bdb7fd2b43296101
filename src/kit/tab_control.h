// A tab control with pages. page(n) hands out the place of page n (Window::addOn), whose origin is
// the tab control's own top-left corner, so controls defined on a page are placed relative to the
// tab. The value is the 1-based visible page. Switching pages shows that page's controls and hides
// the other pages'; it changes no value and no enabled state of theirs and runs only the tab's
// own onChange, if it has one.
#pragma once

#include <string>
#include <vector>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class TabFrame;
class TabBar;
class TabPage;

struct TabControlOptions {
  Font font;
  std::string tooltip;
};

class TabControl : public Control {
 public:
  using Options = TabControlOptions;

  TabControl(std::string name, WidgetHandle parent, Rect rect,
             const std::vector<std::string>& captions, Options options = {});

  WidgetHandle widget() override;
  rt::Value value() const override;
  void setValue(const rt::Value& value) override;

  int pageCount() const { return static_cast<int>(pages_.size()); }
  WidgetHandle page(int n) const;  // 1-based; null outside 1..pageCount()

 private:
  void showPage(int index);

  TabFrame* frame_;
  TabBar* bar_;
  std::vector<TabPage*> pages_;
  bool switching_ = false;
  WidgetOwner owner_;
};

}  // namespace kit
