/*
 * Tests the kit's windows, controls, message boxes and error box by driving real Qt widgets with
 * QTest keys, grabs and timers. Windows are defined by name in a registry whose lookups ignore
 * case, controls are added to a window, and releasing a window runs its release action and frees
 * its name. Modal activation runs a nested loop, so most checks run from init actions or timers
 * inside that loop and are read after activate returns. The two program-end tests run in child
 * processes through EXPECT_EXIT and compare what they print to stderr. KitTest's TearDown releases
 * any Win_1 or Win_2 a test left defined, and RecordErrors swaps in an error handler for its own
 * lifetime.
 */
#include "kit/kit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kit/date_picker.h"
#include "kit/internal/kit_internal.h"
#include "kit/internal/qt_bridge.h"
#include "kit/main_controls.h"
#include "kit/text_box.h"
#include "kit/wait_window.h"
#include "kit/widget_owner.h"
#include "runtime/callstack.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "support/temp_dir.h"

namespace {

// Records every runtime error instead of ending the process.
class RecordErrors {
 public:
  RecordErrors() {
    // setErrorHandler returns the handler it replaces, and the destructor puts that one back;
    // recorders must therefore end in the reverse order of their creation.
    previous_ = rt::setErrorHandler([this](const rt::ErrorRecord& r) {
      errors.push_back(r);
      return rt::ErrorAction::kDefault;
    });
  }
  ~RecordErrors() { rt::setErrorHandler(previous_); }
  std::vector<rt::ErrorRecord> errors;

 private:
  rt::ErrorHandler previous_;
};

// A plain text box, enough to stand for the real one in the window's keyboard handling.
class LineBox : public kit::Control {
 public:
  LineBox(std::string name, kit::WidgetHandle parent, int left, int top)
      : Control(std::move(name), "TEXTBOX"), edit_(new QLineEdit(kit::qt(parent))) {
    edit_->setGeometry(left, top, 100, 24);
    // The edit gets a fixed 100x24 size at the given position, which is all the keyboard tests
    // need.
    owner_.own(kit::handleOf(edit_));
  }
  kit::WidgetHandle widget() override { return kit::handleOf(edit_); }

 private:
  QLineEdit* edit_;
  kit::WidgetOwner owner_;
};

// Tests that check pixel widths pass 1024x768 so that sizes derived from the client area come out
// to known numbers.
kit::WindowSpec modalSpec(const std::string& title, int width = 400, int height = 300) {
  kit::WindowSpec spec;
  spec.title = title;
  spec.width = width;
  spec.height = height;
  spec.kind = kit::WindowKind::kModal;
  return spec;
}

// Releases whatever a test left defined, and lets the kit destroy it.
class KitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Only Win_1 and Win_2 are swept; a test that defines another name must release it itself.
    for (const char* name : {"Win_1", "Win_2"}) {
      if (kit::Window* w = kit::findWindow(name)) w->release();
    }
    // Events are processed twice so that work posted while the first round runs also gets to run
    // before the next test.
    QApplication::processEvents();
    QApplication::processEvents();
  }

  static void showActive(kit::Window& w) {
    w.show();
    // QVERIFY returns from this helper on failure and does not stop the calling test, which then
    // goes on against a window that may not be active.
    QVERIFY(QTest::qWaitForWindowActive(kit::qt(w.clientArea())));
  }
};

TEST_F(KitTest, WindowsAndControlsAreFoundWithoutRegardToCase) {
  kit::Window& w = kit::defineWindow("Win_1", modalSpec("Uno"));
  auto& box = w.add<LineBox>("cQueIngresa", 10, 10);
  // Each lookup spells the names differently; all of them must land on the same window or control,
  // and windowOf maps the control's widget back to its window.
  EXPECT_EQ(kit::findWindow("WIN_1"), &w);
  EXPECT_EQ(&kit::window("win_1"), &w);
  EXPECT_EQ(&kit::control("wIn_1", "CQUEINGRESA"), &box);
  EXPECT_EQ(w.findControl("cqueingresa"), &box);
  EXPECT_EQ(kit::windowOf(kit::qt(box.widget())), &w);
}

