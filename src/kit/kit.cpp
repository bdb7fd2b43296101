#include "kit/kit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <exception>

#include "kit/internal/kit_internal.h"
#include "kit/internal/qt_bridge.h"
#include "kit/internal/window_widget.h"
#include "kit/main_controls.h"
#include "kit/wait_window.h"
#include "runtime/callstack.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace kit {
namespace {

struct Registry {
  std::vector<std::unique_ptr<Window>> defined;   // in the order of definition
  std::vector<std::unique_ptr<Window>> released;  // waiting to be destroyed
  bool collectScheduled = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

void raiseKitError(const std::string& description) {
  rt::ErrorRecord record;
  record.subsystem = "KIT";
  record.subcode = 1;
  record.description = description;
  rt::raiseError(record);
}

// A control that does nothing: what an unknown name gives once the handler has returned.
class NullControl : public Control {
 public:
  NullControl() : Control("", "NONE") {}
  WidgetHandle widget() override { return {}; }
  bool enabled() const override { return false; }
  void setEnabled(bool) override {}
  void setFocus() override {}
};

NullControl& nullControl() {
  static NullControl c;
  return c;
}

void destroyReleased(Window* window) {
  auto& released = registry().released;
  auto it = std::find_if(released.begin(), released.end(),
                         [window](const auto& w) { return w.get() == window; });
  if (it == released.end()) return;
  std::unique_ptr<Window> doomed = std::move(*it);
  released.erase(it);
}

}  // namespace

// The case rule of names: ASCII and the Windows-1252 letters upper-cased.
std::string nameKey(const std::string& name) { return rt::upper(name); }

// ---- WindowWidget

WindowWidget::WindowWidget(Window& owner, QSize outerSize) : owner_(owner), outer_(outerSize) {
  resize(outerSize);
}

QSize WindowWidget::outerSize() const { return isVisible() ? frameGeometry().size() : outer_; }

QMargins WindowWidget::frameMargins() const {
  return windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

void WindowWidget::applyOuterSize() {
  QMargins m = frameMargins();
  QSize client = outer_ - QSize(m.left() + m.right(), m.top() + m.bottom());
  if (client != size()) resize(client);
}

void WindowWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (owner_.kind() == WindowKind::kMain) quitProgram();
  if (!owner_.isReleased()) owner_.release();
}

void WindowWidget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  painted_ = true;
}

// ---- Window

struct Window::NestedLoop {
  QEventLoop loop;
};

Window::Window(std::string name, const WindowSpec& spec)
    : name_(std::move(name)),
      kind_(spec.kind),
      widget_(std::make_unique<WindowWidget>(*this, QSize(spec.width, spec.height))) {
  Qt::WindowFlags flags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
  if (kind_ == WindowKind::kModal) {
    // A dialog, so that the window manager ties it to its owner (see takeActiveWindowAsOwner).
    flags |= Qt::Dialog;
  } else {
    flags |= Qt::Window;
    if (spec.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
    if (spec.maximizeBox) flags |= Qt::WindowMaximizeButtonHint;
  }
  widget_->setWindowFlags(flags);
  widget_->setWindowTitle(toQt(spec.title));
  widget_->setAutoFillBackground(true);
  widget_->setBackgroundRole(QPalette::Button);
  if (!spec.sizable) widget_->setFixedSize(spec.width, spec.height);
  if (!spec.icon.empty()) {
    QIcon icon = loadIcon(spec.icon);
    if (!icon.isNull()) widget_->setWindowIcon(icon);
  }
  if (kind_ == WindowKind::kModal) widget_->setWindowModality(Qt::ApplicationModal);
  widget_->move(spec.left, spec.top);
}

Window::~Window() {
  while (!controls_.empty()) controls_.pop_back();
  widget_.reset();
}

WidgetHandle Window::clientArea() const { return handleOf(widget_.get()); }

void Window::adoptControl(std::unique_ptr<Control> control) {
  if (findControl(control->name())) {
    raiseKitError("El control " + control->name() + " ya est\xe1 definido en la ventana " + name_);
  }
  controls_.push_back(std::move(control));
}

Control* Window::findControl(const std::string& name) const {
  std::string key = nameKey(name);
  for (const auto& c : controls_) {
    if (nameKey(c->name()) == key) return c.get();
  }
  return nullptr;
}

Control& Window::control(const std::string& name) const {
  if (Control* c = findControl(name)) return *c;
  raiseKitError("El control " + name + " no est\xe1 definido en la ventana " + name_);
  return nullControl();
}

void Window::center() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->geometry();
  QSize outer = widget_->outerSize();
  widget_->move(area.x() + (area.width() - outer.width()) / 2,
                area.y() + (area.height() - outer.height()) / 2);
}

