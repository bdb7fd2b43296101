#include "kit/drop_down_list.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QListView>
#include <QProxyStyle>
#include <QSignalBlocker>

#include "kit/internal/qt_bridge.h"
#include "kit/internal/qt_text.h"
#include "runtime/text.h"

namespace kit {

// The texts of one or more lists. Each text is held once without its trailing blanks, with its
// full length beside it (a journal's value list holds hundreds of thousands of 100-character
// values, most of them blanks); rows are converted only when they are on screen.
class DropDownItems : public QAbstractListModel {
 public:
  explicit DropDownItems(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) add(t);
  }

  size_t size() const { return lengths_.size(); }
  // Text i as it was given, trailing blanks included.
  std::string text(size_t i) const {
    std::string t(shown(i));
    t.resize(lengths_[i], ' ');
    return t;
  }
  void append(std::string_view text) {
    // Items that no list shows yet have no view to tell.
    if (!shown_) {
      add(text);
      return;
    }
    const int row = static_cast<int>(size());
    beginInsertRows(QModelIndex(), row, row);
    add(text);
    endInsertRows();
  }

  // From now on a list shows the items.
  void markShown() { shown_ = true; }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount({})) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    return toQt(shown(static_cast<size_t>(index.row())));
  }

 private:
  void add(std::string_view text) {
    const size_t length = text.size();
    bytes_.append(rt::withoutTrailingBlanks(text));
    ends_.push_back(bytes_.size());
    lengths_.push_back(length);
  }
  std::string_view shown(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

  std::string bytes_;
  std::vector<size_t> ends_;
  std::vector<size_t> lengths_;
  bool shown_ = false;
};

namespace {

// A pop-up list below the control (not a menu laid over it), so that its row bound holds.
class ListPopupStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

// The pop-up is given the control's width: Qt would widen it to the longest item.
class Combo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  void showPopup() override {
    QComboBox::showPopup();
    QWidget* popup = view()->window();
    if (popup == window()) return;
    popup->setGeometry(mapToGlobal(QPoint(0, 0)).x(), popup->y(), width(), popup->height());
  }
};

namespace {}  // namespace

std::vector<std::string> textsOf(const DropDownItems& items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) texts.push_back(items.text(i));
  return texts;
}

void addDropDownItem(DropDownItems& items, std::string_view text) { items.append(text); }

SharedItems makeDropDownItems(const std::vector<std::string>& texts) {
  return std::make_shared<DropDownItems>(texts);
}

DropDownList::DropDownList(std::string name, WidgetHandle parent, Rect rect, Options options)
    : Control(std::move(name), "COMBOBOX"), combo_(new Combo(qt(parent))) {
  auto* style = new ListPopupStyle;
  style->setParent(combo_);
  combo_->setStyle(style);
  combo_->setEditable(false);
  combo_->setMaxVisibleItems(kVisibleRows);
  // The control's own width, whatever its items: no measuring of every text either.
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo_->setMinimumContentsLength(1);
  auto* view = new QListView(combo_);
  view->setUniformItemSizes(true);
  view->setTextElideMode(Qt::ElideRight);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  combo_->setView(view);
  useItems(makeDropDownItems({}));
  setUp(combo_, rect, options.font, options.tooltip);
  QObject::connect(combo_, &QComboBox::activated, combo_, [this](int index) {
    if (index + 1 == selected_) return;
    selected_ = index + 1;
    runChange();
  });
  handleEnter(*this, combo_, EnterMode::kMoveOn);
  owner_.own(handleOf(combo_));
}

WidgetHandle DropDownList::widget() { return handleOf(combo_); }

// QComboBox picks the first item of an empty list by itself; the choice is ours alone.
void DropDownList::showSelection() {
  const QSignalBlocker block(combo_);
  combo_->setCurrentIndex(selected_ - 1);
}

void DropDownList::useItems(SharedItems items) {
  {
    const QSignalBlocker block(combo_);
    items->markShown();
    combo_->setModel(items.get());
  }
  items_ = std::move(items);
  showSelection();
}

void DropDownList::setValue(const rt::Value& value) {
  setValueUnlessHeld(value, [&] {
    const double n = value.number();
    const int wanted = n >= 1 && n <= itemCount() ? static_cast<int>(n) : 0;
    if (wanted == selected_) return false;
    selected_ = wanted;
    showSelection();
    return true;
  });
}

int DropDownList::itemCount() const { return static_cast<int>(items_->size()); }

rt::Value DropDownList::item(int n) const {
  if (n < 1 || n > itemCount()) return {};
  return items_->text(static_cast<size_t>(n - 1));
}

void DropDownList::addItem(const rt::Value& item) {
  if (items_.use_count() > 1) useItems(makeDropDownItems(textsOf(*items_)));
  {
    const QSignalBlocker block(combo_);
    items_->append(item.text());
  }
  showSelection();
}

void DropDownList::deleteAllItems() {
  selected_ = 0;
  useItems(makeDropDownItems({}));
}

void DropDownList::setItems(SharedItems items) {
  selected_ = 0;
  useItems(items ? std::move(items) : makeDropDownItems({}));
}

}  // namespace kit
