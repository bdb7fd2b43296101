// Inside the kit: the Qt widget behind a Window.
#pragma once

#include <QMargins>
#include <QSize>
#include <QWidget>

namespace kit {

class Window;

// The top-level widget of one Window. The close box (and Alt+F4) releases the window instead of
// closing the widget, so the release action runs first; for the main window it ends the program.
class WindowWidget : public QWidget {
 public:
  WindowWidget(Window& owner, QSize outerSize);
  Window& owner() const { return owner_; }
  bool painted() const { return painted_; }
  // Sizes the client area so that the frame's outer size is the one asked for, once the window
  // manager has told the frame's margins.
  void applyOuterSize();
  QSize outerSize() const;
  // The frame's margins as the window manager told them; none before it did.
  QMargins frameMargins() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  Window& owner_;
  QSize outer_;
  bool painted_ = false;
};

}  // namespace kit