TEST_F(KitTest, UnknownNamesAreRuntimeErrorsNamingWhatIsMissing) {
  RecordErrors recorder;
  kit::defineWindow("Win_1", modalSpec("Uno"));
  struct Case {
    const char* window;
    const char* control;
    const char* named;
  };
  // With a missing window the error names the window, not the control; with a known window and a
  // missing control it names the control.
  for (const Case& c : {Case{"Win_9", "BR_1", "Win_9"}, Case{"Win_1", "BR_9", "BR_9"}}) {
    SCOPED_TRACE(c.named);
    recorder.errors.clear();
    // Even after the error, control() hands back a Control whose value is an empty rt::Value, so
    // the caller goes on without a crash.
    kit::Control& stand = kit::control(c.window, c.control);
    EXPECT_EQ(stand.value(), rt::Value());
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].subsystem, "KIT");
    EXPECT_NE(recorder.errors[0].description.find(c.named), std::string::npos);
  }
}

TEST_F(KitTest, ANameComesFreeWhenItsWindowIsReleased) {
  RecordErrors recorder;
  kit::Window& first = kit::defineWindow("Win_1", modalSpec("Uno"));
  // "WIN_1" clashes with "Win_1" because names compare without case, which gives exactly one
  // error.
  kit::defineWindow("WIN_1", modalSpec("Otra"));
  EXPECT_EQ(recorder.errors.size(), 1u);
  int released = 0;
  first.onRelease = [&released] { ++released; };
  first.release();
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(kit::isWindowDefined("Win_1"));
  // Once the first window is released the same name can be defined again, and this raises no
  // further error.
  kit::Window& second = kit::defineWindow("Win_1", modalSpec("Dos"));
  EXPECT_EQ(kit::findWindow("win_1"), &second);
  EXPECT_EQ(recorder.errors.size(), 1u);
}

TEST(ToolButtonHotKey, IsTheUpperCasedCharacterAfterTheAmpersandWithin48To90) {
  struct Case {
    const char* caption;
    int key;
  };
  // The character after the '&' is upper-cased and kept only when its code lies in 48..90:
  // "&salir" gives 'S' (83) and "&@" gives '@' (64), while "&[" (91), "& x" (a blank, 32), a
  // trailing '&' and a byte above 127 all give 0.
  for (const Case& c : {Case{"&Diario", 'D'}, Case{"&salir", 'S'}, Case{"Back&Up", 'U'},
                        Case{"&1", '1'}, Case{"&@", '@'}, Case{"Sin", 0}, Case{"Fin&", 0},
                        Case{"&\xf1o", 0}, Case{"&[", 0}, Case{"& x", 0}}) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(kit::ToolButton::hotKeyOf(c.caption), c.key);
  }
}

TEST_F(KitTest, ToolbarPictureAreaIs72PercentTruncatedUnlessGiven) {
  kit::Window& w = kit::defineWindow("Win_1", modalSpec("Uno", 1024, 768));
  auto& main = w.add<kit::ToolBar>("ToolBar_1");
  // Without a style the picture size is derived from the button size, 107 here for the 150-pixel
  // button checked below; a style's own picture size (50) is used as given.
  EXPECT_EQ(main.pictureWidth(), 107);
  EXPECT_EQ(main.pictureHeight(), 107);
  kit::ToolBarStyle small;
  small.buttonWidth = small.buttonHeight = 86;
  small.pictureWidth = small.pictureHeight = 50;
  auto& journal = w.add<kit::ToolBar>("ToolBar_2", small);
  EXPECT_EQ(journal.pictureWidth(), 50);
  auto& button = w.addIn<kit::ToolButton>(main, "Button_10", "&Diario", "DIARIO", "Tip", [] {});
  auto* tool = static_cast<QToolButton*>(kit::qt(button.widget()));
  EXPECT_EQ(tool->iconSize(), QSize(107, 107));
  EXPECT_EQ(tool->size(), QSize(150, 150));
  EXPECT_EQ(tool->toolTip(), "Tip");
  // The main toolbar spans the whole width of the client area.
  EXPECT_EQ(kit::qt(main.widget())->width(), kit::qt(w.clientArea())->width());
}

