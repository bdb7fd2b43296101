/*
 * Lays out a column or row of radio buttons inside one box widget and keeps them in an exclusive
 * button group whose ids are the 1-based option numbers. The value is the checked id, or 0 when
 * none is checked. check() is the one path for choices made by the program, and it raises setting_
 * so that only the user's clicks run onChange through the toggle signal.
 */
#include "kit/radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QWidget>
#include <algorithm>

#include "kit/internal/qt_bridge.h"

namespace kit {

// The control's own widget types, so that its header names no Qt type.
class RadioBox : public QWidget {
 public:
  using QWidget::QWidget;
};
class RadioButtons : public QButtonGroup {
 public:
  using QButtonGroup::QButtonGroup;
};

RadioGroup::RadioGroup(std::string name, WidgetHandle parent, int x, int y,
                       const std::vector<std::string>& captions, Options options)
    : Control(std::move(name), "RADIOGROUP"),
      box_(new RadioBox(qt(parent))),
      group_(new RadioButtons(box_)) {
  const int count = static_cast<int>(captions.size());
  // Three captions at spacing 25 give an extent of 50: a vertical box 75 high, or a horizontal one
  // optionWidth plus 50 wide.
  const int extent = count > 0 ? (count - 1) * options.spacing : 0;
  box_->setGeometry(x, y, options.optionWidth + (options.horizontal ? extent : 0),
                    options.optionHeight + (options.horizontal ? 0 : extent));
  box_->setFont(qtFont(options.font));
  for (int i = 0; i < count; ++i) {
    auto* button = new QRadioButton(toQt(captions[i]), box_);
    const int offset = i * options.spacing;
    button->setGeometry(options.horizontal ? offset : 0, options.horizontal ? 0 : offset,
                        options.optionWidth, options.optionHeight);
    if (!options.tooltip.empty()) setTooltip(button, options.tooltip);
    group_->addButton(button, i + 1);
    if (i == 0) box_->setFocusProxy(button);
  }
  check(options.value);
  QObject::connect(group_, &QButtonGroup::idToggled, box_, [this](int, bool checked) {
    if (checked && !setting_) runChange();
  });
  owner_.own(handleOf(box_));
}

WidgetHandle RadioGroup::widget() { return handleOf(box_); }

rt::Value RadioGroup::value() const { return std::max(group_->checkedId(), 0); }

void RadioGroup::check(int n) {
  setting_ = true;
  if (QAbstractButton* button = group_->button(n)) {
    button->setChecked(true);
  } else if (QAbstractButton* checked = group_->checkedButton()) {
    // An exclusive group will not uncheck its only checked button, so exclusivity is lifted while
    // a number outside 1..count clears the choice.
    group_->setExclusive(false);
    checked->setChecked(false);
    group_->setExclusive(true);
  }
  setting_ = false;
}

void RadioGroup::setValue(const rt::Value& value) {
  setValueUnlessHeld(value, [&] {
    const int before = std::max(group_->checkedId(), 0);
    check(static_cast<int>(value.number()));
    // Reports a change only when the chosen option differs from the one before.
    return std::max(group_->checkedId(), 0) != before;
  });
}

}  // namespace kit
