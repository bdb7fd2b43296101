// The journal report of a journal of 10^5 entries (about 1,300 pages): the walk in date order
// with its pages recorded as metafiles, and the recorded pages saved as a PDF file. Each is set
// against a floor measured in the same run: the same walk writing its lines to a plain text file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diario_report.h"
#include "globals.h"
#include "kit/internal/print_internal.h"
#include "kit/print/print_system.h"
#include "runtime/settings.h"
#include "tables/dbf_format.h"
#include "tables/file.h"
#include "tables/work_area.h"

namespace kp = kit::print;
namespace r = diario::report;

namespace {

constexpr int kEntries = 100000;

// A journal built once in a folder of its own through the engine and opened shared with its four
// orders, as the journal window has it: `entries` entries, entry i dated dateOf(i), its "what"
// one of `whats` values. The record layout is the journal's: NUMERO 15, FECHA 8, PROXIMO 3,
// COMO 100, QUE 100, INGRESO 15, EGRESO 15 (257 bytes with the delete mark).
struct Journal {
  char folder[32] = "/tmp/report_bench_XXXXXX";
  Journal(int entries, const std::function<rt::Date(int)>& dateOf, int whats) {
    rt::setErrorHandler([](const rt::ErrorRecord& e) -> rt::ErrorAction {
      std::fprintf(stderr, "runtime error: %s %s\n", e.description.c_str(), e.fileName.c_str());
      std::exit(1);
    });
    rt::settings() = rt::programSettings(2024);
    tables::closeAll();
    if (!mkdtemp(folder) || chdir(folder) != 0) std::exit(1);
    CBASES = "Bases\\";
    tables::fileSystem().createFolder("Bases");
    tables::createTable("BASES\\DIARIO.DBF", {{"Numero", 'N', 15, 0},
                                              {"Fecha", 'D', 8, 0},
                                              {"Proximo", 'N', 3, 0},
                                              {"Como", 'C', 100, 0},
                                              {"Que", 'C', 100, 0},
                                              {"Ingreso", 'N', 15, 2},
                                              {"Egreso", 'N', 15, 2}});
    tables::use("Bases\\Diario");
    for (int i = 1; i <= entries; ++i) {
      tables::append();
      tables::fieldPut("NUMERO", i);
      tables::fieldPut("FECHA", dateOf(i));
      tables::fieldPut("PROXIMO", 30);
      tables::fieldPut("QUE", "QUE " + std::to_string(i % whats));
      tables::fieldPut("COMO", "COMO " + std::to_string(i % 40));
      tables::fieldPut(i % 2 ? "INGRESO" : "EGRESO", double(i % 100000) / 100);
    }
    tables::createIndex("Bases\\00000001", "Numero");
    tables::createIndex("Bases\\00000002", "Fecha");
    tables::createIndex("Bases\\00000003", "Que");
    tables::createIndex("Bases\\00000004", "Como");
    tables::closeAll();
    tables::use("Bases\\Diario", true);
    for (const char* name : {"00000001", "00000002", "00000003", "00000004"})
      tables::openIndex(std::string("Bases\\") + name);
  }
  ~Journal() {
    tables::closeAll();
    std::filesystem::remove_all(folder);
  }
};
// 10^5 entries over 25 years.
Journal& journal() {
  static Journal j(
      kEntries,
      [](int i) { return rt::dateFromYmd(2000 + (i * 7919) % 25, 1 + i % 12, 1 + i % 28); }, 500);
  return j;
}

r::Filter everything() {
  r::Filter f;
  f.desde = rt::dateFromYmd(1900, 1, 1);
  f.hasta = rt::dateFromYmd(2999, 12, 31);
  return f;
}

QStringList pageFiles(const QString& folder) {
  QStringList files;
  for (const QString& f :
       QDir(folder).entryList({"*_print_preview_*.Emf"}, QDir::Files, QDir::Name))
    files << QDir(folder).filePath(f);
  return files;
}

// The report as the confirm button records it: order 2 from its first entry, the pages recorded
// as .Emf files between startDoc and the end of the document (the preview itself not shown).
void reportRecording(benchmark::State& state, const r::Filter& filter) {
  QTemporaryDir tmp;
  qputenv("TMPDIR", QFile::encodeName(tmp.path()));
  int64_t pages = 0;
  for (auto _ : state) {
    tables::setOrder(2);
    tables::goTop();
    kp::startDoc();  // discards the previous run's pages
    r::printPages(filter);
    state.PauseTiming();
    pages += pageFiles(tmp.path()).size();
    state.ResumeTiming();
  }
  kp::startDoc();
  state.counters["pages"] = static_cast<double>(pages) / state.iterations();
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

void BM_ReportRecording(benchmark::State& state) {
  journal();
  reportRecording(state, everything());
}
BENCHMARK(BM_ReportRecording)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same walk, filter and lines, written to one plain text file.
void BM_FloorWalkToTextFile(benchmark::State& state) {
  journal();
  QTemporaryDir tmp;
  const QByteArray name = QFile::encodeName(tmp.filePath("report.txt"));
  const r::Filter filter = everything();
  int64_t lines = 0;
  for (auto _ : state) {
    FILE* f = std::fopen(name.constData(), "wb");
    tables::setOrder(2);
    for (tables::goTop(); !tables::eof(); tables::skip(1)) {
      const r::Entry e = r::currentEntry();
      if (!r::passes(filter, e)) continue;
      std::fprintf(f, "%s\n", r::detailLine(e).c_str());
      ++lines;
    }
    std::fclose(f);
  }
  state.counters["pages/s"] = benchmark::Counter(
      static_cast<double>(lines) / r::kDetailLinesPerPage, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FloorWalkToTextFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// Saving the whole report's recorded pages as a PDF file, as the preview's "Guardar PDF" does.
void BM_ReportSavePdf(benchmark::State& state) {
  journal();
  QTemporaryDir tmp;
  qputenv("TMPDIR", QFile::encodeName(tmp.path()));
  tables::setOrder(2);
  tables::goTop();
  kp::startDoc();
  r::printPages(everything());
  std::vector<std::string> files;
  for (const QString& f : pageFiles(tmp.path())) files.push_back(f.toStdString());
  QString error;
  for (auto _ : state)
    kp::savePdfFile(tmp.filePath("PrintFile.pdf"), "Print System", files, &error);
  kp::startDoc();
  state.counters["pages"] = static_cast<double>(files.size());
  state.counters["pages/s"] = benchmark::Counter(
      static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReportSavePdf)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- The year report and the all-entries report of a journal of 10^6 entries (or
// TALLOMIR_BENCH_REPORT_ENTRIES), dates over the ten years 2015 to 2024, each against its floor in
// the same run: the same lines and pages done simply in C.

int bigEntries() {
  const char* v = std::getenv("TALLOMIR_BENCH_REPORT_ENTRIES");
  return v ? std::atoi(v) : 1000000;
}

// 10^6 entries (or TALLOMIR_BENCH_REPORT_ENTRIES) at random dates over 2015 to 2024, so that a
// year holds a tenth of them. Only one of the two journals is open at a time: the benchmarks of
// the 10^5 journal run first.
Journal& bigJournal() {
  static Journal j(
      bigEntries(),
      [seed = uint32_t{7}](int) mutable {
        seed = seed * 1103515245u + 12345u;
        return rt::addDays(rt::dateFromYmd(2015, 1, 1), int(seed >> 8) % 3653);
      },
      5000);
  return j;
}

r::Filter yearOf(int year) {
  r::Filter f;
  f.desde = rt::dateFromYmd(year, 1, 1);
  f.hasta = rt::dateFromYmd(year, 12, 31);
  return f;
}

// The floor, done simply in C: the table file read in 1 MiB blocks, the (date, record) pairs of
// the entries not deleted sorted by date (stable, so equal dates stay in record order), then the
// walk in that order with the filter, the same detail, header and footer lines formatted with
// snprintf, and one plain text file written per page.
void floorInC(benchmark::State& state, int desde, int hasta) {
  Journal& big = bigJournal();
  QTemporaryDir tmp;
  const std::string folder = QFile::encodeName(tmp.path()).toStdString();
  const std::string table = std::string(big.folder) + "/Bases/DIARIO.DBF";
  int64_t pages = 0;
  for (auto _ : state) {
    FILE* in = std::fopen(table.c_str(), "rb");
    unsigned char head[32];
    if (!in || std::fread(head, 1, 32, in) != 32) std::exit(1);
    const long headerLength = head[8] | head[9] << 8, recordLength = head[10] | head[11] << 8;
    std::fseek(in, 0, SEEK_END);
    const long count = (std::ftell(in) - headerLength) / recordLength;
    std::vector<char> data(size_t(count) * recordLength);
    std::fseek(in, headerLength, SEEK_SET);
    for (size_t at = 0; at < data.size();) {
      const size_t got =
          std::fread(data.data() + at, 1, std::min<size_t>(1 << 20, data.size() - at), in);
      if (got == 0) std::exit(1);
      at += got;
    }
    std::fclose(in);
    auto digits = [](const char* p, int n) {
      int v = 0;
      for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
      return v;
    };
    std::vector<std::pair<int, int>> order;
    order.reserve(size_t(count));
    for (long i = 0; i < count; ++i) {
      const char* rec = data.data() + i * recordLength;
      if (rec[0] == '*') continue;
      order.emplace_back(digits(rec + 16, 8), int(i));
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    FILE* page = nullptr;
    int lines = 999, pageNumber = 0;
    long long ingresos = 0, egresos = 0;
    char text[256];
    const auto footer = [&] {
      std::fprintf(page, "%s\n%63s%10.2f %10.2f\n%s\n", std::string(86, '-').c_str(), "",
                   ingresos / 100.0, egresos / 100.0, std::string(86, '-').c_str());
      std::fclose(page);
    };
    for (const auto& [fecha, i] : order) {
      if (lines > 82) {
        if (page) footer();
        std::snprintf(text, sizeof text, "%s/page_%05d.txt", folder.c_str(), ++pageNumber);
        page = std::fopen(text, "wb");
        std::fprintf(
            page, "Fecha:   14-12-2024\nD I A R I O \n%s\n%s\n%s\n", std::string(86, '-').c_str(),
            "Numero   Fecha    Proximo  Que               Como              Ingreso    Egreso",
            std::string(86, '-').c_str());
        lines = 5;
      }
      if (fecha < desde || fecha > hasta) continue;
      const char* rec = data.data() + long(i) * recordLength;
      const double ingreso = std::atof(std::string(rec + 227, 15).c_str());
      const double egreso = std::atof(std::string(rec + 242, 15).c_str());
      const rt::Date next =
          rt::addDays(rt::dateFromYmd(fecha / 10000, fecha / 100 % 100, fecha % 100),
                      std::atoi(std::string(rec + 24, 3).c_str()));
      std::fprintf(page, "%08.0f %.8s %s %.17s %.17s %10.2f %10.2f\n",
                   std::atof(std::string(rec + 1, 15).c_str()), rec + 16, rt::dtos(next).c_str(),
                   rec + 127, rec + 27, ingreso, egreso);
      ingresos += std::llround(ingreso * 100);
      egresos += std::llround(egreso * 100);
      ++lines;
    }
    if (page) footer();
    pages += pageNumber;
  }
  state.counters["pages"] = static_cast<double>(pages) / state.iterations();
}

void BM_YearReport2020(benchmark::State& state) {
  bigJournal();
  reportRecording(state, yearOf(2020));
}
void BM_FloorYearReport2020InC(benchmark::State& state) { floorInC(state, 20200101, 20201231); }
void BM_AllEntriesReport(benchmark::State& state) {
  bigJournal();
  reportRecording(state, everything());
}
void BM_FloorAllEntriesInC(benchmark::State& state) { floorInC(state, 19000101, 29991231); }
BENCHMARK(BM_YearReport2020)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloorYearReport2020InC)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AllEntriesReport)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FloorAllEntriesInC)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