// The background of the tip that `widget` shows, as drawn; invalid when none shows.
QColor tipBackground(QWidget* widget) {
  // The tip is shown at a point inside the widget; the visible QTipLabel is found among the
  // top-level widgets and sampled 3 pixels in from its left edge at half its height, clear of the
  // text.
  QToolTip::showText(widget->mapToGlobal(QPoint(5, 5)), widget->toolTip(), widget);
  QColor colour;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->inherits("QTipLabel") && w->isVisible())
      colour = w->grab().toImage().pixelColor(3, w->height() / 2);
  }
  QToolTip::hideText();
  // Deferred deletions are run now so that the tip hidden here is destroyed before the next call
  // looks for a visible one.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return colour;
}

TEST_F(KitTest, BalloonTipsAreForControlsToolbarButtonsKeepPlainOnes) {
  // The settings are process-wide, so they are copied here and restored at the end.
  const rt::Settings saved = rt::settings();
  rt::settings().balloonTooltips = true;
  kit::Window& w = kit::defineWindow("Win_1", modalSpec("Uno", 600, 400));
  auto& toolbar = w.add<kit::ToolBar>("ToolBar_1");
  auto& button = w.addIn<kit::ToolButton>(toolbar, "Button_10", "&Diario", "DIARIO",
                                          "Ingresos y Egresos", [] {});
  kit::TextBox::Options tip;
  tip.tooltip = "Qu\xe9";
  auto& box = w.add<kit::TextBox>("cQueIngresa", kit::Rect{10, 200, 200, 24}, tip);
  showActive(w);
  const QColor balloon(0xff, 0xff, 0xe1);
  // Controls' tips are drawn on the balloon colour, while the toolbar button's tip must show but
  // keep a different, plain background.
  EXPECT_EQ(tipBackground(kit::qt(box.widget())), balloon);
  const QColor plain = tipBackground(kit::qt(button.widget()));
  EXPECT_TRUE(plain.isValid());
  EXPECT_NE(plain, balloon);
  rt::settings() = saved;
}

TEST_F(KitTest, AltShortcutsActOnlyForTheActiveWindowWithItsToolbarEnabled) {
  kit::Window& w = kit::defineWindow("Win_1", modalSpec("Uno"));
  auto& toolbar = w.add<kit::ToolBar>("ToolBar_1");
  int clicks = 0;
  w.addIn<kit::ToolButton>(toolbar, "Button_10", "&Diario", "DIARIO", "", [&clicks] { ++clicks; });
  showActive(w);
  // Alt+D reaches the button through its "&Diario" caption, and only because the window is active;
  // QTRY_COMPARE polls until the click has been handled.
  QTest::keyClick(kit::qt(w.clientArea()), Qt::Key_D, Qt::AltModifier);
  QTRY_COMPARE(clicks, 1);

  // Lookups in mixed case also work here: "ToolBar_1" disables the toolbar and "toolbar_1" enables
  // it again.
  kit::control("Win_1", "ToolBar_1").setEnabled(false);
  QTest::keyClick(kit::qt(w.clientArea()), Qt::Key_D, Qt::AltModifier);
  // A click that must not happen cannot be polled for, so a fixed wait gives a wrong click time to
  // arrive before the count is checked.
  QTest::qWait(200);
  EXPECT_EQ(clicks, 1);
  kit::control("Win_1", "toolbar_1").setEnabled(true);

  kit::Window& other = kit::defineWindow("Win_2", modalSpec("Dos"));
  showActive(other);
  // With Win_2 active, Win_1's hot key must not fire even though Win_1 still exists.
  QTest::keyClick(kit::qt(other.clientArea()), Qt::Key_D, Qt::AltModifier);
  QTest::qWait(200);
  EXPECT_EQ(clicks, 1);
  other.release();

  // Once the other window is gone and Win_1 is active again, the shortcut works once more.
  showActive(w);
  QTest::keyClick(kit::qt(w.clientArea()), Qt::Key_D, Qt::AltModifier);
  QTRY_COMPARE(clicks, 2);
}