bool Window::isActive() const { return widget_->isActiveWindow(); }


void Window::show() {
  widget_->show();
  widget_->raise();
  widget_->activateWindow();
}

void Window::activate(rt::CallSite site) {
  rt::noteLine(site);
  if (released_ || activating_) return;
  // Events processed while the window is shown may release it (a cancel button clicked during
  // the first paint, an init action that releases its window): it stays alive until this frame
  // ends and is destroyed here, once, as if its nested loop had ended.
  activating_ = true;
  showAndRun();
  activating_ = false;
  if (released_ && kind_ == WindowKind::kModal) destroyReleased(this);
}

void Window::showAndRun() {
  if (kind_ == WindowKind::kMain) defineWaitWindow(widget_.get());
  if (kind_ == WindowKind::kModal) takeActiveWindowAsOwner();
  QPoint framePosition = widget_->pos();
  widget_->showNormal();
  waitUntilPainted(*widget_);
  if (released_) return;
  if (!widget_->frameMargins().isNull()) {
    widget_->applyOuterSize();
    widget_->move(framePosition);
  }
  if (!initialised_) {
    initialised_ = true;
    runAction(onInit);
  }
  if (released_) return;
  widget_->raise();
  widget_->activateWindow();
  if (kind_ == WindowKind::kMain) {
    widget_->setFocus();
    QApplication::exec();
    return;
  }
  for (const auto& c : controls_) {
    QWidget* w = qt(c->widget());
    if (!openingFocus_.empty() && !rt::equalsNoCase(c->name(), openingFocus_)) continue;
    if (w && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(widget_.get())) {
      w->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
  NestedLoop loop;
  loop_ = &loop;
  loop.loop.exec();
  loop_ = nullptr;
}

// The owner becomes the window's transient parent: the window manager keeps the window in front
// of its owner (on X, WM_TRANSIENT_FOR, which Qt writes for dialog-type windows only). The owner
// is not made the widget's parent, which would destroy the window's widget with its own.
void Window::takeActiveWindowAsOwner() {
  QWidget* active = QApplication::activeWindow();
  owner_ = active && active != widget_.get() ? windowOf(active) : nullptr;
  if (!owner_) return;
  widget_->winId();
  QWindow* ownerHandle = qt(owner_->clientArea())->windowHandle();
  if (widget_->windowHandle() && ownerHandle)
    widget_->windowHandle()->setTransientParent(ownerHandle);
}

void Window::release() {
  if (released_) return;
  // The main window goes only with the program.
  if (kind_ == WindowKind::kMain) quitProgram();
  released_ = true;
  runAction(onRelease);
  widget_->hide();
  auto& reg = registry();
  auto it = std::find_if(reg.defined.begin(), reg.defined.end(),
                         [this](const auto& w) { return w.get() == this; });
  if (it != reg.defined.end()) {
    reg.released.push_back(std::move(*it));
    reg.defined.erase(it);
  }
  if (loop_) {
    loop_->loop.quit();
  } else if (!reg.collectScheduled) {
    reg.collectScheduled = true;
    QTimer::singleShot(0, [] {
      auto& r = registry();
      r.collectScheduled = false;
      std::vector<std::unique_ptr<Window>> keep;
      for (auto& w : r.released) {
        if (w->activating_) keep.push_back(std::move(w));
      }
      std::vector<std::unique_ptr<Window>> doomed = std::move(r.released);
      r.released = std::move(keep);
    });
  }
}

// ---- registry

Window& defineWindow(const std::string& name, const WindowSpec& spec) {
  if (Window* existing = findWindow(name)) {
    raiseKitError("La ventana " + name + " ya est\xe1 definida");
    return *existing;
  }
  auto& defined = registry().defined;
  defined.push_back(std::make_unique<Window>(name, spec));
  return *defined.back();
}

Window* findWindow(const std::string& name) {
  std::string key = nameKey(name);
  for (const auto& w : registry().defined) {
    if (nameKey(w->name()) == key) return w.get();
  }
  return nullptr;
}

bool isWindowDefined(const std::string& name) { return findWindow(name) != nullptr; }

Window& window(const std::string& name) {
  if (Window* w = findWindow(name)) return *w;
  raiseKitError("La ventana " + name + " no est\xe1 definida");
  static Window* stand = nullptr;
  if (!stand) stand = new Window("", WindowSpec{});
  return *stand;
}

Control& control(const std::string& windowName, const std::string& controlName) {
  Window* w = findWindow(windowName);
  if (!w) {
    raiseKitError("La ventana " + windowName + " no est\xe1 definida");
    return nullControl();
  }
  return w->control(controlName);
}

Window* windowOf(const QWidget* widget) {
  if (!widget) return nullptr;
  const QWidget* top = widget->window();
  for (const auto& w : registry().defined) {
    if (qt(w->clientArea()) == top) return w.get();
  }
  return nullptr;
}

void runAction(const Action& action) {
  if (!action) return;
  try {
    action();
  } catch (const std::exception& e) {
    rt::ErrorRecord record;
    record.subsystem = "KIT";
    record.subcode = 2;
    record.description = e.what();
    try {
      rt::raiseError(record);
    } catch (...) {
    }
  } catch (...) {
    rt::ErrorRecord record;
    record.subsystem = "KIT";
    record.subcode = 2;
    record.description = "Excepci\xf3n inesperada";
    try {
      rt::raiseError(record);
    } catch (...) {
    }
  }
}

namespace {

// A screen shows a new picture about every 16 ms; drawing more often shows nothing more.
constexpr qint64 kScreenFrameMs = 16;

// Whether a frame has passed since `last` was started; starts it again when one has.
bool frameDue(QElapsedTimer& last) {
  if (last.isValid() && last.elapsed() < kScreenFrameMs) return false;
  last.start();
  return true;
}

// Keeps close requests (the close box, Alt+F4) from acting while pending drawings are made.
class CloseRequestFilter final : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Close; }
};

}  // namespace

