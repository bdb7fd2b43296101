// What the control classes share at the Qt boundary: Windows-1252 texts to and from QString,
// fonts, tooltips, and the Enter key that runs a control's Enter action and moves the focus on.
// Internal to the kit.
#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <string>

#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/internal/qt_text.h"

class QAbstractButton;
class QWidget;

namespace kit {

// The widget behind a handle, and the handle of a widget (null for null).
struct WidgetHandleAccess {
  static QWidget* widget(WidgetHandle handle) { return reinterpret_cast<QWidget*>(handle.widget_); }
  static WidgetHandle handle(QWidget* widget) {
    return WidgetHandle(reinterpret_cast<WidgetHandle::Opaque*>(widget));
  }
};
inline QWidget* qt(WidgetHandle handle) { return WidgetHandleAccess::widget(handle); }
inline WidgetHandle handleOf(QWidget* widget) { return WidgetHandleAccess::handle(widget); }

QFont qtFont(const Font& font);

// Attaches a tooltip; balloon-styled while the balloon-tooltip setting is on.
void setTooltip(QWidget* widget, const std::string& cp1252);

// Places a control's widget and gives it its font and, when not empty, its tooltip.
void setUp(QWidget* widget, const Rect& rect, const Font& font, const std::string& tooltip = {});

// The next control after `from` in creation order that can take the focus now (visible, enabled,
// in the same window); nullptr when there is none.
QWidget* nextFocusControl(QWidget* from);

// How Enter acts in a control.
enum class EnterMode {
  kMoveOn,            // run onEnter, then move the focus on
  kMoveOnUnlessMoved  // run onEnter, then move on only when onEnter left the focus where it was
};

// Catches Enter in `watched` (and its focus proxies) for `control`. Owned by `watched`. When Enter
// moves the focus on, it passes over the controls marked by passedByEnter().
void handleEnter(Control& control, QWidget* watched, EnterMode mode);

// Enter moving on from the control before passes over `widget` (Tab still reaches it): a helper
// button beside a field, which Enter would otherwise press on the way through a form.
void passedByEnter(QWidget* widget);

// Enter on the focused button presses it, as Space does.
void pressOnEnter(QAbstractButton* button);

}  // namespace kit
