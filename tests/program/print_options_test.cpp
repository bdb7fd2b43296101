// The print options window over the journal window, and the journal report it prints: journals
// built through the engine, Win_I opened from the journal window, its confirm button clicked, and
// the recorded pages read back from their .Emf files through the preview hook (and by emf2svg and
// a real print queue as independent readers).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "diario.h"
#include "diario_print_options.h"
#include "diario_report.h"
#include "globals.h"
#include "kit/internal/kit_internal.h"
#include "kit/internal/qt_bridge.h"
#include "kit/kit.h"
#include "kit/picture_button.h"
#include "kit/print/emf_page.h"
#include "kit/print/print_system.h"
#include "procedures.h"
#include "runtime/date.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "support/fault_file_system.h"
#include "support/fixed_clock.h"
#include "support/source_line.h"
#include "support/temp_dir.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace {

namespace kp = kit::print;
using workarea_test::Entry;

rt::Date day(int d, int m, int y) { return rt::dateFromYmd(y, m, d); }
// Pads a text with spaces to 100 characters, the width the option lists' items carry; for example
// stored("LUZ") is "LUZ" followed by 97 spaces. Comparisons against list items or report filters
// must use it, since an unpadded text never equals an item.
std::string stored(const std::string& v) { return v + std::string(100 - v.size(), ' '); }

// Seconds since the epoch of a local day at noon.
std::time_t noonOf(int d, int m, int y) { return testing_support::noonOf(day(d, m, y)); }

// Controls are looked up by window name: Win_I is the print options window, Win_1 the journal
// window it is opened from.
kit::Control& opt(const std::string& name) { return kit::control("Win_I", name); }
kit::Control& journalCtl(const std::string& name) { return kit::control("Win_1", name); }

void click(kit::Control& c) {
  // Clicks the widget's centre so the press lands inside it whatever its size.
  QWidget* w = kit::qt(c.widget());
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

// Whether the window's activation is over: its init action has run and its loop runs.
bool inLoop(const std::string& name) {
  // findWindow gives null when no window of that name is open, so this is false both before the
  // window exists and after it is gone.
  kit::Window* w = kit::findWindow(name);
  return w && w->isInLoop();
}

// Runs `body` once from the loop of the window named `name` when it is open and `ready` holds
// (by default: once its activation is over).
void whenOpen(const std::string& name, std::function<void()> body,
              std::function<bool()> ready = {}) {
  // The default readiness waits for the window's loop, so `body` never runs during its init
  // action.
  if (!ready) ready = [name] { return inLoop(name); };
  // The timer is heap-allocated because it must outlive this call. It polls every 5 ms until the
  // window is open and ready, then frees itself with deleteLater.
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [=] {
    // Polling goes on quietly while the window is missing or not ready yet.
    if (!kit::findWindow(name) || !ready()) return;
    // Stopped before `body` runs because `body` may open other windows whose nested loops would
    // fire this timer again and run `body` a second time.
    poll->stop();
    poll->deleteLater();
    // Exceptions cannot cross the Qt event loop, so a raise inside `body` becomes a test failure
    // here instead.
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "raised: " << e.what();
    }
    // Releasing the window ends its loop, so the call that opened it returns. The window is looked
    // up again because `body` may already have closed it.
    if (kit::Window* w = kit::findWindow(name)) w->release();
  });
  poll->start();
}

bool cupsRunning() {
  QProcess p;
  p.start("lpstat", {"-r"});
  // `lpstat -r` reports whether the print scheduler is up. A missing lpstat, a 5 s timeout or any
  // other answer counts as not running.
  return p.waitForFinished(5000) && p.readAllStandardOutput().contains("is running");
}

// A printed line read back from a page file: position in 0.01 mm and its Windows-1252 text.
struct Line {
  // Both come from the EMF text record: x is 2000 for a left edge at 20 mm.
  int y, x;
  std::string text;
};
using Page = std::vector<Line>;

std::string toCp1252(const std::u16string& s) {
  // UTF-16 from the page file goes through UTF-8 to Windows-1252, so the result compares byte for
  // byte with literals such as kTitles.
  return rt::utf8ToCp1252(QString::fromStdU16String(s).toStdString());
}

// What the user sets in Win_I before confirming; empty dates and texts keep what it shows.
struct Options {
  // Radio_1 picks the filter: 1 none, 2 by the Que list (COMBO_1), 3 by the Como list (COMBO_2).
  // Radio_2 picks the date matched: 1 the entry's date, 2 its next date, as the report cases show.
  int radio1 = 1, radio2 = 1;
  rt::Date desde, hasta;
  std::string queItem, comoItem;
};
Options opts(int radio1 = 1, int radio2 = 1, rt::Date desde = {}, rt::Date hasta = {},
             std::string queItem = "", std::string comoItem = "") {
  return {radio1, radio2, desde, hasta, std::move(queItem), std::move(comoItem)};
}

Entry entry(double numero, rt::Date fecha, double proximo, const char* como, const char* que,
            double ingreso, double egreso) {
  // Fields left unset keep Entry's defaults, including `deleted`.
  Entry e;
  e.numero = numero;
  e.fecha = fecha;
  e.proximo = proximo;
  e.como = como;
  e.que = que;
  e.ingreso = ingreso;
  e.egreso = egreso;
  return e;
}

class PrintOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    savedTmp_ = qgetenv("TMPDIR");
    // Page files are written under TMPDIR. Pointing it at tmp_ keeps them per test and lets a test
    // check that none were written.
    qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
    saved_ = rt::settings();
    rt::settings() = rt::programSettings(2024);
    // The fixed clock gives noon on 14 December 2024. Every page header's "Fecha: 14-12-2024" and
    // the default range of 1 to 14 December in Win_I follow from it.
    rt::setClock([] { return noonOf(14, 12, 2024); });
    CBASES = "Bases\\";
    // Quiet errors keep the default action. Any other error is recorded for TearDown and raised,
    // so it ends the running engine code at once.
    rt::setErrorHandler([this](const rt::ErrorRecord& record) {
      if (rt::isQuiet(record)) return rt::ErrorAction::kDefault;
      errors_.push_back(record.description + " " + record.fileName + " " + record.operation);
      throw workarea_test::RaisedError(record);
    });
    // Each message box is recorded as "title|text" instead of being shown, so tests can compare
    // the exact wording.
    kit::setMessageHook([this](const kit::MessageShown& m) {
      messages_.push_back(m.title + "|" + m.text);
      return true;
    });
    // The default printer is accepted unless a test calls choosePrinter again; with no printer
    // installed the chooser cancels.
    choosePrinter(QPrinterInfo::defaultPrinterName().toStdString());
    // Each preview has its pages parsed from their .Emf files into pages_, replacing the previous
    // preview's. Each text is checked for the report's single font and black colour. onPreview_
    // then runs while the preview is still open, and the preview is closed so the confirm click
    // returns.
    kp::setPreviewHook([this](kp::Preview& p) {
      ++previews_;
      pages_.clear();
      for (const std::string& file : p.pageFiles()) {
        kp::EmfPage page;
        std::string error;
        EXPECT_TRUE(kp::readEmfPage(file, &page, &error)) << error;
        Page lines;
        for (const kp::EmfText& t : page.texts) {
          lines.push_back({t.y, t.x, toCp1252(t.text)});
          EXPECT_EQ(t.font.face, u"Courier New");
          EXPECT_EQ(std::abs(t.font.height), 353);  // 10 pt as a character height
          EXPECT_EQ(t.font.weight, 400);
          EXPECT_EQ(t.rgb, 0u);
        }
        pages_.push_back(lines);
      }
      if (onPreview_) onPreview_(p);
      p.close();
    });
  }
  void TearDown() override {
    // errors_.front() is only evaluated when the expectation fails, so an empty list is never
    // read.
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    // Closes whatever the engine left open, including after a test ended by a raised error, before
    // the hooks it may still call are removed.
    workarea_test::closeAllAfterFault();
    kp::setPreviewHook({});
    kp::setPrinterChooserHook({});
    kit::setMessageHook(nullptr);
    rt::setErrorHandler(nullptr);
    rt::setClock({});
    rt::settings() = saved_;
    if (savedTmp_.isEmpty()) {
      qunsetenv("TMPDIR");
    } else {
      qputenv("TMPDIR", savedTmp_);
    }
  }

  // The chooser picks this printer and accepts; empty text: the user cancels.
  void choosePrinter(const std::string& name) {
    // Counts every chooser shown so tests can check that one appeared.
    kp::setPrinterChooserHook([this, name](kp::PrinterChooser& c) {
      ++choosers_;
      const std::vector<std::string> items = c.items();
      const auto at = std::find(items.begin(), items.end(), name);
      // A name the chooser does not list is treated like the empty name: the user cancels.
      if (name.empty() || at == items.end()) return c.cancel();
      c.select(static_cast<int>(at - items.begin()));
      c.accept();
    });
  }

  // The journal window on `entries`, with Win_I opened from it by "&Imprimir"; `body` runs
  // inside Win_I's loop, `after` in the journal window's once Win_I is gone.
  void withOptions(const std::vector<Entry>& entries, const std::function<void()>& body,
                   const std::function<void()>& after = {}) {
    // The journal table is filled before DIARIO opens it, so the window shows these entries from
    // the start.
    workarea_test::fillJournal(entries);
    bool ran = false;
    whenOpen(
        "Win_1",
        [&] {
          // Registered before the click so the poll is already running when Win_I's loop starts
          // inside the click.
          whenOpen("Win_I", [&] {
            ran = true;
            body();
          });
          // The click runs Win_I's whole activation and returns only after `body` has run and
          // Win_I has been released, which the next check relies on.
          click(journalCtl("IMPRIMIR"));
          EXPECT_FALSE(kit::findWindow("Win_I"));
          if (after) after();
        },
        [] { return tables::db().find("DIARIO") != 0; });
    // DIARIO runs the journal window's loop and returns when whenOpen releases Win_1 after its
    // body.
    DIARIO();
    // Fails the test if Win_I never opened, since `body` would then have checked nothing.
    EXPECT_TRUE(ran);
  }

  // Sets Win_I as the user would, then confirms.
  static int itemNumber(const std::string& list, const std::string& text) {
    // Items are numbered from 1. An absent text fails the test and gives 0.
    for (int i = 1; i <= opt(list).itemCount(); ++i)
      if (opt(list).item(i).text() == text) return i;
    ADD_FAILURE() << "no item " << text << " in " << list;
    return 0;
  }
  void confirm(const Options& o) {
    // The radios are set first because Radio_1 decides which list is enabled before its item is
    // chosen.
    opt("Radio_1").setValue(o.radio1);
    opt("Radio_2").setValue(o.radio2);
    // Empty dates and texts leave what Win_I shows, so confirm({}) prints with its defaults.
    if (!o.desde.isEmpty()) opt("FECHA_I").setValue(o.desde);
    if (!o.hasta.isEmpty()) opt("FECHA_F").setValue(o.hasta);
    if (!o.queItem.empty()) opt("COMBO_1").setValue(itemNumber("COMBO_1", o.queItem));
    if (!o.comoItem.empty()) opt("COMBO_2").setValue(itemNumber("COMBO_2", o.comoItem));
    click(opt("CONFIRMAR"));
  }

  // Target of TMPDIR during the test; SetUp fails at once if it could not be created.
  QTemporaryDir tmp_;
  QByteArray savedTmp_;
  // Chdir::kYes makes this directory the working directory, so the tables the test creates land
  // there and are removed with it.
  testing_support::ScopedTempDir dir_{testing_support::ScopedTempDir::Chdir::kYes};
  rt::Settings saved_;
  std::vector<std::string> errors_, messages_;
  // Counts of choosers and previews shown, for tests that expect none or exactly one.
  int choosers_ = 0, previews_ = 0;
  std::vector<Page> pages_;
  // Optional extra step run on each preview before it is closed, such as copying a page or
  // printing it.
  std::function<void(kp::Preview&)> onPreview_;
};

