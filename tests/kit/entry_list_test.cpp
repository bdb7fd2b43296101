/*
 * Tests a paged list widget tied to a record source, driving a real Qt window with simulated keys,
 * clicks and scroll-bar actions. Each test builds the list with the fixture's make, places the
 * fake source and fills the list. It then checks the shown records, the selected row, the source's
 * current record, the number of rows read, and how often the change and double-click callbacks
 * ran. Counting row reads checks that no single action reads more than one page. SetUp and
 * TearDown save and restore the global settings, so the flags each test turns on do not leak into
 * other tests.
 */
#include "kit/entry_list.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <functional>

#include "fake_source.h"
#include "kit/internal/qt_bridge.h"
#include "runtime/settings.h"

namespace {

using kit::EntryList;
using kit_test::FakeSource;

// Shared fixture: it holds the window, the list, the source it reads and the Qt table view that
// receives the simulated input.
class EntryListTest : public ::testing::Test {
 protected:
  // The whole settings object is copied before the two flags change, so TearDown can put every
  // field back, not just these two.
  void SetUp() override {
    saved_ = rt::settings();
    rt::settings().listRecordCoupling = true;
    rt::settings().enterMovesOn = true;
  }
  void TearDown() override { rt::settings() = saved_; }

  // A shown window holding the list at the journal's place and size, over `count` records.
  void make(int count) {
    // The window exists before the list because the list is constructed under the window's handle.
    window_ = std::make_unique<QWidget>();
    window_->resize(1024, 768);
    // The raw pointer is taken before the unique_ptr is moved into the list's constructor, so
    // tests can still steer and inspect the source afterwards.
    auto source = std::make_unique<FakeSource>(count);
    source_ = source.get();
    list_ = std::make_unique<EntryList>(
        "BR_1", kit::handleOf(window_.get()), kit::Rect{10, 100, 990, 300},
        std::vector<EntryList::Column>{
            {"Numero", 99}, {"Que", 215}, {"Ingreso", 120, EntryList::Align::kRight}},
        std::move(source));
    // The callbacks only count calls; tests reset changes_ to zero before the action they measure.
    list_->onChange = [this] { ++changes_; };
    list_->onDoubleClick = [this] { ++doubleClicks_; };
    window_->show();
    window_->activateWindow();
    // A fatal assertion in a helper only leaves make, not the test, so a failed window activation
    // shows up here as a failure rather than as a crash further on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // Input goes to the first QTableView found under the list's widget, and the row positions are
    // read from it too.
    view_ = kit::qt(list_->widget())->findChild<QTableView*>();
    ASSERT_NE(view_, nullptr);
  }

  // Row reads are zeroed after the fill, so later checks count only the reads caused by the action
  // under test.
  void fillAt(int64_t record) {
    source_->goTo(record);
    list_->fill();
    source_->rowReads = 0;
  }

  void press(Qt::Key key) { QTest::keyClick(view_, key); }
  // Clicks land at the centre of the row's first cell, in viewport coordinates.
  void click(int row, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(view_->viewport(), button, {},
                      view_->visualRect(view_->model()->index(row, 0)).center());
  }

  int capacity() const { return list_->rowCapacity(); }
  int64_t value() const { return static_cast<int64_t>(list_->value().number()); }

