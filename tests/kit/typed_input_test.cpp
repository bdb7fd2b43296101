// What a user's keys, pastes and clicks put into the kit's text, number and date boxes and
// buttons: the value each box then gives is the one the user saw accepted.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDateEdit>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <functional>
#include <memory>

#include "kit/date_picker.h"
#include "kit/drop_down_list.h"
#include "kit/edit_box.h"
#include "kit/internal/qt_bridge.h"
#include "kit/numeric_box.h"
#include "kit/picture_button.h"
#include "kit/push_button.h"
#include "kit/text_box.h"
#include "runtime/date.h"
#include "runtime/settings.h"

namespace {

constexpr char kAmountMask[] = "999999999999.99";
constexpr char kDaysMask[] = "999";

class TypedInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = rt::settings();
    rt::settings().dateFormat = "dd-mm-yyyy";
    rt::settings().enterMovesOn = true;
    rt::setCenturyWindowStart(1974);
    window_ = std::make_unique<QWidget>();
    window_->resize(800, 600);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  void TearDown() override {
    window_.reset();
    rt::settings() = saved_;
  }

  kit::WidgetHandle parent() { return kit::handleOf(window_.get()); }
  static QWidget* widgetOf(kit::Control& control) { return kit::qt(control.widget()); }
  static void show(kit::Control& control) { widgetOf(control)->show(); }

  rt::Settings saved_;
  std::unique_ptr<QWidget> window_;
};

// How a text reaches the focused box.
enum class Route { kTyped, kPastedByKey, kPastedByShiftInsert, kPastedByMenu, kDropped };

const char* routeName(Route route) {
  switch (route) {
    case Route::kTyped:
      return "typed";
    case Route::kPastedByKey:
      return "Ctrl+V";
    case Route::kPastedByShiftInsert:
      return "Shift+Insert";
    case Route::kPastedByMenu:
      return "menu";
    case Route::kDropped:
      return "dropped";
  }
  return "";
}

// The widget that takes a drop: the line edit inside a date picker, the box itself otherwise.
QWidget* dropTarget(QWidget* widget) {
  if (auto* date = qobject_cast<QDateEdit*>(widget))
    return date->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
  return widget;
}

// Sends a text the way `route` brings it: each character as a key carrying it, the clipboard
// and a paste key or the context menu's Paste, or a drop of text from another program at the
// middle of the box.
void deliver(QWidget* widget, const QString& text, Route route) {
  switch (route) {
    case Route::kTyped:
      for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
      }
      return;
    case Route::kPastedByKey:
      QApplication::clipboard()->setText(text);
      QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
      return;
    case Route::kPastedByShiftInsert:
      QApplication::clipboard()->setText(text);
      QTest::keyClick(widget, Qt::Key_Insert, Qt::ShiftModifier);
      return;
    case Route::kPastedByMenu: {
      QApplication::clipboard()->setText(text);
      bool pasted = false;
      QTimer::singleShot(0, [&pasted] {
        QMenu* menu = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (top->isVisible() && qobject_cast<QMenu*>(top)) menu = static_cast<QMenu*>(top);
        }
        if (!menu) return;
        for (QAction* action : menu->actions()) {
          if (action->text().startsWith(QLineEdit::tr("&Paste"))) {
            action->trigger();
            pasted = true;
          }
        }
        menu->close();
      });
      const QPoint at(5, 5);
      QContextMenuEvent menu(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
      QApplication::sendEvent(widget, &menu);
      EXPECT_TRUE(pasted) << "no Paste in the context menu";
      // The offscreen platform leaves no window active once a pop-up closed.
      widget->window()->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(widget->window()));
      return;
    }
    case Route::kDropped: {
      QWidget* target = dropTarget(widget);
      if (!target->acceptDrops()) return;  // the platform brings no drop there
      QMimeData data;
      data.setText(text);
      const QPointF at(target->width() / 2.0, target->height() / 2.0);
      QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &move);
      QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &drop);
      return;
    }
  }
}

// ---- Amount and days boxes