// GTEST_SKIP returns from the test body, so the macro must come before anything that needs
// cleanup.
#define REQUIRE_PRINTER()                                                                    \
  if (QPrinterInfo::defaultPrinterName().isEmpty())                                          \
  GTEST_SKIP() << "no printer installed: start the print scheduler (scripts/services.sh as " \
                  "root)"

// ---- the layout of every page

const std::string kDashes(86, '-');
const std::string kTitles =
    "N\xfamero   Fecha    Proximo  Que               Como              Ingreso    Egreso";

// 63 spaces, then two 10-character sums with one space between. For "   3081.00" and "   1540.50"
// that is 63 + 10 + 1 + 10 = 84 characters, the width of a detail line.
std::string totalsLine(const char* ingresos, const char* egresos) {
  return std::string(63, ' ') + ingresos + " " + egresos;
}

// Header, `details` detail lines and footer, 3 mm apart from 23 mm, all at 20 mm; the detail
// lines' texts and the footer's totals line are returned.
struct PageShape {
  std::vector<std::string> details;
  std::string totals;
};
PageShape shapeOf(const Page& page) {
  // A page holds five header lines, its details and three footer lines (dashes, totals, dashes),
  // so 8 is the minimum. A shorter page yields an empty shape instead of reading out of range.
  PageShape shape;
  EXPECT_GE(page.size(), 8u);
  if (page.size() < 8) return shape;
  for (size_t i = 0; i < page.size(); ++i) {
    EXPECT_EQ(page[i].x, 2000) << i;
    // Lines are 300 (3 mm) apart from 2300 (23 mm). For example, the first detail line, index 5,
    // sits at 2300 + 1500 = 3800.
    EXPECT_EQ(page[i].y, 2300 + 300 * static_cast<int>(i)) << i;
  }
  EXPECT_EQ(page[0].text, "Fecha:   14-12-2024");
  EXPECT_EQ(page[1].text, "D I A R I O ");
  EXPECT_EQ(page[2].text, kDashes);
  EXPECT_EQ(page[3].text, kTitles);
  EXPECT_EQ(page[4].text, kDashes);
  const size_t n = page.size();
  EXPECT_EQ(page[n - 3].text, kDashes);
  EXPECT_EQ(page[n - 1].text, kDashes);
  shape.totals = page[n - 2].text;
  // Details are the lines from index 5 up to three before the end. A page of exactly 8 lines has
  // none.
  for (size_t i = 5; i + 3 < n; ++i) shape.details.push_back(page[i].text);
  return shape;
}

// n entries numbered from `first`, all on `when`, income i, expense 0.5 i.
std::vector<Entry> entriesOn(int n, rt::Date when, int first = 1) {
  std::vector<Entry> entries;
  // For example, entriesOn(3, d, 79) gives entries 79, 80 and 81 with incomes 79, 80, 81 and
  // expenses 39.5, 40, 40.5.
  for (int i = first; i < first + n; ++i) {
    Entry e;
    e.numero = i;
    e.fecha = when;
    e.proximo = 0;
    e.que = "QUE " + std::to_string(i);
    e.como = "COMO";
    e.ingreso = i;
    e.egreso = 0.5 * i;
    entries.push_back(e);
  }
  return entries;
}

std::vector<Entry> concat(std::vector<Entry> a, const std::vector<Entry>& b) {
  // `a` is taken by value, so the caller's vector is not changed.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ReportCase {
  const char* name;
  std::vector<Entry> entries;
  Options options;
  // One count per expected page. An empty list means the preview opens with no pages at all, as
  // for an empty journal.
  std::vector<size_t> detailsPerPage;
  std::vector<std::string> totalsPerPage;
  std::vector<std::string> linesPrinted;  // detail lines expected somewhere, in order
};

class Report : public PrintOptions, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(Report, PagesAsRecorded) {
  REQUIRE_PRINTER();
  const ReportCase& c = GetParam();
  // Every case confirms once, so exactly one preview is expected even when nothing passes the
  // filter.
  withOptions(c.entries, [&] { confirm(c.options); });
  EXPECT_EQ(previews_, 1);
  ASSERT_EQ(pages_.size(), c.detailsPerPage.size());
  std::vector<std::string> printed;
  // All pages' detail lines are gathered in order so a case can compare them across page breaks.
  for (size_t p = 0; p < pages_.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const PageShape shape = shapeOf(pages_[p]);
    EXPECT_EQ(shape.details.size(), c.detailsPerPage[p]);
    EXPECT_EQ(shape.totals, c.totalsPerPage[p]);
    for (const std::string& d : shape.details) {
      // A detail line is as wide as the totals line, 84 characters.
      EXPECT_EQ(d.size(), 84u);
      printed.push_back(d);
    }
  }
  // Cases with no expected lines check only counts and totals.
  if (!c.linesPrinted.empty()) {
    EXPECT_EQ(printed, c.linesPrinted);
  }
  EXPECT_TRUE(messages_.empty()) << messages_.front();
}

