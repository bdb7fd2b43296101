// The journal window driven as a user drives it: a journal built for each test in a fresh working
// folder, the window opened with DIARIO, its buttons clicked and its boxes typed into, and the
// table read back through the engine, the index verifier and an independent DBF reader.
#include "diario.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "globals.h"
#include "kit/entry_list.h"
#include "kit/internal/kit_internal.h"
#include "kit/internal/qt_bridge.h"
#include "kit/kit.h"
#include "procedures.h"
#include "record_wait.h"
#include "runtime/date.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "support/cdx_verifier.h"
#include "support/child_process.h"
#include "support/fault_file_system.h"
#include "support/source_line.h"
#include "support/temp_dir.h"
#include "tables/internal/table.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace {

using workarea_test::Entry;

rt::Date day(int d, int m, int y) { return rt::dateFromYmd(y, m, d); }

// The record locks that this process holds on the journal table.
std::set<uint32_t> journalLocks() {
  tables::db().selectAlias("DIARIO", "TEST");
  return tables::db().table("TEST").lockList();
}

// Entries numbered 1..count, alternately income and expense.
std::vector<Entry> numbered(int count) {
  std::vector<Entry> entries;
  for (int i = 1; i <= count; ++i) {
    Entry e;
    e.numero = i;
    e.fecha = day(1 + i % 28, 1, 2024);
    e.que = "QUE " + std::to_string(i);
    e.como = "COMO " + std::to_string(i);
    (i % 2 ? e.ingreso : e.egreso) = 10 * i;
    entries.push_back(e);
  }
  return entries;
}

kit::Control& ctl(const std::string& name) { return kit::control("Win_1", name); }
kit::EntryList& list() { return static_cast<kit::EntryList&>(ctl("BR_1")); }
QTableView* view() { return kit::qt(list().widget())->findChild<QTableView*>(); }
std::string text(const std::string& name) { return ctl(name).value().text(); }
double number(const std::string& name) { return ctl(name).value().number(); }

std::string cell(int row, int column, int role = Qt::DisplayRole) {
  QVariant v = view()->model()->data(view()->model()->index(row, column), role);
  if (role == Qt::DisplayRole) return rt::utf8ToCp1252(v.toString().toStdString());
  QColor c = v.value<QColor>();
  if (v.canConvert<QBrush>()) c = v.value<QBrush>().color();
  char rgb[32];
  std::snprintf(rgb, sizeof rgb, "%d,%d,%d", c.red(), c.green(), c.blue());
  return rgb;
}

// A user's click: a disabled control takes none.
void click(const std::string& name) {
  QWidget* w = kit::qt(ctl(name).widget());
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}
void clickRow(int row) {
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, {},
                    view()->visualRect(view()->model()->index(row, 0)).center());
}
void type(const std::string& name, const std::string& keys) {
  QWidget* w = kit::qt(ctl(name).widget());
  QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w, Qt::Key_Delete);
  QTest::keyClicks(w, QString::fromStdString(keys));
}
// Lets the loop run until `condition` holds, for at most two seconds.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 200 && !condition(); ++i) QTest::qWait(10);
  return condition();
}
void showPage(int page) { ctl("TAB_1").setValue(page); }

// Every row shown: the NUMERO of its entry.
std::vector<int> shownNumbers() {
  std::vector<int> numbers;
  for (int row = 0; row < list().rowCount(); ++row) numbers.push_back(std::stoi(cell(row, 0)));
  return numbers;
}

struct Record {
  int numero;
  std::string fecha, que, como;
  double ingreso, egreso;
  bool deleted;
  friend bool operator==(const Record&, const Record&) = default;
};
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << r.numero << "|" << r.fecha << "|" << r.que << "|" << r.como << "|" << r.ingreso
            << "|" << r.egreso << (r.deleted ? "|deleted" : "");
}

// The journal as Debian's dbfread reads it: the records not marked deleted in file order, then
// those marked deleted.
std::vector<Record> readWithDbfread() {
  const char* script =
      "import dbfread,sys\n"
      "t=dbfread.DBF('Bases/Diario.dbf',encoding='cp1252',load=True,ignorecase=True)\n"
      "def out(r,d):\n"
      " r={k.upper():v for k,v in r.items()}\n"
      " f=r['FECHA'].strftime('%d-%m-%Y') if r['FECHA'] else ''\n"
      " sys.stdout.buffer.write(('%d\\t%s\\t%s\\t%s\\t%.2f\\t%.2f\\t%d\\n'%(int(r['NUMERO'] or "
      "0),f,"
      "(r['QUE'] or '').rstrip(),(r['COMO'] or '').rstrip(),r['INGRESO'] or 0,r['EGRESO'] or 0,d))"
      ".encode('cp1252'))\n"
      "rows=[(r,0) for r in t.records]+[(r,1) for r in t.deleted]\n"
      "for r,d in rows: out(r,d)\n";
  testing_support::writeWholeFile("read.py", script);
  FILE* pipe = popen("/usr/bin/python3 read.py 2>&1", "r");
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << output;
  std::vector<Record> records;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    std::vector<std::string> f;
    size_t p = start;
    for (size_t tab; (tab = output.find('\t', p)) < end; p = tab + 1)
      f.push_back(output.substr(p, tab - p));
    f.push_back(output.substr(p, end - p));
    if (f.size() == 7) {
      records.push_back(
          {std::stoi(f[0]), f[1], f[2], f[3], std::stod(f[4]), std::stod(f[5]), f[6] == "1"});
    } else {
      ADD_FAILURE() << "dbfread: " << output.substr(start, end - start);
    }
    start = end + 1;
  }
  return records;
}