TEST(Picture, TheLogoIsAtItsOwnSizeWithItsTopLeftColourTransparent) {
  RecordErrors recorder;
  kit::Window& w = kit::defineWindow("Win_1", modalSpec("Uno", 1024, 768));
  // The picture takes its resource's own size (250x221) at the given position.
  auto& logo = w.add<kit::Picture>("Imagen_3", 362, 234, "BVLOGO1");
  EXPECT_EQ(kit::qt(logo.widget())->geometry(), QRect(362, 234, 250, 221));
  QImage shown = kit::qt(logo.widget())->grab().toImage();
  QImage source(":/BVLOGO1");
  ASSERT_FALSE(source.isNull());
  // The key colour shows the window's background; the rest is the picture's own.
  QRgb background = kit::qt(w.clientArea())->palette().color(QPalette::Button).rgb();
  // The key colour is the image's top-left pixel, so the grabbed corner shows the window's
  // Button-role background; OR-ing in 0xFF000000 forces full alpha before comparing.
  EXPECT_EQ(shown.pixel(0, 0) | 0xFF000000u, background);
  EXPECT_EQ(shown.pixel(125, 110), source.pixel(125, 110));
  // This is a plain TEST with no KitTest TearDown, so it releases its window itself.
  w.release();
  QApplication::processEvents();
}

TEST_F(KitTest, TheCreditItemTakesTheOuterWidthLessTheOthersAtEveryResize) {
  kit::Window& w = kit::defineWindow("Win_1", modalSpec("Uno", 1024, 768));
  auto& bar = w.add<kit::StatusBar>("StatusBar");
  bar.addItem(
      "Cr\xe9"
      "dito");
  bar.addClock(70, "Clock");
  bar.addDate(90);
  w.show();
  // The first item takes the client width less the fixed items: 1024 - 70 - 90 = 864.
  EXPECT_EQ(bar.itemWidth(1), 864);
  EXPECT_EQ(bar.itemWidth(2), 70);
  EXPECT_EQ(bar.itemWidth(3), 90);
  EXPECT_EQ(bar.item(1), rt::Value("Cr\xe9"
                                   "dito"));
  // The clock text is 8 characters long and the date text 10.
  EXPECT_EQ(bar.item(2).text().size(), 8u);
  EXPECT_EQ(bar.item(3).text().size(), 10u);
  // QRect::bottom() is inclusive, so a bar flush with the bottom edge has bottom = height - 1.
  EXPECT_EQ(kit::qt(bar.widget())->geometry().bottom(), kit::qt(w.clientArea())->height() - 1);
  kit::qt(w.clientArea())->resize(1200, 700);
  QApplication::processEvents();
  // After the resize to 1200 the first item grows to 1200 - 70 - 90 = 1040, the fixed items stay
  // the same, and the bar follows the new bottom (699 for 700).
  EXPECT_EQ(bar.itemWidth(1), 1040);
  EXPECT_EQ(bar.itemWidth(3), 90);
  EXPECT_EQ(kit::qt(bar.widget())->geometry().bottom(), 699);
}

TEST_F(KitTest, TheClockItemTicksEverySecond) {
  kit::Window& w = kit::defineWindow("Win_1", modalSpec("Uno", 1024, 768));
  auto& bar = w.add<kit::StatusBar>("StatusBar");
  bar.addItem(
      "Cr\xe9"
      "dito");
  bar.addClock(70, "Clock");
  std::string first = bar.item(2).text();
  ASSERT_EQ(first.size(), 8u);
  // A colon at index 2 shows the clock text begins with a two-digit field.
  EXPECT_EQ(first[2], ':');
  // The text is polled for up to 2.5 s, enough for at least one one-second tick plus slack.
  QTRY_VERIFY_WITH_TIMEOUT(bar.item(2).text() != first, 2500);
}