TEST_F(TypedInputTest, NumericBoxTakesADecimalCommaAndShowsWhatItStoresOnceLeft) {
  struct Case {
    const char* mask;
    Route route;
    const char* input;
    double value;
    const char* shown;  // after the box was left
  };
  const std::vector<Case> cases = {
      {kAmountMask, Route::kTyped, "45,20", 45.20, "45.20"},
      {kAmountMask, Route::kTyped, "1,5", 1.5, "1.50"},
      {kAmountMask, Route::kTyped, ",5", 0.5, "0.50"},
      {kAmountMask, Route::kTyped, ".5", 0.5, "0.50"},
      {kAmountMask, Route::kTyped, "-", 0, "0.00"},
      {kAmountMask, Route::kTyped, "-,75", -0.75, "-0.75"},
      {kAmountMask, Route::kTyped, "12,345", 12.34, "12.34"},
      {kAmountMask, Route::kTyped, "1,2,3", 1.23, "1.23"},
      {kAmountMask, Route::kTyped, "1.2,3", 1.23, "1.23"},
      {kAmountMask, Route::kPastedByKey, "45,20", 45.20, "45.20"},
      {kAmountMask, Route::kPastedByKey, "1,5\r\n", 1.5, "1.50"},
      {kAmountMask, Route::kPastedByShiftInsert, "0,05", 0.05, "0.05"},
      {kAmountMask, Route::kDropped, "7,5", 7.5, "7.50"},
      {kAmountMask, Route::kPastedByMenu, "3,25\n", 3.25, "3.25"},
      // No reading of a thousands separator: refused whole, the box keeps what it held.
      {kAmountMask, Route::kPastedByKey, "1.234,56", 0, "0.00"},
      // The days have no decimal places: a separator ends the number, digits after it are
      // refused instead of joining the whole days.
      {kDaysMask, Route::kTyped, "1,5", 1, "1"},
      {kDaysMask, Route::kTyped, "1.5", 1, "1"},
      {kDaysMask, Route::kTyped, "30", 30, "30"},
      // A pasted number that the mask cannot hold is refused whole.
      {kDaysMask, Route::kPastedByKey, "2,5", 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + routeName(c.route) + " " + c.input);
    kit::NumericBox box("nCuanto_I", parent(), {100, 240, 100, 24}, c.mask);
    kit::TextBox next("cQueIngresa", parent(), {100, 140, 300, 24});
    show(box);
    show(next);
    auto* edit = static_cast<QLineEdit*>(widgetOf(box));
    box.setFocus();
    edit->clear();
    deliver(edit, QString::fromUtf8(c.input), c.route);
    EXPECT_DOUBLE_EQ(box.value().number(), c.value);
    next.setFocus();
    EXPECT_EQ(edit->text(), c.shown);
    EXPECT_DOUBLE_EQ(box.value().number(), c.value);
  }
}

// Typing starts over the whole number however the focus came, and the selection made for it
// never swallows what the user already typed: on a busy machine the first keys can be handled
// before anything the box left for later.
TEST_F(TypedInputTest, NumericBoxKeepsKeysTypedBeforeTheEventLoopTurns) {
  for (const Qt::FocusReason reason :
       {Qt::TabFocusReason, Qt::OtherFocusReason, Qt::MouseFocusReason}) {
    SCOPED_TRACE(static_cast<int>(reason));
    kit::NumericBox box("nCuanto_I", parent(), {100, 240, 100, 24}, kAmountMask);
    kit::TextBox before("cQueIngresa", parent(), {100, 140, 300, 24});
    show(box);
    show(before);
    box.setValue(rt::Value(7.0));
    auto* edit = static_cast<QLineEdit*>(widgetOf(box));
    before.setFocus();
    QApplication::processEvents();
    edit->setFocus(reason);
    deliver(edit, "1", Route::kTyped);
    QApplication::processEvents();  // whatever the box left for later runs now
    deliver(edit, "20.50", Route::kTyped);
    before.setFocus();
    EXPECT_DOUBLE_EQ(box.value().number(), 120.50);
  }
}

// ---- Date pickers

