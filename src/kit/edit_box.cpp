/*
 * Wraps QPlainTextEdit in EditPane, which counts the value as the document's text with each line
 * end taken as CR LF, and refuses typed keys or trims pasted text that would push that count past
 * maxLength. EditBox turns CR LF into LF when showing a value and back when reading it, and turns
 * the pane's textChanged into onChange except while setValue is filling the pane.
 */
#include "kit/edit_box.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>

#include "kit/internal/one_line_edit.h"
#include "kit/internal/qt_bridge.h"

namespace kit {

class EditPane : public QPlainTextEdit {
 public:
  EditPane(QWidget* parent, int maxLength) : QPlainTextEdit(parent), maxLength_(maxLength) {}

  // Characters of the value: the document's, each line end counted as CR LF.
  int valueLength() const {
    // characterCount holds one separator per block, the last one included, so minus 1 counts each
    // line end once and adding blockCount - 1 counts it twice: for "ab", a line end, "cd" it gives
    // 6 - 1 + 2 - 1 = 6.
    return document()->characterCount() - 1 + document()->blockCount() - 1;
  }

 protected:
  bool event(QEvent* event) override {
    // Accepting Esc as a shortcut override keeps the window's shortcuts from taking it;
    // keyPressEvent then swallows the key.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      event->accept();
      return true;
    }
    return QPlainTextEdit::event(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      event->accept();
      return;
    }
    const bool lineEnd = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const QString text = event->text();
    if (isCommandKey(*event)) {
      handleWithoutCharacter(
          event, [this](QKeyEvent* command) { QPlainTextEdit::keyPressEvent(command); });
      return;
    }
    const bool inserts = lineEnd || (!text.isEmpty() && text.at(0).isPrint());
    // A key that would insert more than room allows is dropped whole: with maxLength 10, 9
    // characters held and no selection, Enter needs 2 and is refused.
    if (inserts && room() < (lineEnd ? 2 : static_cast<int>(text.size()))) return;
    QPlainTextEdit::keyPressEvent(event);
  }

  void insertFromMimeData(const QMimeData* source) override {
    QString text = source->text();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const int free = room();
    int used = 0, keep = 0;
    // Keeps the longest prefix that fits: with room 3, "a", a line end, "b" costs 1, then 3, then
    // 4, so only "a" and the line end go in.
    while (keep < text.size() && used + (text.at(keep) == '\n' ? 2 : 1) <= free) {
      used += text.at(keep) == '\n' ? 2 : 1;
      ++keep;
    }
    textCursor().insertText(text.left(keep));
    ensureCursorVisible();
  }

 private:
  // Value characters that may still be typed in place of the selection.
  int room() const {
    const QString selected = textCursor().selectedText();
    // selectedText marks each line break with one ParagraphSeparator; counting them again weighs
    // each as two. Room goes negative when the program set a longer text, and then every insert is
    // refused.
    const int selectedLength =
        static_cast<int>(selected.size() + selected.count(QChar::ParagraphSeparator));
    return maxLength_ - (valueLength() - selectedLength);
  }

  int maxLength_;
};

EditBox::EditBox(std::string name, WidgetHandle parent, Rect rect, Options options)
    : Control(std::move(name), "EDITBOX"), edit_(new EditPane(qt(parent), options.maxLength)) {
  setUp(edit_, rect, options.font, options.tooltip);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit_->setTabChangesFocus(true);
  QObject::connect(edit_, &QPlainTextEdit::textChanged, edit_, [this] {
    if (!setting_) runChange();
  });
  owner_.own(handleOf(edit_));
}

WidgetHandle EditBox::widget() { return handleOf(edit_); }

rt::Value EditBox::value() const {
  QString text = edit_->toPlainText();
  text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return fromQt(text);
}

void EditBox::setValue(const rt::Value& value) {
  setValueUnlessHeld(value, [&] {
    QString shown = toQt(value.text());
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    setting_ = true;
    edit_->setPlainText(shown);
    setting_ = false;
    return true;
  });
}

}  // namespace kit
