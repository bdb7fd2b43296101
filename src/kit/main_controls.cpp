/*
 * Implements the main-window controls on Qt widgets: a toolbar that lays its buttons out left to
 * right, toolbar buttons, a clickable picture, a hyperlink label and a status bar of items. The
 * toolbar and the status bar put a DockFilter on their parent, so each resize or show of the
 * parent runs their dock() again to span its width. A ToolButton finds its ToolBar control by
 * scanning the window's controls for the one whose widget is the toolbar handle, and takes its
 * style and picture size from it. Each control hands its top widget to owner_ as the last step of
 * its constructor.
 */
#include "kit/main_controls.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "kit/internal/kit_internal.h"
#include "kit/internal/picture.h"
#include "kit/internal/qt_bridge.h"
#include "kit/internal/window_widget.h"
#include "kit/kit.h"
#include "runtime/date.h"

namespace kit {
namespace {

// Keeps a docked widget over its parent's whole width whenever the parent is resized.
class DockFilter : public QObject {
 public:
  // The filter is a QObject child of the docked widget, so Qt deletes it along with that widget.
  DockFilter(QWidget* docked, std::function<void()> relayout)
      : QObject(docked), relayout_(std::move(relayout)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) relayout_();
    // Returning false lets the parent still handle its own resize and show events.
    return false;
  }

 private:
  std::function<void()> relayout_;
};

}  // namespace

// A name with no resource under ":/" yields a null icon rather than a failed load.
QIcon loadIcon(const std::string& name) {
  QString path = ":/" + toQt(name);
  return QFile::exists(path) ? QIcon(path) : QIcon();
}

// ---- ToolBar

class ToolBarWidget : public QFrame {
 public:
  ToolBarWidget(QWidget* parent, const ToolBarStyle& style) : QFrame(parent), style_(style) {
    if (style.border) setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // The frame style is set first so that frameWidth() here includes the border. The height is
    // then one button plus the frame on both sides plus 2, e.g. 154 for 150-pixel buttons and a
    // 1-pixel frame.
    setFixedHeight(style.buttonHeight + 2 * frameWidth() + 2);
    parent->installEventFilter(new DockFilter(this, [this] { dock(); }));
    dock();
  }
  // Buttons go left to right from x = 2, each one button width after the last, one pixel below the
  // top frame. addGap only moves the next x on by 8, so the gap appears before the following
  // button.
  void place(QWidget* button) {
    button->setParent(this);
    button->setFixedSize(style_.buttonWidth, style_.buttonHeight);
    button->move(next_, frameWidth() + 1);
    next_ += style_.buttonWidth;
    button->show();
  }
  void addGap() { next_ += kSeparatorWidth; }

 private:
  static constexpr int kSeparatorWidth = 8;
  void dock() { setGeometry(0, 0, parentWidget()->width(), height()); }
  ToolBarStyle style_;
  int next_ = 2;
};

ToolBar::ToolBar(std::string name, WidgetHandle parent, const ToolBarStyle& style)
    : Control(std::move(name), "TOOLBAR"),
      style_(style),
      widget_(new ToolBarWidget(qt(parent), style)) {
  owner_.own(handleOf(widget_));
}

WidgetHandle ToolBar::widget() { return handleOf(widget_); }

void ToolBar::addSeparator() { widget_->addGap(); }

// 72 % of the side as the product of the side and the double nearest 0.72, kept at extended
// precision and truncated: just below 108 for a 150-pixel side, so 107 (a product rounded to a
// double would give 108).
static int defaultPictureSide(int side) {
  return static_cast<int>(static_cast<long double>(side) * static_cast<long double>(0.72));
}

int ToolBar::pictureWidth() const {
  // A zero in the style means the default, so a style cannot ask for a zero-pixel picture.
  return style_.pictureWidth ? style_.pictureWidth : defaultPictureSide(style_.buttonWidth);
}
int ToolBar::pictureHeight() const {
  return style_.pictureHeight ? style_.pictureHeight : defaultPictureSide(style_.buttonHeight);
}

// Only the character right after the first '&' counts, and a trailing '&' gives 0. A lower-case
// letter is folded to upper case by subtracting 0x20, and only codes 48 to 90 are kept, which
// covers digits and upper-case letters. For example, "&save" gives 'S' = 83, while "&&x" and "&#"
// both give 0.
int ToolButton::hotKeyOf(const std::string& caption) {
  size_t amp = caption.find('&');
  if (amp == std::string::npos || amp + 1 >= caption.size()) return 0;
  auto c = static_cast<unsigned char>(caption[amp + 1]);
  if (c >= 'a' && c <= 'z') c -= 0x20;
  return c >= 48 && c <= 90 ? c : 0;
}

// The toolbar button's own widget type, so that the header names no Qt type.
class ToolButtonWidget : public QToolButton {
 public:
  using QToolButton::QToolButton;
};