// A date typed or pasted is taken on Enter when it is a date; a year has two or four digits.
// A paste is read as typing it would be; a text that cannot be typed into a date is refused
// at once and the held date stays shown.
TEST_F(TypedInputTest, DatePickerReadsTypedAndPastedDatesAlike) {
  enum class Outcome { kTaken, kRefusedOnEnter, kPasteRefused };
  struct Case {
    Route route;
    const char* input;
    Outcome outcome;
    rt::Date taken;
  };
  const std::vector<Case> cases = {
      {Route::kTyped, "15/03/2024", Outcome::kTaken, rt::dateFromYmd(2024, 3, 15)},
      {Route::kPastedByKey, "15/03/2024", Outcome::kTaken, rt::dateFromYmd(2024, 3, 15)},
      {Route::kPastedByKey, "15-03-24", Outcome::kTaken, rt::dateFromYmd(2024, 3, 15)},
      {Route::kPastedByKey, "15.03.2024", Outcome::kTaken, rt::dateFromYmd(2024, 3, 15)},
      {Route::kPastedByKey, " 1-3-74\n", Outcome::kTaken, rt::dateFromYmd(1974, 3, 1)},
      {Route::kPastedByShiftInsert, "29-02-2024", Outcome::kTaken, rt::dateFromYmd(2024, 2, 29)},
      {Route::kPastedByMenu, "15-03-24", Outcome::kTaken, rt::dateFromYmd(2024, 3, 15)},
      {Route::kPastedByMenu, "31-02-2024", Outcome::kRefusedOnEnter, {}},
      {Route::kTyped, "31-02-2024", Outcome::kRefusedOnEnter, {}},
      {Route::kPastedByKey, "31-02-2024", Outcome::kRefusedOnEnter, {}},
      {Route::kTyped, "01-01-198", Outcome::kRefusedOnEnter, {}},
      {Route::kPastedByKey, "01-01-198", Outcome::kRefusedOnEnter, {}},
      {Route::kTyped, "01-01-2", Outcome::kRefusedOnEnter, {}},
      {Route::kPastedByKey, "hoy", Outcome::kPasteRefused, {}},
      {Route::kPastedByKey, "15-03-2024x", Outcome::kPasteRefused, {}},
      // The picker takes no drop: a date reaches it typed, pasted or picked from the calendar.
      {Route::kDropped, "01/12/2023", Outcome::kPasteRefused, {}},
  };
  const rt::Date held = rt::dateFromYmd(2026, 12, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(routeName(c.route)) + " " + c.input);
    kit::DatePicker picker("dFECHA_I", parent(), {100, 40, 120, 24});
    kit::TextBox next("cQueIngresa", parent(), {100, 140, 300, 24});
    show(picker);
    show(next);
    picker.setValue(held);
    int changes = 0;
    picker.onChange = [&] { ++changes; };
    picker.setFocus();
    auto* edit = static_cast<QDateEdit*>(widgetOf(picker));
    deliver(edit, QString::fromUtf8(c.input), c.route);
    EXPECT_EQ(picker.value(), rt::Value(held));  // nothing is taken before Enter
    if (c.outcome == Outcome::kPasteRefused) {
      EXPECT_EQ(edit->text(), "16-12-2026");
    }
    const QString shown = edit->text();
    QTest::keyClick(edit, Qt::Key_Return);
    switch (c.outcome) {
      case Outcome::kTaken:
        EXPECT_EQ(picker.value(), rt::Value(c.taken));
        EXPECT_EQ(edit->text(), QString::fromStdString(rt::formatDate(c.taken)));
        EXPECT_TRUE(widgetOf(next)->hasFocus());
        EXPECT_EQ(changes, 1);
        break;
      case Outcome::kRefusedOnEnter:
        EXPECT_EQ(picker.value(), rt::Value(held));
        EXPECT_EQ(edit->text(), shown);
        EXPECT_TRUE(edit->hasFocus());
        EXPECT_EQ(changes, 0);
        break;
      case Outcome::kPasteRefused:
        EXPECT_EQ(picker.value(), rt::Value(held));
        EXPECT_TRUE(widgetOf(next)->hasFocus());
        EXPECT_EQ(changes, 0);
        break;
    }
  }
}

// While typing, the box shows the digits as typed: no day moved into the month's range.
TEST_F(TypedInputTest, DatePickerShowsTheTypedDayAsTyped) {
  kit::DatePicker picker("dFECHA_I", parent(), {100, 40, 120, 24});
  show(picker);
  picker.setValue(rt::dateFromYmd(2024, 2, 10));
  picker.setFocus();
  auto* edit = static_cast<QDateEdit*>(widgetOf(picker));
  deliver(edit, "31", Route::kTyped);
  EXPECT_TRUE(edit->text().startsWith("31-02"));
  deliver(edit, "022024", Route::kTyped);
  EXPECT_EQ(edit->text(), "31-02-2024");
}

