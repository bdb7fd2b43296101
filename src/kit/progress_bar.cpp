#include "kit/progress_bar.h"

#include <QProgressBar>
#include <algorithm>

#include "kit/internal/kit_internal.h"
#include "kit/internal/qt_bridge.h"

namespace kit {

// The control's own widget type, so that its header names no Qt type.
class ProgressBarWidget : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
};

ProgressBar::ProgressBar(std::string name, WidgetHandle parent, Rect rect, Options options)
    : Control(std::move(name), "PROGRESSBAR"),
      bar_(new ProgressBarWidget(qt(parent))),
      value_(options.value) {
  bar_->setGeometry(rect.x, rect.y, rect.width, rect.height);
  bar_->setTextVisible(false);
  bar_->setRange(options.minimum, options.maximum);
  show();
  owner_.own(handleOf(bar_));
}

WidgetHandle ProgressBar::widget() { return handleOf(bar_); }

void ProgressBar::show() {
  const int position = static_cast<int>(value_);
  // Qt's bar draws itself as soon as its position moves; the kit decides when it is drawn.
  const bool updates = bar_->updatesEnabled();
  bar_->setUpdatesEnabled(false);
  if (position < bar_->minimum()) {
    bar_->reset();
  } else {
    bar_->setValue(std::min(position, bar_->maximum()));
  }
  bar_->setUpdatesEnabled(updates);
}

void ProgressBar::setValue(const rt::Value& value) {
  if (!value.isNumber()) return;
  setValueUnlessHeld(value, [&] {
    value_ = value.number();
    show();
    redrawAtOnce(bar_);
    return true;
  });
}

}  // namespace kit
