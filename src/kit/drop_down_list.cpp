#include "kit/drop_down_list.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QListView>
#include <QProxyStyle>
#include <QSignalBlocker>

#include "kit/qt_bridge.h"
#include "kit/qt_text.h"

namespace kit {

// The texts of one or more lists. Shown without their trailing blanks and converted only for
// the rows on screen, so a list of many items costs little more than its texts.
class DropDownItems : public QAbstractListModel {
 public:
  explicit DropDownItems(std::vector<std::string> texts) : texts_(std::move(texts)) {}

  const std::vector<std::string>& texts() const { return texts_; }
  void append(std::string text) {
    const int row = static_cast<int>(texts_.size());
    beginInsertRows(QModelIndex(), row, row);
    texts_.push_back(std::move(text));
    endInsertRows();
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(texts_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount({})) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    std::string_view text = texts_[static_cast<size_t>(index.row())];
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return toQt(text);
  }

 private:
  std::vector<std::string> texts_;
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

}  // namespace

const std::vector<std::string>& textsOf(const DropDownItems& items) { return items.texts(); }

SharedItems makeDropDownItems(std::vector<std::string> texts) {
  return std::make_shared<DropDownItems>(std::move(texts));
}

DropDownList::DropDownList(std::string name, QWidget* parent, Rect rect, Options options)
    : Control(std::move(name), "COMBOBOX"), combo_(new Combo(parent)) {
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
  owner_.own(combo_);
}

QWidget* DropDownList::widget() { return combo_; }

// QComboBox picks the first item of an empty list by itself; the choice is ours alone.
void DropDownList::showSelection() {
  const QSignalBlocker block(combo_);
  combo_->setCurrentIndex(selected_ - 1);
}

void DropDownList::useItems(SharedItems items) {
  {
    const QSignalBlocker block(combo_);
    combo_->setModel(items.get());
  }
  items_ = std::move(items);
  showSelection();
}

void DropDownList::setValue(const rt::Value& value) {
  if (value.isNumber() && value.number() == selected_) return;
  const double n = value.number();
  const int wanted = n >= 1 && n <= itemCount() ? static_cast<int>(n) : 0;
  if (wanted == selected_) return;
  selected_ = wanted;
  showSelection();
  runChange();
}

int DropDownList::itemCount() const { return static_cast<int>(items_->texts().size()); }

rt::Value DropDownList::item(int n) const {
  if (n < 1 || n > itemCount()) return {};
  return items_->texts()[static_cast<size_t>(n - 1)];
}

void DropDownList::addItem(const rt::Value& item) {
  if (items_.use_count() > 1) useItems(makeDropDownItems(items_->texts()));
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