// A click elsewhere with a text that is no date leaves the focus in the picker and the click
// does nothing; with a date, the date is taken before the click's action reads it.
TEST_F(TypedInputTest, DatePickerIsNotLeftByAClickWhileItsTextIsNoDate) {
  struct Case {
    Route route;
    const char* input;
    rt::Date read;  // what the button's click reads; the empty date: the click does not run
  };
  const std::vector<Case> cases = {
      {Route::kTyped, "31-02-2024", rt::Date{}},
      {Route::kPastedByKey, "31-02-2024", rt::Date{}},
      {Route::kTyped, "01-01-198", rt::Date{}},
      {Route::kTyped, "15-03-2024", rt::dateFromYmd(2024, 3, 15)},
      {Route::kPastedByKey, "15/03/24", rt::dateFromYmd(2024, 3, 15)},
  };
  const rt::Date held = rt::dateFromYmd(2026, 12, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(routeName(c.route)) + " " + c.input);
    kit::DatePicker picker("dFECHA_I", parent(), {100, 40, 120, 24});
    kit::PictureButton confirm("CONFIRMAR_I", parent(), {820, 220, 50, 50}, "CONFIRMAR");
    kit::PushButton plus("COPIA_1", parent(), {750, 140, 25, 25}, "+");
    show(picker);
    show(confirm);
    show(plus);
    picker.setValue(held);
    std::vector<rt::Value> read;
    confirm.onClick = plus.onClick = [&] { read.push_back(picker.value()); };
    auto* edit = static_cast<QDateEdit*>(widgetOf(picker));
    for (kit::Control* button : std::initializer_list<kit::Control*>{&confirm, &plus}) {
      picker.setFocus();
      edit->setCurrentSectionIndex(0);
      deliver(edit, QString::fromUtf8(c.input), c.route);
      const QString typed = edit->text();
      QTest::mouseClick(widgetOf(*button), Qt::LeftButton);
      if (c.read.isEmpty()) {
        EXPECT_TRUE(read.empty());
        EXPECT_TRUE(edit->hasFocus());
        EXPECT_EQ(edit->text(), typed);
        EXPECT_EQ(picker.value(), rt::Value(held));
        QTest::keyClick(edit, Qt::Key_Escape);
        EXPECT_EQ(edit->text(), "16-12-2026");
      } else {
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read.back(), rt::Value(c.read));
        EXPECT_EQ(edit->text(), QString::fromStdString(rt::formatDate(c.read)));
        read.clear();
        picker.setValue(held);
      }
    }
  }
}

// The typed text changes only by typing: Cut, Undo and the like do nothing, copying still works.
TEST_F(TypedInputTest, DatePickerTextChangesOnlyByTyping) {
  kit::DatePicker picker("dFECHA_I", parent(), {100, 40, 120, 24});
  show(picker);
  picker.setValue(rt::dateFromYmd(2024, 2, 10));
  picker.setFocus();
  auto* edit = static_cast<QDateEdit*>(widgetOf(picker));
  deliver(edit, "3102", Route::kTyped);
  ASSERT_EQ(edit->text(), "31-02-2024");
  for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
           {Qt::Key_X, Qt::ControlModifier},
           {Qt::Key_Z, Qt::ControlModifier},
           {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
           {Qt::Key_Backspace, Qt::ControlModifier},
           {Qt::Key_Delete, Qt::ControlModifier}}) {
    SCOPED_TRACE(QKeySequence(key | modifiers).toString().toStdString());
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, key, modifiers);
    EXPECT_EQ(edit->text(), "31-02-2024");
  }
  QApplication::clipboard()->clear();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "31-02-2024");
  EXPECT_EQ(picker.value(), rt::Value(rt::dateFromYmd(2024, 2, 10)));
}

TEST_F(TypedInputTest, F4AndAltDownOpenTheCalendarAndLeaveTheDate) {
  for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
           {Qt::Key_F4, Qt::NoModifier}, {Qt::Key_Down, Qt::AltModifier}}) {
    SCOPED_TRACE(QKeySequence(key | modifiers).toString().toStdString());
    kit::DatePicker picker("dFECHA_I", parent(), {100, 40, 120, 24});
    show(picker);
    const rt::Date held = rt::dateFromYmd(2024, 3, 15);
    picker.setValue(held);
    picker.setFocus();
    auto* edit = static_cast<QDateEdit*>(widgetOf(picker));
    QTest::keyClick(edit, key, modifiers);
    QCalendarWidget* calendar = edit->calendarWidget();
    ASSERT_TRUE(calendar);
    EXPECT_TRUE(QTest::qWaitFor([&] { return calendar->isVisible(); }, 3000));
    EXPECT_EQ(picker.value(), rt::Value(held));
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 3, 15));
    calendar->window()->close();
  }
}

