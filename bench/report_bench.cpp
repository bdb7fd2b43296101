// The journal report of a journal of 10^5 entries (about 1,300 pages): the walk in date order
// with its pages recorded as metafiles, and the recorded pages saved as a PDF file. Each is set
// against a floor measured in the same run: the same walk writing its lines to a plain text file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The journal, built once in a folder of its own through the engine and opened shared with its
// four orders, as the journal window has it.
struct Journal {
  char folder[32] = "/tmp/report_bench_XXXXXX";
  Journal() {
    rt::setErrorHandler([](const rt::ErrorRecord& e) -> rt::ErrorAction {
      std::fprintf(stderr, "runtime error: %s %s\n", e.description.c_str(), e.fileName.c_str());
      std::exit(1);
    });
    rt::settings() = rt::programSettings(2024);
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
    for (int i = 1; i <= kEntries; ++i) {
      tables::append();
      tables::fieldPut("NUMERO", i);
      tables::fieldPut("FECHA", rt::dateFromYmd(2000 + (i * 7919) % 25, 1 + i % 12, 1 + i % 28));
      tables::fieldPut("PROXIMO", 30);
      tables::fieldPut("QUE", "QUE " + std::to_string(i % 500));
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
Journal& journal() {
  static Journal j;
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

void BM_ReportRecording(benchmark::State& state) {
  journal();
  QTemporaryDir tmp;
  qputenv("TMPDIR", QFile::encodeName(tmp.path()));
  int64_t pages = 0;
  for (auto _ : state) {
    tables::setOrder(2);
    tables::goTop();
    kp::startDoc();  // discards the previous run's pages
    r::printPages(everything());
    state.PauseTiming();
    pages += pageFiles(tmp.path()).size();
    state.ResumeTiming();
  }
  kp::startDoc();
  state.counters["pages"] = static_cast<double>(pages) / state.iterations();
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