TEST_F(KitTest, AModalWindowRunsANestedLoopUntilReleased) {
  kit::Window& below = kit::defineWindow("Win_2", modalSpec("Debajo"));
  showActive(below);
  std::vector<std::string> steps;
  kit::Window& modal = kit::defineWindow("Win_1", modalSpec("Modal"));
  modal.onInit = [&] {
    steps.push_back("init");
    // The check runs from a timer so that it happens inside activate's nested loop, after the
    // window has become the active modal widget.
    QTimer::singleShot(50, [&] {
      steps.push_back(QApplication::activeModalWidget() == kit::qt(modal.clientArea()) ? "modal"
                                                                                       : "not");
      kit::window("WIN_1").release();
    });
  };
  modal.onRelease = [&] { steps.push_back("release"); };
  modal.activate();
  steps.push_back("returned");
  // The order shows that activate returns only after the release, and that onRelease runs before
  // it returns.
  EXPECT_EQ(steps, (std::vector<std::string>{"init", "modal", "release", "returned"}));
  EXPECT_FALSE(kit::isWindowDefined("Win_1"));
  // Once the nested loop ends, the window shown before it becomes the active modal widget again.
  EXPECT_EQ(QApplication::activeModalWidget(), kit::qt(below.clientArea()));
}

// A window manager ties a modal window to its owner only when it is a dialog naming its owner.
TEST_F(KitTest, AModalWindowIsADialogOfItsOwnerWithACloseBoxAndNoMinimiseOrMaximise) {
  kit::Window& below = kit::defineWindow("Win_2", modalSpec("Debajo"));
  showActive(below);
  kit::Window& modal = kit::defineWindow("Win_1", modalSpec("Modal"));
  Qt::WindowFlags flags;
  QWindow* parent = nullptr;
  kit::Window* owner = nullptr;
  modal.onInit = [&] {
    flags = kit::qt(modal.clientArea())->windowFlags();
    parent = kit::qt(modal.clientArea())->windowHandle()->transientParent();
    owner = modal.owner();
    // Releasing from a zero-delay timer lets the flags and the transient parent be read while the
    // window is up, and ends the loop from inside it.
    QTimer::singleShot(0, [] { kit::window("Win_1").release(); });
  };
  modal.activate();
  // The window type is masked out of the flags, because the hint bits are checked one by one
  // below.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  for (Qt::WindowType hint :
       {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint}) {
    EXPECT_TRUE(flags & hint) << hint;
  }
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  // The owner is the window shown before it, and that window's QWindow is its transient parent.
  EXPECT_EQ(owner, &below);
  EXPECT_EQ(parent, kit::qt(below.clientArea())->windowHandle());
}

TEST_F(KitTest, TheCloseBoxRunsTheReleaseActionFirst) {
  kit::Window& modal = kit::defineWindow("Win_1", modalSpec("Modal"));
  bool released = false;
  modal.onRelease = [&released] { released = true; };
  modal.onInit = [&modal] {
    // close() is what the close box triggers; it must run onRelease and undefine the window before
    // activate returns.
    QTimer::singleShot(30, [&modal] { kit::qt(modal.clientArea())->close(); });
  };
  modal.activate();
  EXPECT_TRUE(released);
  EXPECT_FALSE(kit::isWindowDefined("Win_1"));
}

// Released before its activation has shown it: by its init action (also one that then lets
// events run, as the wait window does), or by an event that arrives during the first paint (a
// click on a cancel button).
TEST_F(KitTest, AWindowReleasedWhileItIsBeingShownEndsItsActivationAsIfClosed) {
  enum class Way { kByInit, kByInitThenEvents, kDuringFirstPaint };
  for (Way way : {Way::kByInit, Way::kByInitThenEvents, Way::kDuringFirstPaint}) {
    SCOPED_TRACE(static_cast<int>(way));
    kit::Window& modal = kit::defineWindow("Win_1", modalSpec("Modal"));
    int inits = 0, releases = 0;
    modal.onRelease = [&releases] { ++releases; };
    modal.onInit = [&inits, way] {
      ++inits;
      // In the first-paint way, init never runs: the zero-delay timer queued below fires as soon
      // as events run, before the init action.
      if (way == Way::kDuringFirstPaint) return;
      kit::window("Win_1").release();
      // kByInitThenEvents runs the event loop after releasing, as the wait window does, and still
      // must not release twice.
      if (way == Way::kByInitThenEvents) QTest::qWait(50);
    };
    if (way == Way::kDuringFirstPaint) {
      QTimer::singleShot(0, [] { kit::window("Win_1").release(); });
    }
    modal.activate();
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(inits, way == Way::kDuringFirstPaint ? 0 : 1);
    EXPECT_FALSE(kit::isWindowDefined("Win_1"));
    // A short wait lets deferred cleanup finish before the next way defines Win_1 again.
    QTest::qWait(20);
  }
}

