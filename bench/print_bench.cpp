// The print system's speed on report pages: recording pages as metafiles, and saving recorded
// pages as a PDF file. Each is set against a floor done the simplest way in the same run: the
// same lines written as a plain text file, and the page images encoded as JPEG without libharu.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "kit/internal/print_internal.h"
#include "kit/print/emf_page.h"
#include "kit/print/print_system.h"

namespace kp = kit::print;

namespace {

// A full report page: 5 header lines, 78 detail lines of 84 characters, 3 footer lines.
constexpr int kLines = 86;
const std::string kLine =
    "00000042 20241201 20241231 Supermercado      Tarjeta            1234567.89    123.45";

void recordPage() {
  kp::startPage();
  double row = 20;
  for (int i = 0; i < kLines; ++i) kp::printText(row += 3, 20, kLine, {"Courier New", 10});
  kp::endPage();
}

// Records pages until the benchmark stops; the files are discarded by the next startDoc.
void BM_RecordPages(benchmark::State& state) {
  QTemporaryDir tmp;
  qputenv("TMPDIR", QFile::encodeName(tmp.path()));
  kp::startDoc();
  for (auto _ : state) recordPage();
  state.counters["pages/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  kp::startDoc();  // discards the pages
}
BENCHMARK(BM_RecordPages)->Unit(benchmark::kMillisecond);

void BM_FloorPlainTextPages(benchmark::State& state) {
  QTemporaryDir tmp;
  int n = 0;
  for (auto _ : state) {
    const QByteArray name = QFile::encodeName(tmp.filePath(QString::number(++n)));
    FILE* f = std::fopen(name.constData(), "wb");
    for (int i = 0; i < kLines; ++i) std::fprintf(f, "%d %d %s\n", 20, 23 + 3 * i, kLine.c_str());
    std::fclose(f);
  }
  state.counters["pages/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FloorPlainTextPages)->Unit(benchmark::kMillisecond);

// One recorded page file, made once.
const std::string& pageFile() {
  static QTemporaryDir tmp;
  static std::string file = [] {
    kp::EmfPage page;
    page.widthUnits = 21000;
    page.heightUnits = 29700;
    for (int i = 0; i < kLines; ++i) {
      kp::EmfText t;
      t.x = 2000;
      t.y = 2300 + 300 * i;
      t.text = QString::fromStdString(kLine).toStdU16String();
      t.font = {u"Courier New", 353, 400, false, false, false};
      t.dx.assign(t.text.size(), 212);
      page.texts.push_back(t);
    }
    std::string path = tmp.filePath("page.Emf").toStdString(), error;
    kp::writeEmfPage(path, page, &error);
    return path;
  }();
  return file;
}

constexpr int kPdfPages = 10;

void BM_SavePdf(benchmark::State& state) {
  QTemporaryDir tmp;
  const std::vector<std::string> files(kPdfPages, pageFile());
  QString error;
  for (auto _ : state)
    kp::savePdfFile(tmp.filePath("PrintFile.pdf"), "Print System", files, &error);
  state.counters["pages/s"] =
      benchmark::Counter(state.iterations() * kPdfPages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SavePdf)->Unit(benchmark::kMillisecond);

void BM_FloorJpegPages(benchmark::State& state) {
  kp::EmfPage page;
  std::string error;
  kp::readEmfPage(pageFile(), &page, &error);
  for (auto _ : state) {
    for (int i = 0; i < kPdfPages; ++i) {
      QByteArray jpeg;
      QBuffer buffer(&jpeg);
      buffer.open(QIODevice::WriteOnly);
      kp::renderPage(page, kp::kImageDpi).save(&buffer, "JPG", 90);
      benchmark::DoNotOptimize(jpeg.size());
    }
  }
  state.counters["pages/s"] =
      benchmark::Counter(state.iterations() * kPdfPages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FloorJpegPages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
