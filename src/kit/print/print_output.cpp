// Playing recorded pages back: on a painter, on a printer, into a PDF file and into JPEG images.
#include <cups/cups.h>
#include <hpdf.h>

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <memory>

#include "kit/internal/print_internal.h"

namespace kit::print {

namespace {

QFont qtFont(const EmfFont& f) {
  QFont font(QString::fromStdU16String(f.face));
  // Device units are 0.01 mm; points are relative to the painter's resolution.
  font.setPointSizeF(f.height / (25.4 * kEmfUnitsPerMm) * 72.0);
  font.setWeight(f.weight >= 600 ? QFont::Bold : QFont::Normal);
  font.setItalic(f.italic);
  font.setUnderline(f.underline);
  font.setStrikeOut(f.strikeout);
  font.setStyleStrategy(QFont::PreferOutline);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

bool readPage(const std::string& file, EmfPage* page, QString* error) {
  std::string why;
  if (readEmfPage(file, page, &why)) return true;
  *error = QString::fromStdString(why);
  return false;
}

QSizeF pageSizeMm(const EmfPage& page) {
  return {page.widthUnits / double(kEmfUnitsPerMm), page.heightUnits / double(kEmfUnitsPerMm)};
}

bool encodeJpeg(const QImage& image, QByteArray* out) {
  QBuffer buffer(out);
  buffer.open(QIODevice::WriteOnly);
  return image.save(&buffer, "JPG", 90);
}

void noteHaruError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
  auto* first = static_cast<HPDF_STATUS*>(data);
  if (*first == HPDF_OK) *first = error;
  (void)detail;
}

// Whether the scheduler takes jobs for the queue now. A queue that is paused still takes them
// (they wait there); one set to reject them refuses every job, and Qt's print engine never says
// so. A queue the scheduler does not describe is left to the print itself.
bool queueAcceptsJobs(const QString& printerName) {
  const QByteArray name = printerName.toLocal8Bit();
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr);
  if (!dest) return true;
  const char* accepting =
      cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
  const bool refuses = accepting && qstrcmp(accepting, "false") == 0;
  cupsFreeDests(1, dest);
  return !refuses;
}

QString notAccepted(const QString& printerName) {
  return QString::fromUtf8("La impresora \"%1\" no aceptó el trabajo.").arg(printerName);
}

}  // namespace

void drawPage(QPainter& painter, const EmfPage& page, double unitsToPixels) {
  painter.save();
  for (const EmfText& t : page.texts) {
    const QFont font = qtFont(t.font);
    painter.setFont(font);
    painter.setPen(QColor::fromRgb(t.rgb));
    const QFontMetricsF metrics(font, painter.device());
    const QPointF baseline(t.x * unitsToPixels, t.y * unitsToPixels + metrics.ascent());
    painter.drawText(baseline, QString::fromStdU16String(t.text));
  }
  painter.restore();
}

QImage renderPage(const EmfPage& page, double dotsPerInch) {
  const QSizeF mm = pageSizeMm(page);
  const int w = std::max(1, qRound(mm.width() / 25.4 * dotsPerInch));
  const int h = std::max(1, qRound(mm.height() / 25.4 * dotsPerInch));
  QImage image(w, h, QImage::Format_RGB32);
  image.setDotsPerMeterX(qRound(dotsPerInch / 0.0254));
  image.setDotsPerMeterY(qRound(dotsPerInch / 0.0254));
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  drawPage(painter, page, dotsPerInch / (25.4 * kEmfUnitsPerMm));
  return image;
}

