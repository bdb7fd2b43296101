// The entry list: a table list bound to a record source (a work area), one entry per row, with
// column headers, grid lines, per-cell colours and a vertical scroll bar of its own.
//
// It shows one page read forward from its first record, as many rows as fit, and reads only those
// rows; it keeps what it read and never reads the source while painting. Each read of rows leaves
// the source's current record as it was. fill() shows the first page from the source's current
// record and selects it without running onChange. A selection by the user (click, also on the
// row already selected, right click, Up, Down, Page Up, Page Down, Home, End, the scroll bar,
// the wheel) makes the selected row's record current (while the list-record coupling setting is
// on) and then runs onChange. A double click, or Enter while the list has the focus (while the
// Enter-moves-on setting is on), runs onDoubleClick; the focus stays. Disabled, it takes no
// click, key or scrolling.
//
// The value is the selected row's record number, 0 when no row is selected. Setting another
// record number rebuilds the page around that record, selects it, makes it current and runs
// onChange; a number past the last record (the blank end record) empties the list, makes the
// blank end record current and runs onChange. refresh() reads the shown rows again around the
// selected record, which stays selected on its row (higher up when fewer entries now precede it;
// none is selected when it is no longer shown, as after its delete mark), whatever else changed
// in the table, and runs nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/browse_source.h"
#include "kit/control.h"
#include "kit/control_options.h"
#include "kit/widget_owner.h"

namespace kit {

class EntryListBox;
class EntryListScrollBar;

struct EntryListOptions {
  Font font;
};

class EntryList : public Control {
 public:
  enum class Align { kLeft, kRight, kCenter };
  struct Column {
    std::string header;  // Windows-1252
    int width = 100;
    Align align = Align::kLeft;
  };
  using Options = EntryListOptions;

  EntryList(std::string name, WidgetHandle parent, Rect rect, std::vector<Column> columns,
            std::unique_ptr<BrowseSource> source, Options options = {});
  ~EntryList() override;

  WidgetHandle widget() override;
  rt::Value value() const override;
  void setValue(const rt::Value& value) override;
  void refresh() override;

  // The first fill, when the window has opened.
  void fill();

  BrowseSource* source() const { return source_.get(); }
  int rowCapacity() const;  // rows that fit
  int rowCount() const;
  int selectedRow() const { return selected_; }  // 0-based, -1 when none
  int64_t rowRecord(int row) const;              // 0 outside the rows shown

 private:
  class View;
  class Model;
  enum class Move { kUp, kDown, kPageUp, kPageDown, kHome, kEnd };
  struct Row;

  void move(Move move);
  void clickRow(int row);
  void doubleClick();
  void jumpToKey(int64_t position);
  void scrollAction(int action);

  void readPageFrom(int64_t top);
  void readPageEndingAt(int64_t target);
  void readPageAround(int64_t target, int row);
  Row readRow() const;
  int rowOf(int64_t record) const;
  void userSelect(int row, int64_t restore);
  void showSelection();
  void readScrollPosition();  // REQUIRES: the selected row's record is current
  void showScrollPosition();
  void emptyPage();

  std::vector<Column> columns_;
  std::unique_ptr<BrowseSource> source_;
  std::vector<Row> rows_;
  int selected_ = -1;
  int64_t keyCount_ = 0, selectedKey_ = 0;
  int rowHeight_ = 18;
  int wheelDelta_ = 0;

  EntryListBox* box_;
  View* view_;
  Model* model_;
  EntryListScrollBar* scrollBar_;
  WidgetOwner owner_;
};

}  // namespace kit