  rt::Settings saved_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<EntryList> list_;
  FakeSource* source_ = nullptr;
  QTableView* view_ = nullptr;
  int changes_ = 0, doubleClicks_ = 0;
};

TEST_F(EntryListTest, FirstFillShowsOnePageFromTheCurrentRecordAndRunsNothing) {
  make(100);
  // A capacity between 6 and 19 keeps every case below inside 100 records; for example, two
  // page-downs from 20 stay under 100.
  ASSERT_GT(capacity(), 5);
  ASSERT_LT(capacity(), 20);
  source_->goTo(20);
  list_->fill();
  // The first fill reads exactly one page, starting at the source's current record.
  EXPECT_EQ(source_->rowReads, capacity());
  EXPECT_EQ(list_->rowCount(), capacity());
  EXPECT_EQ(list_->rowRecord(0), 20);
  EXPECT_EQ(list_->selectedRow(), 0);
  EXPECT_EQ(value(), 20);
  EXPECT_EQ(source_->recordNumber(), 20);
  // Filling is not a user change, so onChange must not fire.
  EXPECT_EQ(changes_, 0);

  // The last entry alone, as the journal opens when it holds few entries.
  source_->goTo(100);
  list_->fill();
  EXPECT_EQ(list_->rowCount(), 1);
  EXPECT_EQ(value(), 100);

  // One past the last record gives an empty list and a value of 0.
  source_->goTo(101);
  list_->fill();
  EXPECT_EQ(list_->rowCount(), 0);
  EXPECT_EQ(value(), 0);
}

TEST_F(EntryListTest, KeysMoveTheSelectionAndTheCurrentRecordReadingOnlyShownRows) {
  struct Case {
    const char* name;
    int64_t start;
    std::vector<Qt::Key> keys;
    // Expectations take the row capacity c. With c = 10, "end" expects the top row 101 - 10 = 91,
    // so 100 sits on the last row.
    std::function<int64_t(int)> value, top;  // of the row capacity
    int changes;
  };
  // With c = 10, "page down twice" first selects the bottom row 29. The second press turns the
  // page: the top becomes 29 (20 + c - 1) and the selection becomes 38 (19 + 18 + 1), the new
  // bottom row.
  const std::vector<Case> cases = {
      {"down", 20, {Qt::Key_Down}, [](int) { return 21; }, [](int) { return 20; }, 1},
      {"up at the top scrolls",
       20,
       {Qt::Key_Up},
       [](int) { return 19; },
       [](int) { return 19; },
       1},
      {"up at the first entry", 1, {Qt::Key_Up}, [](int) { return 1; }, [](int) { return 1; }, 0},
      {"home", 20, {Qt::Key_Home}, [](int) { return 1; }, [](int) { return 1; }, 1},
      {"end", 20, {Qt::Key_End}, [](int) { return 100; }, [](int c) { return 101 - c; }, 1},
      {"down past the end",
       20,
       {Qt::Key_End, Qt::Key_Down},
       [](int) { return 100; },
       [](int c) { return 101 - c; },
       1},
      {"page down to the bottom row",
       20,
       {Qt::Key_PageDown},
       [](int c) { return 19 + c; },
       [](int) { return 20; },
       1},
      {"page down twice turns the page",
       20,
       {Qt::Key_PageDown, Qt::Key_PageDown},
       [](int c) { return 19 + 2 * (c - 1) + 1; },
       [](int c) { return 20 + c - 1; },
       2},
      {"page up at the top",
       50,
       {Qt::Key_PageUp},
       [](int c) { return 50 - (c - 1); },
       [](int c) { return 50 - (c - 1); },
       1},
      {"down at the bottom scrolls one row",
       20,
       {Qt::Key_PageDown, Qt::Key_Down},
       [](int c) { return 20 + c; },
       [](int) { return 21; },
       2},
      {"up below the first row",
       20,
       {Qt::Key_Down, Qt::Key_Up},
       [](int) { return 20; },
       [](int) { return 20; },
       2},
  };
  make(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fillAt(c.start);
    changes_ = 0;
    for (Qt::Key key : c.keys) {
      const int before = source_->rowReads;
      press(key);
      // Each single key press may read at most one page of rows.
      EXPECT_LE(source_->rowReads - before, capacity());
    }
    EXPECT_EQ(value(), c.value(capacity()));
    EXPECT_EQ(list_->rowRecord(0), c.top(capacity()));
    // With list-record coupling on, the source's current record follows the selection.
    EXPECT_EQ(source_->recordNumber(), value());
    EXPECT_EQ(changes_, c.changes);
    // In every case the page stays full.
    EXPECT_EQ(list_->rowCount(), capacity());
  }
}

TEST_F(EntryListTest, ClicksSelectEvenTheSelectedRowAndDoubleClickOrEnterRunsTheDoubleClickAction) {
  make(100);
  fillAt(20);
  // The page starts at 20, so row 3 holds record 23.
  click(3);
  EXPECT_EQ(value(), 23);
  EXPECT_EQ(source_->recordNumber(), 23);
  // Clicking the row that is already selected still counts as a change, so the count reaches 2.
  click(3);
  EXPECT_EQ(changes_, 2);
  // A right click selects the row just as a left click does.
  click(1, Qt::RightButton);
  EXPECT_EQ(value(), 21);
  EXPECT_EQ(changes_, 3);

  view_->setFocus();
  QTest::mouseDClick(view_->viewport(), Qt::LeftButton, {},
                     view_->visualRect(view_->model()->index(2, 0)).center());
  EXPECT_EQ(doubleClicks_, 1);
  // Return runs the double-click action even with enterMovesOn set, and focus stays on the view.
  press(Qt::Key_Return);
  EXPECT_EQ(doubleClicks_, 2);
  EXPECT_TRUE(view_->hasFocus());
}

TEST_F(EntryListTest, SetValueRebuildsAroundTheRecordAndTheEndEmptiesTheList) {
  make(100);
  fillAt(20);
  // Setting the value already selected fires no change.
  list_->setValue(20);
  EXPECT_EQ(changes_, 0);

  list_->setValue(60);
  EXPECT_EQ(value(), 60);
  EXPECT_EQ(list_->rowRecord(list_->selectedRow()), 60);
  EXPECT_EQ(source_->recordNumber(), 60);
  EXPECT_EQ(changes_, 1);
  // Rebuilding the page around 60 reads no more than one page, since fillAt zeroed the counter.
  EXPECT_LE(source_->rowReads, capacity());

  // Near the end the page stays full: the record moves down its page.
  list_->setValue(99);
  EXPECT_EQ(list_->rowCount(), capacity());
  EXPECT_EQ(list_->rowRecord(capacity() - 2), 99);

  list_->setValue(101);
  EXPECT_EQ(list_->rowCount(), 0);
  EXPECT_EQ(value(), 0);
  EXPECT_EQ(source_->recordNumber(), 101);
  // Three changes: to 60, to 99, and to the empty list at 101.
  EXPECT_EQ(changes_, 3);
}

TEST_F(EntryListTest, RefreshAfterADeleteRereadsTheRowsAndRunsNothing) {
  make(100);
  fillAt(20);
  press(Qt::Key_Down);  // 21 on row 1
  changes_ = 0;
  // The entries are indexed by record minus one; this marks the selected record 21 and its
  // neighbour 23 deleted.
  source_->entries[21 - 1].deleted = true;
  source_->entries[23 - 1].deleted = true;
  // The source is moved away to show that refresh leaves the caller's current record at 1.
  source_->goFirst();
  source_->rowReads = 0;
  list_->refresh();
  EXPECT_EQ(source_->rowReads, capacity());
  // The deleted entry is no longer shown, so no row names it; its neighbour is not selected.
  EXPECT_EQ(list_->selectedRow(), -1);
  EXPECT_EQ(value(), 0);
  EXPECT_EQ(list_->rowRecord(0), 20);
  EXPECT_EQ(list_->rowRecord(1), 22);
  EXPECT_EQ(list_->rowRecord(2), 24);
  EXPECT_EQ(source_->recordNumber(), 1);
  EXPECT_EQ(changes_, 0);

  list_->setValue(1);  // what deleting does next: the first page, its first entry
  EXPECT_EQ(list_->rowRecord(0), 1);
  EXPECT_EQ(list_->selectedRow(), 0);
  EXPECT_EQ(changes_, 1);

  // A deleted first row: the page begins at the next entry.
  source_->entries[1 - 1].deleted = true;
  list_->refresh();
  EXPECT_EQ(list_->rowRecord(0), 2);
}

// What other running copies may have done to the table while record 30 stood selected: entries
// deleted (marked) or added (hidden until then, so that they come in above it too) around it.
// Refresh keeps record 30 selected on its row, higher only when fewer entries now precede it,
// with the rows around it read again.
TEST_F(EntryListTest, RefreshKeepsTheSelectedRecordWhateverChangedAroundIt) {
  struct Case {
    const char* name;
    // The added records are marked deleted before the fill and unmarked after it, so they appear
    // only on refresh.
    std::vector<int64_t> deleted, added;
  };
  std::vector<int64_t> everyEntryBefore;
  for (int64_t r = 1; r < 30; ++r) everyEntryBefore.push_back(r);
  const std::vector<Case> cases = {
      {"nothing changed", {}, {}},
      {"one deleted above", {29}, {}},
      {"the page's first row and another deleted above", {27, 28}, {}},
      {"every entry before it deleted", everyEntryBefore, {}},
      {"deleted below", {31, 33}, {}},
      {"added above", {}, {28, 29}},
      {"added above the page", {}, {20, 26}},
      {"added below", {}, {32, 34}},
      {"deleted above and added below", {28}, {32}},
      {"added above and deleted below", {29}, {31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(60);
    for (int64_t r : c.added) source_->entries[r - 1].deleted = true;
    fillAt(27);
    while (value() != 30 && list_->selectedRow() < 5) press(Qt::Key_Down);
    ASSERT_EQ(value(), 30);
    const int row = list_->selectedRow();
    changes_ = 0;
    for (int64_t r : c.deleted) source_->entries[r - 1].deleted = true;
    for (int64_t r : c.added) source_->entries[r - 1].deleted = false;
    source_->goTo(5);  // the caller's current record, put back afterwards

    list_->refresh();
    std::vector<int64_t> visible;
    for (int64_t r = 1; r <= source_->size(); ++r) {
      if (source_->visible(r)) visible.push_back(r);
    }
    // before is the index of 30 among visible entries; when every earlier entry is deleted it is
    // 0, so expectedRow becomes 0.
    const int before =
        static_cast<int>(std::find(visible.begin(), visible.end(), 30) - visible.begin());
    const int expectedRow = std::min(row, before);
    EXPECT_EQ(value(), 30);
    EXPECT_EQ(list_->selectedRow(), expectedRow);
    std::vector<int64_t> shown, expected;
    for (int i = 0; i < list_->rowCount(); ++i) shown.push_back(list_->rowRecord(i));
    // The expected page starts before - expectedRow entries into the visible list and holds at
    // most one page.
    for (int i = before - expectedRow;
         i < static_cast<int>(visible.size()) && expected.size() < size_t(capacity()); ++i) {
      expected.push_back(visible[i]);
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(source_->recordNumber(), 5);
    EXPECT_EQ(changes_, 0);
  }
}

TEST_F(EntryListTest, AWalkOfTheSourcePutBackLeavesListAndSourceAgreeing) {
  make(100);
  fillAt(20);
  press(Qt::Key_Down);
  const int reads = source_->rowReads;
  // The source is walked to its end without the list being told.
  for (source_->goFirst(); !source_->atEnd(); source_->skip(1)) {
  }
  // A repaint after the walk must read no rows, so painting uses the rows already read.
  kit::qt(list_->widget())->repaint();
  EXPECT_EQ(source_->rowReads, reads);
  // The caller puts the source back on 21 before the next key, and Down then reaches 22 in both
  // the list and the source.
  source_->goTo(21);
  press(Qt::Key_Down);
  EXPECT_EQ(value(), 22);
  EXPECT_EQ(source_->recordNumber(), 22);
}

TEST_F(EntryListTest, DisabledItTakesNoClickKeyOrScrolling) {
  make(100);
  fillAt(20);
  list_->setEnabled(false);
  EXPECT_FALSE(list_->enabled());
  press(Qt::Key_Down);
  click(3);
  QScrollBar* bar = kit::qt(list_->widget())->findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  // Disabling also disables the scroll bar, so the list takes no scrolling.
  EXPECT_FALSE(bar->isEnabled());
  EXPECT_EQ(value(), 20);
  EXPECT_EQ(changes_, 0);
  list_->setEnabled(true);
  press(Qt::Key_Down);
  EXPECT_EQ(value(), 21);
}

TEST_F(EntryListTest, TheScrollBarFollowsTheKeyPositionAndMovesTheSelection) {
  make(100);
  fillAt(20);
  QScrollBar* bar = kit::qt(list_->widget())->findChild<QScrollBar*>();
  // The bar's range follows the record count (100), and its value follows the selected record
  // (20).
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 20);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(value(), 21);
  EXPECT_EQ(bar->value(), 21);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(value(), 100);
  // Two changes: the single step and the jump to the maximum.
  EXPECT_EQ(changes_, 2);
}

TEST_F(EntryListTest, CellsShowTheirOwnTextsAndColoursAndDeletedEntriesAreSkipped) {
  make(30);
  source_->entries[1 - 1] = {false, 100, 50};
  source_->entries[2 - 1] = {false, 0, 50};
  // Record 3 is deleted, so row 2 shows record 4, with texts "4" and "R4".
  source_->entries[3 - 1].deleted = true;
  fillAt(1);
  const QAbstractItemModel* model = view_->model();
  auto background = [&](int row, int column) {
    return model->data(model->index(row, column), Qt::BackgroundRole).value<QBrush>().color();
  };
  auto foreground = [&](int row, int column) {
    return model->data(model->index(row, column), Qt::ForegroundRole).value<QBrush>().color();
  };
  EXPECT_EQ(background(0, 0), QColor(0, 255, 0));
  EXPECT_EQ(foreground(0, 0), QColor(0, 0, 0));
  EXPECT_EQ(background(1, 1), QColor(255, 0, 0));
  EXPECT_EQ(foreground(1, 1), QColor(255, 255, 255));
  EXPECT_EQ(background(1, 2), QColor(0, 0, 255));
  EXPECT_EQ(background(2, 0), QColor(255, 255, 0));
  EXPECT_EQ(model->data(model->index(2, 0)).toString(), "4");
  EXPECT_EQ(model->data(model->index(2, 1)).toString(), "R4");
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Ingreso");
  // The third column was declared right-aligned, and its cells report that alignment.
  EXPECT_TRUE(model->data(model->index(0, 2), Qt::TextAlignmentRole).value<Qt::Alignment>() &
              Qt::AlignRight);
}

}  // namespace
