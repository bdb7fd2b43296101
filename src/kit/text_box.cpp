#include "kit/text_box.h"

#include <QLineEdit>
#include <QRegularExpression>

#include "kit/internal/qt_bridge.h"
#include "runtime/text.h"

namespace kit {

// The control's own widget type, so that its header names no Qt type; it keeps the text shown
// before the change being handled.
class TextBoxEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  QString shown;
};

namespace {

// `after` with the part that a change put into `before` cut to its first line and its tabs
// made blanks; `cursor` goes to the end of that part. Text that stood there before the change
// (the program's own) is left as it was.
QString firstLineOfInsertion(const QString& before, const QString& after, int& cursor) {
  qsizetype prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
    ++prefix;
  qsizetype suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  QString inserted = after.mid(prefix, after.size() - prefix - suffix);
  const qsizetype lineEnd = inserted.indexOf(QRegularExpression("[\\r\\n]"));
  if (lineEnd >= 0) inserted.truncate(lineEnd);
  inserted.replace(QLatin1Char('\t'), QLatin1Char(' '));
  cursor = static_cast<int>(prefix + inserted.size());
  return after.left(prefix) + inserted + after.right(suffix);
}

}  // namespace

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
  const std::string text = value.text();
  if (value.isText() && text == fromQt(edit_->text())) return;
  edit_->setText(toQt(rt::trimRight(text)));
  edit_->shown = edit_->text();
  runChange();
}

// textEdited comes only from the user, so the programmatic setText above never lands here.
void TextBox::typed() {
  if (edit_->text().contains(QRegularExpression("[\\t\\r\\n]"))) {
    int cursor = 0;
    const QString oneLine = firstLineOfInsertion(edit_->shown, edit_->text(), cursor);
    if (oneLine != edit_->text()) {
      edit_->setText(oneLine);
      edit_->setCursorPosition(cursor);
    }
  }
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
