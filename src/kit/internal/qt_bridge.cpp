/*
 * Bridges kit controls to Qt widgets: fonts, tooltips with an optional balloon style sheet, focus
 * order and the Enter key. Event filters owned by the watched widgets catch Enter. EnterFilter
 * runs the control's Enter action and then, while the enterMovesOn setting is on, moves the focus
 * with nextEnterStop. nextEnterStop walks nextFocusControl and skips widgets that carry the
 * passed-by-Enter property. PressOnEnter makes Enter click a focused button.
 */
#include "kit/internal/qt_bridge.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "runtime/settings.h"
#include "runtime/text.h"

namespace kit {

QFont qtFont(const Font& font) {
  QFont result(toQt(font.family), font.points);
  result.setBold(font.bold);
  result.setItalic(font.italic);
  result.setUnderline(font.underline);
  return result;
}

namespace {

// A rounded, pale-yellow tip with a pointed look where Qt allows no real balloon.
constexpr char kBalloonStyle[] =
    "QToolTip { background-color: #ffffe1; color: black; border: 1px solid #767676;"
    " border-radius: 6px; padding: 4px; }";

// On the control's own widget, not the application: a tip takes the style sheet of the widget
// it belongs to, and the toolbar's buttons keep their plain rectangular tips.
void useBalloonStyle(QWidget* widget) {
  const QString style = QString::fromLatin1(kBalloonStyle);
  // The contains check keeps repeated calls from appending the same style again.
  if (!widget->styleSheet().contains(style)) widget->setStyleSheet(widget->styleSheet() + style);
}

}  // namespace

void setTooltip(QWidget* widget, const std::string& cp1252) {
  if (rt::settings().balloonTooltips) useBalloonStyle(widget);
  widget->setToolTip(toQt(cp1252));
}

void setUp(QWidget* widget, const Rect& rect, const Font& font, const std::string& tooltip) {
  widget->setGeometry(rect.x, rect.y, rect.width, rect.height);
  widget->setFont(qtFont(font));
  if (!tooltip.empty()) setTooltip(widget, tooltip);
}

QWidget* nextFocusControl(QWidget* from) {
  QWidget* window = from->window();
  for (QWidget* next = from->nextInFocusChain(); next && next != from;
       next = next->nextInFocusChain()) {
    // Descendants of from are skipped, so the focus leaves a compound control instead of stepping
    // into its own parts.
    if (next->window() != window || from->isAncestorOf(next)) continue;
    if (!(next->focusPolicy() & Qt::TabFocus)) continue;
    if (!next->isVisible() || !next->isEnabled()) continue;
    return next;
  }
  return nullptr;
}

namespace {

constexpr char kPassedByEnter[] = "kitPassedByEnter";

bool isEnter(const QKeyEvent& key) {
  // Keypad Enter carries KeypadModifier, which is allowed; Enter with Shift, Ctrl or Alt is not
  // treated as Enter.
  return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
         !(key.modifiers() & ~Qt::KeypadModifier);
}

// Where Enter moves the focus from `from`; nullptr when only controls that Enter passes over
// could take it.
QWidget* nextEnterStop(QWidget* from) {
  QWidget* next = nextFocusControl(from);
  QWidget* firstPassed = nullptr;
  while (next && next->property(kPassedByEnter).toBool()) {
    // Meeting the first skipped widget again means the chain has come full circle through skipped
    // widgets only, which would otherwise loop forever.
    if (next == firstPassed) return nullptr;
    if (!firstPassed) firstPassed = next;
    next = nextFocusControl(next);
  }
  return next;
}

class EnterFilter : public QObject {
 public:
  EnterFilter(Control& control, QWidget* watched, EnterMode mode)
      : QObject(watched), control_(control), mode_(mode) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    if (!isEnter(*static_cast<QKeyEvent*>(event))) return false;
    // Taken before onEnter, so that kMoveOnUnlessMoved can tell whether the action moved the focus
    // itself.
    QWidget* before = QApplication::focusWidget();
    if (control_.onEnter) control_.onEnter();
    // Enter is consumed even when the focus does not move, so the widget itself never receives it.
    if (!rt::settings().enterMovesOn) return true;
    if (mode_ == EnterMode::kMoveOnUnlessMoved && QApplication::focusWidget() != before) {
      return true;
    }
    if (QWidget* next = nextEnterStop(qt(control_.widget()))) next->setFocus(Qt::TabFocusReason);
    return true;
  }

 private:
  Control& control_;
  EnterMode mode_;
};

class PressOnEnter : public QObject {
 public:
  explicit PressOnEnter(QAbstractButton* button) : QObject(button), button_(button) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !isEnter(*static_cast<QKeyEvent*>(event)))
      return false;
    if (button_->isEnabled()) button_->click();
    // Enter is swallowed on a disabled button too, where it does nothing.
    return true;
  }

 private:
  QAbstractButton* button_;
};

}  // namespace

void passedByEnter(QWidget* widget) { widget->setProperty(kPassedByEnter, true); }

void pressOnEnter(QAbstractButton* button) { button->installEventFilter(new PressOnEnter(button)); }

void handleEnter(Control& control, QWidget* watched, EnterMode mode) {
  // A filter goes on each widget down the focus-proxy chain, since key events reach the proxy that
  // holds the focus; each filter is parented to its own widget.
  for (QWidget* w = watched; w; w = w->focusProxy())
    w->installEventFilter(new EnterFilter(control, w, mode));
}

}  // namespace kit
