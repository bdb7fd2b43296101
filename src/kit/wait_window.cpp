#include "kit/wait_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>

#include "kit/internal/kit_internal.h"
#include "kit/internal/qt_bridge.h"

namespace kit {
namespace {

// A frameless box with one line of text, centred over its parent window.
class WaitWidget : public QWidget {
 public:
  explicit WaitWidget(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName("WaitWindow");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignCenter);
    QFont font("Arial", 12);
    label_->setFont(font);
    layout->addWidget(label_);
    setStyleSheet("WaitWidget, QWidget#WaitWindow { border: 1px solid #404040; }");
  }
  void setText(const QString& text) { label_->setText(text); }
  QString text() const { return label_->text(); }
  bool painted = false;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    painted = true;
  }

 private:
  QLabel* label_;
};

QPointer<WaitWidget>& waitWidget() {
  static QPointer<WaitWidget> w;
  return w;
}

}  // namespace

void defineWaitWindow(QWidget* mainWindow) {
  if (!waitWidget()) waitWidget() = new WaitWidget(mainWindow);
}

void showWaitWindow(const std::string& text) {
  if (!waitWidget()) waitWidget() = new WaitWidget(QApplication::activeWindow());
  WaitWidget& w = *waitWidget();
  w.setText(toQt(text));
  w.adjustSize();
  QWidget* over = w.parentWidget();
  QRect area = over ? over->frameGeometry() : QRect(0, 0, 1024, 768);
  w.move(area.center() - QPoint(w.width() / 2, w.height() / 2));
  w.painted = false;
  w.show();
  w.raise();
  w.update();
  // The work that follows blocks the loop: wait until the window is on the screen and drawn.
  QElapsedTimer clock;
  clock.start();
  auto onScreen = [&w] { return w.windowHandle() && w.windowHandle()->isExposed() && w.painted; };
  // Keys and clicks wait in the queue until the work is done: they must not start actions of
  // their own in the middle of it.
  while (!onScreen() && clock.elapsed() < 2000) {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
  }
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void hideWaitWindow() {
  if (waitWidget()) waitWidget()->hide();
}

bool isWaitWindowShown() { return waitWidget() && waitWidget()->isVisible(); }

std::string waitWindowText() { return waitWidget() ? fromQt(waitWidget()->text()) : std::string(); }

}  // namespace kit