// The program's end, in a child process: every open window's release action once, in the order
// of definition, even one that releases its own window and the next; then the hot keys released;
// then the tables closed; exit code 0. "&Salir" and the main window's close box alike.
TEST_F(KitTest, TheProgramsEndReleasesTheOpenWindowsInOrderThenHotKeysThenTables) {
  // The threadsafe style runs the child by re-executing the test binary instead of a bare fork,
  // which matters once Qt has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto end = [](bool byCloseBox) {
    auto say = [](const char* what) { std::fprintf(stderr, "end:%s\n", what); };
    kit::WindowSpec spec = modalSpec("Principal");
    spec.kind = kit::WindowKind::kMain;
    kit::Window& main = kit::defineWindow("Principal", spec);
    main.onRelease = [say] { say("Principal"); };
    auto& toolbar = main.add<kit::ToolBar>("ToolBar_1");
    QWidget* salir =
        kit::qt(main.addIn<kit::ToolButton>(toolbar, "Button_60", "&Salir", "SALIR", "Salir", [] {})
                    .widget());
    kit::Window& gone = kit::defineWindow("Win_9", modalSpec("Ida"));
    // Win_9 is released before its onRelease is set, so it is no longer open at the end and must
    // print nothing.
    gone.release();
    gone.onRelease = [say] { say("Win_9"); };
    // Win_1's release action releases itself and Win_2, yet each of them still prints only once,
    // and in order of definition.
    kit::defineWindow("Win_1", modalSpec("Uno")).onRelease = [say] {
      say("Win_1");
      kit::window("Win_1").release();
      kit::window("Win_2").release();
    };
    kit::defineWindow("Win_2", modalSpec("Dos")).onRelease = [say] { say("Win_2"); };
    // The table-closing action prints whether the "&Salir" button still holds its shortcut; at
    // that point it must already be empty.
    kit::setCloseAllTables([salir] {
      bool held = !static_cast<QToolButton*>(salir)->shortcut().isEmpty();
      std::fprintf(stderr, "end:tables, hot keys %s\n", held ? "held" : "released");
    });
    if (byCloseBox) {
      kit::qt(main.clientArea())->close();
    } else {
      kit::quitProgram();
    }
  };
  for (bool byCloseBox : {false, true}) {
    SCOPED_TRACE(byCloseBox ? "close box" : "quitProgram");
    // EXPECT_EXIT matches the pattern as a regular expression against the child's stderr, and the
    // exit code must be 0.
    EXPECT_EXIT(end(byCloseBox), ::testing::ExitedWithCode(0),
                "end:Principal\nend:Win_1\nend:Win_2\nend:tables, hot keys released\n");
  }
}

