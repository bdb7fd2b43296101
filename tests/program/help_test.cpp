// BV_AYUDA: the help window over the help table, driven on the offscreen platform while its
// nested loop runs, in a fresh working folder holding the help table and its index.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "globals.h"
#include "kit/internal/kit_internal.h"
#include "kit/internal/qt_bridge.h"
#include "kit/kit.h"
#include "procedures.h"
#include "runtime/callstack.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace workarea_test {
namespace {

using testing_support::ChildChannel;
using testing_support::ChildProcess;
using testing_support::readWholeFile;

// Paths as seen from the fresh working folder, where the files are read raw and compared byte for
// byte before and after a help window runs. The program itself is pointed at the same folder
// through CAYUDA with a backslash.
const std::string kDbf = "Ayuda/AYUDA.DBF";
const std::string kFpt = "Ayuda/AYUDA.fpt";
// The help table's layout: header 98 bytes, records of 61 (delete flag, NOMBREPRO 50, DESC 10).
constexpr size_t kHeaderLength = 98;
// 61 = 1 delete flag + 50 for NOMBREPRO + 10 for the memo field DESC. Record n starts at 98 + (n -
// 1) * 61, so the second record starts at byte 159.
constexpr size_t kRecordLength = 61;

// Blank-pads a key to the 50-character NOMBREPRO width, which is how stored keys come back. The
// key must be at most 50 characters, or the subtraction wraps.
std::string padded(const std::string& key) { return key + std::string(50 - key.size(), ' '); }

// One help record. fill takes the key unpadded, while stored returns it as read from the table
// (padded), so comparisons go through padded().
struct HelpRecord {
  std::string key;
  std::string text;
  bool deleted = false;
};

// What the window showed once it was up.
struct Shown {
  // Set once by the poll timer when the window was found, so later ticks leave it alone.
  bool opened = false;
  std::string title;  // UTF-8
  // The control's value as the program holds it, before any conversion, so it can be compared with
  // the stored DESC bytes.
  std::string text;   // Windows-1252
  bool focusInBox = false;
};

// The ways of closing the window, and typing in it.
void clickExit(kit::Window& w) {
  // The two ways out: the EXIT button here, and closeBox, which closes the top-level widget as its
  // title-bar close would.
  QTest::mouseClick(kit::qt(w.control("EXIT").widget()), Qt::LeftButton);
}
void closeBox(kit::Window& w) { kit::qt(w.clientArea())->close(); }
void typeInBox(kit::Window& w, const char* text) {
  QTest::keyClicks(kit::qt(w.control("AYUDA").widget()), text);
}

// Each test starts with an empty help table in the help folder, saving switched off, and no
// message hook.
class Help : public WorkAreaTest {
 protected:
  void SetUp() override {
    WorkAreaTest::SetUp();
    // The program builds its help paths from this folder prefix, so it must be set before BV_AYUDA
    // runs.
    CAYUDA = "Ayuda\\";
    ZGUARDAAYUDA = false;
    createHelpTable();
  }
  void TearDown() override {
    // Switched off again and the hook removed, so a lock-wait case's hook or saving flag cannot
    // reach the next test.
    ZGUARDAAYUDA = false;
    kit::setMessageHook(nullptr);
    WorkAreaTest::TearDown();
  }

  // Stores `records` through an exclusive open, then builds "ayuda01" as the index rebuild does.
  static void fill(const std::vector<HelpRecord>& records) {
    // Appends in the given order, so record numbers follow the vector. The index is built after
    // every append and delete mark, so it covers deleted records too.
    tables::use(kAyuda);
    for (const HelpRecord& r : records) {
      tables::append();
      tables::fieldPut("NOMBREPRO", r.key);
      tables::fieldPut("DESC", r.text);
      if (r.deleted) tables::deleteMark();
    }
    tables::createIndex("Ayuda\\ayuda01", "NombrePro");
    tables::closeArea();
  }