// Inside the default range of 1 to 14 December. In the cases below, a page holds at most 78
// details. Totals run on from page to page: 3081 + 79 = 3160 on the second page of Exactly79.
// Entries outside the range still cost a page with carried totals in FullPageThenNonePassing. Next
// dates are the entry date plus `proximo` days: 20 Nov + 30 = 20 Dec. Filters match the stored
// text exactly and case-sensitively: 1 + 8 = 9 for the two "LUZ" entries. Sums of 11 characters or
// more, like 10000000.00 or -1000000.00, print as asterisks.
const rt::Date kDec5 = day(5, 12, 2024);

// 78 entries 1..78: income 1+..+78 = 3081, expense 1540.50; 79: 3160 and 1580.00.
INSTANTIATE_TEST_SUITE_P(
    Journals, Report,
    ::testing::Values(
        ReportCase{"Empty", {}, {}, {}, {}, {}},
        ReportCase{"AllDeleted",
                   [] {
                     // Deleted entries behave like an empty journal: the preview shows no page at
                     // all, unlike entries that only fail the filter.
                     auto e = entriesOn(3, kDec5);
                     for (auto& x : e) x.deleted = true;
                     return e;
                   }(),
                   {},
                   {},
                   {},
                   {}},
        ReportCase{"NonePasses",
                   entriesOn(5, day(5, 11, 2024)),
                   {},
                   {0},
                   {totalsLine("      0.00", "      0.00")},
                   {}},
        ReportCase{"StartAfterEnd",
                   entriesOn(5, kDec5),
                   opts(1, 1, day(10, 12, 2024), day(1, 12, 2024)),
                   {0},
                   {totalsLine("      0.00", "      0.00")},
                   {}},
        ReportCase{"Exactly78",
                   entriesOn(78, kDec5),
                   {},
                   {78},
                   {totalsLine("   3081.00", "   1540.50")},
                   {}},
        ReportCase{"Exactly79",
                   entriesOn(79, kDec5),
                   {},
                   {78, 1},
                   {totalsLine("   3081.00", "   1540.50"), totalsLine("   3160.00", "   1580.00")},
                   {}},
        ReportCase{"FullPageThenNonePassing",
                   concat(entriesOn(78, kDec5), entriesOn(4, day(20, 12, 2024), 79)),
                   {},
                   {78, 0},
                   {totalsLine("   3081.00", "   1540.50"), totalsLine("   3081.00", "   1540.50")},
                   {}},
        ReportCase{"ProximosMatchesTheNextDate",
                   {entry(7, day(20, 11, 2024), 30, "BANCO", "LUZ", 0, 45.5)},
                   opts(1, 2, day(1, 12, 2024), day(31, 12, 2024)),
                   {1},
                   {totalsLine("      0.00", "     45.50")},
                   {"00000007 20241120 20241220 LUZ               BANCO                   0.00"
                    "      45.50"}},
        ReportCase{"ActualesMatchesTheEntryDate",
                   {entry(7, day(20, 11, 2024), 30, "BANCO", "LUZ", 0, 45.5)},
                   opts(1, 1, day(1, 12, 2024), day(31, 12, 2024)),
                   {0},
                   {totalsLine("      0.00", "      0.00")},
                   {}},
        ReportCase{
            "QueExactOnly",
            {entry(1, kDec5, 0, "A", "LUZ", 1, 0), entry(2, kDec5, 0, "A", "LUZ Y GAS", 2, 0),
             entry(3, kDec5, 0, "A", "Luz", 4, 0), entry(4, kDec5, 0, "A", "LUZ", 8, 0)},
            opts(2, 1, {}, {}, stored("LUZ")),
            {2},
            {totalsLine("      9.00", "      0.00")},
            {}},
        ReportCase{"ComoExactOnly",
                   {entry(1, kDec5, 0, "BANCO", "X", 1, 0), entry(2, kDec5, 0, "Banco", "X", 2, 0),
                    entry(3, kDec5, 0, "BANCO NUEVO", "X", 4, 0)},
                   opts(3, 1, {}, {}, "", stored("BANCO")),
                   {1},
                   {totalsLine("      1.00", "      0.00")},
                   {}},
        ReportCase{"AsterisksFromTenMillion",
                   {entry(42, kDec5, 0, "EFECTIVO", "SUPERMERCADO CENTRAL", 9999999.99, 0),
                    entry(43, kDec5, 0, "EFECTIVO", "PREMIO", 10000000, -1000000)},
                   {},
                   {2},
                   {totalsLine("**********", "**********")},
                   {"00000042 20241205 20241205 SUPERMERCADO CENT EFECTIVO          9999999.99"
                    "       0.00",
                    "00000043 20241205 20241205 PREMIO            EFECTIVO          **********"
                    " **********"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the window

TEST_F(PrintOptions, WindowAsDefinedWithItsInitialValues) {
  withOptions(entriesOn(3, kDec5), [&] {
    kit::Window& w = kit::window("Win_I");
    // The title and frame belong to the top-level widget around the client area, not to the client
    // area itself.
    QWidget* top = kit::qt(w.clientArea())->window();
    EXPECT_EQ(rt::utf8ToCp1252(top->windowTitle().toStdString()),
              "O P C I O N E S  D E  I M P R E S I \xd3 N");
    // 39 counts UTF-16 characters in Qt's string, one for the accented letter.
    EXPECT_EQ(top->windowTitle().size(), 39);
    EXPECT_EQ(top->frameGeometry().size(), QSize(600, 400));
    // Centred on the 1280x1024 screen.
    EXPECT_EQ(top->frameGeometry().topLeft(), QPoint(340, 312));

    // Controls are listed in the order the window defines them.
    std::vector<std::string> names;
    for (const auto& c : w.controls()) names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{"Label_1", "FECHA_I", "Label_2", "FECHA_F",
                                               "Radio_1", "Radio_2", "Label_4", "COMBO_1",
                                               "Label_5", "COMBO_2", "CONFIRMAR", "CANCELAR"}));
    struct Place {
      const char* name;
      int x, y, width, height;  // 0: fitted
    };
    for (const Place& p :
         {Place{"Label_1", 10, 15, 0, 0}, Place{"FECHA_I", 100, 15, 120, 24},
          Place{"Label_2", 10, 55, 0, 0}, Place{"FECHA_F", 100, 55, 120, 24},
          Place{"Radio_1", 300, 10, 100, 75}, Place{"Radio_2", 450, 10, 100, 50},
          Place{"Label_4", 10, 170, 0, 0}, Place{"COMBO_1", 200, 170, 300, 25},
          Place{"Label_5", 10, 210, 0, 0}, Place{"COMBO_2", 200, 210, 300, 25},
          Place{"CONFIRMAR", 450, 300, 50, 50}, Place{"CANCELAR", 520, 300, 50, 50}}) {
      SCOPED_TRACE(p.name);
      // Geometry is relative to the client area, so these are the positions as defined,
      // independent of where the window is placed.
      const QRect g = kit::qt(opt(p.name).widget())->geometry();
      EXPECT_EQ(g.topLeft(), QPoint(p.x, p.y));
      if (p.width) {
        EXPECT_EQ(g.size(), QSize(p.width, p.height));
      }
    }
    EXPECT_EQ(opt("Label_1").value().text(), "Desde:");
    EXPECT_EQ(opt("Label_2").value().text(), "Hasta:");
    EXPECT_EQ(opt("Label_4").value().text(), "Que");
    EXPECT_EQ(opt("Label_5").value().text(), "Como");
    EXPECT_EQ(kit::qt(opt("Label_1").widget())->font().pointSize(), 10);
    // QFontInfo gives the size actually resolved, which the radios must have at 8 pt.
    EXPECT_EQ(QFontInfo(kit::qt(opt("Radio_1").widget())->font()).pointSize(), 8);
    // The group's first child widget carries the "Filtro" tooltip.
    EXPECT_EQ(kit::qt(opt("Radio_1").widget())->findChildren<QWidget*>().at(0)->toolTip(),
              "Filtro");
    EXPECT_EQ(kit::qt(opt("CONFIRMAR").widget())->toolTip(), "Confirmar");
    EXPECT_EQ(kit::qt(opt("CANCELAR").widget())->toolTip(), "Cancelar");

    // FECHA_I opens on the first of the clock's month and FECHA_F on the clock's day. Both lists
    // start at item 1 but stay disabled while Radio_1 is 1.
    EXPECT_EQ(opt("FECHA_I").value(), rt::Value(day(1, 12, 2024)));
    EXPECT_EQ(opt("FECHA_F").value(), rt::Value(day(14, 12, 2024)));
    EXPECT_EQ(opt("Radio_1").value(), rt::Value(1));
    EXPECT_EQ(opt("Radio_2").value(), rt::Value(1));
    EXPECT_EQ(opt("COMBO_1").value(), rt::Value(1));
    EXPECT_EQ(opt("COMBO_2").value(), rt::Value(1));
    EXPECT_FALSE(opt("COMBO_1").enabled());
    EXPECT_FALSE(opt("COMBO_2").enabled());
    QWidget* focus = kit::qt(kit::window("Win_I").clientArea())->window()->focusWidget();
    // The focused widget may be a child inside the date control, so either it or an ancestor
    // relation is accepted.
    EXPECT_TRUE(focus == kit::qt(opt("FECHA_I").widget()) ||
                kit::qt(opt("FECHA_I").widget())->isAncestorOf(focus));
  });
}

TEST_F(PrintOptions, FirstDayOfTheMonthOnFixedDays) {
  struct Case {
    int d, m, y;
    rt::Date expected;
  };
  // Mid-month, the first itself, a month's last day and a leap day, each of which must give the
  // first of its own month.
  for (const Case& c : {Case{14, 12, 2024, day(1, 12, 2024)}, Case{1, 3, 2024, day(1, 3, 2024)},
                        Case{31, 1, 2025, day(1, 1, 2025)}, Case{29, 2, 2024, day(1, 2, 2024)}}) {
    SCOPED_TRACE(rt::formatDate(day(c.d, c.m, c.y)));
    // The clock is replaced for each case; TearDown resets it afterwards.
    rt::setClock([c] { return noonOf(c.d, c.m, c.y); });
    EXPECT_EQ(PRIMERDIADELMES(), c.expected);
  }
}

TEST_F(PrintOptions, TheFilterEnablesOnlyItsList) {
  // The extra entry makes the Que list hold more than one item, so item 2 exists to be chosen.
  withOptions(concat(entriesOn(2, kDec5), {entry(9, kDec5, 0, "B", "B", 0, 0)}), [&] {
    opt("Radio_1").setValue(2);
    EXPECT_TRUE(opt("COMBO_1").enabled());
    EXPECT_FALSE(opt("COMBO_2").enabled());
    opt("COMBO_1").setValue(2);
    // A user's click on "Como".
    QWidget* como = kit::qt(opt("Radio_1").widget())->findChildren<QWidget*>().at(2);
    QTest::mouseClick(como, Qt::LeftButton, {}, QPoint(5, como->height() / 2));
    EXPECT_EQ(opt("Radio_1").value(), rt::Value(3));
    EXPECT_FALSE(opt("COMBO_1").enabled());
    EXPECT_TRUE(opt("COMBO_2").enabled());
    opt("Radio_1").setValue(1);
    EXPECT_FALSE(opt("COMBO_1").enabled());
    EXPECT_FALSE(opt("COMBO_2").enabled());
    opt("Radio_1").setValue(2);
    // Disabling and re-enabling the list keeps its chosen item.
    EXPECT_EQ(opt("COMBO_1").value(), rt::Value(2));  // the choice survives
  });
}

TEST_F(PrintOptions, ListsAreCopiesOfTheJournalsIncomeLists) {
  // Two entries share "BANCO"/"LUZ" and two differ only by case, to show that duplicates collapse
  // while case variants stay apart.
  std::vector<Entry> entries = {
      entry(1, kDec5, 0, "BANCO", "LUZ", 1, 0), entry(2, kDec5, 0, "", "", 0, 1),
      entry(3, kDec5, 0, "Banco", "Agua", 1, 0), entry(4, kDec5, 0, "BANCO", "LUZ", 0, 1)};
  std::vector<std::string> journalQue, journalComo;
  withOptions(entries, [&] {
    // The journal's own lists are read from inside Win_I's loop, while the journal window is still
    // open.
    for (int i = 1; i <= journalCtl("LISTA_QI").itemCount(); ++i)
      journalQue.push_back(journalCtl("LISTA_QI").item(i).text());
    for (int i = 1; i <= journalCtl("LISTA_CI").itemCount(); ++i)
      journalComo.push_back(journalCtl("LISTA_CI").item(i).text());
    std::vector<std::string> que, como;
    for (int i = 1; i <= opt("COMBO_1").itemCount(); ++i)
      que.push_back(opt("COMBO_1").item(i).text());
    for (int i = 1; i <= opt("COMBO_2").itemCount(); ++i)
      como.push_back(opt("COMBO_2").item(i).text());
    EXPECT_EQ(que, MIMATRIZ(1));
    EXPECT_EQ(como, MIMATRIZ(2));
    // Items are distinct and sorted by byte: the all-space empty text comes first, and "BANCO"
    // precedes "Banco" because upper case sorts before lower case.
    EXPECT_EQ(que, (std::vector<std::string>{stored(""), stored("Agua"), stored("LUZ")}));
    EXPECT_EQ(como, (std::vector<std::string>{stored(""), stored("BANCO"), stored("Banco")}));
  });
  EXPECT_EQ(journalQue.size(), 3u);
  EXPECT_EQ(journalComo.size(), 3u);
}

TEST_F(PrintOptions, AnEmptyJournalGivesListsWithoutAChoice) {
  withOptions({}, [&] {
    // With no entries the lists are empty and their value is 0, not 1.
    EXPECT_EQ(opt("COMBO_1").itemCount(), 0);
    EXPECT_EQ(opt("COMBO_2").itemCount(), 0);
    EXPECT_EQ(opt("COMBO_1").value(), rt::Value(0));
    EXPECT_EQ(opt("COMBO_2").value(), rt::Value(0));
  });
}

TEST_F(PrintOptions, ConfirmTwiceThenTheJournalIsWhereItWas) {
  REQUIRE_PRINTER();
  // The 20 December entries fall in the default range by date. The 5 November entries fall in it
  // only by next date: 10 Nov + 30 = 10 Dec, while 5 Dec + 30 = 4 Jan 2025 falls outside.
  std::vector<Entry> entries = concat(entriesOn(20, kDec5), entriesOn(5, day(10, 11, 2024), 21));
  for (auto& e : entries) e.proximo = 30;
  int64_t selected = 0;
  withOptions(
      entries,
      [&] {
        // The list opened 13 entries back from the last: not the first entry by date.
        selected = tables::alias("DIARIO").recNo();
        EXPECT_EQ(selected, 12);
        // Default options print the 20 entries dated in the range.
        confirm({});
        ASSERT_EQ(pages_.size(), 1u);
        EXPECT_EQ(shapeOf(pages_[0]).details.size(), 20u);
        // Confirming prints but leaves Win_I open for another try.
        EXPECT_FALSE(kit::window("Win_I").isReleased());
        // After printing, the report leaves the table on index order 1 and on the record selected
        // before.
        EXPECT_EQ(tables::alias("DIARIO").indexOrd(), 1);
        EXPECT_EQ(static_cast<int64_t>(tables::alias("DIARIO").recNo()), selected);
        // The values shown when confirming again: the next dates of November's entries.
        confirm(opts(1, 2));
        EXPECT_EQ(previews_, 2);
        ASSERT_EQ(pages_.size(), 1u);
        // By next date only the 5 November entries pass.
        EXPECT_EQ(shapeOf(pages_[0]).details.size(), 5u);
        // The options set for the second confirm stay shown afterwards.
        EXPECT_EQ(opt("Radio_2").value(), rt::Value(2));
        EXPECT_EQ(opt("FECHA_I").value(), rt::Value(day(1, 12, 2024)));
        EXPECT_EQ(tables::alias("DIARIO").indexOrd(), 1);
        EXPECT_EQ(static_cast<int64_t>(tables::alias("DIARIO").recNo()), selected);
      },
      [&] {
        // Back in the journal window, its browse shows the record selected before printing, as a
        // number.
        EXPECT_EQ(journalCtl("BR_1").value(), rt::Value(static_cast<double>(selected)));
        EXPECT_EQ(tables::alias("DIARIO").recNo(), selected);
        EXPECT_EQ(tables::alias("DIARIO").indexOrd(), 1);
      });
}

// A read that fails during the report's walk: the error box names GOPRINT at its line that
// starts the walk, then the confirm button's block and IMPRIMIR at the lines of their calls.
TEST_F(PrintOptions, AFailedReadDuringTheWalkNamesTheLinesThatMadeTheCalls) {
  REQUIRE_PRINTER();
  using testing_support::sourceLine;
  // The fault file system wraps the tables' file system, and `scoped` installs it for the test's
  // scope, so faults can hit reads the report makes.
  testing_support::FaultFileSystem faults(tables::fileSystem());
  testing_support::ScopedFileSystem scoped(faults);
  const std::string file = "src/diario_print_options.cpp";
  // Expected call-stack lines are built from the line where each given text appears in the source
  // file, so the expectation follows the file when its lines move.
  const auto at = [&](const char* procedure, const char* text) {
    return "Called from " + std::string(procedure) + "(" + std::to_string(sourceLine(file, text)) +
           ")";
  };
  const std::vector<std::string> expected = {
      at("GOPRINT", "diario::report::printPages(filter"),
      at("(b)IMPRIMIR", "ok.onClick = rt::actionBlock(\"IMPRIMIR\", [] { GOPRINT(); });"),
      at("IMPRIMIR", "kit::window(diario::kOptionsWin).activate();")};
  std::vector<std::string> lines;
  // 300 entries make the walk long enough that the 60th read fails partway through it.
  withOptions(entriesOn(300, day(5, 12, 2024)), [&] {
    // Replacing the fixture's handler keeps this expected error out of errors_, which TearDown
    // requires to be empty. Only the first error's call stack is kept.
    rt::setErrorHandler([&](const rt::ErrorRecord& record) -> rt::ErrorAction {
      if (lines.empty()) lines = rt::callStackLines();
      throw workarea_test::RaisedError(record);
    });
    // Past the reads before the walk, well before its last one.
    faults.failNth(testing_support::FaultOp::kRead, 60, testing_support::FaultRepeat::kAlways);
    auto& confirmButton = static_cast<kit::PictureButton&>(opt("CONFIRMAR"));
    // onClick is called directly rather than by a mouse click, so the raised error reaches
    // EXPECT_THROW instead of the Qt event loop.
    EXPECT_THROW(confirmButton.onClick(), workarea_test::RaisedError);
    // Faults are cleared so that closing the windows afterwards can read again.
    faults.clearFaults();
  });
  EXPECT_EQ(previews_, 0);
  ASSERT_GE(lines.size(), expected.size());
  // Only the three innermost frames are compared: GOPRINT, the button's block, then IMPRIMIR.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected);
}

TEST_F(PrintOptions, CancellingTheChooserPrintsNothing) {
  choosePrinter("");
  withOptions(entriesOn(3, kDec5), [&] {
    confirm({});
    EXPECT_EQ(choosers_, 1);
    EXPECT_EQ(previews_, 0);
    EXPECT_EQ(tables::alias("DIARIO").indexOrd(), 1);
    // No page file was written under TMPDIR when the chooser was cancelled.
    EXPECT_TRUE(QDir(tmp_.path()).entryList({"*.Emf"}).isEmpty());
  });
}

TEST_F(PrintOptions, APrinterWithoutA4ShowsItsErrorAndPutsTheJournalBack) {
  // Needs the scheduler and its test queue that lacks A4 paper.
  if (!cupsRunning() || QPrinterInfo::printerInfo("TallomirLetter").isNull())
    GTEST_SKIP() << "no print scheduler with the test queues (scripts/services.sh as root)";
  choosePrinter("TallomirLetter");
  withOptions(entriesOn(3, kDec5), [&] {
    const uint32_t before = tables::alias("DIARIO").recNo();
    confirm({});
    EXPECT_EQ(previews_, 0);
    // The failure is shown once as a message box, and no preview opens.
    EXPECT_EQ(messages_, (std::vector<std::string>{
                             "Error!|Printer Configuration Failed: PAPERSIZE Property Not "
                             "Supported By Selected Printer"}));
    EXPECT_EQ(tables::alias("DIARIO").indexOrd(), 1);
    // The journal's index order and record are put back even though printing failed.
    EXPECT_EQ(tables::alias("DIARIO").recNo(), before);
    EXPECT_FALSE(kit::window("Win_I").isReleased());
  });
}

TEST_F(PrintOptions, CancelReleasesTheWindowAndTheNextOpeningStartsAfresh) {
  bool reopened = false;
  withOptions(
      entriesOn(3, kDec5),
      [&] {
        // Changes that Cancel must throw away.
        opt("Radio_1").setValue(3);
        opt("FECHA_I").setValue(day(1, 1, 2020));
        click(opt("CANCELAR"));
        EXPECT_FALSE(kit::findWindow("Win_I"));
      },
      [&] {
        whenOpen("Win_I", [&] {
          reopened = true;
          EXPECT_EQ(opt("Radio_1").value(), rt::Value(1));
          EXPECT_EQ(opt("FECHA_I").value(), rt::Value(day(1, 12, 2024)));
          EXPECT_FALSE(opt("COMBO_2").enabled());
        });
        // Opening Win_I again straight from the journal loop; it runs until whenOpen releases it.
        IMPRIMIR();
      });
  EXPECT_TRUE(reopened);
}

// ---- independent readers

std::string run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // Waits up to 60 s. A timeout or a nonzero exit fails the test and gives an empty text.
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
    return {};
  }
  return p.readAllStandardOutput().toStdString();
}

