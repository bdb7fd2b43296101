/*
 * Shows one page of a BrowseSource's records in a table view beside a separate vertical scroll
 * bar. The page holds only as many rows as fit (rowCapacity), copied into rows_ by readRow and
 * read by Model; selected_ indexes rows_, -1 meaning none. Keys, wheel, clicks and scroll bar
 * actions all go through move, clickRow or jumpToKey. These move the source's current record, read
 * a new page, and end in userSelect, which runs onChange. Nearly every method moves the source and
 * then puts it back on the record it started from. keyCount_ and selectedKey_ hold the scroll
 * bar's range and position, read from the source while it is on the selected record.
 */
#include "kit/entry_list.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <functional>

#include "kit/internal/qt_bridge.h"
#include "runtime/settings.h"

namespace kit {

// The control's own widget types, so that its header names no Qt type.
class EntryListBox : public QWidget {
 public:
  using QWidget::QWidget;
};
class EntryListScrollBar : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;
};

// One shown entry: its record and the cells read for it.
struct EntryList::Row {
  int64_t record = 0;
  // data() indexes all three vectors by column, so readRow fills each with exactly one entry per
  // column.
  std::vector<QString> texts;
  std::vector<Rgb> textColors, backColors;
};

namespace {

// kLeft falls through to left alignment; every alignment is centered vertically.
Qt::Alignment qtAlignment(EntryList::Align align) {
  switch (align) {
    case EntryList::Align::kRight:
      return Qt::AlignRight | Qt::AlignVCenter;
    case EntryList::Align::kCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case EntryList::Align::kLeft:
      break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

QColor qtColor(Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

}  // namespace

// The page the list has read; it never reaches the source.
class EntryList::Model : public QAbstractTableModel {
 public:
  explicit Model(EntryList& list) : list_(list) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(list_.rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(list_.columns_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = list_.rows_[index.row()];
    const int column = index.column();
    switch (role) {
      case Qt::DisplayRole:
        return row.texts[column];
      case Qt::ForegroundRole:
        return QBrush(qtColor(row.textColors[column]));
      case Qt::BackgroundRole:
        return QBrush(qtColor(row.backColors[column]));
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(qtAlignment(list_.columns_[column].align));
      default:
        return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return toQt(list_.columns_[section].header);
    if (role == Qt::TextAlignmentRole) {
      return QVariant::fromValue(qtAlignment(list_.columns_[section].align));
    }
    return {};
  }

  // Every change to rows_ goes inside change, so the view drops the rows and selection it cached
  // before the page was replaced.
  void reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }

 private:
  EntryList& list_;
};

// Takes the user's input and hands it to the list; the view itself never moves its selection.
class EntryList::View : public QTableView {
 public:
  View(QWidget* parent, EntryList& list) : QTableView(parent), list_(list) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Up:
        return list_.move(Move::kUp);
      case Qt::Key_Down:
        return list_.move(Move::kDown);
      case Qt::Key_PageUp:
        return list_.move(Move::kPageUp);
      case Qt::Key_PageDown:
        return list_.move(Move::kPageDown);
      case Qt::Key_Home:
        return list_.move(Move::kHome);
      case Qt::Key_End:
        return list_.move(Move::kEnd);
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Enter counts as a double click only when the enterMovesOn setting is on; otherwise it is
        // swallowed.
        if (rt::settings().enterMovesOn) list_.doubleClick();
        return;
      default:
        // Ignoring passes other keys to the parent, so QTableView's own handling (Left, Right,
        // typing) never runs.
        event->ignore();
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    // The view's own press handling is never called, so it cannot move the selection; a click
    // below the last row does nothing.
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0 && row < list_.rowCount()) list_.clickRow(row);
  }
  // Empty, so a drag does not select rows.
  void mouseMoveEvent(QMouseEvent*) override {}
  void mouseReleaseEvent(QMouseEvent*) override {}
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) list_.doubleClick();
  }