ToolButton::ToolButton(std::string name, WidgetHandle toolbar, const std::string& caption,
                       const std::string& picture, const std::string& tooltip, Action click)
    : Control(std::move(name), "TOOLBUTTON") {
  onClick = std::move(click);
  // bar is null when the handle is not a ToolBarWidget; the button is then only given a fixed size
  // and is not placed.
  auto* bar = dynamic_cast<ToolBarWidget*>(qt(toolbar));
  const ToolBar* owner = nullptr;
  // The scan is linear and the last control whose widget matches is kept. With no window or no
  // match, the default ToolBarStyle is used.
  if (Window* w = windowOf(qt(toolbar))) {
    for (const auto& c : w->controls()) {
      if (c->widget() == toolbar) owner = dynamic_cast<const ToolBar*>(c.get());
    }
  }
  ToolBarStyle style = owner ? owner->style() : ToolBarStyle{};
  auto* button = new ToolButtonWidget(qt(toolbar));
  button_ = button;
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setAutoRaise(style.flat);
  button->setFont(qtFont(style.font));
  button->setFocusPolicy(Qt::NoFocus);
  QPixmap pixmap = loadPicture(picture);
  if (!pixmap.isNull()) button->setIcon(QIcon(pixmap));
  // Without an owning ToolBar no picture-size setting is known, so the 72 % default of the default
  // style's sides applies.
  button->setIconSize(
      owner ? QSize(owner->pictureWidth(), owner->pictureHeight())
            : QSize(defaultPictureSide(style.buttonWidth), defaultPictureSide(style.buttonHeight)));
  button->setText(toQt(caption));
  const int hotKey = hotKeyOf(caption);
  // Qt's key codes for digits and upper-case letters equal their ASCII codes, so the code from
  // hotKeyOf can be passed through as it is. A code of 0 sets an empty sequence, so the button has
  // no shortcut.
  button->setShortcut(hotKey ? QKeySequence(Qt::ALT | Qt::Key(hotKey)) : QKeySequence());
  if (style.tooltips && !tooltip.empty()) button->setToolTip(toQt(tooltip));
  // The lambda reads onClick when the click happens, so the action already stored at the top of
  // the constructor is what runs.
  QObject::connect(button, &QToolButton::clicked, [this] { runAction(onClick); });
  if (bar) {
    bar->place(button);
  } else {
    button->setFixedSize(style.buttonWidth, style.buttonHeight);
  }
  owner_.own(handleOf(button_));
}

void ToolButton::releaseHotKey() { button_->setShortcut({}); }

WidgetHandle ToolButton::widget() { return handleOf(button_); }

// ---- Picture

class PictureWidget : public QLabel {
 public:
  PictureWidget(QWidget* parent, Control& owner) : QLabel(parent), owner_(owner) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The action runs only when the left button is released inside the widget; a press that is
    // dragged out and released elsewhere does nothing. HyperLinkWidget follows the same rule.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      runAction(owner_.onClick);
    }
  }

 private:
  Control& owner_;
};

Picture::Picture(std::string name, WidgetHandle parent, int left, int top,
                 const std::string& picture)
    : Control(std::move(name), "IMAGE"), widget_(new PictureWidget(qt(parent), *this)) {
  QPixmap pixmap = loadPicture(picture);
  widget_->setPixmap(pixmap);
  // The widget takes the pixmap's own size, so a picture that fails to load gives a 0 by 0 widget.
  widget_->setGeometry(left, top, pixmap.width(), pixmap.height());
  owner_.own(handleOf(widget_));
}

WidgetHandle Picture::widget() { return handleOf(widget_); }

// ---- HyperLink

class HyperLinkWidget : public QLabel {
 public:
  HyperLinkWidget(QWidget* parent, QString address)
      : QLabel(parent), address_(std::move(address)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      // The result of openUrl is ignored.
      QDesktopServices::openUrl(QUrl(address_));
    }
  }

 private:
  QString address_;
};

HyperLink::HyperLink(std::string name, WidgetHandle parent, int left, int top,
                     const std::string& text, const std::string& address, const Font& font)
    : Control(std::move(name), "HYPERLINK"),
      widget_(new HyperLinkWidget(qt(parent), toQt(address))) {
  QFont qfont = qtFont(font);
  widget_->setFont(qfont);
  widget_->setText(toQt(text));
  // A palette set on a child before its window is polished is lost (Qt 6.4); a style sheet holds.
  widget_->setStyleSheet("color: rgb(0, 0, 255);");
  widget_->setCursor(Qt::PointingHandCursor);
  widget_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  widget_->setContentsMargins(0, 0, 0, 0);
  // The width is the bare text advance, with the contents margins set to zero above.
  int width = QFontMetrics(qfont).horizontalAdvance(toQt(text));
  // From 12 points up the height is points + 16, and below that it stays 28. So 14-point text gets
  // 30, and 10-point text gets 28, the same as 12-point text.
  int height = font.points >= 12 ? font.points + 16 : 28;
  widget_->setGeometry(left, top, width, height);
  owner_.own(handleOf(widget_));
}