bool printPages(const PrinterSetup& setup, const QString& jobName,
                const std::vector<std::string>& pageFiles, QString* error) {
  if (QPrinterInfo::printerInfo(setup.printerName).isNull()) {
    *error = QStringLiteral("La impresora \"%1\" no existe.").arg(setup.printerName);
    return false;
  }
  if (!queueAcceptsJobs(setup.printerName)) {
    *error = notAccepted(setup.printerName);
    return false;
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setPrinterName(setup.printerName);
  printer.setDocName(jobName);
  printer.setCreator(QStringLiteral("Tallomir"));
  printer.setFullPage(true);  // the painter's origin is the paper's corner, as recorded
  printer.setPageOrientation(setup.orientation);
  printer.setPageSize(setup.pageSize);
  QPainter painter;
  if (!painter.begin(&printer)) {
    *error = QStringLiteral("No se pudo empezar a imprimir en \"%1\".").arg(setup.printerName);
    return false;
  }
  const double unitsToPixels = printer.resolution() / (25.4 * kEmfUnitsPerMm);
  bool ok = true;
  for (size_t i = 0; i < pageFiles.size() && ok; ++i) {
    EmfPage page;
    ok = readPage(pageFiles[i], &page, error);
    if (ok && i > 0) ok = printer.newPage();
    if (ok) drawPage(painter, page, unitsToPixels);
  }
  if (!ok) {
    printer.abort();
    painter.end();
    if (error->isEmpty()) *error = QStringLiteral("No se pudo imprimir.");
    return false;
  }
  painter.end();
  // Qt hands the job to the scheduler when the painter ends, through this process's libcups,
  // whose last status is then the job's creation: anything but success means no job exists.
  const ipp_status_t created = cupsLastError();
  if (printer.printerState() == QPrinter::Error || created > IPP_STATUS_OK_EVENTS_COMPLETE) {
    *error = notAccepted(setup.printerName);
    return false;
  }
  return true;
}

bool savePdfFile(const QString& path, const QString& title,
                 const std::vector<std::string>& pageFiles, QString* error) {
  HPDF_STATUS first = HPDF_OK;
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> pdf(
      HPDF_New(noteHaruError, &first), [](HPDF_Doc d) { HPDF_Free(d); });
  if (!pdf) {
    *error = QStringLiteral("No hay memoria para el archivo PDF.");
    return false;
  }
  // zlib compresses every stream but the page images, which are JPEG already.
  HPDF_SetCompressionMode(pdf.get(), HPDF_COMP_ALL);
  const QByteArray titleBytes = title.toLatin1();
  HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_TITLE, titleBytes.constData());
  HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_CREATOR, "Tallomir");
  for (const std::string& file : pageFiles) {
    EmfPage page;
    if (!readPage(file, &page, error)) return false;
    QByteArray jpeg;
    if (!encodeJpeg(renderPage(page, kImageDpi), &jpeg)) {
      *error = QStringLiteral("No se pudo comprimir la página.");
      return false;
    }
    const QSizeF mm = pageSizeMm(page);
    const HPDF_REAL w = static_cast<HPDF_REAL>(mm.width() / 25.4 * 72);
    const HPDF_REAL h = static_cast<HPDF_REAL>(mm.height() / 25.4 * 72);
    HPDF_Page p = HPDF_AddPage(pdf.get());
    HPDF_Image image = p ? HPDF_LoadJpegImageFromMem(
                               pdf.get(), reinterpret_cast<const HPDF_BYTE*>(jpeg.constData()),
                               static_cast<HPDF_UINT>(jpeg.size()))
                         : nullptr;
    if (!image || HPDF_Page_SetWidth(p, w) != HPDF_OK || HPDF_Page_SetHeight(p, h) != HPDF_OK ||
        HPDF_Page_DrawImage(p, image, 0, 0, w, h) != HPDF_OK) {
      *error = QStringLiteral("No se pudo componer el archivo PDF (error 0x%1).")
                   .arg(first, 4, 16, QChar('0'));
      return false;
    }
  }
  // Written beside the target and moved over it, so a failure leaves an older file intact.
  const QString part = path + QStringLiteral(".part");
  const QByteArray partName = QFile::encodeName(part);
  if (HPDF_SaveToFile(pdf.get(), partName.constData()) != HPDF_OK) {
    QFile::remove(part);
    *error = QStringLiteral("No se pudo escribir \"%1\".").arg(path);
    return false;
  }
  QFile::remove(path);
  if (!QFile::rename(part, path)) {
    QFile::remove(part);
    *error = QStringLiteral("No se pudo escribir \"%1\".").arg(path);
    return false;
  }
  return true;
}

bool savePageImages(const QString& path, const std::vector<std::string>& pageFiles,
                    QString* error) {
  QString base = path;
  if (base.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive)) base.chop(4);
  for (size_t i = 0; i < pageFiles.size(); ++i) {
    EmfPage page;
    if (!readPage(pageFiles[i], &page, error)) return false;
    const QString name = QStringLiteral("%1_%2.jpg").arg(base).arg(i + 1, 4, 10, QChar('0'));
    if (!renderPage(page, kImageDpi).save(name, "JPG", 90)) {
      *error = QStringLiteral("No se pudo escribir \"%1\".").arg(name);
      return false;
    }
  }
  return true;
}

}  // namespace kit::print