  void wheelEvent(QWheelEvent* event) override {
    // wheelDelta_ carries the remainder between events: two events of 60 add up to one move up,
    // and a single event of 240 makes two.
    list_.wheelDelta_ += event->angleDelta().y();
    while (list_.wheelDelta_ >= 120) {
      list_.wheelDelta_ -= 120;
      list_.move(Move::kUp);
    }
    while (list_.wheelDelta_ <= -120) {
      list_.wheelDelta_ += 120;
      list_.move(Move::kDown);
    }
    // Accepted so that the parent widget does not scroll too.
    event->accept();
  }

 private:
  EntryList& list_;
};

EntryList::EntryList(std::string name, WidgetHandle parent, Rect rect, std::vector<Column> columns,
                     std::unique_ptr<BrowseSource> source, Options options)
    : Control(std::move(name), "BROWSE"),
      columns_(std::move(columns)),
      source_(std::move(source)),
      box_(new EntryListBox(qt(parent))) {
  setUp(box_, rect, options.font);
  // The box takes no focus itself; its focus proxy hands it to the view.
  box_->setFocusPolicy(Qt::NoFocus);

  const int barWidth = box_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  view_ = new View(box_, *this);
  model_ = new Model(*this);
  model_->setParent(view_);
  view_->setModel(model_);
  // The view leaves barWidth on the right for the scroll bar, and is at least 1 pixel wide.
  view_->setGeometry(0, 0, std::max(rect.width - barWidth, 1), rect.height);
  view_->setFocusPolicy(Qt::StrongFocus);
  view_->setTabKeyNavigation(false);
  view_->setAutoScroll(false);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setShowGrid(true);
  view_->setWordWrap(false);
  // The view's own vertical scroll bar is off: the page is never longer than it shows, and
  // scrollBar_ stands for key positions in the whole source.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->verticalHeader()->hide();
  rowHeight_ = view_->fontMetrics().height() + 4;
  // A minimum of 1 keeps the header from raising rows above rowHeight_, which rowCapacity divides
  // by.
  view_->verticalHeader()->setMinimumSectionSize(1);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(rowHeight_);
  QHeaderView* header = view_->horizontalHeader();
  header->setSectionsClickable(false);
  header->setSectionsMovable(false);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Fixed);
  for (size_t i = 0; i < columns_.size(); ++i)
    header->resizeSection(static_cast<int>(i), columns_[i].width);
  // The selection stays as visible without the focus as with it.
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight,
                   palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  view_->setPalette(palette);
  box_->setFocusProxy(view_);

  scrollBar_ = new EntryListScrollBar(Qt::Vertical, box_);
  scrollBar_->setGeometry(rect.width - barWidth, 0, barWidth, rect.height);
  scrollBar_->setFocusPolicy(Qt::NoFocus);
  // The range stays 1..1 until a page is read.
  scrollBar_->setRange(1, 1);
  QObject::connect(scrollBar_, &QScrollBar::actionTriggered, box_,
                   [this](int action) { scrollAction(action); });
  QObject::connect(scrollBar_, &QScrollBar::sliderReleased, box_, [this] {
    // A drag acts once, on release: the slider position is taken as a key position, and the slider
    // is then set back to where the selection landed.
    jumpToKey(scrollBar_->sliderPosition());
    showScrollPosition();
  });
  owner_.own(handleOf(box_));
}

EntryList::~EntryList() = default;

int EntryList::rowCount() const { return static_cast<int>(rows_.size()); }

WidgetHandle EntryList::widget() { return handleOf(box_); }

int EntryList::rowCapacity() const {
  const int frame = view_->frameWidth();
  int height = view_->height() - 2 * frame - view_->horizontalHeader()->sizeHint().height();
  int columnsWidth = 0;
  for (const Column& column : columns_) columnsWidth += column.width;
  // Columns wider than the viewport bring up the horizontal scroll bar, which takes a row's worth
  // of height. Example: height 200, frame 1 and header 20 leave 178, which gives 9 rows of 18.
  if (columnsWidth > view_->width() - 2 * frame) {
    height -= view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  }
  return std::max(1, height / rowHeight_);
}