// The four index files as the verifier reads them: every tag sound, every record present.
void expectIndexesSound(size_t count) {
  const std::map<std::string, tables::KeyType> types = {{"00000001", tables::KeyType::kNumeric},
                                                        {"00000002", tables::KeyType::kDate}};
  for (const char* name : {"00000001", "00000002", "00000003", "00000004"}) {
    SCOPED_TRACE(name);
    testing_support::CdxReport report =
        testing_support::verifyCdxFile(std::string("Bases/") + name + ".cdx", types);
    EXPECT_TRUE(report.ok()) << report.text();
    ASSERT_EQ(report.tags.size(), 1u);
    EXPECT_EQ(report.tags[0].entries.size(), count);
  }
}

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = rt::settings();
    rt::settings() = rt::programSettings(rt::ymdOf(rt::today()).year);
    CBASES = "Bases\\";
    rt::setErrorHandler([this](const rt::ErrorRecord& record) {
      if (rt::isQuiet(record)) return rt::ErrorAction::kDefault;
      errors_.push_back(record.description + " " + record.fileName + " " + record.operation);
      throw workarea_test::RaisedError(record);
    });
    kit::setMessageHook([this](const kit::MessageShown& m) {
      messages_.push_back(m);
      busyAtMessages_.push_back(kit::isPointerBusy());
      if (answers_.empty()) return true;
      bool answer = answers_.front();
      answers_.erase(answers_.begin());
      return answer;
    });
    record_wait::setPacing({std::chrono::milliseconds(10), std::chrono::milliseconds(300), 3});
  }
  void TearDown() override {
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    workarea_test::closeAllAfterFault();
    kit::setMessageHook(nullptr);
    rt::setErrorHandler(nullptr);
    rt::settings() = saved_;
  }

  // Opens the journal window on `entries` and runs `body` inside its loop; the window is
  // released afterwards if the body left it open.
  void withJournal(const std::vector<Entry>& entries, const std::function<void()>& body) {
    workarea_test::fillJournal(entries);
    openWindow(body);
  }
  void openWindow(const std::function<void()>& body) {
    bool ran = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // The init action and the first fill run without a turn of the loop: once the table
      // is open, both are done.
      if (ran || !kit::findWindow("Win_1") || !tables::db().find("DIARIO")) return;
      ran = true;
      poll.stop();
      try {
        body();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "raised: " << e.what();
      }
      if (kit::Window* w = kit::findWindow("Win_1")) w->release();
    });
    poll.start();
    DIARIO();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(kit::findWindow("Win_1"));
  }

  // The journal's records through the engine after a save or delete, with both independent
  // checks of the files.
  std::vector<Record> stored() {
    std::vector<Record> records = readWithDbfread();
    expectIndexesSound(records.size());
    return records;
  }

  testing_support::ScopedTempDir dir_{testing_support::ScopedTempDir::Chdir::kYes};
  rt::Settings saved_;
  std::vector<std::string> errors_;
  std::vector<kit::MessageShown> messages_;
  std::vector<bool> answers_;         // the next answers to message boxes (then: Yes)
  std::vector<bool> busyAtMessages_;  // whether the pointer showed busy while each box was up
};

// ---- opening

struct OpeningCase {
  const char* name;
  int count;
  std::vector<int> deleted;  // numbers marked deleted
  std::vector<int> firstRows;
};