  // The help table's records in record-number order, deleted ones included.
  static std::vector<HelpRecord> stored() {
    tables::use(kAyuda);
    std::vector<HelpRecord> records;
    // Walks by record number rather than through the index, so deleted records and append order
    // both show.
    for (uint32_t n = 1; n <= tables::recCount(); ++n) {
      tables::goTo(n);
      records.push_back({tables::fieldGet("NOMBREPRO").text(), tables::fieldGet("DESC").text(),
                         tables::deleted()});
    }
    tables::closeArea();
    return records;
  }

  // Opens the help window for `key`; once it is up (table open, record found or entered, focus
  // given), notes what it shows and runs `whileOpen`, which must close it.
  static Shown openHelp(const std::string& key,
                        const std::function<void(kit::Window&)>& whileOpen) {
    // BV_AYUDA runs its own nested loop and returns only when the window is gone. Everything about
    // the open window is therefore checked from this 10 ms timer, which fires inside that loop.
    Shown shown;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // Makes whileOpen run only once, even though the timer keeps ticking until the function
      // returns.
      if (shown.opened) return;
      kit::Window* w = kit::findWindow("Win_A");
      if (!w) return;
      QWidget* box = kit::qt(w->control("AYUDA").widget());
      // Ready means the help table holds a work area and the text box has focus. After 5000 ms the
      // window is used anyway, so a window that never gets ready still gets closed and fails the
      // expectations rather than hanging the test.
      const bool ready = tables::db().find("AYUDA") != 0 && box->hasFocus();
      if (!ready && clock.elapsed() < 5000) return;
      shown.opened = true;
      shown.title = kit::qt(w->clientArea())->windowTitle().toStdString();
      shown.text = w->control("AYUDA").value().text();
      shown.focusInBox = box->hasFocus();
      whileOpen(*w);
    });
    poll.start();
    // Blocks until whileOpen has closed the window.
    BV_AYUDA(key);
    EXPECT_TRUE(shown.opened);
    EXPECT_FALSE(kit::isWindowDefined("Win_A"));
    // The work area the help table used is free again.
    EXPECT_EQ(tables::db().find("AYUDA"), 0);
    return shown;
  }
};