TEST_F(PrintOptions, Emf2SvgReadsTheReportsLinesAtTheirPositions) {
  REQUIRE_PRINTER();
  const QString copy = tmp_.filePath("page.emf.keep");
  onPreview_ = [&](kp::Preview& p) {
    // The page is copied inside the hook, before the hook closes the preview, so it can be read
    // afterwards.
    QFile::copy(QString::fromStdString(p.pageFiles().at(0)), copy);
  };
  // `proximo` 30 on 5 December gives a next date of 4 January 2025. The page then has 9 lines:
  // five header, one detail and three footer.
  withOptions({entry(42, kDec5, 30, "EFECTIVO", "LUZ", 12.5, 0)}, [&] { confirm({}); });
  const QString svg = tmp_.filePath("page.svg");
  run("emf2svg-conv", {"-i", copy, "-o", svg});
  QFile f(svg);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString content = QString::fromUtf8(f.readAll());
  // Captures x, y and the element's text. It relies on x preceding y in each text element.
  const QRegularExpression re(
      "<text[^>]*\\bx=\"([-0-9.]+)\"[^>]*\\by=\"([-0-9.]+)\"[^>]*>(.*?)</text>",
      QRegularExpression::DotMatchesEverythingOption);
  std::vector<std::tuple<double, double, QString>> found;
  for (auto it = re.globalMatch(content); it.hasNext();) {
    const auto m = it.next();
    QString body = m.captured(3);
    // Removes CDATA wrappers and nested tags such as tspans, leaving only the visible text.
    body.replace("<![CDATA[", "").replace("]]>", "").remove(QRegularExpression("<[^>]*>"));
    found.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble(), body);
  }
  ASSERT_EQ(found.size(), 9u) << content.left(2000).toStdString();
  const char* starts[] = {"Fecha:   14-12-2024",
                          "D I A R I O",
                          "----",
                          "Número   Fecha",
                          "----",
                          "00000042 20241205 20250104 LUZ",
                          "----",
                          "",
                          "----"};
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    // emf2svg puts each baseline 0.9 of the font size below the line's top, in 0.01 mm.
    EXPECT_NEAR(std::get<0>(found[i]), 2000, 0.01);
    // For example, the detail line (i = 5) is expected at 2300 + 1500 + 317.7 = 4117.7.
    EXPECT_NEAR(std::get<1>(found[i]), 2300 + 300 * i + 0.9 * 353, 0.01);
    EXPECT_TRUE(
        std::get<2>(found[i]).simplified().contains(QString::fromUtf8(starts[i]).simplified()))
        << std::get<2>(found[i]).toStdString();
  }
  // The totals line starts with spaces, so its start is checked as empty and its income sum here.
  EXPECT_TRUE(std::get<2>(found[7]).contains("12.50"));
}

