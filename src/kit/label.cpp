/*
 * Builds a plain-text, non-focusable QLabel for the Label control and keeps text_ as its value in
 * step with the shown text. The font is set before the text and fit() runs after both, so the size
 * is measured with the label's own font. setValue refits and redraws only when the text really
 * changes.
 */
#include "kit/label.h"

#include <QFontMetrics>
#include <QLabel>

#include "kit/internal/kit_internal.h"
#include "kit/internal/qt_bridge.h"

namespace kit {

// The control's own widget type, so that its header names no Qt type.
class LabelWidget : public QLabel {
 public:
  using QLabel::QLabel;
};

Label::Label(std::string name, WidgetHandle parent, int x, int y, std::string text, Options options)
    : Control(std::move(name), "LABEL"),
      label_(new LabelWidget(qt(parent))),
      text_(std::move(text)),
      options_(std::move(options)) {
  label_->setFont(qtFont(options_.font));
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label_->setFocusPolicy(Qt::NoFocus);
  label_->move(x, y);
  label_->setText(toQt(text_));
  fit();
  owner_.own(handleOf(label_));
}

WidgetHandle Label::widget() { return handleOf(label_); }

void Label::fit() {
  const QFontMetrics metrics(label_->font());
  // Without a width option the label is the text's advance plus 2 pixels wide, and without a
  // height option it is points + 16 high, e.g. 28 for the default 12-point font.
  const int width = options_.width.value_or(metrics.horizontalAdvance(label_->text()) + 2);
  const int height = options_.height.value_or(options_.font.points + 16);
  label_->resize(width, height);
}

void Label::setValue(const rt::Value& value) {
  // A value that is not a text clears the label.
  setValueUnlessHeld(value, [&] {
    // An unchanged text returns false at once, so the widget is neither refitted nor redrawn.
    if (value.text() == text_) return false;
    text_ = value.text();
    label_->setText(toQt(text_));
    fit();
    redrawAtOnce(label_);
    return true;
  });
}

}  // namespace kit