void paintPending() {
  static QElapsedTimer last;
  if (!frameDue(last)) return;
  CloseRequestFilter filter;
  QCoreApplication::instance()->installEventFilter(&filter);
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

ScreenSize primaryScreenSize() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return {screen->geometry().width(), screen->geometry().height()};
}

namespace {
std::atomic<int> busyPointers{0};
}  // namespace

BusyPointer::BusyPointer() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++busyPointers;
  // The wait that follows blocks the loop: the new pointer must be on the screen first.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

BusyPointer::~BusyPointer() {
  --busyPointers;
  QApplication::restoreOverrideCursor();
}

bool isPointerBusy() { return busyPointers > 0; }

// ---- inside the kit

void waitUntilPainted(WindowWidget& widget) {
  QElapsedTimer clock;
  clock.start();
  // The frame's margins arrive from the window manager shortly after the first paint.
  bool framed = QGuiApplication::platformName() == "xcb";
  // Keys and clicks stay queued until the init action has run: an action started before it
  // would find the window's tables not yet open.
  while (clock.elapsed() < 3000) {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // Released meanwhile: hidden, it will not be painted.
    if (widget.owner().isReleased()) return;
    bool marginsKnown = !framed || !widget.frameMargins().isNull();
    if (widget.painted() && marginsKnown) break;
  }
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void redrawAtOnce(QWidget* widget) {
  static QElapsedTimer last;
  if (frameDue(last)) {
    // Draws every control left to draw in the window too.
    widget->repaint();
  } else {
    widget->update();
  }
}

void runReleaseActions() {
  // A release action may define or release windows: walk a snapshot.
  std::vector<Window*> open;
  for (const auto& w : registry().defined) open.push_back(w.get());
  for (Window* w : open) {
    if (w->released_) continue;
    // Marked first, so that an action releasing its own window (or the main window, or calling
    // the program's end again) does not run it a second time.
    w->released_ = true;
    runAction(w->onRelease);
  }
}

void releaseHotKeys() {
  for (const auto& w : registry().defined) {
    for (const auto& c : w->controls()) {
      if (auto* button = dynamic_cast<ToolButton*>(c.get())) button->releaseHotKey();
    }
  }
}

}  // namespace kit