class Opening : public Journal, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(Opening, ListStartsThirteenBackFromTheLastEntry) {
  std::vector<Entry> entries = numbered(GetParam().count);
  for (int n : GetParam().deleted) entries[n - 1].deleted = true;
  withJournal(entries, [&] {
    std::vector<int> shown = shownNumbers();
    shown.resize(std::min(shown.size(), GetParam().firstRows.size()));
    EXPECT_EQ(shown, GetParam().firstRows);
    EXPECT_EQ(list().selectedRow(), GetParam().firstRows.empty() ? -1 : 0);
    EXPECT_EQ(number("BR_1"), GetParam().firstRows.empty() ? 0 : list().rowRecord(0));
    // The income pane shows the highlighted entry, as after a move of the list; the expense
    // pane holds the reset values.
    if (GetParam().firstRows.empty()) {
      EXPECT_EQ(ctl("dFECHA_I").value(), rt::Value(rt::today()));
      EXPECT_EQ(text("cQueIngresa"), "");
      EXPECT_EQ(number("nCuanto_I"), 0);
    } else {
      const Entry& shown = entries[GetParam().firstRows[0] - 1];
      EXPECT_EQ(ctl("dFECHA_I").value(), rt::Value(shown.fecha));
      EXPECT_EQ(number("nProximo_I"), shown.proximo);
      EXPECT_EQ(text("cQueIngresa"), shown.que);
      EXPECT_EQ(text("cComoIngresa"), shown.como);
      EXPECT_EQ(number("nCuanto_I"), shown.ingreso);
    }
    EXPECT_EQ(ctl("dFECHA_E").value(), rt::Value(rt::today()));
    EXPECT_EQ(number("nProximo_E"), 0);
    EXPECT_EQ(text("cQueEgresa"), "");
    EXPECT_EQ(number("nCuanto_E"), 0);
    // Browsing mode, income page, focus on the list.
    EXPECT_TRUE(ctl("BR_1").enabled());
    EXPECT_TRUE(ctl("ToolBar_1").enabled());
    EXPECT_FALSE(ctl("cQueIngresa").enabled());
    EXPECT_FALSE(ctl("CONFIRMAR_E").enabled());
    EXPECT_EQ(number("TAB_1"), 1);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Journals, Opening,
    ::testing::Values(OpeningCase{"Twenty", 20, {}, {7, 8, 9, 10, 11, 12, 13, 14}},
                      OpeningCase{
                          "Fourteen", 14, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
                      OpeningCase{"TwentyTenDeleted",
                                  20,
                                  {1, 2, 4, 6, 8, 10, 12, 14, 16, 18},
                                  {3, 5, 7, 9, 11, 13, 15, 17, 19, 20}},
                      OpeningCase{"Thirteen", 13, {}, {13}},
                      OpeningCase{"ThirteenRecordsLastDeleted", 13, {13}, {12}},
                      OpeningCase{"Empty", 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Editar and confirm at once, right after the window opens: the highlighted entry as it was.
TEST_F(Journal, EditConfirmedAtOnceAfterOpeningKeepsTheHighlightedEntry) {
  const std::vector<Entry> entries = {{1, day(2, 3, 2024), 15, "BANCO", "LUZ", 120.5, 0},
                                      {2, day(9, 3, 2024), 7, "CAJA", "PAN", 0, 3.25}};
  withJournal(entries, [&] {
    ASSERT_EQ(number("BR_1"), 2);
    click("EDITAR");
    click("CONFIRMAR_I");
  });
  std::vector<Record> records = stored();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (Record{1, "02-03-2024", "LUZ", "BANCO", 120.5, 0, false}));
  EXPECT_EQ(records[1], (Record{2, "09-03-2024", "PAN", "CAJA", 0, 3.25, false}));
}

TEST_F(Journal, ThirteenOrFewerShowOnlyTheLastEntryUntilTheUserMovesUp) {
  withJournal(numbered(5), [&] {
    EXPECT_EQ(shownNumbers(), std::vector<int>{5});
    QTest::keyClick(view(), Qt::Key_Home);
    EXPECT_EQ(shownNumbers(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(text("cQueIngresa"), "QUE 1");
  });
}

// The error box's lines when a read fails while the list reads its rows, failing each read of a
// refresh in turn: a failure inside a cell or colour callback names the callback's block and
// the line of its own failing call, above the journal procedure at the line that opened the
// window; a failure in the list's own positioning names that procedure line alone.
TEST_F(Journal, AFailedReadWhileTheListReadsNamesTheLineThatMadeTheCall) {
  using testing_support::sourceLine;
  testing_support::FaultFileSystem faults(tables::fileSystem());
  testing_support::ScopedFileSystem scoped(faults);
  const std::string file = "src/diario.cpp";
  const int callbacksFrom = sourceLine(file, "kit::Rgb rowTextColor() {");
  const int callbacksTo = sourceLine(file, "return std::make_unique<kit::WorkAreaSource>");
  const std::string opened =
      "Called from DIARIO(" +
      std::to_string(sourceLine(file, "kit::window(diario::kWin).activate();")) + ")";
  withJournal(numbered(20), [&] {
    // Each row's record is then read first by its cells.
    rt::settings().deletedHidden = false;
    std::vector<std::string> lines;
    rt::setErrorHandler([&](const rt::ErrorRecord& record) -> rt::ErrorAction {
      lines = rt::callStackLines();
      throw workarea_test::RaisedError(record);
    });
    int inCallbacks = 0;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE("read " + std::to_string(n));
      lines.clear();
      faults.failNth(testing_support::FaultOp::kRead, n);
      bool failed = false;
      try {
        list().refresh();
      } catch (const workarea_test::RaisedError&) {
        failed = true;
      }
      faults.clearFaults();
      if (!failed) break;
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), opened);
      if (lines.size() == 1) continue;
      ASSERT_EQ(lines.size(), 2u);
      const std::string prefix = "Called from (b)DIARIO(";
      ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
      const int line = std::stoi(lines[0].substr(prefix.size()));
      EXPECT_GT(line, callbacksFrom);
      EXPECT_LT(line, callbacksTo);
      ++inCallbacks;
    }
    EXPECT_GT(inCallbacks, 0);
    rt::settings().deletedHidden = true;
  });
}

TEST_F(Journal, RowColoursAndCellTexts) {
  std::vector<Entry> entries = {
      {1, day(1, 3, 2024), 30, "BANCO", "LUZ", 100, 50},
      {2, day(2, 3, 2024), 0, "", "", 0, 50},
      {3, day(3, 3, 2024), 0, "", "", 0, 0},
      {4, day(4, 3, 2024), 0, "", "", -5, 0},
      {17, day(5, 3, 2024), 0, "", "", 1250.5, 0},
  };
  withJournal(entries, [&] {
    QTest::keyClick(view(), Qt::Key_Home);
    struct Expect {
      const char* fore;
      const char* back;
    } expected[] = {{"0,0,0", "0,255,0"},
                    {"255,255,255", "255,0,0"},
                    {"0,0,0", "255,255,0"},
                    {"0,0,0", "0,255,0"},
                    {"0,0,0", "0,255,0"}};
    ASSERT_EQ(list().rowCount(), 5);
    for (int row = 0; row < 5; ++row) {
      for (int column = 0; column < 7; ++column) {
        SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
        EXPECT_EQ(cell(row, column, Qt::ForegroundRole), expected[row].fore);
        EXPECT_EQ(cell(row, column, Qt::BackgroundRole), expected[row].back);
      }
    }
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(0, 1), "01-03-2024");
    EXPECT_EQ(cell(0, 2), "31-03-2024");
    EXPECT_EQ(cell(0, 3), "LUZ");
    EXPECT_EQ(cell(0, 4), "BANCO");
    EXPECT_EQ(cell(0, 5), "100.00");
    EXPECT_EQ(cell(0, 6), "50.00");
    EXPECT_EQ(cell(2, 5), "0.00");
    EXPECT_EQ(cell(3, 5), "-5.00");
    EXPECT_EQ(cell(4, 0), "17");
    EXPECT_EQ(cell(4, 5), "1250.50");
  });
}

// A journal written by another program may hold field texts that this one would not store (a
// signed zero, more decimals than the field's): the list shows each as the table would store it.
TEST_F(Journal, ListShowsEachNumberAsTheTableWouldStoreIt) {
  struct Case {
    size_t offset;  // in the journal's 257-byte record: NUMERO 1, INGRESO 227, EGRESO 242
    const char* stored;
    int column;
    const char* shown;
  };
  const Case cases[] = {
      {227, "          -0.00", 5, "0.00"}, {242, "         -0.004", 6, "0.00"},
      {227, "          2.675", 5, "2.68"}, {242, "         -2.675", 6, "-2.68"},
      {1, "           -0.4", 0, "0"},
  };
  std::vector<Entry> entries;
  for (int i = 1; i <= 5; ++i)
    entries.push_back({static_cast<double>(i), day(i, 3, 2024), 0, "", "", 0, 0});
  workarea_test::fillJournal(entries);
  {
    std::FILE* file = std::fopen("Bases/DIARIO.DBF", "r+b");
    ASSERT_NE(file, nullptr);
    uint8_t lengths[4];  // header length and record length, lowest byte first, at 8
    ASSERT_EQ(std::fseek(file, 8, SEEK_SET), 0);
    ASSERT_EQ(std::fread(lengths, 1, 4, file), 4u);
    const long header = lengths[0] | lengths[1] << 8;
    const long record = lengths[2] | lengths[3] << 8;
    ASSERT_EQ(record, 257);
    for (size_t i = 0; i < std::size(cases); ++i) {
      ASSERT_EQ(
          std::fseek(file,
                     header + static_cast<long>(i) * record + static_cast<long>(cases[i].offset),
                     SEEK_SET),
          0);
      ASSERT_EQ(std::fwrite(cases[i].stored, 1, 15, file), 15u);
    }
    std::fclose(file);
  }
  openWindow([&] {
    QTest::keyClick(view(), Qt::Key_Home);
    ASSERT_EQ(list().rowCount(), 5);
    for (size_t row = 0; row < std::size(cases); ++row) {
      SCOPED_TRACE(cases[row].stored);
      EXPECT_EQ(cell(static_cast<int>(row), cases[row].column), cases[row].shown);
    }
  });
}

// ---- browsing and editing

TEST_F(Journal, LoadsFillTheVisiblePaneAndResetTheOther) {
  std::vector<Entry> entries = {{1, day(1, 3, 2024), 15, "BANCO  ", "LUZ", 100, 50}};
  withJournal(entries, [&] {
    clickRow(0);  // also the row already selected
    EXPECT_EQ(ctl("dFECHA_I").value(), rt::Value(day(1, 3, 2024)));
    EXPECT_EQ(number("nProximo_I"), 15);
    EXPECT_EQ(text("cQueIngresa"), "LUZ");
    EXPECT_EQ(text("cComoIngresa"), "BANCO");
    EXPECT_EQ(number("nCuanto_I"), 100);
    EXPECT_EQ(number("nCuanto_E"), 0);

    showPage(2);  // a page switch runs nothing
    EXPECT_EQ(text("cQueEgresa"), "");
    clickRow(0);
    EXPECT_EQ(text("cQueEgresa"), "LUZ");
    EXPECT_EQ(number("nCuanto_E"), 50);
    EXPECT_EQ(text("cQueIngresa"), "");
    EXPECT_EQ(number("nCuanto_I"), 0);
    EXPECT_EQ(number("nProximo_I"), 0);
    EXPECT_EQ(ctl("dFECHA_I").value(), rt::Value(rt::today()));
  });
}

TEST_F(Journal, NewThenCancelStoresNothing) {
  withJournal(numbered(3), [&] {
    showPage(2);
    clickRow(0);
    click("NUEVO");
    EXPECT_TRUE(diario::newEntryFlag());
    EXPECT_EQ(ctl("dFECHA_E").value(), rt::Value(rt::today()));
    EXPECT_EQ(number("nProximo_E"), 30);
    EXPECT_EQ(text("cQueEgresa"), "");
    EXPECT_EQ(number("nCuanto_E"), 0);
    EXPECT_EQ(number("LISTA_QE"), 1);  // refilled after the reset
    EXPECT_EQ(number("LISTA_CI"), 1);
    EXPECT_EQ(view()->window()->focusWidget(), kit::qt(ctl("dFECHA_E").widget()));
    EXPECT_FALSE(ctl("BR_1").enabled());
    EXPECT_FALSE(ctl("ToolBar_1").enabled());
    EXPECT_FALSE(ctl("cQueIngresa").enabled());
    type("cQueEgresa", "pan");
    EXPECT_EQ(text("cQueEgresa"), "PAN");
    click("CANCELAR_E");
    EXPECT_FALSE(diario::newEntryFlag());
    EXPECT_EQ(text("cQueEgresa"), "QUE 3");
    EXPECT_EQ(number("nCuanto_E"), 0);  // entry 3 is an income
    EXPECT_TRUE(ctl("BR_1").enabled());
    EXPECT_EQ(tables::alias("DIARIO").recCount(), 3u);
  });
}

TEST_F(Journal, EditThenCancelGivesTheStoredValuesBack) {
  withJournal(numbered(2), [&] {
    clickRow(0);
    click("EDITAR");
    EXPECT_TRUE(ctl("cQueIngresa").enabled());
    EXPECT_FALSE(ctl("cQueEgresa").enabled());
    type("cQueIngresa", "otra cosa");
    type("nCuanto_I", "77");
    // A switch to the other page in editing mode: all its controls disabled.
    showPage(2);
    EXPECT_FALSE(ctl("CONFIRMAR_E").enabled());
    click("CONFIRMAR_E");
    EXPECT_EQ(text("cQueIngresa"), "OTRA COSA");
    showPage(1);
    EXPECT_EQ(text("cQueIngresa"), "OTRA COSA");
    EXPECT_EQ(number("nCuanto_I"), 77);
    click("CANCELAR_I");
    EXPECT_EQ(text("cQueIngresa"), "QUE 2");
    EXPECT_EQ(number("nCuanto_I"), 0);
    EXPECT_EQ(text("cQueEgresa"), "");
    EXPECT_FALSE(ctl("cQueIngresa").enabled());
  });
  EXPECT_EQ(readWithDbfread()[1].que, "QUE 2");
}

TEST_F(Journal, ToolbarShortcutsActOnlyInBrowsingMode) {
  withJournal(numbered(2), [&] {
    QWidget* w = kit::qt(ctl("BR_1").widget())->window();
    QTest::keyClick(w, Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(eventually([] { return ctl("cQueIngresa").enabled(); }));
    QTest::keyClick(w, Qt::Key_N, Qt::AltModifier);
    QTest::qWait(200);
    EXPECT_FALSE(diario::newEntryFlag());
    click("CANCELAR_I");
    QTest::keyClick(w, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(eventually([] { return !kit::findWindow("Win_1"); }));
  });
}

// ---- saving

struct NumberingCase {
  const char* name;
  int count;
  std::vector<int> deleted;
  int next;
};

class Numbering : public Journal, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(Numbering, NextNumberIsTheHighestRemainingPlusOne) {
  std::vector<Entry> entries = numbered(GetParam().count);
  for (int n : GetParam().deleted) entries[n - 1].deleted = true;
  withJournal(entries, [&] {
    click("NUEVO");
    type("cQueIngresa", "sueldo");
    type("nCuanto_I", "900");
    click("CONFIRMAR_I");
    // The list selects the new entry and shows it as stored.
    EXPECT_EQ(number("BR_1"), GetParam().count + 1);
    EXPECT_EQ(text("cQueIngresa"), "SUELDO");
    EXPECT_FALSE(diario::newEntryFlag());
    EXPECT_TRUE(ctl("BR_1").enabled());
    EXPECT_EQ(view()->window()->focusWidget(), view());
  });
  std::vector<Record> records = stored();
  ASSERT_EQ(records.size(), static_cast<size_t>(GetParam().count + 1));
  auto last = std::find_if(records.begin(), records.end(),
                           [](const Record& r) { return r.que == "SUELDO"; });
  ASSERT_NE(last, records.end());
  EXPECT_EQ(*last,
            (Record{GetParam().next, rt::formatDate(rt::today()), "SUELDO", "", 900, 0, false}));
}

INSTANTIATE_TEST_SUITE_P(Journals, Numbering,
                         ::testing::Values(NumberingCase{"Empty", 0, {}, 1},
                                           NumberingCase{"Seven", 7, {}, 8},
                                           NumberingCase{"SevenLastDeleted", 7, {7}, 7},
                                           NumberingCase{"SevenThirdDeleted", 7, {3}, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Journal, NewExpenseEntryAndEditOnTheExpensePageKeepTheIncome) {
  withJournal({{1, day(1, 3, 2024), 30, "BANCO", "LUZ", 100, 0}}, [&] {
    showPage(2);
    clickRow(0);
    click("EDITAR");
    type("nCuanto_E", "25.5");
    type("cComoEgresa", "caja");
    click("CONFIRMAR_E");
    // An edit of the selected entry: no load follows, the pane keeps what was typed.
    EXPECT_EQ(text("cComoEgresa"), "CAJA");

    click("NUEVO");
    type("cQueEgresa", "gas");
    type("nCuanto_E", "12");
    type("nProximo_E", "7");
    click("CONFIRMAR_E");
  });
  std::vector<Record> records = stored();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (Record{1, "01-03-2024", "LUZ", "CAJA", 100, 25.5, false}));
  EXPECT_EQ(records[1], (Record{2, rt::formatDate(rt::today()), "GAS", "", 0, 12, false}));
}

TEST_F(Journal, EditingAPageShowingResetValuesStoresThemAndKeepsTheOtherAmount) {
  withJournal({{1, day(1, 3, 2024), 30, "BANCO", "LUZ", 100, 0}}, [&] {
    clickRow(0);
    showPage(2);                              // shows today, 0, empty, empty, 0
    QTest::keyClick(view(), Qt::Key_Return);  // Enter on the list: the double-click action
    EXPECT_TRUE(ctl("cQueEgresa").enabled());
    click("CONFIRMAR_E");
  });
  EXPECT_EQ(stored()[0], (Record{1, rt::formatDate(rt::today()), "", "", 100, 0, false}));
}

TEST_F(Journal, LongTextsAreStoredCutToTheFieldWidth) {
  const std::string longText(120, 'X');
  withJournal(numbered(1), [&] {
    clickRow(0);
    click("EDITAR");
    ctl("cQueIngresa").setValue(longText);
    click("CONFIRMAR_I");
    EXPECT_EQ(text("cQueIngresa"), longText);  // no load after an edit
    click("NUEVO");
    ctl("cComoIngresa").setValue(longText);
    click("CONFIRMAR_I");
    EXPECT_EQ(text("cComoIngresa"), std::string(100, 'X'));  // the new entry as stored
  });
  std::vector<Record> records = stored();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].que, std::string(100, 'X'));
  EXPECT_EQ(records[1].como, std::string(100, 'X'));
}

TEST_F(Journal, ConfirmingAnEditOnAnEmptyJournalStoresNothing) {
  withJournal({}, [&] {
    click("EDITAR");
    type("cQueIngresa", "nada");
    click("CONFIRMAR_I");
    EXPECT_EQ(list().rowCount(), 0);
    EXPECT_TRUE(ctl("BR_1").enabled());
  });
  EXPECT_TRUE(stored().empty());
}

// ---- deleting

TEST_F(Journal, DeleteAnsweredNoChangesNothing) {
  withJournal(numbered(3), [&] {
    clickRow(0);
    answers_ = {false};
    click("BORRAR");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].kind, kit::MessageKind::kYesNo);
    EXPECT_EQ(messages_[0].text, "Esta Seguro");
    EXPECT_EQ(messages_[0].title, "");
    EXPECT_EQ(shownNumbers(), std::vector<int>{3});
    EXPECT_EQ(text("cQueIngresa"), "QUE 3");
  });
  for (const Record& r : stored()) EXPECT_FALSE(r.deleted);
}

TEST_F(Journal, DeleteSelectsTheLowestNumber) {
  withJournal(numbered(16), [&] {
    EXPECT_EQ(shownNumbers()[0], 3);
    QTest::keyClick(view(), Qt::Key_Down);
    QTest::keyClick(view(), Qt::Key_Down);
    EXPECT_EQ(text("cQueIngresa"), "QUE 5");
    click("BORRAR");
    EXPECT_EQ(number("BR_1"), 1);
    EXPECT_EQ(shownNumbers()[0], 1);
    EXPECT_EQ(list().selectedRow(), 0);
    EXPECT_EQ(text("cQueIngresa"), "QUE 1");
    std::vector<int> shown = shownNumbers();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 5), 0);
  });
  std::vector<Record> records = stored();
  for (const Record& r : records) EXPECT_EQ(r.deleted, r.numero == 5) << r;
}

