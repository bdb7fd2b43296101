// What the kit's one-line boxes (text, number and the date picker's field) share of typing and
// pasting. Internal to the kit.
//
// A key held with Alt, Meta or Ctrl is a command, never a character: it types nothing in any
// box, whatever text the platform gives it. Ctrl+Alt is the exception: Windows reports AltGr so,
// and the character it gives is typed.
//
// A paste, by key (Ctrl+V, Shift+Insert), by the context menu, by the middle button (the X
// selection) or by a drop from elsewhere, hands the first line of the pasted text, its tabs made
// blanks, to pasteLine(): the inserted part is taken from the pasted text itself, never guessed
// from the box's text before and after.
#pragma once

#include <QLineEdit>
#include <functional>

class QAction;
class QKeyEvent;
class QMenu;

namespace kit {

// True for a key that must type nothing: Alt, Meta or Ctrl held (not Ctrl+Alt) with a character.
bool isCommandKey(const QKeyEvent& key);

// Runs `handle` on a copy of the command key `event` without its character, so that the editing
// keys (Ctrl+A, Ctrl+C, Ctrl+Z, Alt+Down ...) still act and nothing is typed; the copy's
// accepted state goes back to `event`.
void handleWithoutCharacter(QKeyEvent* event, const std::function<void(QKeyEvent*)>& handle);

// The first line of a pasted text with its tabs made blanks.
QString firstLineOf(QString pasted);

// A context menu item's caption without the shortcut shown after it.
QString menuCaption(const QAction& action);

// The line edit's own context menu with its Paste item running `paste` instead; the caller owns
// the menu.
QMenu* menuWithOwnPaste(QLineEdit* edit, std::function<void()> paste);

class OneLineEdit : public QLineEdit {
 public:
  explicit OneLineEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}

  // What a paste brings: by default it replaces the selection, as typing would.
  virtual void pasteLine(const QString& line);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace kit
