#include "kit/print/print_system.h"

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPrinterInfo>
#include <cerrno>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "kit/internal/kit_internal.h"
#include "kit/internal/print_internal.h"
#include "kit/internal/qt_text.h"
#include "runtime/date.h"

namespace kit::print {

namespace {

struct Hooks {
  PrinterChooserHook chooser;
  PreviewHook preview;
  FileDialogHook fileDialog;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

// The document being recorded, and the set-up it prints with.
struct State {
  PrinterSetup setup;
  bool haveSetup = false;
  bool preview = false;
  QString jobName = QString::fromLatin1(kDefaultJobName);

  bool inDoc = false;
  QString stamp;                   // page files' common prefix
  int pageNumber = 0;              // pages ended so far
  std::vector<std::string> files;  // the pages' files that were written
  bool inPage = false;
  EmfPage page;
  std::vector<int> missing;  // pages whose files could not be written
  QString writeError;        // why the first of them could not
};

State& state() {
  static State s;
  return s;
}

QString tempFolder() {
  const QByteArray env = qgetenv("TMPDIR");
  return env.isEmpty() ? QStringLiteral("/tmp") : QFile::decodeName(env);
}

// Whether a file can be made in the temporary folder; otherwise the message that says why.
// libcups keeps each printer's description there, and without it Qt sees a printer that takes
// no paper size at all: this is asked first, so the user learns the real cause.
QString tempFolderProblem() {
  const QString folder = tempFolder();
  const QFileInfo info(folder);
  if (!info.exists()) return QString::fromUtf8("La carpeta temporal \"%1\" no existe.").arg(folder);
  if (!info.isDir())
    return QString::fromUtf8("La carpeta temporal \"%1\" no es una carpeta.").arg(folder);
  QByteArray probe = QFile::encodeName(QDir(folder).filePath(QStringLiteral("tallomir-XXXXXX")));
  const int fd = ::mkstemp(probe.data());
  if (fd < 0)
    return QString::fromUtf8("No se puede escribir en la carpeta temporal \"%1\" (%2).")
        .arg(folder, QString::fromStdString(systemCause(errno)));
  ::close(fd);
  ::unlink(probe.constData());
  return {};
}

QString pageFileName(const QString& stamp, int page) {
  return QStringLiteral("%1_print_preview_%2.Emf").arg(stamp).arg(page, 4, 10, QChar('0'));
}

void discardFiles(State& s) {
  for (const std::string& f : s.files) QFile::remove(QFile::decodeName(f.c_str()));
  s.files.clear();
  if (s.inDoc && s.pageNumber == 0) QFile::remove(pageFileName(s.stamp, 1));
}

std::pair<int32_t, int32_t> paperUnits(const PrinterSetup& setup) {
  const QSizeF mm = setup.pageSize.size(QPageSize::Millimeter);
  auto w = static_cast<int32_t>(std::lround(mm.width() * kEmfUnitsPerMm));
  auto h = static_cast<int32_t>(std::lround(mm.height() * kEmfUnitsPerMm));
  if (setup.orientation == QPageLayout::Landscape) std::swap(w, h);
  return {w, h};
}

QPageSize qtPageSize(PaperSize paper) {
  switch (paper) {
    case PaperSize::kLetter:
      return QPageSize(QPageSize::Letter);
    case PaperSize::kLegal:
      return QPageSize(QPageSize::Legal);
    case PaperSize::kA4:
      break;
  }
  return QPageSize(QPageSize::A4);
}

// The printer name as Qt knows it for a Windows-1252 name the program holds.
QString findPrinter(const std::string& name) {
  for (const QString& n : QPrinterInfo::availablePrinterNames())
    if (fromQt(n) == name) return n;
  return {};
}

// Advances of one font's characters, measured once without hinting at a large size.
class FontMeasure {
 public:
  static constexpr int kPixels = 1000;

  explicit FontMeasure(const EmfFont& font) : metrics_(measuringFont(font)) {}

  double advance(const QString& text, qsizetype i, bool pair) {
    if (pair) return metrics_.horizontalAdvance(text.mid(i, 2));
    const char16_t c = text.at(i).unicode();
    auto it = advances_.find(c);
    if (it == advances_.end())
      it = advances_.emplace(c, metrics_.horizontalAdvance(QChar(c))).first;
    return it->second;
  }
  double height() const { return metrics_.height(); }

 private:
  static QFont measuringFont(const EmfFont& font) {
    QFont f = qtFont(font);
    f.setPixelSize(kPixels);
    return f;
  }