int64_t EntryList::rowRecord(int row) const {
  // Gives 0 for any row off the page, so value() is 0 when nothing is selected.
  return row >= 0 && row < rowCount() ? rows_[row].record : 0;
}

rt::Value EntryList::value() const { return static_cast<double>(rowRecord(selected_)); }

EntryList::Row EntryList::readRow() const {
  Row row;
  row.record = source_->recordNumber();
  for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
    row.texts.push_back(toQt(source_->cellText(column)));
    row.textColors.push_back(source_->textColor(column));
    row.backColors.push_back(source_->backColor(column));
  }
  return row;
}

// Leaves the last row read current; callers put the record they want back.
void EntryList::readPageFrom(int64_t top) {
  model_->reset([&] {
    rows_.clear();
    source_->goTo(top);
    // A hidden record at the top is stepped over once before reading.
    if (!source_->atEnd() && source_->hidden()) source_->skip(1);
    const size_t capacity = static_cast<size_t>(rowCapacity());
    while (!source_->atEnd() && rows_.size() < capacity) {
      rows_.push_back(readRow());
      // Breaking before the skip keeps a full page from moving the source past its last row.
      if (rows_.size() == capacity) break;
      source_->skip(1);
    }
  });
}

void EntryList::readPageEndingAt(int64_t target) {
  source_->goTo(target);
  const int back = rowCapacity() - 1;
  // Stepping back capacity - 1 puts the target on the bottom row: with capacity 10, the page
  // starts 9 entries above it.
  if (back > 0) source_->skip(-back);
  readPageFrom(source_->recordNumber());
}

// The target lands on the given row when entries enough follow it; otherwise lower, so that the
// page stays full where the source allows.
void EntryList::readPageAround(int64_t target, int row) {
  const int capacity = rowCapacity();
  row = std::clamp(row, 0, capacity - 1);
  source_->goTo(target);
  int below = 0;
  while (below < capacity - 1 - row) {
    source_->skip(1);
    if (source_->atEnd()) break;
    ++below;
  }
  source_->goTo(target);
  // Example: capacity 10 and row 3 ask for 6 entries below. If only 2 follow, back is 7 and the
  // target lands on row 7; if 6 follow, back is 3 and it stays on row 3.
  const int back = capacity - 1 - below;
  if (back > 0) source_->skip(-back);
  readPageFrom(source_->recordNumber());
}

int EntryList::rowOf(int64_t record) const {
  // Gives -1 when the record is not on the page.
  for (int i = 0; i < rowCount(); ++i) {
    if (rows_[i].record == record) return i;
  }
  return -1;
}

