// The GUI kit in the program's terms: windows and their controls reached by name, init and
// release actions, the main window's loop and modal windows' nested loops, message boxes, the
// platform start and the program's end.
//
// Names. Windows are registered under their name when defined and leave the registry when
// released, so a name may be defined again afterwards ("Win_1" serves two windows that are never
// open together). Window and control names are matched without regard to case (ASCII and the
// Windows-1252 letters). An unknown name is a runtime error raised through rt::raiseError; if the
// handler returns (tests), a do-nothing stand-in is given back.
//
// Texts are Windows-1252 (as the program holds them); the kit converts at the Qt boundary.
//
// Lifetime. A Window owns its controls and destroys them, last created first, before its own
// widget: a control may own its widget or be it. A modal window's activate() returns after the
// window has been released and destroyed; references to it and its controls are dangling then.
//
// Keyboard: Tab and Shift+Tab move through the controls in creation order; Enter is handled by
// the controls themselves (kit/internal/qt_bridge.h, handleEnter) as rt::settings().enterMovesOn
// asks.
//
// All of it runs on the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/control.h"
#include "runtime/callsite.h"

namespace kit {

class WindowWidget;

enum class WindowKind {
  kMain,   // the program's one non-modal window: closing it ends the program
  kModal,  // activate() runs a nested loop until the window is released
};

struct WindowSpec {
  std::string title;
  int left = 0, top = 0;      // outer position (frame included)
  int width = 0, height = 0;  // outer size (frame included)
  WindowKind kind = WindowKind::kModal;
  std::string icon;  // picture resource name, e.g. "INICIO"; empty: none
  bool sizable = true;
  // The main window's; a modal window is a dialog with a close box and neither of them.
  bool minimizeBox = true;
  bool maximizeBox = true;

  // A modal window of the program: sizing border, close box, the program's icon.
  static WindowSpec modal(std::string title, int width, int height) {
    WindowSpec spec;
    spec.title = std::move(title);
    spec.width = width;
    spec.height = height;
    spec.icon = "INICIO";
    return spec;
  }
};

// One window of the program with its named controls.
class Window {
 public:
  Window(std::string name, const WindowSpec& spec);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& name() const { return name_; }
  WindowKind kind() const { return kind_; }

  // Constructs ControlType(name, clientArea(), args...) and registers it under `name`.
  template <class ControlType, class... Args>
  ControlType& add(std::string name, Args&&... args) {
    return adopt(
        std::make_unique<ControlType>(std::move(name), clientArea(), std::forward<Args>(args)...));
  }
  // The same with the container's widget as parent (toolbar buttons inside their toolbar).
  template <class ControlType, class... Args>
  ControlType& addIn(Control& container, std::string name, Args&&... args) {
    return adopt(std::make_unique<ControlType>(std::move(name), container.widget(),
                                               std::forward<Args>(args)...));
  }

  // The same on any place of the window (a tab control's page).
  template <class ControlType, class... Args>
  ControlType& addOn(WidgetHandle parent, std::string name, Args&&... args) {
    return adopt(
        std::make_unique<ControlType>(std::move(name), parent, std::forward<Args>(args)...));
  }

  // nullptr when the window has no control of that name.
  Control* findControl(const std::string& name) const;
  // Raises a runtime error when the window has no control of that name.
  Control& control(const std::string& name) const;
  const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }

  Action onInit;     // runs once, after the window is first shown
  Action onRelease;  // runs when the window is released, before it goes

  // Centres the window on the primary screen's full area, its outer size unchanged.
  void center();
  // Shows it and runs its init action. The main window then gets the focus and its loop runs
  // (until the program ends); a modal window gives the focus to its first control that takes
  // it and returns when it has been released, after its destruction. `site` is noted in the
  // caller's frame, so an error in the init action names the line of the activation.
  void activate(rt::CallSite site = {});
  // Runs the release action, hides the window and takes its name out of the registry. The
  // close box and Alt+F4 do the same. For the main window it is the program's end.
  void release();
  bool isReleased() const { return released_; }
  // The control that a modal window gives the focus to when it opens, in place of its first
  // control that takes it.
  void setOpeningFocus(const std::string& controlName) { openingFocus_ = controlName; }
  // Whether a modal window's nested loop runs: its activation (init action, focus) is over.
  bool isInLoop() const { return loop_ != nullptr; }
  // Brings a shown window to the front and gives it the focus.
  void show();
  bool isActive() const;
  // A modal window is owned by the window that was active when it was activated (it stays in
  // front of it); nullptr before activation, for the main window, or when none was active.
  Window* owner() const { return owner_; }