TEST_F(Journal, DeletingTheOnlyEntryEmptiesTheListAndAgainChangesNothing) {
  withJournal(numbered(1), [&] {
    clickRow(0);
    click("BORRAR");
    EXPECT_EQ(list().rowCount(), 0);
    EXPECT_EQ(text("cQueIngresa"), "");
    EXPECT_EQ(number("nCuanto_I"), 0);
    click("BORRAR");  // still asked
    EXPECT_EQ(messages_.size(), 2u);
    EXPECT_EQ(list().rowCount(), 0);
  });
  std::vector<Record> records = stored();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].deleted);
}

// ---- value lists

std::string padded(const std::string& value) { return rt::padRight(value, 100); }

TEST_F(Journal, ValueListsHoldEachStoredValueOnceInIndexOrder) {
  std::vector<Entry> entries = {{1, day(1, 1, 2024), 0, "efectivo", "B", 1, 0},
                                {2, day(1, 1, 2024), 0, "BANCO", "A", 1, 0},
                                {3, day(1, 1, 2024), 0, "BANCO", "A", 0, 1},
                                {4, day(1, 1, 2024), 0, "CAJA", "C", 0, 1, true},
                                {5, day(1, 1, 2024), 0, "", "a", 0, 1},
                                {6, day(1, 1, 2024), 0, "Banco", "", 0, 1}};
  withJournal(entries, [&] {
    const std::vector<std::string> que = {padded(""), padded("A"), padded("B"), padded("a")};
    const std::vector<std::string> como = {padded(""), padded("BANCO"), padded("Banco"),
                                           padded("efectivo")};
    EXPECT_EQ(MIMATRIZ(1), que);
    EXPECT_EQ(MIMATRIZ(3), que);
    EXPECT_EQ(MIMATRIZ(2), como);
    EXPECT_EQ(MIMATRIZ(4), como);
    EXPECT_TRUE(MIMATRIZ(0).empty());
    EXPECT_TRUE(MIMATRIZ(5).empty());
    // The refill selects item 1 of each list (the all-blank item here); the income lists then
    // follow the entry that the income pane shows at once (entry 6: "" and "Banco").
    EXPECT_EQ(number("LISTA_QE"), 1);
    EXPECT_EQ(number("LISTA_CE"), 1);
    EXPECT_EQ(number("LISTA_QI"), 0);
    EXPECT_EQ(number("LISTA_CI"), 2);

    // Showing an entry selects the first item holding its text.
    clickRow(0);                       // entry 6: "" and "Banco"
    EXPECT_EQ(number("LISTA_CI"), 2);  // "Banco" is held by "BANCO" first, ignoring case
    EXPECT_EQ(number("LISTA_QI"), 0);  // a stored empty value: no item holds the empty text
    click("EDITAR");
    type("cQueIngresa", "a");
    EXPECT_EQ(number("LISTA_QI"), 2);  // the upper-case one comes first
    ctl("cQueIngresa").setValue(std::string(101, 'A'));
    EXPECT_EQ(number("LISTA_QI"), 0);
    type("cQueIngresa", " ");  // a typed blank: held by every item shorter than 100
    EXPECT_EQ(number("LISTA_QI"), 1);
    // "+" copies the selected item, trimmed and in capitals.
    ctl("LISTA_CI").setValue(4);
    click("COPIA_2");
    EXPECT_EQ(text("cComoIngresa"), "EFECTIVO");
    EXPECT_EQ(number("LISTA_CI"), 4);
    ctl("LISTA_QI").setValue(1);
    click("COPIA_1");  // the all-blank item empties the box
    EXPECT_EQ(text("cQueIngresa"), "");
    click("CANCELAR_I");
  });
}

