// A drop-down list to choose one item from, without typing and without sorting. Items are texts
// kept exactly as added (trailing blanks included); item(n) is 1-based, nil outside 1..count. The
// value is the 1-based position of the chosen item, 0 when none. Setting the value held does
// nothing; setting 0 or a position past the last item leaves none chosen. onChange runs when the
// choice changes, by setValue or by the user; deleteAllItems runs nothing.
#pragma once

#include <string>
#include <vector>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

class QComboBox;

namespace kit {

struct DropDownListOptions {
  Font font;
  std::string tooltip;
};

class DropDownList : public Control {
 public:
  using Options = DropDownListOptions;

  DropDownList(std::string name, QWidget* parent, Rect rect, Options options = {});

  QWidget* widget() override;
  rt::Value value() const override { return selected_; }
  void setValue(const rt::Value& value) override;

  rt::Value item(int n) const override;
  int itemCount() const override { return static_cast<int>(items_.size()); }
  void addItem(const rt::Value& item) override;
  void deleteAllItems() override;

 private:
  void showSelection();

  QComboBox* combo_;
  std::vector<rt::Value> items_;
  int selected_ = 0;
  WidgetOwner owner_;
};

}  // namespace kit