  QFontMetricsF metrics_;
  std::unordered_map<char16_t, double> advances_;
};

FontMeasure& measureFor(const EmfFont& font) {
  // Size, underline and strikeout do not change the advances at the measuring size.
  // Never destroyed: font metrics must not outlive the application object at exit.
  static auto& cache = *new std::map<std::tuple<std::u16string, int32_t, bool>, FontMeasure>;
  const auto key = std::make_tuple(font.face, font.weight, font.italic);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, FontMeasure(font)).first;
  return it->second;
}

// The text's advance per UTF-16 unit in 0.01 mm, rounded so that the rounding errors do not add
// up along the line.
EmfText measure(const QString& text, const EmfFont& font) {
  FontMeasure& m = measureFor(font);
  const double scale = font.height / double(FontMeasure::kPixels);
  EmfText t;
  t.lineHeight = static_cast<int32_t>(std::lround(m.height() * scale));
  double exact = 0;
  int64_t given = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A surrogate pair advances once, on its first unit.
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size();
    exact += m.advance(text, i, pair) * scale;
    const auto upTo = std::llround(exact);
    t.dx.push_back(static_cast<uint32_t>(std::max<int64_t>(0, upTo - given)));
    given = upTo;
    if (pair) {
      t.dx.push_back(0);
      ++i;
    }
  }
  return t;
}

}  // namespace

QString numberList(const std::vector<int>& numbers, const std::function<QString(int)>& write) {
  QStringList runs;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    runs << (j == i ? write(numbers[i])
                    : QStringLiteral("%1 a %2").arg(write(numbers[i]), write(numbers[j])));
    i = j + 1;
  }
  if (runs.size() < 2) return runs.join(QString());
  const QString last = runs.takeLast();
  return runs.join(QStringLiteral(", ")) + QStringLiteral(" y ") + last;
}

void discardDocument() {
  State& s = state();
  discardFiles(s);
  s.inDoc = false;
  s.inPage = false;
}

const PrinterChooserHook& printerChooserHook() { return hooks().chooser; }
const PreviewHook& previewHook() { return hooks().preview; }
PrinterChooserHook setPrinterChooserHook(PrinterChooserHook hook) {
  return std::exchange(hooks().chooser, std::move(hook));
}
PreviewHook setPreviewHook(PreviewHook hook) {
  return std::exchange(hooks().preview, std::move(hook));
}
FileDialogHook setFileDialogHook(FileDialogHook hook) {
  return std::exchange(hooks().fileDialog, std::move(hook));
}

void showMessage(QWidget* parent, const QString& title, const QString& text) {
  showMessageBox(MessageKind::kStop, fromQt(text), fromQt(title), parent);
}

QString askSaveFileName(QWidget* parent, const QString& title, const QString& defaultName,
                        const QString& filter, OverwriteQuestion question) {
  if (hooks().fileDialog) return toQt(hooks().fileDialog(fromQt(defaultName)));
  return runSaveFileDialog(parent, title, QDir::current().filePath(defaultName), filter,
                           question == OverwriteQuestion::kDialogAsks);
}

bool askYesNo(QWidget* parent, const QString& title, const QString& text) {
  return showMessageBox(MessageKind::kYesNo, fromQt(text), fromQt(title), parent);
}

std::string getPrinter() { return fromQt(runPrinterChooser()); }

bool setPrinterProperties(const std::string& printerName, Orientation orientation,
                          PaperSize paper) {
  State& s = state();
  const QString name = findPrinter(printerName);
  if (name.isEmpty()) {
    showMessage(nullptr, QStringLiteral("Error!"),
                QStringLiteral("Printer Configuration Failed: Printer \"%1\" Not Found")
                    .arg(toQt(printerName)));
    return false;
  }
  if (const QString problem = tempFolderProblem(); !problem.isEmpty()) {
    showMessage(nullptr, QStringLiteral("Error!"), problem);
    return false;
  }
  PrinterSetup setup;
  setup.printerName = name;
  setup.orientation =
      orientation == Orientation::kPortrait ? QPageLayout::Portrait : QPageLayout::Landscape;
  setup.pageSize = qtPageSize(paper);

  // Both properties are tried, and each one the printer rejects gets its own box.
  const QPrinterInfo info = QPrinterInfo::printerInfo(name);
  QPrinter printer(info, QPrinter::HighResolution);
  bool ok = true;
  if (!printer.setPageOrientation(setup.orientation) ||
      printer.pageLayout().orientation() != setup.orientation) {
    showMessage(
        nullptr, QStringLiteral("Error!"),
        QStringLiteral("Printer Configuration Failed: ORIENTATION Property Not Supported By "
                       "Selected Printer"));
    ok = false;
  }
  const QList<QPageSize> sizes = info.supportedPageSizes();
  const bool listed = std::any_of(sizes.begin(), sizes.end(), [&](const QPageSize& p) {
    return p.isEquivalentTo(setup.pageSize);
  });
  if (!listed || !printer.setPageSize(setup.pageSize)) {
    showMessage(nullptr, QStringLiteral("Error!"),
                QStringLiteral("Printer Configuration Failed: PAPERSIZE Property Not Supported By "
                               "Selected Printer"));
    ok = false;
  }
  if (ok) {
    s.setup = setup;
    s.haveSetup = true;
  }
  return ok;
}