  // The place that controls are put on; positions are in pixels of the client area.
  WidgetHandle clientArea() const;

 private:
  template <class ControlType>
  ControlType& adopt(std::unique_ptr<ControlType> control) {
    ControlType& ref = *control;
    adoptControl(std::move(control));
    return ref;
  }
  void adoptControl(std::unique_ptr<Control> control);
  void takeActiveWindowAsOwner();
  void showAndRun();

  std::string name_;
  WindowKind kind_;
  std::unique_ptr<WindowWidget> widget_;
  std::vector<std::unique_ptr<Control>> controls_;
  bool released_ = false;
  bool initialised_ = false;
  std::string openingFocus_;
  bool activating_ = false;  // inside activate(): not destroyed even when released
  Window* owner_ = nullptr;
  struct NestedLoop;
  NestedLoop* loop_ = nullptr;
  friend class WindowWidget;
  friend void runReleaseActions();
};

// Defines a window and registers it; raises a runtime error when a window of that name is
// defined and not released yet.
Window& defineWindow(const std::string& name, const WindowSpec& spec);
// nullptr when no window of that name is defined.
Window* findWindow(const std::string& name);
// Raises a runtime error when no window of that name is defined.
Window& window(const std::string& name);
bool isWindowDefined(const std::string& name);
// Raises a runtime error when either name is unknown.
Control& control(const std::string& windowName, const std::string& controlName);

// Runs an event action from a Qt event handler: no exception leaves it (one that tries is
// handed to the error handler as a runtime error).
void runAction(const Action& action);

// Draws what the window system asks to have drawn while an action keeps the event loop from
// running (a part of a window that a closed box or another window uncovered), and what is left
// to draw of controls whose values were set, at most once per screen frame. It takes no input:
// keys and clicks wait until the loop runs again, and a close request meanwhile does nothing.
void paintPending();

// The primary screen's full size in pixels (not its work area).
struct ScreenSize {
  int width = 0, height = 0;
};
ScreenSize primaryScreenSize();

// The kit reads its settings (language of its texts, balloon tooltips, list-record coupling,
// Enter moves on) from rt::settings(), which MAIN sets at start.

// Makes the texts that Qt itself shows in the kit's controls and dialogs (standard buttons, the
// calendar's month and day names, file and printer dialogs) follow the language setting of the
// kit's texts: Spanish with Qt's own translations and a Spanish locale, else Qt's defaults.
// MAIN calls it once it has set that language, before any window is defined.
void useKitLanguage();

// While one lives, the mouse pointer shows over every window of the program that it is busy and
// takes no input (a save that waits for a record another running copy holds). It reaches the
// screen before the constructor returns; the user's input waits in the queue meanwhile.
class BusyPointer {
 public:
  BusyPointer();
  ~BusyPointer();
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;
};
// Whether a BusyPointer lives; safe to ask from any thread.
bool isPointerBusy();

// Message boxes. Each is modal over the active window and waits for the user.
void MSGINFO(const std::string& text, const std::string& title);         // information icon, OK
void MSGEXCLAMATION(const std::string& text, const std::string& title);  // warning icon, OK
void MSGSTOP(const std::string& text, const std::string& title);         // error icon, OK
bool MSGYESNO(const std::string& text, const std::string& title);  // question icon, Yes default

// Test hook for every message box of the kit (the "Program Error" box included): while a hook
// is set no box is shown; the hook gets what would have been shown and its result is the answer
// (true: Yes / OK). Returns the hook it replaces.
enum class MessageKind { kInformation, kExclamation, kStop, kYesNo };
struct MessageShown {
  MessageKind kind;
  std::string title;  // Windows-1252
  std::string text;   // Windows-1252
};
using MessageHook = std::function<bool(const MessageShown&)>;
MessageHook setMessageHook(MessageHook hook);

// The platform start: creates the application with the kit's defaults (font "Arial" 9, the
// fonts the screens name), installs the production error handler, runs `entry` and returns the
// process's exit code.
int runProgram(int argc, char** argv, const std::function<void()>& entry);

// Installs the production error handler: quiet cases answer kDefault; every other error is
// logged to "ErrorLog.Htm", all tables are closed, "Program Error" is shown and the process ends
// with exit code 0.
void installErrorHandler();

// What "close all tables" means for this program (set by the program; none by default). Called
// by the program's end and by the error handler. Returns the one it replaces, as the other hooks
// do.
std::function<void()> setCloseAllTables(std::function<void()> closeAll);

// The program's end: the release action of every open window in the order of definition (each
// once), the hot keys released, all tables closed, the process ended at once with exit code 0.
[[noreturn]] void quitProgram();

}  // namespace kit
