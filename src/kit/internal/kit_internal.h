// Inside the kit: what its parts share and the program never sees.
#pragma once

#include <QIcon>
#include <string>

#include "kit/kit.h"

class QApplication;
class QWidget;

namespace kit {

class WindowWidget;

// The window that `widget` belongs to, or nullptr.
Window* windowOf(const QWidget* widget);
// The key names are compared by: ASCII and Windows-1252 letters upper-cased.
std::string nameKey(const std::string& name);
// Processes events until the window has been painted (and, on X, framed).
void waitUntilPainted(WindowWidget& widget);
// Draws a control whose value was set at once. While an action keeps the event loop from running
// and sets values faster than a screen shows them (the backup's progress, once per 8 KiB), the
// drawings come at most once per screen frame: one due sooner is left to the next one, to
// paintPending() or to the event loop.
void redrawAtOnce(QWidget* widget);
// Runs the release action of every window not released yet, in the order of definition.
void runReleaseActions();
// The Alt shortcuts of every toolbar button act no more.
void releaseHotKeys();
void closeAllTables();
// The wait window becomes a child of `mainWindow`.
void defineWaitWindow(QWidget* mainWindow);
QIcon loadIcon(const std::string& name);
// A message box over `parent`, or the message hook's answer (kit.h, setMessageHook).
bool showMessageBox(MessageKind kind, const std::string& text, const std::string& title,
                    QWidget* parent);
// The fonts the screens name resolved to metric-compatible ones.
void registerFonts();

}  // namespace kit
