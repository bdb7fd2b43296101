/*
 * Gives the kit's one-line boxes common handling of command keys and pastes. Key presses with
 * Ctrl, Alt or Meta are passed to QLineEdit as a copy without text, so shortcuts act but nothing
 * is typed. Every paste route (key, middle button, drop, context menu) cuts the text to its first
 * line and hands it to the virtual pasteLine(), whose default inserts it at the cursor, replacing
 * any selection.
 */
#include "kit/internal/one_line_edit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <memory>

namespace kit {

bool isCommandKey(const QKeyEvent& key) {
  // Keys without text, such as arrows or function keys, are never commands and keep their usual
  // handling.
  if (key.text().isEmpty()) return false;
  const Qt::KeyboardModifiers held = key.modifiers();
  const bool control = held & Qt::ControlModifier, alt = held & Qt::AltModifier;
  // Ctrl+Alt counts as AltGr, so its character is typed.
  if (control && alt) return false;
  return control || alt || (held & Qt::MetaModifier);
}

void handleWithoutCharacter(QKeyEvent* event, const std::function<void(QKeyEvent*)>& handle) {
  // The copy keeps every field of the event but its text, which is empty, so the base handler
  // still runs shortcuts yet inserts nothing.
  QKeyEvent command(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                    event->nativeVirtualKey(), event->nativeModifiers(), QString(),
                    event->isAutoRepeat(), event->count());
  handle(&command);
  // The copy's accepted state decides whether the key goes on to the parent.
  event->setAccepted(command.isAccepted());
}

QString firstLineOf(QString pasted) {
  // Cut at the first CR or LF: "ab\r\ncd" gives "ab".
  const qsizetype lineEnd = pasted.indexOf(QRegularExpression("[\\r\\n]"));
  if (lineEnd >= 0) pasted.truncate(lineEnd);
  pasted.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return pasted;
}

QString menuCaption(const QAction& action) {
  // The part before the tab, so "&Paste\tCtrl+V" gives "&Paste".
  return action.text().section(QLatin1Char('\t'), 0, 0);
}

// Qt names the Paste item only in its later versions; its caption is the line edit's own
// translated "&Paste" in all of them.
QMenu* menuWithOwnPaste(QLineEdit* edit, std::function<void()> paste) {
  QMenu* menu = edit->createStandardContextMenu();
  for (QAction* action : menu->actions()) {
    const bool isPaste = action->objectName() == QLatin1String("edit-paste") ||
                         menuCaption(*action) == QLineEdit::tr("&Paste");
    if (!isPaste) continue;
    // Dropping the item's link to the edit removes the built-in paste, so only `paste` runs.
    QObject::disconnect(action, &QAction::triggered, edit, nullptr);
    QObject::connect(action, &QAction::triggered, edit, std::move(paste));
  }
  return menu;
}

void OneLineEdit::pasteLine(const QString& line) { insert(line); }

void OneLineEdit::keyPressEvent(QKeyEvent* event) {
  // Tested before the command-key check, so the base handler never pastes the whole clipboard; the
  // key is accepted even in a read-only box.
  if (event->matches(QKeySequence::Paste)) {
    if (!isReadOnly()) pasteLine(firstLineOf(QApplication::clipboard()->text()));
    event->accept();
    return;
  }
  if (isCommandKey(*event)) {
    handleWithoutCharacter(event,
                           [this](QKeyEvent* command) { QLineEdit::keyPressEvent(command); });
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void OneLineEdit::mouseReleaseEvent(QMouseEvent* event) {
  QClipboard* clipboard = QApplication::clipboard();
  if (event->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
    if (!isReadOnly()) {
      // Deselecting first makes the selection text go in at the cursor instead of replacing the
      // selection.
      deselect();
      pasteLine(firstLineOf(clipboard->text(QClipboard::Selection)));
    }
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

// Text moved within the box is the box's own, one line already.
void OneLineEdit::dropEvent(QDropEvent* event) {
  if (event->source() == this || isReadOnly() || !event->mimeData()->hasText()) {
    QLineEdit::dropEvent(event);
    return;
  }
  deselect();
  setCursorPosition(cursorPositionAt(event->position().toPoint()));
  pasteLine(firstLineOf(event->mimeData()->text()));
  // Reported as a copy, so the source keeps the dragged text.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  setFocus(Qt::MouseFocusReason);
}

void OneLineEdit::contextMenuEvent(QContextMenuEvent* event) {
  // The unique_ptr deletes the menu once exec() returns, as the caller owns it.
  std::unique_ptr<QMenu> menu(menuWithOwnPaste(
      this, [this] { pasteLine(firstLineOf(QApplication::clipboard()->text())); }));
  menu->exec(event->globalPos());
}

}  // namespace kit