// Long runs of one value spanning several leaves, runs whose first entries or all entries are
// deleted, blank values and values differing only in case: the lists hold exactly the distinct
// values of the entries not deleted, in the collation's order, computed here on their own.
TEST_F(Journal, ValueListsAreTheDistinctValuesOfTheEntriesNotDeleted) {
  const std::vector<std::string> words = {"",      "AGUA",  "agua",     "Agua ", "LUZ",  "GAS",
                                          "GASTO", "10 KM", "\321ANDU", "NUEVO", "OBRA", "zeta"};
  std::vector<Entry> entries;
  uint32_t seed = 7;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  for (int i = 1; i <= 1500; ++i) {
    // A third of the entries carry AGUA: runs of some 500 keys over several leaves.
    const size_t w = next() % 3 == 0 ? 1 : next() % words.size();
    const size_t h = next() % 4 == 0 ? 4 : next() % words.size();
    const bool gone = words[w] == "OBRA" || (i % 7 == 0) || (i < 40 && words[w] == "AGUA");
    entries.push_back({double(i), day(1, 1, 2024), 0, words[h], words[w], 1, 0, gone});
  }
  const auto distinct = [&](bool que) {
    std::vector<std::string> values;
    for (const Entry& e : entries) {
      if (e.deleted) continue;
      const std::string v = padded(que ? e.que : e.como);
      if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
    }
    std::sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
      return tables::compareKeys(a, b, tables::KeyType::kCharacter) < 0;
    });
    return values;
  };
  withJournal(entries, [&] {
    EXPECT_EQ(MIMATRIZ(1), distinct(true));
    EXPECT_EQ(MIMATRIZ(3), distinct(true));
    EXPECT_EQ(MIMATRIZ(2), distinct(false));
    EXPECT_EQ(MIMATRIZ(4), distinct(false));
    const std::vector<std::string> que = MIMATRIZ(1);
    EXPECT_EQ(std::count(que.begin(), que.end(), padded("OBRA")), 0);
    EXPECT_EQ(std::count(que.begin(), que.end(), padded("AGUA")), 1);
    // Item 1 of each list after the refill; the income lists then follow the entry that the
    // income pane shows.
    EXPECT_EQ(number("LISTA_QE"), 1);
    EXPECT_EQ(number("LISTA_CE"), 1);
    EXPECT_EQ(number("LISTA_QI"), BUSCAR_EN_UNA_MATRIZ(que, text("cQueIngresa")));
    EXPECT_EQ(number("LISTA_CI"), BUSCAR_EN_UNA_MATRIZ(MIMATRIZ(2), text("cComoIngresa")));
  });
}

