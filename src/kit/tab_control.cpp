#include "kit/tab_control.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QWidget>

#include "kit/internal/qt_bridge.h"

namespace kit {

// The control's own widget types, so that its header names no Qt type.
class TabBar : public QTabBar {
 public:
  using QTabBar::QTabBar;
};
class TabPage : public QWidget {
 public:
  using QWidget::QWidget;
};

namespace {}  // namespace

// Draws the page frame below the tabs; the pages lie over it without a background of their own.
class TabFrame : public QWidget {
 public:
  TabFrame(QWidget* parent, TabBar*& bar) : QWidget(parent), bar_(bar) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QStyleOptionTabWidgetFrame option;
    option.initFrom(this);
    const int top = bar_ ? bar_->height() - 2 : 0;
    option.rect = QRect(0, top, width(), height() - top);
    option.shape = QTabBar::RoundedNorth;
    option.tabBarSize = bar_ ? bar_->size() : QSize();
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
  }

 private:
  TabBar*& bar_;
};

namespace {}  // namespace

TabControl::TabControl(std::string name, WidgetHandle parent, Rect rect,
                       const std::vector<std::string>& captions, Options options)
    : Control(std::move(name), "TAB"), bar_(nullptr) {
  frame_ = new TabFrame(qt(parent), bar_);
  setUp(frame_, rect, options.font, options.tooltip);
  for (size_t i = 0; i < captions.size(); ++i) {
    auto* page = new TabPage(frame_);
    page->setGeometry(0, 0, rect.width, rect.height);
    page->setVisible(i == 0);
    pages_.push_back(page);
  }
  // Made after the pages and raised, so that the pages never cover the tabs.
  bar_ = new TabBar(frame_);
  for (const std::string& caption : captions) bar_->addTab(toQt(caption));
  bar_->move(0, 0);
  bar_->resize(bar_->sizeHint().boundedTo(QSize(rect.width, rect.height)));
  bar_->raise();
  QObject::connect(bar_, &QTabBar::currentChanged, frame_, [this](int index) {
    showPage(index);
    if (!switching_) runChange();
  });
  owner_.own(handleOf(frame_));
}

WidgetHandle TabControl::widget() { return handleOf(frame_); }

WidgetHandle TabControl::page(int n) const {
  if (n < 1 || n > pageCount()) return {};
  return handleOf(pages_[n - 1]);
}

rt::Value TabControl::value() const { return bar_->currentIndex() + 1; }

void TabControl::setValue(const rt::Value& value) {
  const double n = value.number();
  if (!value.isNumber() || n < 1 || n > pageCount()) return;
  setValueUnlessHeld(value, [&] {
    // A page between two numbers is the one below.
    if (static_cast<int>(n) == bar_->currentIndex() + 1) return false;
    switching_ = true;
    bar_->setCurrentIndex(static_cast<int>(n) - 1);
    switching_ = false;
    return true;
  });
}

void TabControl::showPage(int index) {
  for (int i = 0; i < pageCount(); ++i) pages_[i]->setVisible(i == index);
}

}  // namespace kit