// ---- Keys with Alt or Ctrl

// In every box a key with Alt (or Ctrl, other than the editing keys) is a command: it types
// nothing, replaces no selection and runs no change.
TEST_F(TypedInputTest, KeysWithAltOrCtrlTypeNothingInAnyBox) {
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
  };
  const std::vector<Key> keys = {
      {Qt::Key_S, Qt::AltModifier, "s"},
      {Qt::Key_I, Qt::AltModifier | Qt::ShiftModifier, "I"},
      {Qt::Key_1, Qt::AltModifier, "1"},
      {Qt::Key_2, Qt::AltModifier, "2"},
      {Qt::Key_5, Qt::AltModifier, "5"},
      {Qt::Key_5, Qt::AltModifier | Qt::KeypadModifier, "5"},
      {Qt::Key_S, Qt::ControlModifier, "\x13"},
      {Qt::Key_2, Qt::ControlModifier, "2"},
      {Qt::Key_S, Qt::MetaModifier, "s"},
  };
  const rt::Date held = rt::dateFromYmd(2024, 3, 15);
  kit::TextBox::Options capitals;
  capitals.upperCase = true;
  kit::TextBox text("cQueIngresa", parent(), {100, 140, 300, 24}, capitals);
  kit::NumericBox amount("nCuanto_I", parent(), {100, 240, 100, 24}, kAmountMask);
  kit::NumericBox days("nProximo_I", parent(), {100, 90, 100, 24}, kDaysMask);
  kit::DatePicker date("dFECHA_I", parent(), {100, 40, 120, 24});
  kit::EditBox help("AYUDA", parent(), {400, 300, 300, 200});
  struct Box {
    kit::Control& control;
    rt::Value held;
    bool selectAll;
  };
  const std::vector<Box> boxes = {
      {text, rt::Value("LUZ"), false},  {text, rt::Value("LUZ"), true},
      {amount, rt::Value(12.5), false}, {days, rt::Value(30.0), true},
      {date, rt::Value(held), false},   {help, rt::Value("uno"), false}};
  for (const Box& box : boxes) {
    show(box.control);
    for (const Key& k : keys) {
      SCOPED_TRACE(box.control.name() + " " +
                   QKeySequence(k.key | k.modifiers).toString().toStdString());
      box.control.setValue(box.held);
      int changes = 0;
      box.control.onChange = [&] { ++changes; };
      box.control.setFocus();
      QWidget* widget = widgetOf(box.control);
      if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        if (box.selectAll) {
          line->selectAll();
        } else {
          line->end(false);
        }
      }
      if (auto* pane = qobject_cast<QPlainTextEdit*>(widget)) pane->moveCursor(QTextCursor::End);
      QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, QString::fromLatin1(k.text));
      QApplication::sendEvent(widget, &press);
      QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, QString::fromLatin1(k.text));
      QApplication::sendEvent(widget, &release);
      // A date picker takes what was typed on Enter.
      if (qobject_cast<QDateEdit*>(widget)) QTest::keyClick(widget, Qt::Key_Return);
      EXPECT_EQ(box.control.value(), box.held);
      EXPECT_EQ(changes, 0);
      box.control.onChange = nullptr;
    }
  }

  // The editing keys still act: Ctrl+A selects, whatever character the platform gives it.
  text.setValue("LUZ");
  text.setFocus();
  QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
  QApplication::sendEvent(widgetOf(text), &selectAll);
  QTest::keyClicks(widgetOf(text), "gas");
  EXPECT_EQ(text.value(), rt::Value("GAS"));

  // AltGr on Windows comes as Ctrl+Alt with the character it types: still a character.
  text.setValue("A");
  text.setFocus();
  static_cast<QLineEdit*>(widgetOf(text))->end(false);
  QKeyEvent altGr(QEvent::KeyPress, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier, "@");
  QApplication::sendEvent(widgetOf(text), &altGr);
  EXPECT_EQ(text.value(), rt::Value("A@"));
}

// ---- Pasting into a text box