TEST_F(Journal, ValueListsAreASnapshotUntilTheNextNew) {
  withJournal({{1, day(1, 1, 2024), 0, "", "A", 1, 0}, {2, day(1, 1, 2024), 0, "", "C", 1, 0}},
              [&] {
                clickRow(0);
                click("BORRAR");
                click("NUEVO");  // refilled: C is gone
                EXPECT_EQ(MIMATRIZ(1), std::vector<std::string>{padded("A")});
                type("cQueIngresa", "b");
                click("CONFIRMAR_I");
                EXPECT_EQ(MIMATRIZ(1), std::vector<std::string>{padded("A")});  // not yet
                EXPECT_EQ(number("LISTA_QI"), 0);
                click("NUEVO");
                EXPECT_EQ(MIMATRIZ(1), (std::vector<std::string>{padded("A"), padded("B")}));
                click("CANCELAR_I");
              });
  stored();
}

TEST_F(Journal, EmptyJournalHasEmptyValueLists) {
  withJournal({}, [&] {
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(MIMATRIZ(n).empty());
    EXPECT_EQ(number("LISTA_QI"), 0);
    click("NUEVO");
    type("cQueIngresa", "x");
    EXPECT_EQ(number("LISTA_QI"), 0);
    click("COPIA_1");
    EXPECT_EQ(text("cQueIngresa"), "");
    click("CANCELAR_I");
  });
}

