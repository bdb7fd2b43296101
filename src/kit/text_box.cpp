#include "kit/text_box.h"

#include <QLineEdit>

#include "kit/qt_bridge.h"
#include "runtime/text.h"

namespace kit {

TextBox::TextBox(std::string name, QWidget* parent, Rect rect, Options options)
    : Control(std::move(name), "TEXTBOX"),
      edit_(new QLineEdit(parent)),
      upperCase_(options.upperCase) {
  setUp(edit_, rect, options.font, options.tooltip);
  edit_->setMaxLength(options.maxLength);
  if (options.rightAligned) edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QObject::connect(edit_, &QLineEdit::textEdited, edit_, [this] { typed(); });
  handleEnter(*this, edit_, EnterMode::kMoveOnUnlessMoved);
  owner_.own(edit_);
}

TextBox::~TextBox() = default;

QWidget* TextBox::widget() { return edit_; }

rt::Value TextBox::value() const { return fromQt(edit_->text()); }

void TextBox::setValue(const rt::Value& value) {
  const std::string text = value.text();
  if (value.isText() && text == fromQt(edit_->text())) return;
  edit_->setText(toQt(rt::trimRight(text)));
  runChange();
}

// textEdited comes only from the user, so the programmatic setText above never lands here.
void TextBox::typed() {
  if (upperCase_) {
    const QString shown = edit_->text();
    const QString upper = toQt(rt::upper(fromQt(shown)));
    if (upper != shown) {
      const int cursor = edit_->cursorPosition();
      edit_->setText(upper);
      edit_->setCursorPosition(cursor);
    }
  }
  runChange();
}

}  // namespace kit
