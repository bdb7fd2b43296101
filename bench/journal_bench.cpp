// The journal window on large shared journals: opening its table with the first page of the
// entry list (only the rows on screen are read), and AGREGA's refill of the four value lists
// against SQLite's SELECT DISTINCT over the same two columns, measured in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diario.h"
#include "kit/drop_down_list.h"
#include "kit/entry_list.h"
#include "kit/internal/qt_bridge.h"
#include "kit/kit.h"
#include "kit/work_area_source.h"
#include "resident_memory.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "runtime/text.h"
#include "support/fault_file_system.h"
#include "tables/dbf_format.h"
#include "tables/work_area.h"

namespace {

// "What" values: about half as many distinct ones as entries; "how" values: a tenth.
std::string queOf(int i, int entries) {
  char text[32];
  std::snprintf(text, sizeof text, "COSA %07d", int((int64_t{i} * 7919) % (entries / 2)));
  return text;
}
std::string comoOf(int i, int entries) {
  char text[32];
  std::snprintf(text, sizeof text, "MEDIO %06d",
                int((int64_t{i} * 104729) % std::max(1, entries / 10)));
  return text;
}

QApplication& application() {
  static int argc = 1;
  static char name[] = "journal_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// One journal folder per size, built once through the engine, with a SQLite copy beside it.
struct Journal {
  std::string folder;
  sqlite3* sql = nullptr;
};

const Journal& journalOf(int entries) {
  static std::map<int, Journal> built;
  auto found = built.find(entries);
  if (found != built.end()) {
    if (chdir(found->second.folder.c_str()) != 0) std::exit(1);
    return found->second;
  }
  rt::setErrorHandler([](const rt::ErrorRecord& r) -> rt::ErrorAction {
    std::fprintf(stderr, "runtime error: %s %s\n", r.description.c_str(), r.fileName.c_str());
    std::exit(1);
  });
  rt::settings() = rt::programSettings(2026);
  // A journal of an earlier run, to measure a process that did not build one.
  if (const char* kept = std::getenv("TALLOMIR_BENCH_JOURNAL")) {
    Journal& j = built[entries];
    j.folder = kept;
    if (chdir(kept) != 0) std::exit(1);
    sqlite3_open(":memory:", &j.sql);
    return j;
  }
  char folder[] = "/tmp/journal_bench_XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) std::exit(1);
  tables::fileSystem().createFolder("Bases");
  tables::createTable("BASES\\DIARIO.DBF", {{"Numero", 'N', 15, 0},
                                            {"Fecha", 'D', 8, 0},
                                            {"Proximo", 'N', 3, 0},
                                            {"Como", 'C', 100, 0},
                                            {"Que", 'C', 100, 0},
                                            {"Ingreso", 'N', 15, 2},
                                            {"Egreso", 'N', 15, 2}});
  Journal& j = built[entries];
  j.folder = folder;
  sqlite3_open(":memory:", &j.sql);
  sqlite3_exec(j.sql, "CREATE TABLE diario(que TEXT, como TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(j.sql, "INSERT INTO diario VALUES(?, ?)", -1, &insert, nullptr);
  tables::use("Bases\\Diario");
  for (int i = 1; i <= entries; ++i) {
    const std::string que = rt::padRight(queOf(i, entries), 100);
    const std::string como = rt::padRight(comoOf(i, entries), 100);
    tables::append();
    tables::fieldPut("NUMERO", i);
    tables::fieldPut("FECHA", rt::dateFromYmd(2015 + i % 10, 1 + i % 12, 1 + i % 28));
    tables::fieldPut("PROXIMO", 30);
    tables::fieldPut("QUE", que);
    tables::fieldPut("COMO", como);
    tables::fieldPut(i % 2 ? "INGRESO" : "EGRESO", double(i % 100000) / 100);
    sqlite3_bind_text(insert, 1, que.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, como.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(j.sql, "COMMIT; CREATE INDEX q ON diario(que); CREATE INDEX c ON diario(como)",
               nullptr, nullptr, nullptr);
  tables::createIndex("Bases\\00000001", "Numero");
  tables::createIndex("Bases\\00000002", "Fecha");
  tables::createIndex("Bases\\00000003", "Que");
  tables::createIndex("Bases\\00000004", "Como");
  tables::closeAll();
  return j;
}

// The journal window's opening of its table, as its init action does it.
void openLikeTheWindow() {
  tables::use("Bases\\Diario", true);
  for (const char* name : {"00000001", "00000002", "00000003", "00000004"})
    tables::openIndex(std::string("Bases\\") + name);
  tables::setOrder(1);
  tables::goBottom();
  if (tables::recCount() > 13) tables::skip(-13);
}

// The entry list's seven cells, read as the journal window's list reads them.
std::vector<kit::SourceColumn> journalColumns() {
  auto field = [](const char* name) {
    return [name] {
      rt::Value v = tables::alias("DIARIO").fieldGet(name);
      return v.isText() ? v.text() : std::to_string(v.number());
    };
  };
  auto colour = [] {
    return tables::alias("DIARIO").fieldGet("INGRESO").number() != 0 ? kit::Rgb{0, 255, 0}
                                                                     : kit::Rgb{255, 0, 0};
  };
  std::vector<kit::SourceColumn> columns;
  for (const char* name : {"NUMERO", "FECHA", "PROXIMO", "QUE", "COMO", "INGRESO", "EGRESO"})
    columns.push_back({field(name), colour, colour});
  return columns;
}

std::unique_ptr<kit::WorkAreaSource> journalSource() {
  return std::make_unique<kit::WorkAreaSource>("DIARIO", journalColumns());
}

// The same source without the scroll bar's key count and position, to show what they cost.
class WithoutKeyCounts : public kit::WorkAreaSource {
 public:
  using kit::WorkAreaSource::WorkAreaSource;
  int64_t keyPosition() const override { return 0; }
  int64_t keyCount() const override { return 0; }
};

// Range 1: 1 with the scroll bar's key count and position, 0 without them.
void BM_OpenTableAndFirstPage(benchmark::State& state) {
  application();
  journalOf(static_cast<int>(state.range(0)));
  QWidget window;
  window.resize(1024, 768);
  std::vector<kit::EntryList::Column> columns(7, {"", 130});
  std::unique_ptr<kit::WorkAreaSource> source = journalSource();
  if (!state.range(1)) source = std::make_unique<WithoutKeyCounts>("DIARIO", journalColumns());
  kit::EntryList list("BR_1", kit::handleOf(&window), {10, 100, 990, 300}, columns,
                      std::move(source));
  for (auto _ : state) {
    openLikeTheWindow();
    list.fill();
    state.PauseTiming();
    tables::closeAll();
    state.ResumeTiming();
  }
  // The same once more through a counting file system: the file reads it takes.
  testing_support::FaultFileSystem counting(tables::osFileSystem());
  tables::setFileSystem(&counting);
  openLikeTheWindow();
  const uint64_t openReads = counting.count(testing_support::FaultOp::kRead);
  list.fill();
  state.counters["rows"] = list.rowCount();
  state.counters["reads_open"] = double(openReads);
  state.counters["reads_page"] =
      double(counting.count(testing_support::FaultOp::kRead) - openReads);
  tables::closeAll();
  tables::setFileSystem(nullptr);
}
BENCHMARK(BM_OpenTableAndFirstPage)
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond);

// A window of the journal's size holding the four value lists.
kit::Window& windowWithValueLists() {
  kit::WindowSpec spec;
  spec.width = 1024;
  spec.height = 768;
  kit::Window& w = kit::defineWindow("Win_1", spec);
  for (const char* name : {"LISTA_QI", "LISTA_CI", "LISTA_QE", "LISTA_CE"})
    w.add<kit::DropDownList>(name, kit::Rect{420, 140, 300, 25});
  return w;
}

// AGREGA itself, on a window holding the four value lists. rss_growth_mib: what the process
// grew by from before the table's opening to after the last refill.
void BM_Agrega(benchmark::State& state) {
  application();
  const int entries = static_cast<int>(state.range(0));
  journalOf(entries);
  kit::Window& w = windowWithValueLists();
  const double before = residentMib();
  openLikeTheWindow();
  for (auto _ : state) AGREGA();
  state.counters["rss_growth_mib"] = residentMib() - before;
  state.counters["que_items"] = w.control("LISTA_QI").itemCount();
  state.counters["como_items"] = w.control("LISTA_CI").itemCount();
  tables::closeAll();
  w.release();
  QApplication::processEvents();
}
BENCHMARK(BM_Agrega)->Arg(20)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// What Alt+D costs from the table's opening to filled lists, pages not yet read: the table and
// its four index files opened, the entry list's first page with its scroll bar, AGREGA; then
// everything closed again, as leaving the window does.
void BM_OpenJournalWindow(benchmark::State& state) {
  application();
  journalOf(static_cast<int>(state.range(0)));
  kit::Window& w = windowWithValueLists();
  std::vector<kit::EntryList::Column> columns(7, {"", 130});
  auto& list =
      w.add<kit::EntryList>("BR_1", kit::Rect{10, 100, 990, 300}, columns, journalSource());
  for (auto _ : state) {
    openLikeTheWindow();
    list.fill();
    AGREGA();
    tables::closeAll();
  }
  w.release();
  QApplication::processEvents();
}
BENCHMARK(BM_OpenJournalWindow)->Arg(20)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The engine's part of AGREGA: the two walks over the "what" and "how" orders, no lists.
void BM_DistinctWalks(benchmark::State& state) {
  journalOf(static_cast<int>(state.range(0)));
  openLikeTheWindow();
  for (auto _ : state) {
    size_t items = 0;
    tables::alias("DIARIO").forEachDistinctKey({3, 4}, [&](size_t, std::string_view) { ++items; });
    benchmark::DoNotOptimize(items);
  }
  tables::closeAll();
}
BENCHMARK(BM_DistinctWalks)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The floor: SQLite's SELECT DISTINCT over the same two columns, each with its index, in memory.
void BM_SqliteSelectDistinct(benchmark::State& state) {
  const Journal& j = journalOf(static_cast<int>(state.range(0)));
  sqlite3_stmt* que = nullptr;
  sqlite3_stmt* como = nullptr;
  sqlite3_prepare_v2(j.sql, "SELECT DISTINCT que FROM diario ORDER BY que", -1, &que, nullptr);
  sqlite3_prepare_v2(j.sql, "SELECT DISTINCT como FROM diario ORDER BY como", -1, &como, nullptr);
  for (auto _ : state) {
    std::vector<std::string> items;
    for (sqlite3_stmt* s : {que, como}) {
      while (sqlite3_step(s) == SQLITE_ROW)
        items.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      sqlite3_reset(s);
    }
    benchmark::DoNotOptimize(items.data());
  }
  sqlite3_finalize(que);
  sqlite3_finalize(como);
}
BENCHMARK(BM_SqliteSelectDistinct)
    ->Arg(20)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