TEST(ValueListProcedures, SearchAndCopyOutOfRange) {
  const std::vector<std::string> items = {padded("PAN"),
                                          padded("\xd1"
                                                 "AME"),
                                          padded("  caf\xe9")};
  struct SearchCase {
    std::string text;
    int position;
  } searches[] = {{"", 0},
                  {"pan", 1},
                  {"\xf1"
                   "a",
                   2},
                  {"CAF\xc9", 3},
                  {"AF\xe9", 3},
                  {"x", 0},
                  {std::string(101, ' '), 0},
                  {" ", 1},
                  {"PAN ", 1}};
  for (const SearchCase& c : searches) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BUSCAR_EN_UNA_MATRIZ(items, c.text), c.position);
  }
  EXPECT_EQ(BUSCAR_EN_UNA_MATRIZ({}, "PAN"), 0);
  EXPECT_EQ(IGUALATEXTO(items, 0), "");
  EXPECT_EQ(IGUALATEXTO(items, 4), "");
  EXPECT_EQ(IGUALATEXTO(items, -1), "");
  EXPECT_EQ(IGUALATEXTO(items, 3), "CAF\xc9");
  EXPECT_EQ(IGUALATEXTO({"\t\r\n x y  "}, 1), "X Y");
  EXPECT_EQ(IGUALATEXTO({"\xe6\xfd"}, 1), "\xe6\xfd");  // only the listed letters change
}

// ---- two running copies

// Another running copy that holds record `recno` locked until told to let go.
testing_support::ChildProcess holdRecord(uint32_t recno) {
  return testing_support::ChildProcess([recno](testing_support::ChildChannel& ch) {
    rt::settings().deletedHidden = true;
    workarea_test::openJournal(true);
    tables::goTo(recno);
    if (!tables::lockRecord()) return 1;
    ch.signal();
    ch.waitFor();
    tables::closeAll();
    return 0;
  });
}

TEST_F(Journal, SaveWaitsForARecordAnotherCopyHolds) {
  workarea_test::fillJournal(numbered(2));
  testing_support::ChildProcess other = holdRecord(2);
  ASSERT_TRUE(other.channel().waitFor());
  record_wait::setPacing({std::chrono::milliseconds(10), std::chrono::milliseconds(5000), 3});
  openWindow([&] {
    clickRow(0);
    click("EDITAR");
    type("cQueIngresa", "espera");
    // The other copy lets go while this one asks again, with the pointer showing the wait.
    EXPECT_FALSE(kit::isPointerBusy());
    bool sawBusy = false;
    std::thread release([&other, &sawBusy] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!kit::isPointerBusy() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sawBusy = kit::isPointerBusy();
      other.channel().signal();
    });
    click("CONFIRMAR_I");
    release.join();
    EXPECT_TRUE(sawBusy);
    EXPECT_FALSE(kit::isPointerBusy());
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(ctl("BR_1").enabled());
  });
  EXPECT_EQ(other.join(), 0);
  EXPECT_EQ(stored()[1].que, "ESPERA");
}

TEST_F(Journal, StoppingTheWaitStoresNothingAndKeepsEditing) {
  workarea_test::fillJournal(numbered(2));
  testing_support::ChildProcess other = holdRecord(2);
  ASSERT_TRUE(other.channel().waitFor());
  openWindow([&] {
    clickRow(0);
    click("EDITAR");
    type("cQueIngresa", "espera");
    answers_ = {true, false};  // wait once more, then stop
    click("CONFIRMAR_I");
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].text, diario::kHeldQuestion);
    EXPECT_EQ(messages_[0].kind, kit::MessageKind::kYesNo);
    EXPECT_EQ(busyAtMessages_, (std::vector<bool>{false, false}));
    EXPECT_FALSE(kit::isPointerBusy());
    EXPECT_TRUE(ctl("cQueIngresa").enabled());
    EXPECT_EQ(text("cQueIngresa"), "ESPERA");
    EXPECT_TRUE(journalLocks().empty());
  });
  other.channel().signal();
  EXPECT_EQ(other.join(), 0);
  EXPECT_EQ(stored()[1].que, "QUE 2");
}

TEST_F(Journal, AnAppendHeldElsewhereStoresNothingAndKeepsEditing) {
  workarea_test::fillJournal(numbered(2));
  // The other copy holds the lock of the record number the next append takes.
  testing_support::ChildProcess other = holdRecord(3);
  ASSERT_TRUE(other.channel().waitFor());
  openWindow([&] {
    click("NUEVO");
    type("cQueIngresa", "nuevo");
    click("CONFIRMAR_I");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, diario::kAppendFailed);
    EXPECT_TRUE(diario::newEntryFlag());
    EXPECT_TRUE(ctl("CONFIRMAR_I").enabled());
    EXPECT_EQ(text("cQueIngresa"), "NUEVO");
    EXPECT_EQ(tables::alias("DIARIO").recCount(), 2u);
    // Once the other copy lets go, confirming again stores the entry.
    other.channel().signal();
    EXPECT_EQ(other.join(), 0);
    click("CONFIRMAR_I");
    EXPECT_FALSE(diario::newEntryFlag());
  });
  std::vector<Record> records = stored();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].que, "QUE 1");
  EXPECT_EQ(records[1].que, "QUE 2");
  EXPECT_EQ(records[2], (Record{3, rt::formatDate(rt::today()), "NUEVO", "", 0, 0, false}));
}