// The first line of what is pasted goes in whole wherever the cursor stands, also before a
// letter that the pasted text begins with.
TEST_F(TypedInputTest, TextBoxTakesTheFirstPastedLineFromThePastedTextItself) {
  struct Case {
    Route route;
    std::string held;
    int cursor;
    QString pasted;
    std::string value;
  };
  const std::vector<Case> cases = {
      {Route::kPastedByKey, "LUZ", 2, "Z\nxx", "LUZZ"},
      {Route::kPastedByKey, "LUZ", 3, "z\r\nw", "LUZZ"},
      {Route::kPastedByKey, "AGUA", 0, "AG\tx\ny", "AG XAGUA"},
      {Route::kPastedByShiftInsert, "LUZ", 2, "Z\nxx", "LUZZ"},
      {Route::kPastedByMenu, "LUZ", 2, "Z\nxx", "LUZZ"},
      {Route::kPastedByKey, "ABAB", 2, "AB\n", "ABABAB"},
      {Route::kDropped, "", 0, "gas\nluz", "GAS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(routeName(c.route)) + " " + c.pasted.toStdString());
    kit::TextBox::Options capitals;
    capitals.upperCase = true;
    kit::TextBox box("cQueIngresa", parent(), {100, 140, 300, 24}, capitals);
    show(box);
    box.setValue(c.held);
    int changes = 0;
    box.onChange = [&] { ++changes; };
    box.setFocus();
    auto* edit = static_cast<QLineEdit*>(widgetOf(box));
    edit->setCursorPosition(c.cursor);
    deliver(edit, c.pasted, c.route);
    EXPECT_EQ(box.value(), rt::Value(c.value));
    EXPECT_EQ(changes, 1);
  }
}

// ---- Buttons and the Enter chain

TEST_F(TypedInputTest, EnterOnAFocusedButtonPressesItAsSpaceDoes) {
  kit::PushButton plus("COPIA_1", parent(), {750, 140, 25, 25}, "+");
  kit::PictureButton confirm("CONFIRMAR_I", parent(), {820, 220, 50, 50}, "CONFIRMAR");
  show(plus);
  show(confirm);
  for (kit::Control* button : std::initializer_list<kit::Control*>{&plus, &confirm}) {
    for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_Space, Qt::NoModifier},
             {Qt::Key_Return, Qt::NoModifier},
             {Qt::Key_Enter, Qt::KeypadModifier}}) {
      SCOPED_TRACE(button->name() + " " + QKeySequence(key).toString().toStdString());
      int clicks = 0;
      button->onClick = [&] { ++clicks; };
      button->setFocus();
      QTest::keyClick(widgetOf(*button), key, modifiers);
      EXPECT_EQ(clicks, 1);
      EXPECT_TRUE(widgetOf(*button)->hasFocus());
    }
  }
}

// Enter walks the pane as the journal's pane is laid out: past the "+" buttons, up to the
// confirm button, where Enter presses it.
TEST_F(TypedInputTest, TheEnterChainPassesThePlusButtonsAndEndsOnConfirm) {
  kit::TextBox que("cQueIngresa", parent(), {100, 140, 300, 24});
  kit::DropDownList queList("LISTA_QI", parent(), {420, 140, 300, 25});
  kit::PushButton quePlus("COPIA_1", parent(), {750, 140, 25, 25}, "+");
  kit::DropDownList comoList("LISTA_CI", parent(), {420, 190, 300, 25});
  kit::PushButton comoPlus("COPIA_2", parent(), {750, 190, 25, 25}, "+");
  kit::PictureButton confirm("CONFIRMAR_I", parent(), {820, 220, 50, 50}, "CONFIRMAR");
  for (kit::Control* c : std::initializer_list<kit::Control*>{&que, &queList, &quePlus, &comoList,
                                                              &comoPlus, &confirm}) {
    show(*c);
  }
  std::string pressed;
  quePlus.onClick = [&] { pressed += "+1"; };
  comoPlus.onClick = [&] { pressed += "+2"; };
  confirm.onClick = [&] { pressed += "ok"; };
  que.setFocus();
  for (kit::Control* expected :
       std::initializer_list<kit::Control*>{&queList, &comoList, &confirm, &confirm}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(widgetOf(*expected)->hasFocus()) << expected->name();
  }
  EXPECT_EQ(pressed, "ok");

  // Tab still reaches a "+" button, and Enter there presses it.
  queList.setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(widgetOf(quePlus)->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(pressed, "ok+1");
}

}  // namespace