TEST_F(PrintOptions, PrintsFromThePreviewToARealQueue) {
  if (!cupsRunning() || QPrinterInfo::printerInfo("TallomirCapture").isNull())
    GTEST_SKIP() << "no print scheduler with the test queues (scripts/services.sh as root)";
  // Directory where the capturing queue's backend writes each job as a PDF with a .title file
  // beside it.
  const QDir capture("/tmp/tallomir-capture");
  // Jobs already present are skipped, so only this run's job is read.
  const QStringList before = capture.entryList({"job-*.pdf"});
  // An 8-digit number from the current time, 10000000 to 99999999, used as the entry number. It
  // fills the 8-digit number field and makes this job's detail line unlike earlier runs'.
  const int token = static_cast<int>(QDateTime::currentMSecsSinceEpoch() % 90000000) + 10000000;
  choosePrinter("TallomirCapture");
  bool printed = false;
  // Prints from inside the preview, before the fixture's hook closes it.
  onPreview_ = [&](kp::Preview& p) { printed = p.print(); };
  withOptions({entry(static_cast<double>(token), kDec5, 0, "EFECTIVO", "LUZ", 12.5, 0)},
              [&] { confirm({}); });
  ASSERT_TRUE(printed) << (messages_.empty() ? "" : messages_[0]);
  const std::string detail = std::to_string(token) + " 20241205 20241205 LUZ";
  QString job;
  std::string text;
  // Polls up to 300 times 100 ms, about 30 s, for the job to reach the backend.
  for (int i = 0; i < 300 && job.isEmpty(); ++i) {
    for (const QString& f : capture.entryList({"job-*.pdf"})) {
      if (before.contains(f)) continue;
      const std::string t = run("pdftotext", {"-layout", capture.filePath(f), "-"});
      // A job is recognised by the detail line holding this run's token.
      if (t.find(detail) != std::string::npos) {
        job = f;
        text = t;
      }
    }
    if (job.isEmpty()) QThread::msleep(100);
  }
  ASSERT_FALSE(job.isEmpty()) << "the job never reached the capture backend";
  EXPECT_NE(text.find("Fecha:   14-12-2024"), std::string::npos) << text;
  EXPECT_NE(text.find("D I A R I O"), std::string::npos) << text;
  // The queue's PDF keeps the words; pdftotext spaces them only roughly.
  EXPECT_TRUE(QString::fromStdString(text).contains(QRegularExpression(
      QString::fromUtf8("N\u00famero +Fecha +Proximo +Que +Como +Ingreso +Egreso"))))
      << text;
  EXPECT_NE(text.find("12.50"), std::string::npos) << text;
  const QString path = capture.filePath(job);
  QFile title(QString(path).replace(".pdf", ".title"));
  ASSERT_TRUE(title.open(QIODevice::ReadOnly));
  // The queue received the job under the title "Print System".
  EXPECT_EQ(QString::fromUtf8(title.readAll()).trimmed(), "Print System");
  title.close();
  // The captured files are removed so later runs do not read them again.
  QFile::remove(path);
  QFile::remove(QString(path).replace(".pdf", ".title"));
}

}  // namespace