TEST_F(Help, TheWindowAsDefined) {
  // An empty table, so this opening also enters the key.
  fill({});
  int width = 0, height = 0, left = 0, top = 0;
  Shown shown = openHelp("(b)MAIN", [&](kit::Window& w) {
    QWidget* top_level = kit::qt(w.clientArea());
    width = top_level->width();
    height = top_level->height();
    left = top_level->x();
    top = top_level->y();
    EXPECT_TRUE(top_level->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(top_level->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(top_level->windowFlags() & Qt::WindowMaximizeButtonHint);

    auto* box = qobject_cast<QPlainTextEdit*>(kit::qt(w.control("AYUDA").widget()));
    ASSERT_NE(box, nullptr);
    // Geometry relative to the client area: a 760x480 box at (10,10), and the 50x50 EXIT button
    // below it at (720,500).
    EXPECT_EQ(box->geometry(), QRect(10, 10, 760, 480));
    EXPECT_EQ(QFontInfo(box->font()).family(), "Liberation Mono");
    EXPECT_EQ(box->font().pointSize(), 12);
    EXPECT_TRUE(box->font().bold());
    EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(box->isReadOnly());

    QWidget* exit = kit::qt(w.control("EXIT").widget());
    EXPECT_EQ(exit->geometry(), QRect(720, 500, 50, 50));
    EXPECT_EQ(exit->toolTip(), "Salir sin Guardar");
    auto* button = qobject_cast<QToolButton*>(exit);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_TRUE(button->text().isEmpty());
    clickExit(w);
  });
  EXPECT_EQ(shown.title, "Ayuda (b)MAIN");
  EXPECT_TRUE(shown.focusInBox);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  // Centred on the 1280x1024 screen.
  EXPECT_EQ(left, (1280 - 800) / 2);
  // With the 800x600 window this is a left of 240 and a top of 212.
  EXPECT_EQ(top, (1024 - 600) / 2);
}

// Finding the record of a key, or entering one.
struct SeekCase {
  const char* name;
  std::vector<HelpRecord> before;
  std::string key;
  std::string shown;
  std::vector<HelpRecord> after;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class HelpSeek : public Help, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(HelpSeek, ShowsTheStoredTextOrEntersTheKey) {
  const SeekCase& c = GetParam();
  fill(c.before);
  // A snapshot of the memo file, to show that neither a lookup nor an entered key writes to it.
  const std::string memoBefore = readWholeFile(dir_.file(kFpt));
  Shown shown = openHelp(c.key, clickExit);
  EXPECT_EQ(shown.title, "Ayuda " + c.key);
  EXPECT_EQ(shown.text, c.shown);
  EXPECT_TRUE(shown.focusInBox);
  std::vector<HelpRecord> after = stored();
  ASSERT_EQ(after.size(), c.after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(after[i].key, padded(c.after[i].key));
    EXPECT_EQ(after[i].text, c.after[i].text);
    EXPECT_EQ(after[i].deleted, c.after[i].deleted);
  }
  // An entered record has an empty memo field (ten blanks), and the memo file is not touched.
  if (after.size() > c.before.size()) {
    const std::string dbf = readWholeFile(dir_.file(kDbf));
    // The last record's offset. With one record entered into an empty table, after.size() is 1 and
    // the record starts at 98. With two records it starts at 98 + 61 = 159.
    const size_t record = kHeaderLength + (after.size() - 1) * kRecordLength;
    ASSERT_GE(dbf.size(), record + kRecordLength);
    // A blank delete flag, the padded key, and ten blanks for a DESC that points to no memo block.
    EXPECT_EQ(dbf.substr(record, kRecordLength), " " + padded(c.key) + std::string(10, ' '));
  }
  EXPECT_EQ(readWholeFile(dir_.file(kFpt)), memoBefore);
}

// 300 CRLF-ended lines and a final line without one. The lines hold bytes above 0x7F, so the text
// must survive whole and unconverted from the memo field to the box and back.
const std::string kLongText = [] {
  std::string text;
  for (int line = 1; line <= 300; ++line) {
    text += "L\xednea " + std::to_string(line) + ": cu\xe1nto se gast\xf3 en el a\xf1o\r\n";
  }
  return text + "Fin";
}();

// Seek cases. A deleted record with the key is skipped and a new one is appended. A stored longer
// key is found by its prefix. With both present, the index order puts the blank-padded exact key
// ahead of the longer one.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelpSeek,
    ::testing::Values(
        SeekCase{"FirstOpeningEntersTheKey", {}, "(b)MAIN", "", {{"(b)MAIN", ""}}},
        SeekCase{"SecondOpeningEntersNothing", {{"(b)MAIN", ""}}, "(b)MAIN", "", {{"(b)MAIN", ""}}},
        SeekCase{"EachScreenHasItsOwnRecord",
                 {{"(b)MAIN", "Principal"}},
                 "(b)DIARIO",
                 "",
                 {{"(b)MAIN", "Principal"}, {"(b)DIARIO", ""}}},
        SeekCase{"AStoredTextIsShownWhole",
                 {{"(b)MAIN", "Principal"}, {"(b)DIARIO", kLongText}},
                 "(b)DIARIO",
                 kLongText,
                 {{"(b)MAIN", "Principal"}, {"(b)DIARIO", kLongText}}},
        SeekCase{"ADeletedRecordIsPassedOver",
                 {{"(b)MAIN", "Borrado", true}},
                 "(b)MAIN",
                 "",
                 {{"(b)MAIN", "Borrado", true}, {"(b)MAIN", ""}}},
        SeekCase{"ALongerStoredKeyMatches",
                 {{"(b)MAINX", "Largo"}},
                 "(b)MAIN",
                 "Largo",
                 {{"(b)MAINX", "Largo"}}},
        SeekCase{"TheExactKeySortsFirst",
                 {{"(b)MAINX", "Largo"}, {"(b)MAIN", "Exacto"}},
                 "(b)MAIN",
                 "Exacto",
                 {{"(b)MAINX", "Largo"}, {"(b)MAIN", "Exacto"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Typing and closing: written back only while ZGUARDAAYUDA holds, whichever way the window goes.
struct CloseCase {
  const char* name;
  void (*close)(kit::Window&);
  bool save;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class HelpClose : public Help, public ::testing::WithParamInterface<CloseCase> {};

// MAIN is the second record, so a write landing on record 1 would show as a changed DIARIO text.
TEST_P(HelpClose, TypedTextIsStoredOnlyWhileSavingIsOn) {
  const CloseCase& c = GetParam();
  fill({{"(b)DIARIO", "Diario"}, {"(b)MAIN", "Viejo"}});
  const std::string memoBefore = readWholeFile(dir_.file(kFpt));
  ZGUARDAAYUDA = c.save;
  openHelp("(b)MAIN", [&](kit::Window& w) {
    // Ctrl+End puts the cursor after the stored text. Return then arrives in the stored text as
    // CRLF, giving "Viejo y nuevo\r\nOtra".
    QTest::keyClick(kit::qt(w.control("AYUDA").widget()), Qt::Key_End, Qt::ControlModifier);
    typeInBox(w, " y nuevo");
    QTest::keyClick(kit::qt(w.control("AYUDA").widget()), Qt::Key_Return);
    typeInBox(w, "Otra");
    c.close(w);
  });
  const std::string expected = c.save ? "Viejo y nuevo\r\nOtra" : "Viejo";
  std::vector<HelpRecord> after = stored();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].text, "Diario");
  EXPECT_EQ(after[1].text, expected);
  // The memo file is compared only when nothing was saved, since a save may write to it.
  if (!c.save) {
    EXPECT_EQ(readWholeFile(dir_.file(kFpt)), memoBefore);
  }
  // The next opening shows what the table holds.
  EXPECT_EQ(openHelp("(b)MAIN", clickExit).text, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HelpClose,
                         ::testing::Values(CloseCase{"ExitDiscards", clickExit, false},
                                           CloseCase{"CloseBoxDiscards", closeBox, false},
                                           CloseCase{"ExitStores", clickExit, true},
                                           CloseCase{"CloseBoxStores", closeBox, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Help, EscInTheBoxLeavesTheWindowOpen) {
  fill({{"(b)MAIN", "Texto"}});
  bool openAfterEsc = false;
  openHelp("(b)MAIN", [&](kit::Window& w) {
    QWidget* box = kit::qt(w.control("AYUDA").widget());
    QTest::keyClick(box, Qt::Key_Escape);
    // Lets any close that Escape might have queued run before the window is checked.
    QApplication::processEvents();
    openAfterEsc = kit::isWindowDefined("Win_A") && !w.isReleased();
    EXPECT_EQ(w.control("AYUDA").value().text(), "Texto");
    clickExit(w);
  });
  EXPECT_TRUE(openAfterEsc);
}

// Opened from another modal window, as the journal window does: owned by it, and that window's
// table is still its own afterwards.
TEST_F(Help, FromTheJournalWindowItsTableStaysItsOwn) {
  // One journal entry, NUMERO 7, so the journal's work area has a current record to check
  // afterwards.
  fillJournal({{7, rt::dateFromYmd(2025, 1, 2), 30, "BANCO", "LUZ", 0, 40}});
  fill({});
  kit::WindowSpec spec;
  spec.title = "D I A R I O";
  spec.width = 1024;
  spec.height = 768;
  kit::Window& journal = kit::defineWindow("Win_1", spec);
  kit::Window* owner = nullptr;
  Shown shown;
  journal.onInit = [&] {
    openJournal(true);
    // Deferred until the journal's own loop runs, then waits up to 5 s for it to become active, so
    // the help window is opened from inside a modal window as the journal does it.
    QTimer::singleShot(0, [&] {
      QElapsedTimer clock;
      clock.start();
      while (!journal.isActive() && clock.elapsed() < 5000) QApplication::processEvents();
      shown = openHelp("(b)DIARIO", [&](kit::Window& w) {
        owner = w.owner();
        clickExit(w);
      });
      // The journal's area is still on its record after the help table was opened and closed
      // around it.
      EXPECT_EQ(tables::alias("Diario").fieldGet("NUMERO"), rt::Value(7));
      tables::alias("Diario").goTop();
      EXPECT_FALSE(tables::alias("Diario").eof());
      // Ends the journal's loop, so activate below returns. onRelease closes its area.
      journal.release();
    });
  };
  journal.onRelease = [] { tables::alias("Diario").closeArea(); };
  journal.activate();
  EXPECT_EQ(shown.title, "Ayuda (b)DIARIO");
  EXPECT_EQ(owner, &journal);
  std::vector<HelpRecord> after = stored();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].key, padded("(b)DIARIO"));
}

// Another running copy holds the lock of the record number an append would take: nothing is
// entered, nothing is stored anywhere, and the window shows an empty text.
TEST_F(Help, AnAppendRefusedByAnotherCopyEntersAndStoresNothing) {
  fill({{"(b)DIARIO", "Diario"}});
  const std::string dbfBefore = readWholeFile(dir_.file(kDbf));
  const std::string memoBefore = readWholeFile(dir_.file(kFpt));
  ChildProcess other([](ChildChannel& ch) {
    // The child opens the table in the mode selected by true and locks the record number one past
    // the last, the number the parent's append would take. It then signals and waits to be
    // released.
    tables::use(kAyuda, true);
    tables::goTo(tables::recCount() + 1);
    if (!tables::lockRecord()) return 1;
    ch.signal();
    ch.waitFor();
    return 0;
  });
  // The parent goes on only once the lock is held.
  ASSERT_TRUE(other.channel().waitFor());
  ZGUARDAAYUDA = true;
  Shown shown = openHelp("(b)MAIN", [](kit::Window& w) {
    typeInBox(w, "Escrito");
    clickExit(w);
  });
  // The window is closed by now. This lets the child close and exit with 0.
  other.channel().signal();
  EXPECT_EQ(other.join(), 0);
  EXPECT_EQ(shown.text, "");
  // The refused append must have produced a message.
  EXPECT_FALSE(quiet_.empty());
  // Neither the table nor the memo file changed, although text was typed and saving was on.
  EXPECT_EQ(readWholeFile(dir_.file(kDbf)), dbfBefore);
  EXPECT_EQ(readWholeFile(dir_.file(kFpt)), memoBefore);
}

// The save waits for another copy's record lock; after a few seconds the user is asked.
struct LockWaitCase {
  const char* name;
  bool keepWaiting;
};

void PrintTo(const LockWaitCase& c, std::ostream* os) { *os << c.name; }

class HelpLockWait : public Help, public ::testing::WithParamInterface<LockWaitCase> {};

TEST_P(HelpLockWait, TheUserChoosesToWaitOnOrToStop) {
  const LockWaitCase& c = GetParam();
  fill({{"(b)MAIN", "Viejo"}});
  // The child locks record 1, the one the save must rewrite. When the parent signals, it closes
  // everything, which frees the lock, and signals back.
  ChildProcess other([](ChildChannel& ch) {
    tables::use(kAyuda, true);
    tables::goTo(1);
    if (!tables::lockRecord()) return 1;
    ch.signal();
    ch.waitFor();  // until the parent lets go
    tables::closeAll();
    ch.signal();
    return 0;
  });
  ASSERT_TRUE(other.channel().waitFor());
  std::vector<kit::MessageShown> asked;
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration askedAfter{};
  // Stands in for the yes/no question. To wait on, it first has the child release its lock and
  // waits for confirmation, so the retried save then succeeds. To stop, it returns false with the
  // lock still held.
  kit::setMessageHook([&](const kit::MessageShown& m) {
    asked.push_back(m);
    askedAfter = std::chrono::steady_clock::now() - start;
    if (c.keepWaiting) {
      other.channel().signal();
      other.channel().waitFor();
    }
    return c.keepWaiting;
  });
  ZGUARDAAYUDA = true;
  openHelp("(b)MAIN", [&](kit::Window& w) {
    QTest::keyClick(kit::qt(w.control("AYUDA").widget()), Qt::Key_End, Qt::ControlModifier);
    typeInBox(w, " y nuevo");
    // The clock is restarted just before the save, so askedAfter measures only the wait for the
    // lock.
    start = std::chrono::steady_clock::now();
    clickExit(w);
  });
  // When stopping, the child is released only after the window is gone.
  if (!c.keepWaiting) other.channel().signal();
  EXPECT_EQ(other.join(), 0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, kit::MessageKind::kYesNo);
  EXPECT_NE(asked[0].text.find("Otro usuario"), std::string::npos);
  // The question comes only after at least three seconds of waiting.
  EXPECT_GE(askedAfter, std::chrono::seconds(3));
  EXPECT_EQ(stored()[0].text, c.keepWaiting ? "Viejo y nuevo" : "Viejo");
}

INSTANTIATE_TEST_SUITE_P(Cases, HelpLockWait,
                         ::testing::Values(LockWaitCase{"WaitingOnStores", true},
                                           LockWaitCase{"StoppingStoresNothing", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An independent reader sees the key and the texts that the window stored.
TEST_F(Help, AnIndependentReaderSeesTheStoredTexts) {
  fill({});
  ZGUARDAAYUDA = true;
  openHelp("(b)MAIN", [](kit::Window& w) {
    // Set directly rather than typed, so the exact Windows-1252 bytes, CRLF included, reach the
    // save.
    w.control("AYUDA").setValue(
        std::string("A\xf1o nuevo: \xbf"
                    "cu\xe1nto?\r\nSegunda l\xednea"));
    clickExit(w);
  });
  openHelp("(b)DIARIO", [](kit::Window& w) {
    w.control("AYUDA").setValue(kLongText);
    closeBox(w);
  });
  // Records separated by 0x1E, key and text by 0x1F, in Windows-1252.
  testing_support::writeWholeFile(dir_.file("expected.bin"), padded("(b)MAIN") + "\x1f" +
                                                                 "A\xf1o nuevo: \xbf"
                                                                 "cu\xe1nto?\r\nSegunda l\xednea" +
                                                                 "\x1e" + padded("(b)DIARIO") +
                                                                 "\x1f" + kLongText);
  // The DBF is read with the dbfread Python library, decoding strictly as cp1252. Its key/text
  // pairs are compared with expected.bin split on the same separators, and the script prints
  // "same" or the first 400 characters of what it got.
  const std::string script =
      "import dbfread, sys\n"
      "t = dbfread.DBF('Ayuda/AYUDA.DBF', encoding='cp1252', char_decode_errors='strict')\n"
      "got = [[r['NOMBREPRO'].ljust(50), r['DESC']] for r in t]\n"
      "want = [r.split('\\x1f') for r in "
      "open('expected.bin', 'rb').read().decode('cp1252').split('\\x1e')]\n"
      "print('same' if got == want else repr(got)[:400])\n";
  testing_support::writeWholeFile(dir_.file("read.py"), script);
  // Relative paths resolve in the test's working folder. stderr is merged so that a Python error
  // appears in out.
  FILE* pipe = popen("/usr/bin/python3 read.py 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << out;
  // Exactly "same" plus newline: any traceback or mismatch output fails here.
  EXPECT_EQ(out, "same\n");
}

}  // namespace
}  // namespace workarea_test