TEST_F(KitTest, TabMovesThroughTheControlsInCreationOrder) {
  kit::Window& w = kit::defineWindow("Win_1", modalSpec("Uno"));
  // The boxes are created out of vertical order (y = 70, 10, 40), so Tab following creation order,
  // not position, is what the test shows.
  auto& first = w.add<LineBox>("cUno", 10, 70);
  auto& second = w.add<LineBox>("cDos", 10, 10);
  auto& third = w.add<LineBox>("cTres", 10, 40);
  showActive(w);
  first.setFocus();
  QTest::keyClick(kit::qt(first.widget()), Qt::Key_Tab);
  EXPECT_TRUE(kit::qt(second.widget())->hasFocus());
  QTest::keyClick(kit::qt(second.widget()), Qt::Key_Tab);
  EXPECT_TRUE(kit::qt(third.widget())->hasFocus());
  QTest::keyClick(kit::qt(third.widget()), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(kit::qt(second.widget())->hasFocus());
}

TEST(MessageBoxes, TheHookAnswersAndSeesWhatWouldBeShown) {
  std::vector<kit::MessageShown> shown;
  auto previous = kit::setMessageHook([&shown](const kit::MessageShown& m) {
    shown.push_back(m);
    return false;
  });
  // The hook's false becomes MSGYESNO's answer, and no box is shown.
  EXPECT_FALSE(
      kit::MSGYESNO("\xbf"
                    "Borrar?",
                    "Diario"));
  kit::MSGINFO("Listo", "Aviso");
  kit::setMessageHook(previous);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].kind, kit::MessageKind::kYesNo);
  EXPECT_EQ(shown[0].text,
            "\xbf"
            "Borrar?");
  EXPECT_EQ(shown[1].kind, kit::MessageKind::kInformation);
  EXPECT_EQ(shown[1].title, "Aviso");
}

// The "Program Error" box, in a child process: a field name such as "<b>x" read from a damaged
// table is shown as it stands, and the "Called from" lines after it are not swallowed.
TEST(ErrorBox, ShowsItsTextAsPlainText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto fail = [] {
    // The child works in a fresh temporary directory made current for its run.
    testing_support::ScopedTempDir folder(testing_support::ScopedTempDir::Chdir::kYes);
    kit::installErrorHandler();
    auto* poll = new QTimer;
    // A 10 ms poll prints the title of each visible message box, whether its label uses plain
    // text, and its text, then accepts it so the child can go on and exit.
    QObject::connect(poll, &QTimer::timeout, [] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        std::fprintf(stderr, "title:%s plain:%d\n%s\n", qPrintable(box->windowTitle()),
                     label && label->textFormat() == Qt::PlainText, qPrintable(box->text()));
        box->accept();
      }
    });
    poll->start(10);
    rt::ProcedureFrame frame("MAIN");
    rt::ErrorRecord record;
    record.subsystem = "DBFCDX";
    record.subcode = 1012;
    record.description = "Campo no encontrado: <b>x";
    record.fileName = "Bases\\Diario.dbf";
    rt::raiseError(record);
  };
  EXPECT_EXIT(fail(), ::testing::ExitedWithCode(0),
              "title:Program Error plain:1\nError DBFCDX/1012  Campo no encontrado: <b>x: "
              "Bases.Diario.dbf\n\nCalled from MAIN\\(");
}

// A window's activation notes the line it was called from: an error raised by its init action
// names that line in the caller's frame.
TEST_F(KitTest, AnErrorInAnInitActionNamesTheLineOfTheActivation) {
  RecordErrors recorder;
  std::vector<std::string> stack;
  kit::Window& w = kit::defineWindow("Win_1", modalSpec("Uno"));
  w.onInit = [&stack] {
    stack = rt::callStackLines();
    kit::window("Win_1").release();
  };
  rt::ProcedureFrame frame("MAIN");
  // The expected line is the one holding activate, right below; moving either line breaks the
  // check.
  const int line = __LINE__ + 1;
  w.activate();
  ASSERT_FALSE(stack.empty());
  // The last call-stack line is MAIN's frame, numbered with the line activate was called from.
  EXPECT_EQ(stack.back(), "Called from MAIN(" + std::to_string(line) + ")");
}

