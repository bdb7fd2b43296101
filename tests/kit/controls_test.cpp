/*
 * Tests for the kit controls built on Qt widgets. Each test places controls on an 800 by 600
 * window held by the fixture and drives them through setValue or simulated keys, clipboard pastes
 * and mouse clicks. Results are checked through value(), through the underlying Qt widget reached
 * with kit::qt, and by counting onChange, onEnter and onClick runs. The fixture copies
 * rt::settings() in SetUp and writes it back in TearDown, so a test that changes date format,
 * Enter handling or tooltip style leaves the next test unaffected.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <memory>

#include "fake_source.h"
#include "kit/date_picker.h"
#include "kit/drop_down_list.h"
#include "kit/edit_box.h"
#include "kit/entry_list.h"
#include "kit/internal/picture.h"
#include "kit/internal/qt_bridge.h"
#include "kit/label.h"
#include "kit/numeric_box.h"
#include "kit/picture_button.h"
#include "kit/progress_bar.h"
#include "kit/push_button.h"
#include "kit/radio_group.h"
#include "kit/tab_control.h"
#include "kit/text_box.h"
#include "runtime/date.h"
#include "runtime/settings.h"

namespace {

// Sends one character as the platform would for a key carrying that text.
void typeChar(QWidget* widget, const QString& ch) {
  // The key code is unknown and only the text is carried. The widget therefore has to act on the
  // text alone, which is how the non-ASCII letters below are delivered.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, ch);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, ch);
  QApplication::sendEvent(widget, &release);
}

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This copy is the one TearDown restores, whatever the test changed.
    saved_ = rt::settings();
    window_ = std::make_unique<QWidget>();
    window_->resize(800, 600);
  }
  void TearDown() override { rt::settings() = saved_; }

  rt::Settings saved_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(ControlsTest, TextBoxFollowsTheValueRules) {
  struct Case {
    const char* name;
    std::string held, set, shown;
    int changes;
  };
  // Each case names the held text, the text set, what value() then shows, and how many change
  // actions the second setValue runs.
  const std::vector<Case> cases = {
      {"new text", "", "ABC", "ABC", 1},
      {"equal text does nothing", "ABC", "ABC", "ABC", 0},
      {"trailing blanks dropped, change runs though the text shows the same", "ABC", "ABC   ",
       "ABC", 1},
      {"empty on empty does nothing", "", "", "", 0},
      {"empty on text runs", "ABC", "", "", 1},
      {"blanks on empty show empty and run", "", "   ", "", 1},
      {"leading blanks stay", "", "  X  ", "  X", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh box for each case, so no value or handler carries over. The held value is set before
    // onChange is attached, so only the second setValue is counted.
    kit::TextBox box("cQueIngresa", kit::handleOf(window_.get()), {100, 140, 300, 24});
    box.setValue(c.held);
    int changes = 0;
    box.onChange = [&] { ++changes; };
    box.setValue(c.set);
    EXPECT_EQ(box.value(), rt::Value(c.shown));
    EXPECT_EQ(changes, c.changes);
  }
}

TEST_F(ControlsTest, TextBoxTypesCapitalsUpToItsLimit) {
  kit::TextBox::Options upper;
  upper.upperCase = true;
  kit::TextBox box("cQueIngresa", kit::handleOf(window_.get()), {100, 140, 300, 24}, upper);
  int changes = 0;
  box.onChange = [&] { ++changes; };
  auto* edit = static_cast<QLineEdit*>(kit::qt(box.widget()));
  window_->show();
  QTest::keyClicks(edit, "ab1");
  for (const char* ch : {"ñ", "á", "ü", "ß"}) typeChar(edit, QString::fromUtf8(ch));
  // The shown text is capitalised letter by letter, but ß stays as it is. The edit text is
  // compared as Qt text, while value() gives the program's byte text.
  EXPECT_EQ(edit->text(), QString::fromUtf8("AB1ÑÁÜß"));
  EXPECT_EQ(box.value(), rt::Value(std::string("AB1\xD1\xC1\xDC\xDF")));
  // One change for each keystroke: three from keyClicks and four from typeChar, seven in all.
  EXPECT_EQ(changes, 7);

  // The program's own text is not upper-cased; only typing is.
  box.setValue("mixed");
  EXPECT_EQ(box.value(), rt::Value("mixed"));

  box.setValue(std::string(254, 'A'));
  QTest::keyClicks(edit, "bcd");
  // 254 characters plus "B" reach the limit. The box holds at most 255 characters, so "c" and "d"
  // are refused.
  EXPECT_EQ(box.value(), rt::Value(std::string(254, 'A') + "B"));
}

TEST_F(ControlsTest, TextPastedIntoATextBoxKeepsItsFirstLineWithoutTabs) {
  struct Case {
    const char* name;
    std::string held;
    int cursor;
    QString pasted;
    std::string value;
  };
  // The first line of the pasted text is taken, a tab becomes a blank, and the result is
  // capitalised. An empty first line inserts nothing.
  const std::vector<Case> cases = {
      {"one line", "", 0, "luz y gas", "LUZ Y GAS"},
      {"lines", "", 0, "luz\ngas\n", "LUZ"},
      {"Windows lines", "", 0, "luz\r\ngas", "LUZ"},
      {"a tab", "", 0, "luz\tgas", "LUZ GAS"},
      {"an empty first line", "AB", 2, "\nluz", "AB"},
      {"into the middle", "ABCD", 2, "x\ny", "ABXCD"},
  };
  window_->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TextBox::Options upper;
    upper.upperCase = true;
    kit::TextBox box("cQueIngresa", kit::handleOf(window_.get()), {100, 140, 300, 24}, upper);
    box.setValue(c.held);
    int changes = 0;
    box.onChange = [&] { ++changes; };
    auto* edit = static_cast<QLineEdit*>(kit::qt(box.widget()));
    // The paste goes in at the cursor. For example, cursor 2 in "ABCD" with "x\ny" pasted gives
    // "ABXCD".
    edit->setCursorPosition(c.cursor);
    QApplication::clipboard()->setText(c.pasted);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box.value(), rt::Value(c.value));
    // A paste is one change however many characters it inserts, and none when the value ends up
    // unchanged.
    EXPECT_EQ(changes, c.value == c.held ? 0 : 1);
  }
}

TEST_F(ControlsTest, NumericBoxShowsAndReadsThroughItsMask) {
  struct Case {
    const char* mask;
    double set;
    QString shown;
    double value;
  };
  // Each case gives the mask, the number set, the text shown, and the number value() returns. A
  // mask with decimals always shows that many places.
  for (const Case& c : std::vector<Case>{
           {"999", 30, "30", 30},
           {"999", 0, "0", 0},
           {"999999999999.99", 1250.5, "1250.50", 1250.5},
           {"999999999999.99", -3.25, "-3.25", -3.25},
           {"999999999999.99", 999999999999.99, "999999999999.99", 999999999999.99},
           // As the table stores them: rounded from the shortest form, no sign on a zero.
           {"999999999999.99", 2.675, "2.68", 2.68},
           {"999999999999.99", -0.004, "0.00", 0},
           {"999", -0.4, "0", 0}}) {
    SCOPED_TRACE(std::string(c.mask) + " " + std::to_string(c.set));
    kit::NumericBox box("nCuanto_I", kit::handleOf(window_.get()), {100, 240, 100, 24}, c.mask);
    box.setValue(c.set);
    auto* edit = static_cast<QLineEdit*>(kit::qt(box.widget()));
    // The double 2.675 lies just below 2.675, so rounding its binary value would show 2.67. The
    // expected "2.68" comes from rounding its shortest decimal form. A result that rounds to zero
    // shows no minus sign, and value() reads back 0.
    EXPECT_EQ(edit->text(), c.shown);
    EXPECT_EQ(box.value(), rt::Value(c.value));
    EXPECT_TRUE(edit->alignment() & Qt::AlignRight);
  }

  struct Typing {
    const char* mask;
    const char* typed;
    double value;
  };
  window_->show();
  // What typing yields, as the cases expect: a digit beyond the integer or decimal places is
  // dropped ("1234" on 999 gives 123, and 13 digits give the 12 allowed). A letter, a second
  // point, or a minus after a digit is ignored, and on "999" the "1.5" case reads 1.
  for (const Typing& t : std::vector<Typing>{{"999", "1234", 123},
                                             {"999", "-5", -5},
                                             {"999", "1.5", 1},
                                             {"999", "a7", 7},
                                             {"999999999999.99", "12.345", 12.34},
                                             {"999999999999.99", "1234567890123", 123456789012},
                                             {"999999999999.99", "1.2.3", 1.23},
                                             {"999999999999.99", "5-", 5}}) {
    SCOPED_TRACE(std::string(t.mask) + " typed " + t.typed);
    kit::NumericBox box("nCuanto_I", kit::handleOf(window_.get()), {100, 240, 100, 24}, t.mask);
    auto* edit = static_cast<QLineEdit*>(kit::qt(box.widget()));
    // The box starts by showing "0", so it is cleared to make the typed text the whole content.
    edit->clear();
    QTest::keyClicks(edit, t.typed);
    EXPECT_DOUBLE_EQ(box.value().number(), t.value);
  }

  // Typed after the "0" the box shows, all three places are still there.
  kit::NumericBox days("nProximo_I", kit::handleOf(window_.get()), {100, 90, 100, 24}, "999");
  auto* edit = static_cast<QLineEdit*>(kit::qt(days.widget()));
  // The cursor is moved after the shown "0". The result "123" shows that the zero is replaced
  // rather than taking one of the three places.
  edit->end(false);
  QTest::keyClicks(edit, "123");
  EXPECT_EQ(edit->text(), "123");
}

TEST_F(ControlsTest, DatePickerKeepsItsDateWhenGivenTheEmptyDate) {
  const rt::Date day = rt::dateFromYmd(2024, 12, 14);
  kit::DatePicker picker("dFECHA_I", kit::handleOf(window_.get()), {100, 40, 120, 24});
  // A new picker holds today's date before any setValue.
  EXPECT_EQ(picker.value(), rt::Value(rt::today()));
  int changes = 0;
  picker.onChange = [&] { ++changes; };
  picker.setValue(day);
  EXPECT_EQ(static_cast<QDateEdit*>(kit::qt(picker.widget()))->date(), QDate(2024, 12, 14));
  EXPECT_EQ(picker.value(), rt::Value(day));
  // The empty date is ignored: the picker keeps its date and runs no change. The following
  // setValue of the same day is also no change, so the count stays 1.
  picker.setValue(rt::Date{});
  picker.setValue(day);
  EXPECT_EQ(picker.value(), rt::Value(day));
  EXPECT_EQ(changes, 1);
  // The display format shows four-digit years.
  EXPECT_TRUE(static_cast<QDateEdit*>(kit::qt(picker.widget()))->displayFormat().contains("yyyy"));
}

// Typed as users type dates, in 2026 (two-digit years from 1976 to 2075), then Enter.
TEST_F(ControlsTest, DatePickerReadsATypedTwoDigitYearThroughTheWindow) {
  rt::settings().dateFormat = "dd-mm-yyyy";
  rt::settings().enterMovesOn = true;
  // With the window starting at 1976, two-digit years 76 to 99 fall in the 1900s and 00 to 75 in
  // the 2000s. So "75" gives 2075 and "76" gives 1976.
  rt::setCenturyWindowStart(1976);
  struct Case {
    const char* typed;
    rt::Date date;
  };
  // Separators may be "-", "/" or absent, single-digit days and months are accepted, and a date
  // typed without a year ("5-6") takes year 2026.
  const std::vector<Case> cases = {
      {"01-01-00", rt::dateFromYmd(2000, 1, 1)},  {"01-01-26", rt::dateFromYmd(2026, 1, 1)},
      {"01-01-75", rt::dateFromYmd(2075, 1, 1)},  {"01-01-76", rt::dateFromYmd(1976, 1, 1)},
      {"01-01-99", rt::dateFromYmd(1999, 1, 1)},  {"010180", rt::dateFromYmd(1980, 1, 1)},
      {"1-3-24", rt::dateFromYmd(2024, 3, 1)},    {"15/03/2024", rt::dateFromYmd(2024, 3, 15)},
      {"15032024", rt::dateFromYmd(2024, 3, 15)}, {"29022024", rt::dateFromYmd(2024, 2, 29)},
      {"5-6", rt::dateFromYmd(2026, 6, 5)},
  };
  window_->show();
  window_->activateWindow();
  // The window must be active before setFocus and the Enter move can be observed.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    kit::DatePicker picker("dFECHA_I", kit::handleOf(window_.get()), {100, 40, 120, 24});
    kit::TextBox next("cQueIngresa", kit::handleOf(window_.get()), {100, 140, 300, 24});
    // Child widgets created after the parent is shown stay hidden until shown themselves.
    kit::qt(picker.widget())->show();
    kit::qt(next.widget())->show();
    // A date different from each expected one, so every Enter is a real change.
    picker.setValue(rt::dateFromYmd(2026, 12, 16));
    int changes = 0;
    picker.onChange = [&] { ++changes; };
    picker.setFocus();
    QTest::keyClicks(kit::qt(picker.widget()), c.typed);
    // Typing alone runs no change action. The text is read only when Enter is pressed.
    EXPECT_EQ(changes, 0);  // nothing is taken before Enter
    QTest::keyClick(kit::qt(picker.widget()), Qt::Key_Return);
    EXPECT_EQ(picker.value(), rt::Value(c.date));
    EXPECT_EQ(changes, 1);
    // With enterMovesOn, Enter on the picker moves the focus to the next control created.
    EXPECT_TRUE(kit::qt(next.widget())->hasFocus());
    // After Enter, the text is rewritten in rt::formatDate's form, so "010180" shows with
    // separators and a four-digit year.
    EXPECT_EQ(static_cast<QDateEdit*>(kit::qt(picker.widget()))->text(),
              QString::fromStdString(rt::formatDate(c.date)));
  }
}

// A day that the month lacks is refused on Enter and Tab, and shown the held date again when
// the picker is left otherwise: never taken as another date.
TEST_F(ControlsTest, DatePickerRefusesADateThatDoesNotExist) {
  rt::settings().dateFormat = "dd-mm-yyyy";
  rt::settings().enterMovesOn = true;
  rt::setCenturyWindowStart(1976);
  const rt::Date held = rt::dateFromYmd(2026, 12, 16);
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  kit::DatePicker picker("dFECHA_I", kit::handleOf(window_.get()), {100, 40, 120, 24});
  kit::TextBox next("cQueIngresa", kit::handleOf(window_.get()), {100, 140, 300, 24});
  kit::qt(picker.widget())->show();
  kit::qt(next.widget())->show();
  picker.setValue(held);
  int changes = 0, entered = 0;
  picker.onChange = [&] { ++changes; };
  picker.onEnter = [&] { ++entered; };
  auto* edit = static_cast<QDateEdit*>(kit::qt(picker.widget()));
  // An impossible day, a day a non-leap February lacks, day 0, and month 13.
  for (const char* typed : {"31022026", "31-04-2026", "29-02-2025", "00-01-2026", "01-13-2026"}) {
    SCOPED_TRACE(typed);
    picker.setFocus();
    QTest::keyClicks(edit, typed);
    const QString shown = edit->text();
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Tab);
    // Neither Enter nor Tab leaves a picker holding a refused date, and the typed text stays.
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->text(), shown);
    EXPECT_EQ(picker.value(), rt::Value(held));
    // Leaving by another route restores the held date's text, and value() never changes.
    next.setFocus();
    EXPECT_EQ(edit->text(), "16-12-2026");
    EXPECT_EQ(picker.value(), rt::Value(held));
  }
  // A refused Enter runs neither the change action nor the Enter action.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(entered, 0);
}

TEST_F(ControlsTest, DropDownListKeepsItemsAsGivenAndSelectsByPosition) {
  kit::DropDownList list("LISTA_QI", kit::handleOf(window_.get()), {420, 140, 300, 25});
  int changes = 0;
  list.onChange = [&] { ++changes; };
  // On an empty list, value 1 cannot be selected and the value stays 0. Since the value does not
  // change, no change action runs.
  list.setValue(1);  // defined empty with value 1: nothing is selected
  EXPECT_EQ(list.value(), rt::Value(0));
  // Items are kept with their padding, and an all-blank item is a real item.
  const std::string a = "ALQUILER" + std::string(92, ' '), b = std::string(100, ' ');
  list.addItem(a);
  list.addItem(b);
  EXPECT_EQ(list.value(), rt::Value(0));
  EXPECT_EQ(static_cast<QComboBox*>(kit::qt(list.widget()))->currentIndex(), -1);
  EXPECT_EQ(list.itemCount(), 2);
  EXPECT_EQ(list.item(1), rt::Value(a));
  EXPECT_EQ(list.item(2), rt::Value(b));
  // Positions are 1-based. 0 and any position past the count give nil.
  EXPECT_TRUE(list.item(0).isNil());
  EXPECT_TRUE(list.item(3).isNil());

  list.setValue(2);
  list.setValue(2);
  EXPECT_EQ(list.value(), rt::Value(2));
  EXPECT_EQ(changes, 1);
  // A position past the items clears the selection and counts as a change from 2 to 0. That is
  // change 2, and setValue(1) after it is change 3.
  list.setValue(3);
  EXPECT_EQ(list.value(), rt::Value(0));
  EXPECT_EQ(static_cast<QComboBox*>(kit::qt(list.widget()))->currentIndex(), -1);
  list.setValue(1);
  // Deleting the items empties the selection but runs no change action, so the count stays 3.
  list.deleteAllItems();
  EXPECT_EQ(list.value(), rt::Value(0));
  EXPECT_EQ(list.itemCount(), 0);
  EXPECT_EQ(changes, 3);
}

// Items padded to 100 characters, as the journal's value lists hold them, and one long text:
// the pop-up keeps the control's width and a bounded height however long or many the items.
TEST_F(ControlsTest, DropDownListPopUpIsAsWideAsTheControlWithBoundedRows) {
  kit::DropDownList list("LISTA_QI", kit::handleOf(window_.get()), {10, 10, 300, 25});
  // Forty padded items and one long unbroken one, 41 in all. item(1) is the first of them.
  for (int i = 0; i < 40; ++i) list.addItem("GASTO " + std::to_string(i) + std::string(90, ' '));
  list.addItem(std::string(100, 'W'));
  EXPECT_EQ(list.item(1), rt::Value("GASTO 0" + std::string(90, ' ')));
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  auto* combo = static_cast<QComboBox*>(kit::qt(list.widget()));
  combo->showPopup();
  QWidget* popup = combo->view()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
  // The pop-up is sized to the control, not to its widest item.
  EXPECT_EQ(popup->width(), combo->width());
  const int row = combo->view()->sizeHintForRow(0);
  ASSERT_GT(row, 0);
  // The visible rows are bounded by kVisibleRows, with two pixels to spare.
  EXPECT_LE(combo->view()->viewport()->height(), kit::DropDownList::kVisibleRows * row + 2);
  combo->hidePopup();
}

// Two lists given one set of items show the same texts, keep their own choices, and a list
// that adds an item afterwards adds it to itself alone.
TEST_F(ControlsTest, DropDownListsSharingItemsKeepTheirOwnChoice) {
  kit::DropDownList one("LISTA_QI", kit::handleOf(window_.get()), {10, 10, 300, 25});
  kit::DropDownList three("LISTA_QE", kit::handleOf(window_.get()), {10, 40, 300, 25});
  const std::vector<std::string> texts = {std::string(100, ' '), "AGUA" + std::string(96, ' ')};
  int changes = 0;
  three.onChange = [&] { ++changes; };
  // Before any items exist this selects nothing, so it is no change.
  three.setValue(1);
  const kit::SharedItems items = kit::makeDropDownItems(texts);
  one.setItems(items);
  three.setItems(items);
  // Receiving the items does not select anything, even after the earlier setValue(1).
  EXPECT_EQ(three.value(), rt::Value(0));
  ASSERT_EQ(one.itemCount(), 2);
  ASSERT_EQ(three.itemCount(), 2);
  EXPECT_EQ(one.item(2), rt::Value(texts[1]));
  EXPECT_EQ(three.item(1), rt::Value(texts[0]));
  one.setValue(2);
  three.setValue(1);
  EXPECT_EQ(one.value(), rt::Value(2));
  EXPECT_EQ(static_cast<QComboBox*>(kit::qt(one.widget()))->currentIndex(), 1);
  EXPECT_EQ(static_cast<QComboBox*>(kit::qt(three.widget()))->currentIndex(), 0);
  EXPECT_EQ(changes, 1);
  one.addItem("LUZ");
  EXPECT_EQ(one.itemCount(), 3);
  EXPECT_EQ(three.itemCount(), 2);
  EXPECT_EQ(one.value(), rt::Value(2));
  three.deleteAllItems();
  EXPECT_EQ(one.itemCount(), 3);
  EXPECT_EQ(one.item(3), rt::Value("LUZ"));
}

TEST_F(ControlsTest, EnterRunsTheEnterActionAndMovesOnInCreationOrder) {
  // Enter moves to the next control in creation order. The label and the disabled text box are
  // passed over.
  rt::settings().enterMovesOn = true;
  kit::TextBox first("cQueIngresa", kit::handleOf(window_.get()), {10, 10, 100, 24});
  kit::DatePicker date("dFECHA_I", kit::handleOf(window_.get()), {10, 40, 120, 24});
  kit::NumericBox days("nProximo_I", kit::handleOf(window_.get()), {130, 40, 100, 24}, "999");
  kit::Label label("Que_I", kit::handleOf(window_.get()), 10, 70, "Que:");
  kit::DropDownList list("LISTA_QI", kit::handleOf(window_.get()), {10, 100, 100, 25});
  kit::TextBox disabled("cComoIngresa", kit::handleOf(window_.get()), {10, 130, 100, 24});
  kit::TextBox last("cComoEgresa", kit::handleOf(window_.get()), {10, 160, 100, 24});
  kit::TextBox jumper("cQueEgresa", kit::handleOf(window_.get()), {10, 190, 100, 24});
  disabled.setEnabled(false);
  std::string entered;
  first.onEnter = [&] { entered += "1"; };
  date.onEnter = [&] { entered += "2"; };
  days.onEnter = [&] { entered += "9"; };
  list.onEnter = [&] { entered += "3"; };
  jumper.onEnter = [&] { date.setFocus(); };
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));

  first.setFocus();
  // Each Enter runs that control's Enter action before the focus moves, which is why `entered`
  // ends as "1293".
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(kit::qt(date.widget())->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(kit::qt(days.widget())->hasFocus());
  QTest::keyClicks(QApplication::focusWidget(), "15");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(kit::qt(list.widget())->hasFocus());
  EXPECT_EQ(days.value(), rt::Value(15.0));
  // The keypad's Enter works like Return.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(kit::qt(last.widget())->hasFocus());
  EXPECT_EQ(entered, "1293");

  // A text box whose Enter action moved the focus stays where the action put it.
  jumper.setFocus();
  // jumper's action moves the focus to `date`. The focus is not moved on again afterwards.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(kit::qt(date.widget())->hasFocus());
}

TEST_F(ControlsTest, EditBoxKeepsEscAndItsLimitAndGivesCrLfLines) {
  QDialog dialog;
  dialog.resize(780, 560);
  kit::EditBox::Options options;
  // The line break counts as two characters toward this limit. "abcd", the break, and "efgh" make
  // 4 + 2 + 4 = 10, so "ijk" is refused.
  options.maxLength = 10;
  options.font = {"Courier New", 12, true};
  kit::EditBox box("Ayuda", kit::handleOf(&dialog), {10, 10, 760, 480}, options);
  dialog.show();
  box.setFocus();
  auto* edit = static_cast<QPlainTextEdit*>(kit::qt(box.widget()));
  // Esc inside the edit box is kept from the dialog, which stays open.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());

  QTest::keyClicks(edit, "abcd");
  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClicks(edit, "efghijk");
  EXPECT_EQ(box.value(), rt::Value("abcd\r\nefgh"));
  EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  int changes = 0;
  box.onChange = [&] { ++changes; };
  // The widget shows "\n" line breaks, while value() uses "\r\n". Setting the same text twice is
  // one change.
  box.setValue("uno\r\ndos");
  box.setValue("uno\r\ndos");
  EXPECT_EQ(edit->toPlainText(), "uno\ndos");
  EXPECT_EQ(changes, 1);
}

TEST_F(ControlsTest, TabPagesPlaceControlsFromTheTabCornerAndSwitchingChangesNothingElse) {
  kit::TabControl tab("TAB_1", kit::handleOf(window_.get()), {10, 420, 990, 300},
                      {" I N G R E S O S ", " E G R E S O S "});
  kit::TextBox income("cQueIngresa", tab.page(1), {100, 140, 300, 24});
  kit::TextBox expense("cQueEgresa", tab.page(2), {100, 140, 300, 24});
  EXPECT_FALSE(tab.page(3));
  window_->show();
  // A page's origin is the tab control's corner. x = 10 + 100 = 110 and y = 420 + 140 = 560.
  EXPECT_EQ(kit::qt(income.widget())->mapTo(window_.get(), QPoint(0, 0)), QPoint(110, 560));
  expense.setValue("X");
  income.setEnabled(false);
  int changes = 0;
  // Both boxes count into one total, so any change on either page would show.
  income.onChange = expense.onChange = [&] { ++changes; };
  EXPECT_EQ(tab.value(), rt::Value(1));
  EXPECT_TRUE(kit::qt(income.widget())->isVisible());
  tab.setValue(2);
  EXPECT_EQ(tab.value(), rt::Value(2));
  EXPECT_FALSE(kit::qt(income.widget())->isVisible());
  EXPECT_TRUE(kit::qt(expense.widget())->isVisible());
  // Switching pages only hides and shows controls. Enabled state and values are untouched, and no
  // change runs.
  EXPECT_FALSE(income.enabled());
  EXPECT_TRUE(expense.enabled());
  EXPECT_EQ(expense.value(), rt::Value("X"));
  EXPECT_EQ(changes, 0);
}

// The value rule of every control that holds a value: the value held again runs nothing, and
// another value is taken and runs the change action once.
TEST_F(ControlsTest, EachControlRunsItsChangeOnlyWhenItsValueChanges) {
  // Controls are built with an empty Rect{}, because only values are tested here.
  const kit::WidgetHandle parent = kit::handleOf(window_.get());
  struct Case {
    const char* kind;
    std::function<std::unique_ptr<kit::Control>()> make;
    rt::Value held, other;
  };
  const rt::Date day = rt::dateFromYmd(2024, 12, 14);
  const std::vector<Case> cases = {
      {"text box", [&] { return std::make_unique<kit::TextBox>("T", parent, kit::Rect{}); }, "ABC",
       "ABD"},
      {"number box",
       [&] { return std::make_unique<kit::NumericBox>("N", parent, kit::Rect{}, "999.99"); }, 12.5,
       3},
      {"edit box", [&] { return std::make_unique<kit::EditBox>("E", parent, kit::Rect{}); },
       "uno\r\ndos", "tres"},
      {"date picker", [&] { return std::make_unique<kit::DatePicker>("D", parent, kit::Rect{}); },
       day, rt::addDays(day, 1)},
      {"label", [&] { return std::make_unique<kit::Label>("L", parent, 0, 0, ""); },
       "Fecha:", "Hora:"},
      {"radio group",
       [&] {
         return std::make_unique<kit::RadioGroup>("R", parent, 0, 0,
                                                  std::vector<std::string>{"Todo", "Que", "Como"});
       },
       2, 3},
      {"progress bar", [&] { return std::make_unique<kit::ProgressBar>("P", parent, kit::Rect{}); },
       10, 37},
      {"tab control",
       [&] {
         return std::make_unique<kit::TabControl>("B", parent, kit::Rect{},
                                                  std::vector<std::string>{"uno", "dos"});
       },
       1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::unique_ptr<kit::Control> control = c.make();
    // The held value is set before onChange is attached, so it is not counted.
    control->setValue(c.held);
    int changes = 0;
    control->onChange = [&] { ++changes; };
    control->setValue(c.held);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(control->value(), c.held);
    // Setting `other` twice is one change. The repeat is ignored like the held value was.
    control->setValue(c.other);
    control->setValue(c.other);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(control->value(), c.other);
  }
}

TEST_F(ControlsTest, LabelsRadioGroupsAndProgressBarsHoldTheirValues) {
  kit::Label label("Fecha_I", kit::handleOf(window_.get()), 10, 40, "Fecha:");
  // A label without given sizes is 28 high and widens to fit a longer text.
  EXPECT_EQ(kit::qt(label.widget())->height(), 28);
  const int narrow = kit::qt(label.widget())->width();
  label.setValue("Fecha y hora:");
  EXPECT_GT(kit::qt(label.widget())->width(), narrow);
  kit::Label::Options sized{kit::Font{}, 180, 24};
  kit::Label fixed("LABEL_1", kit::handleOf(window_.get()), 20, 40, "", sized);
  fixed.setValue("37 % completo");
  // A label given a width and a height keeps that size whatever text it holds.
  EXPECT_EQ(kit::qt(fixed.widget())->size(), QSize(180, 24));
  EXPECT_EQ(fixed.value(), rt::Value("37 % completo"));

  kit::RadioGroup::Options small;
  small.font = {"Arial", 8};
  kit::RadioGroup radio("Radio_1", kit::handleOf(window_.get()), 300, 10, {"Todo", "Que", "Como"},
                        small);
  // Three choices in the small font give a 100 by 75 group at the given corner.
  EXPECT_EQ(kit::qt(radio.widget())->geometry(), QRect(300, 10, 100, 75));
  int changes = 0;
  radio.onChange = [&] { ++changes; };
  // The first choice is selected at start, so setValue(1) is no change and only 3 counts.
  EXPECT_EQ(radio.value(), rt::Value(1));
  radio.setValue(1);
  radio.setValue(3);
  EXPECT_EQ(radio.value(), rt::Value(3));
  EXPECT_EQ(changes, 1);

  kit::ProgressBar bar("BAR_1", kit::handleOf(window_.get()), {20, 15, 540, 20});
  auto* progress = static_cast<QProgressBar*>(kit::qt(bar.widget()));
  // Position 0 lies below the bar's 1..100 range, so the bar shows empty.
  EXPECT_LT(progress->value(), progress->minimum());  // position 0 of 1..100: an empty bar
  bar.setValue(37);
  EXPECT_EQ(progress->value(), 37);
  EXPECT_EQ(bar.value(), rt::Value(37));
}

// TRANSPARENT.bmp: 2 x 2, top row magenta then blue, bottom row red then magenta.
TEST_F(ControlsTest, PicturesDropTheirTopLeftColourAndTooltipsAreBalloons) {
  const QImage image = kit::loadPicture("TRANSPARENT").toImage();
  ASSERT_EQ(image.size(), QSize(2, 2));
  // The top-left colour becomes transparent wherever it appears, here at both corners of the
  // diagonal.
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
  EXPECT_EQ(image.pixelColor(1, 0), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(0, 1), QColor(255, 0, 0));
  // A picture that cannot be found yields a null pixmap.
  EXPECT_TRUE(kit::loadPicture("NO_SUCH_PICTURE").isNull());

  rt::settings().balloonTooltips = true;
  kit::PictureButton::Options tip;
  tip.tooltip = "Confirmar Acci\xF3n";
  kit::PictureButton button("BTN_1", kit::handleOf(window_.get()), {440, 120, 50, 50},
                            "TRANSPARENT", tip);
  EXPECT_TRUE(button.hasPicture());
  EXPECT_EQ(kit::qt(button.widget())->toolTip(), QString::fromUtf8("Confirmar Acción"));
  // With balloonTooltips on, the button carries a style sheet rule for its tooltip.
  EXPECT_TRUE(kit::qt(button.widget())->styleSheet().contains("QToolTip"));
  int clicks = 0;
  button.onClick = [&] { ++clicks; };
  window_->show();
  QTest::mouseClick(kit::qt(button.widget()), Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, EnterOnTheEntryListRunsItsDoubleClickActionAndTheFocusStays) {
  rt::settings().enterMovesOn = true;
  auto source = std::make_unique<kit_test::FakeSource>(5);
  kit::EntryList list("BR_1", kit::handleOf(window_.get()), {10, 10, 400, 200}, {{"Numero", 99}},
                      std::move(source));
  kit::TextBox after("cQueIngresa", kit::handleOf(window_.get()), {10, 220, 100, 24});
  int doubleClicks = 0;
  list.onDoubleClick = [&] { ++doubleClicks; };
  window_->show();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  list.fill();
  list.setFocus();
  // Despite enterMovesOn, Enter on the list runs onDoubleClick once.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(doubleClicks, 1);
  // The focus stays within the list, which may mean on a child widget, and is not moved to
  // `after`.
  EXPECT_TRUE(kit::qt(list.widget())->isAncestorOf(QApplication::focusWidget()));
}

}  // namespace
