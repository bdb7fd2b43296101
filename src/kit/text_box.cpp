#include "kit/text_box.h"

#include <QLineEdit>

#include "kit/internal/one_line_edit.h"
#include "kit/internal/qt_bridge.h"
#include "runtime/text.h"

namespace kit {

// The control's own widget type, so that its header names no Qt type; it keeps the text shown
// before the change being handled.
class TextBoxEdit : public OneLineEdit {
 public:
  using OneLineEdit::OneLineEdit;
  QString shown;
};

TextBox::TextBox(std::string name, WidgetHandle parent, Rect rect, Options options)
    : Control(std::move(name), "TEXTBOX"),
      edit_(new TextBoxEdit(qt(parent))),
      upperCase_(options.upperCase) {
  setUp(edit_, rect, options.font, options.tooltip);
  edit_->setMaxLength(options.maxLength);
  if (options.rightAligned) edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QObject::connect(edit_, &QLineEdit::textEdited, edit_, [this] { typed(); });
  handleEnter(*this, edit_, EnterMode::kMoveOnUnlessMoved);
  owner_.own(handleOf(edit_));
}

TextBox::~TextBox() = default;

WidgetHandle TextBox::widget() { return handleOf(edit_); }

rt::Value TextBox::value() const { return fromQt(edit_->text()); }

void TextBox::setValue(const rt::Value& value) {
  // The shown text loses its trailing blanks, and the change action runs even when that leaves
  // the shown text as it was.
  setValueUnlessHeld(value, [&] {
    edit_->setText(toQt(rt::trimRight(value.text())));
    edit_->shown = edit_->text();
    return true;
  });
}

// textEdited comes only from the user, so the programmatic setText above never lands here.
// What is pasted arrives here as one line already (OneLineEdit).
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
  // A paste whose first line is empty changed nothing.
  if (edit_->text() == edit_->shown) return;
  edit_->shown = edit_->text();
  runChange();
}

}  // namespace kit