// What Qt itself shows in the kit's controls and dialogs follows the kit's language.
TEST(KitLanguage, SpanishGivesQtsOwnButtonsCalendarsAndDialogsInSpanish) {
  const rt::Settings saved = rt::settings();
  rt::settings().kitLanguage = "ES";
  // Changing kitLanguage alone does not change Qt's texts; useKitLanguage must be called to apply
  // it, and again after the restore below.
  kit::useKitLanguage();
  auto shown = [](QPushButton* b) { return b->text().remove('&'); };
  {
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                             QDialogButtonBox::Yes | QDialogButtonBox::Save);
    EXPECT_EQ(shown(buttons.button(QDialogButtonBox::Ok)), "Aceptar");
    EXPECT_EQ(shown(buttons.button(QDialogButtonBox::Cancel)), "Cancelar");
    EXPECT_EQ(shown(buttons.button(QDialogButtonBox::Yes)), QString::fromUtf8("Sí"));
    EXPECT_EQ(shown(buttons.button(QDialogButtonBox::Save)), "Guardar");
    QWidget parent;
    kit::DatePicker picker("dFECHA_I", kit::handleOf(&parent), {100, 40, 120, 24});
    const QLocale calendar =
        static_cast<QDateEdit*>(kit::qt(picker.widget()))->calendarWidget()->locale();
    EXPECT_EQ(calendar.standaloneMonthName(1), "enero");
    EXPECT_EQ(calendar.dayName(1), "lunes");
    EXPECT_EQ(calendar.firstDayOfWeek(), Qt::Monday);
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    EXPECT_EQ(files.labelText(QFileDialog::Reject).remove('&'), "Cancelar");
    EXPECT_EQ(files.labelText(QFileDialog::FileType), "Ficheros de tipo:");
  }
  rt::settings() = saved;
  kit::useKitLanguage();
  QDialogButtonBox buttons(QDialogButtonBox::Ok);
  // After the restore the English default label is back.
  EXPECT_EQ(shown(buttons.button(QDialogButtonBox::Ok)), "OK");
}

TEST(WaitWindow, IsOnTheScreenWhenShowReturns) {
  kit::showWaitWindow("Reordenando archivos");
  // showWaitWindow returns only once the window is shown, so no events need to run before this
  // check.
  EXPECT_TRUE(kit::isWaitWindowShown());
  EXPECT_EQ(kit::waitWindowText(), "Reordenando archivos");
  kit::hideWaitWindow();
  EXPECT_FALSE(kit::isWaitWindowShown());
}

TEST(Fonts, TheScreensFontsResolveToMetricTwins) {
  struct Case {
    const char* asked;
    const char* resolved;
  };
  // Each requested family must resolve to the one given; one family is asked for by its own name,
  // and an older name must resolve to it as well.
  for (const Case& c : {Case{"Arial", "Liberation Sans"}, Case{"Courier New", "Liberation Mono"},
                        Case{"Tahoma", "Tahoma"}, Case{"MS Sans Serif", "Tahoma"}}) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(QFontInfo(QFont(c.asked, 9)).family(), c.resolved);
  }
}

}  // namespace

namespace {

TEST_F(KitTest, TheLinkIsPureBlueBoldUnderlinedTahomaSizedToItsText) {
  kit::Window& w = kit::defineWindow("Win_1", modalSpec("Uno", 1024, 768));
  auto& link =
      w.add<kit::HyperLink>("cWeb", 10, 665, "https://www.example.org", "https://www.example.org");
  QWidget* label = kit::qt(link.widget());
  QFontInfo info(label->font());
  EXPECT_EQ(info.family(), "Tahoma");
  EXPECT_TRUE(info.bold());
  EXPECT_TRUE(label->font().underline());
  EXPECT_EQ(
      label->geometry(),
      QRect(10, 665, QFontMetrics(label->font()).horizontalAdvance("https://www.example.org"), 30));
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
  QImage shot = label->grab().toImage();
  std::map<QRgb, int> colours;
  for (int y = 0; y < shot.height(); ++y) {
    // OR-ing in 0xFF000000 drops alpha, so partly covered pixels count under their opaque colour.
    for (int x = 0; x < shot.width(); ++x) ++colours[shot.pixel(x, y) | 0xFF000000u];
  }
  // More than 50 pure blue pixels and no black ones show that the text is drawn in blue, not in
  // the default black.
  EXPECT_GT(colours[qRgb(0, 0, 255)], 50);
  EXPECT_EQ(colours[qRgb(0, 0, 0)], 0);
}

}  // namespace