WidgetHandle HyperLink::widget() { return handleOf(widget_); }

rt::Value HyperLink::value() const { return fromQt(widget_->text()); }

// ---- StatusBar

class StatusBarWidget : public QWidget {
 public:
  StatusBarWidget(QWidget* parent, const QFont& font) : QWidget(parent) {
    setFont(font);
    // The bar is the font's line height plus 10 pixels high.
    setFixedHeight(QFontMetrics(font).height() + 10);
    parent->installEventFilter(new DockFilter(this, [this] { dock(); }));
    dock();
  }

  // Each item is a sunken-panel label, and a width of 0 or less is stored as 120. dock() runs at
  // once, so the new item is laid out and the first item shrinks to make room.
  QLabel* addItem(const QString& text, int width, const QString& tooltip) {
    auto* label = new QLabel(text, this);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setContentsMargins(2, 0, 2, 0);
    label->setToolTip(tooltip);
    label->show();
    items_.push_back(label);
    widths_.push_back(width > 0 ? width : kDefaultItemWidth);
    dock();
    return label;
  }

  // tick() runs once before the timer starts, so the time shows without a one-second wait. The
  // timer is a child of this widget and goes away with it.
  void startClock(QLabel* clock, const QString& tooltip) {
    clock_ = clock;
    clockTip_ = tooltip;
    tick();
    auto* timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this] { tick(); });
    timer->start(1000);
  }

  int itemCount() const { return static_cast<int>(items_.size()); }
  QLabel* item(int i) const { return items_[static_cast<size_t>(i)]; }
  int width(int i) const { return items_[static_cast<size_t>(i)]->width(); }

 private:
  static constexpr int kDefaultItemWidth = 120;

  // When the parent is a WindowWidget the first item is measured against the window's outer width
  // rather than its client width.
  int outerWidth() const {
    if (auto* top = dynamic_cast<const WindowWidget*>(parentWidget()))
      return top->outerSize().width();
    return parentWidget()->width();
  }

  // The bar sits on the parent's bottom edge. Items after the first keep their stored widths, and
  // the first takes the outer width minus their sum, never below 0. For example, an outer width of
  // 800 with a 90-pixel date and a 70-pixel clock gives the first item 640.
  void dock() {
    QWidget* parent = parentWidget();
    setGeometry(0, parent->height() - height(), parent->width(), height());
    int others = 0;
    for (size_t i = 1; i < widths_.size(); ++i) others += widths_[i];
    int x = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      int w = i == 0 ? std::max(0, outerWidth() - others) : widths_[i];
      items_[i]->setGeometry(x, 1, w, height() - 1);
      x += w;
    }
  }

  void tick() {
    if (!clock_) return;
    QString now = toQt(rt::formatTime(rt::timeNow()));
    clock_->setText(now);
    // The tooltip shows only when the time text plus 6 pixels no longer fits the label, and it is
    // cleared again once the text fits.
    bool fits = clock_->fontMetrics().horizontalAdvance(now) + 6 <= clock_->width();
    clock_->setToolTip(fits ? QString() : clockTip_);
  }

  std::vector<QLabel*> items_;
  std::vector<int> widths_;
  QLabel* clock_ = nullptr;
  QString clockTip_;
};

StatusBar::StatusBar(std::string name, WidgetHandle parent, const Font& font)
    : Control(std::move(name), "STATUSBAR"),
      widget_(new StatusBarWidget(qt(parent), qtFont(font))) {
  owner_.own(handleOf(widget_));
}

WidgetHandle StatusBar::widget() { return handleOf(widget_); }

void StatusBar::addItem(const std::string& text, int width, const std::string& tooltip) {
  widget_->addItem(toQt(text), width, toQt(tooltip));
}

void StatusBar::addClock(int width, const std::string& tooltip) {
  // The clock is an ordinary item added with empty text and no tooltip; startClock then fills in
  // both.
  QLabel* clock = widget_->addItem(QString(), width, QString());
  widget_->startClock(clock, toQt(tooltip));
}

void StatusBar::addDate(int width) {
  widget_->addItem(toQt(rt::formatDate(rt::today())), width, QString());
}

rt::Value StatusBar::item(int n) const {
  // Items are numbered from 1, and a number outside 1 to itemCount gives an empty Value.
  if (n < 1 || n > widget_->itemCount()) return {};
  return fromQt(widget_->item(n - 1)->text());
}

int StatusBar::itemCount() const { return widget_->itemCount(); }

int StatusBar::itemWidth(int n) const {
  // The label's laid-out width is reported rather than the stored one, so the first item gives its
  // computed width; a number out of range gives 0.
  return n >= 1 && n <= widget_->itemCount() ? widget_->width(n - 1) : 0;
}

}  // namespace kit
