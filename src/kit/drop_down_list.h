// A drop-down list to choose one item from, without typing and without sorting. Items are texts
// kept exactly as added (trailing blanks included); item(n) is 1-based, nil outside 1..count. The
// value is the 1-based position of the chosen item, 0 when none. Setting the value held does
// nothing; setting 0 or a position past the last item leaves none chosen. onChange runs when the
// choice changes, by setValue or by the user; deleteAllItems and setItems run nothing.
//
// The pop-up is as wide as the control and shows at most kVisibleRows rows; trailing blanks are
// not drawn, so they widen nothing. Lists that hold the same texts can share one item model
// (setItems with the same DropDownItems): the texts are then held and shown once for all of
// them, and a list that later adds an item gets a copy of its own first.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class Combo;

// The texts of one or more lists (defined with the list; texts() reads them).
class DropDownItems;
std::vector<std::string> textsOf(const DropDownItems& items);
using SharedItems = std::shared_ptr<DropDownItems>;
SharedItems makeDropDownItems(const std::vector<std::string>& texts = {});
// Appends `text` to `items` (before they are given to a list, or as addItem to each list
// showing them would).
void addDropDownItem(DropDownItems& items, std::string_view text);

struct DropDownListOptions {
  Font font;
  std::string tooltip;
};

class DropDownList : public Control {
 public:
  using Options = DropDownListOptions;
  static constexpr int kVisibleRows = 12;

  DropDownList(std::string name, WidgetHandle parent, Rect rect, Options options = {});

  WidgetHandle widget() override;
  rt::Value value() const override { return selected_; }
  void setValue(const rt::Value& value) override;

  rt::Value item(int n) const override;
  int itemCount() const override;
  void addItem(const rt::Value& item) override;
  void deleteAllItems() override;
  // Every item replaced by `items`, none chosen.
  void setItems(SharedItems items);

 private:
  void showSelection();
  void useItems(SharedItems items);

  Combo* combo_;
  SharedItems items_;  // outlives the combo box that shows it (owner_ goes first)
  int selected_ = 0;
  WidgetOwner owner_;
};

}  // namespace kit