// Another running copy with the journal open that, once told, sets the delete mark on record
// `recno` under its lock, and then waits to be told to close.
testing_support::ChildProcess deleteWhenTold(uint32_t recno) {
  return testing_support::ChildProcess([recno](testing_support::ChildChannel& ch) {
    rt::settings().deletedHidden = true;
    workarea_test::openJournal(true);
    ch.signal();
    ch.waitFor();
    tables::goTo(recno);
    if (!tables::lockRecord()) return 1;
    tables::deleteMark();
    tables::unlock();
    ch.signal();
    ch.waitFor();
    tables::closeAll();
    return 0;
  });
}

TEST_F(Journal, AnEntryDeletedByAnotherCopyLeavesTheListAtItsNextRead) {
  workarea_test::fillJournal(numbered(4));
  testing_support::ChildProcess other = deleteWhenTold(2);
  ASSERT_TRUE(other.channel().waitFor());
  openWindow([&] {
    QTest::keyClick(view(), Qt::Key_Home);
    EXPECT_EQ(shownNumbers(), (std::vector<int>{1, 2, 3, 4}));
    other.channel().signal();
    ASSERT_TRUE(other.channel().waitFor());
    EXPECT_EQ(shownNumbers(), (std::vector<int>{1, 2, 3, 4}));  // not read again yet
    ctl("BR_1").refresh();
    EXPECT_EQ(shownNumbers(), (std::vector<int>{1, 3, 4}));
  });
  other.channel().signal();
  EXPECT_EQ(other.join(), 0);
  stored();
}

// The highlighted entry is deleted by another copy; then this copy saves an edit of it, or
// deletes it.
struct DeletedElsewhereCase {
  const char* name;
  std::function<void()> act;
};

class DeletedElsewhere : public Journal,
                         public ::testing::WithParamInterface<DeletedElsewhereCase> {};

TEST_P(DeletedElsewhere, WritesNothingTellsTheUserAndShowsTheListAgain) {
  workarea_test::fillJournal(numbered(4));
  testing_support::ChildProcess other = deleteWhenTold(4);
  ASSERT_TRUE(other.channel().waitFor());
  openWindow([&] {
    ASSERT_EQ(number("BR_1"), 4);
    other.channel().signal();
    ASSERT_TRUE(other.channel().waitFor());
    GetParam().act();
    // Asked first when deleting, then told; the record wait asked nothing.
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().kind, kit::MessageKind::kExclamation);
    EXPECT_EQ(messages_.back().text, diario::kDeletedElsewhere);
    EXPECT_EQ(messages_.back().title, "");
    EXPECT_TRUE(journalLocks().empty());
    // Browsing mode on the journal as it now stands: the first entry selected and shown.
    EXPECT_TRUE(ctl("BR_1").enabled());
    EXPECT_FALSE(ctl("cQueIngresa").enabled());
    EXPECT_FALSE(diario::newEntryFlag());
    EXPECT_EQ(number("BR_1"), 1);
    EXPECT_EQ(list().selectedRow(), 0);
    EXPECT_EQ(shownNumbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(text("cQueIngresa"), "QUE 1");
    EXPECT_EQ(view()->window()->focusWidget(), view());
    // Editing again now edits the entry shown, never the deleted one.
    const size_t told = messages_.size();
    click("EDITAR");
    type("cComoIngresa", "otra");
    click("CONFIRMAR_I");
    EXPECT_EQ(messages_.size(), told);
  });
  other.channel().signal();
  EXPECT_EQ(other.join(), 0);
  std::vector<Record> records = stored();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], (Record{1, "02-01-2024", "QUE 1", "OTRA", 10, 0, false}));
  EXPECT_EQ(records[1], (Record{2, "03-01-2024", "QUE 2", "COMO 2", 0, 20, false}));
  EXPECT_EQ(records[2], (Record{3, "04-01-2024", "QUE 3", "COMO 3", 30, 0, false}));
  EXPECT_EQ(records[3], (Record{4, "05-01-2024", "QUE 4", "COMO 4", 0, 40, true}));
}

INSTANTIATE_TEST_SUITE_P(Journals, DeletedElsewhere,
                         ::testing::Values(DeletedElsewhereCase{"Save",
                                                                [] {
                                                                  click("EDITAR");
                                                                  type("cQueIngresa", "editada");
                                                                  click("CONFIRMAR_I");
                                                                }},
                                           DeletedElsewhereCase{"Delete", [] { click("BORRAR"); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Journal, TooWideANumberIsRefusedAndEditingGoesOn) {
  withJournal(numbered(1), [&] {
    click("NUEVO");
    ctl("nCuanto_I").setValue(-999999999999.99);
    click("CONFIRMAR_I");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, diario::kTooWide);
    EXPECT_TRUE(diario::newEntryFlag());
    EXPECT_TRUE(ctl("CONFIRMAR_I").enabled());
    EXPECT_EQ(tables::alias("DIARIO").recCount(), 1u);
  });
}

TEST_F(Journal, ReleasingClosesTheTableAndReopeningStartsAfresh) {
  workarea_test::fillJournal(numbered(20));
  openWindow([&] {
    showPage(2);
    click("EDITAR");
    type("cQueEgresa", "sin guardar");
  });
  EXPECT_EQ(tables::db().find("DIARIO"), 0);
  openWindow([&] {
    EXPECT_EQ(number("TAB_1"), 1);
    EXPECT_TRUE(ctl("BR_1").enabled());
    EXPECT_EQ(shownNumbers()[0], 7);
  });
  EXPECT_EQ(readWithDbfread()[19].que, "QUE 20");
}

}  // namespace