void EntryList::showSelection() {
  QItemSelectionModel* selection = view_->selectionModel();
  if (selected_ < 0 || selected_ >= rowCount()) {
    selection->clearSelection();
    return;
  }
  selection->select(model_->index(selected_, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void EntryList::readScrollPosition() {
  keyCount_ = source_->keyCount();
  // Callers put the source on the selected record first, because keyPosition reads the current
  // one.
  selectedKey_ = selected_ >= 0 ? source_->keyPosition() : 0;
  showScrollPosition();
}

void EntryList::showScrollPosition() {
  // Blocking keeps these calls from feeding back into scrollAction. Values are clamped to int,
  // with a floor of 1 so that an empty list still has a valid range.
  const QSignalBlocker block(scrollBar_);
  scrollBar_->setRange(1, static_cast<int>(std::clamp<int64_t>(keyCount_, 1, INT32_MAX)));
  scrollBar_->setPageStep(rowCapacity());
  scrollBar_->setValue(static_cast<int>(std::clamp<int64_t>(selectedKey_, 1, INT32_MAX)));
}

void EntryList::emptyPage() {
  model_->reset([&] { rows_.clear(); });
  selected_ = -1;
  showSelection();
  keyCount_ = selectedKey_ = 0;
  showScrollPosition();
}

void EntryList::userSelect(int row, int64_t restore) {
  selected_ = row;
  showSelection();
  // Row must be on the page. After reading the key position, the current record goes back to
  // restore unless listRecordCoupling leaves it on the selected record. runChange runs on every
  // call, even for the row already selected.
  source_->goTo(rows_[row].record);
  readScrollPosition();
  if (!rt::settings().listRecordCoupling) source_->goTo(restore);
  runChange();
}

void EntryList::fill() {
  emptyPage();
  if (!source_) return;
  const int64_t start = source_->recordNumber();
  // A current record outside 1..recordCount leaves the list empty.
  if (start < 1 || start > source_->recordCount()) return;
  readPageFrom(start);
  if (rows_.empty()) {
    source_->goTo(start);
    return;
  }
  selected_ = 0;
  showSelection();
  source_->goTo(rows_[0].record);
  readScrollPosition();
  // Unlike userSelect, fill always puts the source back on start, and runs no onChange.
  source_->goTo(start);
}

void EntryList::clickRow(int row) {
  if (!source_) return;
  userSelect(row, source_->recordNumber());
}

void EntryList::doubleClick() {
  if (onDoubleClick) onDoubleClick();
}

void EntryList::move(Move move) {
  if (!source_) return;
  const int64_t restore = source_->recordNumber();
  // With no page, End reads the page that ends at the last record, and any other move reads from
  // the first record.
  if (rows_.empty()) {
    if (move == Move::kEnd) {
      source_->goLast();
      if (!source_->atEnd()) {
        readPageEndingAt(source_->recordNumber());
        return userSelect(rowCount() - 1, restore);
      }
    } else {
      source_->goFirst();
      if (!source_->atEnd()) {
        readPageFrom(source_->recordNumber());
        if (!rows_.empty()) return userSelect(0, restore);
      }
    }
    source_->goTo(restore);
    return;
  }
  // With nothing selected, any move selects the top row.
  if (selected_ < 0) return userSelect(0, restore);

  const int last = rowCount() - 1;
  // A page move keeps one row of overlap: with capacity 10, PageDown from the bottom row skips 9,
  // so the old bottom row becomes the new top row.
  const int pageSkip = std::max(1, rowCapacity() - 1);
  int64_t target = 0;  // a record to show, or 0 when the selection stays on this page
  bool atTop = false;  // where the target goes: the top row, else the bottom row
  switch (move) {
    case Move::kUp:
    case Move::kPageUp:
      // Inside the page no reading is needed: Up goes one row and PageUp goes to the top row.
      if (selected_ > 0) return userSelect(move == Move::kUp ? selected_ - 1 : 0, restore);
      source_->goTo(rows_[0].record);
      source_->skip(move == Move::kUp ? -1 : -pageSkip);
      // At the first entry the skip brings nothing new, so target stays 0 and the move does
      // nothing.
      if (source_->recordNumber() != rows_[0].record && !source_->atEnd())
        target = source_->recordNumber();
      atTop = true;
      break;
    case Move::kDown:
    case Move::kPageDown:
      if (selected_ < last) return userSelect(move == Move::kDown ? selected_ + 1 : last, restore);
      source_->goTo(rows_[last].record);
      source_->skip(move == Move::kDown ? 1 : pageSkip);
      // PageDown that runs past the end still reaches the last record; Down at the end does
      // nothing.
      if (source_->atEnd() && move == Move::kPageDown) source_->goLast();
      if (!source_->atEnd() && source_->recordNumber() != rows_[last].record)
        target = source_->recordNumber();
      break;
    case Move::kHome:
      source_->goFirst();
      // Home reads again only when the first record is not already selected on row 0.
      if (!source_->atEnd() && !(selected_ == 0 && rows_[0].record == source_->recordNumber())) {
        target = source_->recordNumber();
      }
      atTop = true;
      break;
    case Move::kEnd:
      source_->goLast();
      if (!source_->atEnd() && rows_[selected_].record != source_->recordNumber()) {
        target = source_->recordNumber();
      }
      break;
  }
  if (target == 0) {
    source_->goTo(restore);
    return;
  }
  // Upward moves put the target on the top row, downward ones on the bottom row.
  if (atTop) {
    readPageFrom(target);
  } else {
    readPageEndingAt(target);
  }
  const int row = rowOf(target);
  // The target can be missing from the page, for example when readPageFrom stepped over it as
  // hidden; then nothing is selected and no onChange runs.
  if (row < 0) {
    selected_ = -1;
    showSelection();
    source_->goTo(restore);
    return;
  }
  userSelect(row, restore);
}

void EntryList::jumpToKey(int64_t position) {
  if (!source_ || rows_.empty() || selected_ < 0) return;
  // It steps from the selected row's key position, so a selection is needed. Positions at or past
  // either end become Home or End.
  if (position <= 1) return move(Move::kHome);
  if (position >= keyCount_) return move(Move::kEnd);
  const int64_t restore = source_->recordNumber();
  source_->goTo(rows_[selected_].record);
  // Example: selectedKey_ 40 and position 100 skip 60 entries from the selected record.
  source_->skip(position - selectedKey_);
  if (source_->atEnd()) source_->goLast();
  const int64_t target = source_->recordNumber();
  // Landing on the selected record again changes nothing.
  if (source_->atEnd() || target == rows_[selected_].record) {
    source_->goTo(restore);
    return;
  }
  readPageFrom(target);
  if (rows_.empty()) {
    selected_ = -1;
    source_->goTo(restore);
    return;
  }
  userSelect(0, restore);
}

void EntryList::scrollAction(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      move(Move::kDown);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      move(Move::kUp);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      move(Move::kPageDown);
      break;
    case QAbstractSlider::SliderPageStepSub:
      move(Move::kPageUp);
      break;
    case QAbstractSlider::SliderToMinimum:
      move(Move::kHome);
      break;
    case QAbstractSlider::SliderToMaximum:
      move(Move::kEnd);
      break;
    default:
      return;  // a drag acts when the slider is released
  }
  // This also snaps the slider back when the move found nothing to do.
  showScrollPosition();
}

void EntryList::setValue(const rt::Value& value) {
  setValueUnlessHeld(value, [&] {
    if (!source_) return false;
    const int64_t record = static_cast<int64_t>(value.number());
    // Zero or less clears the selection and keeps the page. A record past the end empties the page
    // and leaves the source one past the last record.
    if (record <= 0) {
      selected_ = -1;
      showSelection();
    } else if (record > source_->recordCount()) {
      emptyPage();
      source_->goTo(source_->recordCount() + 1);
    } else {
      // The current selected row is kept, or row 0 is used. rowOf can still give -1. The source is
      // left on the record, and the callback returns true in all three cases.
      readPageAround(record, selected_ >= 0 ? selected_ : 0);
      selected_ = rowOf(record);
      showSelection();
      source_->goTo(record);
      readScrollPosition();
    }
    return true;
  });
}

void EntryList::refresh() {
  if (!source_ || rows_.empty()) return;
  const int64_t restore = source_->recordNumber();
  if (selected_ >= 0) {
    // The rows are read again around the selected record, not from the page's first row: other
    // copies may have added or deleted entries above it, and the highlight must stay on the
    // record that the table and the next action work on.
    const int64_t record = rows_[selected_].record;
    source_->goTo(record);
    // Stepping back selected_ entries keeps the record on its screen row: with selected_ 4 it
    // comes back on row 4 unless entries above it changed.
    if (selected_ > 0) source_->skip(-selected_);
    readPageFrom(source_->recordNumber());
    // -1 when the record is gone from the page.
    selected_ = rowOf(record);
  } else {
    readPageFrom(rows_[0].record);
  }
  showSelection();
  if (selected_ >= 0) {
    source_->goTo(rows_[selected_].record);
    readScrollPosition();
  } else {
    keyCount_ = selectedKey_ = 0;
    showScrollPosition();
  }
  // Puts the source back on the record it started from, whatever the selection.
  source_->goTo(restore);
}

}  // namespace kit
