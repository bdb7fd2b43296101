#include "kit/drop_down_list.h"

#include <QComboBox>
#include <QSignalBlocker>

#include "kit/internal/qt_bridge.h"

namespace kit {

DropDownList::DropDownList(std::string name, QWidget* parent, Rect rect, Options options)
    : Control(std::move(name), "COMBOBOX"), combo_(new QComboBox(parent)) {
  combo_->setEditable(false);
  combo_->setMaxVisibleItems(12);
  setUp(combo_, rect, options.font, options.tooltip);
  QObject::connect(combo_, &QComboBox::activated, combo_, [this](int index) {
    if (index + 1 == selected_) return;
    selected_ = index + 1;
    runChange();
  });
  handleEnter(*this, combo_, EnterMode::kMoveOn);
  owner_.own(combo_);
}

QWidget* DropDownList::widget() { return combo_; }

// QComboBox picks the first item of an empty list by itself; the choice is ours alone.
void DropDownList::showSelection() {
  const QSignalBlocker block(combo_);
  combo_->setCurrentIndex(selected_ - 1);
}

void DropDownList::setValue(const rt::Value& value) {
  if (value.isNumber() && value.number() == selected_) return;
  const double n = value.number();
  const int wanted = n >= 1 && n <= itemCount() ? static_cast<int>(n) : 0;
  if (wanted == selected_) return;
  selected_ = wanted;
  showSelection();
  runChange();
}

rt::Value DropDownList::item(int n) const {
  if (n < 1 || n > itemCount()) return {};
  return items_[n - 1];
}

void DropDownList::addItem(const rt::Value& item) {
  items_.push_back(item);
  {
    const QSignalBlocker block(combo_);
    combo_->addItem(toQt(item.text()));
  }
  showSelection();
}

void DropDownList::deleteAllItems() {
  items_.clear();
  selected_ = 0;
  const QSignalBlocker block(combo_);
  combo_->clear();
}

}  // namespace kit