void setPreview(bool on) { state().preview = on; }

bool startDoc() {
  State& s = state();
  discardFiles(s);
  s.inDoc = false;
  s.inPage = false;
  s.missing.clear();
  s.writeError.clear();
  if (!s.haveSetup) {
    s.setup = PrinterSetup{};
    s.setup.printerName = QPrinterInfo::defaultPrinterName();
  }
  // The runtime's clock to the second, then the first count from 000 whose first page file does
  // not exist yet, so that two documents (or two running copies of the program) started within
  // the same second never share files.
  const QDir dir(tempFolder());
  const rt::LocalDateTime now = rt::localDateTime();
  const QString second =
      QString::fromStdString(rt::dtos(now.date)) +
      QString::asprintf("%02d%02d%02d", now.time.hour, now.time.minute, now.time.second);
  QString stamp;
  for (int i = 0; i < 1000; ++i) {
    stamp = dir.filePath(second + QString::asprintf("%03d", i));
    if (!QFile::exists(pageFileName(stamp, 1))) break;
  }
  // Claimed now; the first page's recording replaces it.
  QFile claim(pageFileName(stamp, 1));
  if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  claim.close();
  s.stamp = stamp;
  s.pageNumber = 0;
  s.inDoc = true;
  return true;
}

void startPage() {
  State& s = state();
  if (!s.inDoc) return;
  s.page = EmfPage{};
  std::tie(s.page.widthUnits, s.page.heightUnits) = paperUnits(s.setup);
  s.inPage = true;
}

void printText(double rowMm, double columnMm, const std::string& text, const TextStyle& style) {
  State& s = state();
  if (!s.inPage) return;
  EmfFont font;
  font.face = toQt(style.fontName).toStdU16String();
  font.height = static_cast<int32_t>(std::lround(style.pointSize / 72.0 * 25.4 * kEmfUnitsPerMm));
  font.weight = style.bold ? 700 : 400;
  font.italic = style.italic;
  font.underline = style.underline;
  font.strikeout = style.strikeout;
  const QString utf16 = toQt(text);
  EmfText t = measure(utf16, font);
  t.x = static_cast<int32_t>(std::lround(columnMm * kEmfUnitsPerMm));
  t.y = static_cast<int32_t>(std::lround(rowMm * kEmfUnitsPerMm));
  t.text = utf16.toStdU16String();
  t.font = font;
  t.rgb = style.color & 0xFFFFFF;
  s.page.texts.push_back(std::move(t));
}

void endPage() {
  State& s = state();
  if (!s.inPage) return;
  s.inPage = false;
  ++s.pageNumber;
  const QString path = pageFileName(s.stamp, s.pageNumber);
  const std::string file = QFile::encodeName(path).toStdString();
  std::string error;
  if (writeEmfPage(file, s.page, &error)) {
    s.files.push_back(file);
  } else {
    if (s.missing.empty()) s.writeError = QString::fromStdString(error);
    s.missing.push_back(s.pageNumber);
  }
  s.page = EmfPage{};
}

void endDoc() {
  State& s = state();
  if (!s.inDoc) return;
  if (s.inPage) endPage();
  s.inDoc = false;
  if (s.pageNumber == 0) QFile::remove(pageFileName(s.stamp, 1));
  if (!s.missing.empty()) {
    // A report without some of its pages must not pass for the whole one: it is shown for what
    // it is, and neither printed nor saved.
    const bool one = s.missing.size() == 1;
    showMessage(nullptr, QStringLiteral("Error!"),
                QString::fromUtf8("El informe está incompleto: no se %1 guardar %2 %3 de %4 en la "
                                  "carpeta temporal: %5. No se imprimirá ni se guardará.")
                    .arg(one ? QStringLiteral("pudo") : QStringLiteral("pudieron"),
                         one ? QString::fromUtf8("la página") : QString::fromUtf8("las páginas"),
                         numberList(s.missing, [](int page) { return QString::number(page); }),
                         QString::number(s.pageNumber), s.writeError));
  }
  if (s.preview) {
    runPreview(s.setup, s.jobName, s.files, s.missing);
  } else if (!s.files.empty() && s.missing.empty()) {
    QString error;
    if (!printPages(s.setup, s.jobName, s.files, &error))
      showMessage(nullptr, QStringLiteral("Error!"), error);
  }
  discardFiles(s);
}

}  // namespace kit::print
