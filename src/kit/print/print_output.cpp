// Playing recorded pages back: on a painter, on a printer, into a PDF file and into JPEG images.
#include <cups/cups.h>
#include <hpdf.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "kit/internal/print_internal.h"
#include "tables/file.h"

namespace kit::print {

// Converts a recorded font to a QFont for drawing. For example, a height of 423 units at 0.01 mm
// is 4.23 mm, and 4.23 / 25.4 × 72 gives about 12 pt. Hinting is turned off so that glyphs keep
// the outline widths they were measured with.
QFont qtFont(const EmfFont& f) {
  QFont font(QString::fromStdU16String(f.face));
  // Device units are 0.01 mm; points are relative to the painter's resolution.
  font.setPointSizeF(f.height / (25.4 * kEmfUnitsPerMm) * 72.0);
  // Only two weights survive: 600 and above draw bold, anything lighter draws normal, so a
  // recorded 700 is bold and 400 is normal.
  font.setWeight(f.weight >= 600 ? QFont::Bold : QFont::Normal);
  font.setItalic(f.italic);
  font.setUnderline(f.underline);
  font.setStrikeOut(f.strikeout);
  font.setStyleStrategy(QFont::PreferOutline);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

namespace {

// Reads one recorded page file. `error` is written only when reading fails, and it then carries
// the reader's own reason.
bool readPage(const std::string& file, EmfPage* page, QString* error) {
  std::string why;
  if (readEmfPage(file, page, &why)) return true;
  *error = QString::fromStdString(why);
  return false;
}

// Page size in millimetres, taken from the page's own recorded units rather than from the printer
// set-up.
QSizeF pageSizeMm(const EmfPage& page) {
  return {page.widthUnits / double(kEmfUnitsPerMm), page.heightUnits / double(kEmfUnitsPerMm)};
}

// Encodes the image as JPEG at quality 90 into `out`. The result is whether the encoder succeeded.
bool encodeJpeg(const QImage& image, QByteArray* out) {
  QBuffer buffer(out);
  buffer.open(QIODevice::WriteOnly);
  return image.save(&buffer, "JPG", 90);
}

// libharu's error handler. It keeps only the first error code seen, in the HPDF_STATUS that `data`
// points to, so later failures cannot hide the original cause. The detail code is dropped.
void noteHaruError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
  auto* first = static_cast<HPDF_STATUS*>(data);
  if (*first == HPDF_OK) *first = error;
  (void)detail;
}

QString causeOf(int err) { return QString::fromStdString(systemCause(err)); }

// What the scheduler's answer means to the user.
QString schedulerCause(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
      return QStringLiteral("la impresora no acepta trabajos");
    case IPP_STATUS_ERROR_NOT_FOUND:
      return QStringLiteral("la impresora no existe");
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return QStringLiteral("acceso denegado");
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_TEMPORARY:
      return QString::fromUtf8("el servicio de impresión no responde");
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
      return QStringLiteral("la impresora no admite documentos PDF");
    case IPP_STATUS_ERROR_REQUEST_ENTITY:
      return QStringLiteral("el trabajo es demasiado grande");
    case IPP_STATUS_ERROR_DEVICE:
      return QStringLiteral("fallo de la impresora");
    default:
      return QString::fromUtf8("el servicio de impresión respondió con el error 0x%1")
          .arg(static_cast<int>(status), 4, 16, QChar('0'));
  }
}

// The print job handed to the local scheduler over a connection of its own, so that a failure of
// the connection itself can be told by its system error.
class SchedulerChannel final : public JobChannel {
 public:
  ~SchedulerChannel() override {
    if (http_) httpClose(http_);
  }

  QString create(const QString& printer, const QString& title, const QString& media) override {
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                         nullptr);
    // A failed connection has no scheduler answer to report, so it is described as the print
    // service not responding.
    if (!http_) return schedulerCause(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE);
    // Queue and title are kept as byte arrays so that the same UTF-8 C strings stay alive for
    // startDocument, finish and cancel.
    queue_ = printer.toUtf8();
    title_ = title.toUtf8();
    cups_option_t* options = nullptr;
    // The only option sent is the media, named by the page size key.
    const int count = cupsAddOption("media", media.toUtf8().constData(), 0, &options);
    job_ = cupsCreateJob(http_, queue_.constData(), title_.constData(), count, options);
    cupsFreeOptions(count, options);
    // A job id of 0 means the scheduler refused to create the job.
    return job_ == 0 ? cause() : QString();
  }
  QString startDocument() override {
    return cupsStartDocument(http_, queue_.constData(), job_, title_.constData(), CUPS_FORMAT_PDF,
                             1) == HTTP_STATUS_CONTINUE
               ? QString()
               : cause();
  }
  QString write(const QByteArray& bytes) override {
    return cupsWriteRequestData(http_, bytes.constData(), static_cast<size_t>(bytes.size())) ==
                   HTTP_STATUS_CONTINUE
               ? QString()
               : cause();
  }
  QString finish() override {
    // Statuses above IPP_STATUS_OK_EVENTS_COMPLETE are treated as errors; it and every lower
    // status count as success.
    return cupsFinishDocument(http_, queue_.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE
               ? cause()
               : QString();
  }
  // Cancels the job created on this connection; the scheduler's answer is not checked.
  void cancel() override { cupsCancelJob2(http_, queue_.constData(), job_, 0); }

 private:
  // A broken connection is told by its system error, anything else by the scheduler's answer.
  QString cause() const {
    if (const int err = httpError(http_); err != 0) return causeOf(err);
    return schedulerCause(cupsLastError());
  }

  http_t* http_ = nullptr;
  QByteArray queue_;
  QByteArray title_;
  int job_ = 0;
};

// Holds the channel installed through setJobChannel, which does not own it. When it is null,
// printPages falls back to a local SchedulerChannel.
JobChannel*& installedChannel() {
  static JobChannel* channel = nullptr;
  return channel;
}

// The pages drawn into one PDF document in memory: nothing of the job is written to a disk of
// ours, whose filling up no print engine would report.
bool renderDocument(const PrinterSetup& setup, const QString& title,
                    const std::vector<std::string>& pageFiles, QByteArray* out, QString* error) {
  QBuffer buffer(out);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setResolution(1200);
  writer.setTitle(title);
  writer.setCreator(QStringLiteral("Tallomir"));
  // The painter's origin is the paper's corner, as the pages were recorded.
  writer.setPageLayout(QPageLayout(setup.pageSize, setup.orientation, QMarginsF(0, 0, 0, 0)));
  QPainter painter;
  if (!painter.begin(&writer)) {
    *error = QStringLiteral("no se pudo componer el documento");
    return false;
  }
  const double unitsToPixels = writer.resolution() / (25.4 * kEmfUnitsPerMm);
  for (size_t i = 0; i < pageFiles.size(); ++i) {
    EmfPage page;
    if (!readPage(pageFiles[i], &page, error)) return false;
    // The writer already holds one page when painting begins, so newPage is called only between
    // pages.
    if (i > 0 && !writer.newPage()) {
      *error = QStringLiteral("no se pudo componer el documento");
      return false;
    }
    drawPage(painter, page, unitsToPixels);
  }
  // end() reports whether the PDF could be finished into the buffer, and that becomes the result.
  return painter.end();
}

QString causeOf(const tables::Status& status) { return causeOf(status.osError()); }

// The folder a file of the user's goes into, opened once, and the file's name in it.
struct Place {
  std::unique_ptr<tables::Folder> folder;
  std::string name;
};

// Splits the path into its folder and file name, both in the local file-name encoding. On failure,
// `cause` holds the system error text.
bool openPlace(const QString& path, Place* place, QString* cause) {
  const QFileInfo info(path);
  auto folder = tables::fileSystem().openFolder(
      tables::systemPath(QFile::encodeName(info.path()).toStdString()));
  if (!folder) {
    *cause = causeOf(folder.status());
    return false;
  }
  place->folder = std::move(folder).value();
  place->name = QFile::encodeName(info.fileName()).toStdString();
  return true;
}

// The bytes as a new file beside `name` in the folder, written through to the disk; the cause
// when that cannot be done.
std::optional<tables::FileBeside> writtenBeside(tables::Folder& folder, const std::string& name,
                                                const QByteArray& bytes, QString* cause) {
  // The bytes go into a new file next to the final name. The file at `name` is untouched until the
  // caller uses putInPlace.
  auto beside = tables::FileBeside::create(folder, name);
  if (!beside) {
    *cause = causeOf(beside.status());
    return std::nullopt;
  }
  const auto data = std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                              static_cast<size_t>(bytes.size()));
  tables::Status written = beside->file().writeAt(0, data);
  // A disk that accepts the bytes may still find no room for them when they reach it.
  if (written) written = beside->finish();
  if (!written) {
    *cause = causeOf(written);
    return std::nullopt;
  }
  // The caller receives the finished file, still beside its name, and decides whether and when it
  // replaces the real one.
  return std::move(beside).value();
}

// A cause that is a whole sentence of its own, without its stop, to end another one.
QString withoutStop(QString cause) {
  // For example, "No queda espacio." becomes "No queda espacio", since the enclosing message adds
  // its own full stop.
  if (cause.endsWith(QChar('.'))) cause.chop(1);
  return cause;
}

}  // namespace

// Draws every text of the page with its own font and colour. save and restore keep the caller's
// painter state unchanged.
void drawPage(QPainter& painter, const EmfPage& page, double unitsToPixels) {
  painter.save();
  for (const EmfText& t : page.texts) {
    const QFont font = qtFont(t.font);
    painter.setFont(font);
    painter.setPen(QColor::fromRgb(t.rgb));
    const QFontMetricsF metrics(font, painter.device());
    // The recorded y is the top of the text. Adding the font's ascent, measured on this device,
    // gives the baseline drawText expects.
    const QPointF baseline(t.x * unitsToPixels, t.y * unitsToPixels + metrics.ascent());
    painter.drawText(baseline, QString::fromStdU16String(t.text));
  }
  painter.restore();
}

// Rasterises a page at the given resolution. For example, a 210 mm width at 150 dpi gives 210 /
// 25.4 × 150 ≈ 1240 px. A degenerate page still gets at least 1×1 px.
QImage renderPage(const EmfPage& page, double dotsPerInch) {
  const QSizeF mm = pageSizeMm(page);
  const int w = std::max(1, qRound(mm.width() / 25.4 * dotsPerInch));
  const int h = std::max(1, qRound(mm.height() / 25.4 * dotsPerInch));
  QImage image(w, h, QImage::Format_RGB32);
  // The resolution is stored in dots per metre, for example 150 / 0.0254 ≈ 5906, so the JPEG
  // carries the right physical size.
  image.setDotsPerMeterX(qRound(dotsPerInch / 0.0254));
  image.setDotsPerMeterY(qRound(dotsPerInch / 0.0254));
  // RGB32 pixels start undefined, so the sheet is painted white before any text is drawn.
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  drawPage(painter, page, dotsPerInch / (25.4 * kEmfUnitsPerMm));
  return image;
}

// Installs a channel for printPages and returns the previously installed one; passing null
// restores the scheduler.
JobChannel* setJobChannel(JobChannel* channel) {
  return std::exchange(installedChannel(), channel);
}

// The whole PDF is composed before any contact with the scheduler, so a rendering failure never
// leaves a job behind. Every failure is reported as one sentence naming the printer.
bool printPages(const PrinterSetup& setup, const QString& jobName,
                const std::vector<std::string>& pageFiles, QString* error) {
  auto fail = [&](const QString& cause) {
    *error = QStringLiteral("No se pudo imprimir en \"%1\": %2.")
                 .arg(setup.printerName, withoutStop(cause));
    return false;
  };
  QByteArray document;
  QString cause;
  if (!renderDocument(setup, jobName, pageFiles, &document, &cause)) return fail(cause);

  SchedulerChannel scheduler;
  // An installed channel takes priority. Otherwise the local scheduler object is used, and it
  // lives only for this call.
  JobChannel& channel = installedChannel() ? *installedChannel() : scheduler;
  cause = channel.create(setup.printerName, jobName, setup.pageSize.key());
  if (!cause.isEmpty()) return fail(cause);
  cause = channel.startDocument();
  constexpr qsizetype kChunk = 64 * 1024;
  // Sends the document in 64 KiB pieces and stops at the first error. A 150000-byte document goes
  // out as 65536, 65536 and 18928 bytes.
  for (qsizetype at = 0; cause.isEmpty() && at < document.size(); at += kChunk)
    cause = channel.write(document.mid(at, kChunk));
  if (cause.isEmpty()) cause = channel.finish();
  if (!cause.isEmpty()) {
    // Any failure after the job exists cancels it, so the printer never receives a partial
    // document.
    channel.cancel();
    return fail(cause);
  }
  return true;
}

bool savePdfFile(const QString& path, const QString& title,
                 const std::vector<std::string>& pageFiles, QString* error) {
  // Receives the first libharu error through noteHaruError. The document is freed by HPDF_Free on
  // every return path.
  HPDF_STATUS first = HPDF_OK;
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> pdf(
      HPDF_New(noteHaruError, &first), [](HPDF_Doc d) { HPDF_Free(d); });
  if (!pdf) {
    *error = QStringLiteral("No hay memoria para el archivo PDF.");
    return false;
  }
  // zlib compresses every stream but the page images, which are JPEG already.
  HPDF_SetCompressionMode(pdf.get(), HPDF_COMP_ALL);
  // Characters outside Latin-1 in the title become '?' here.
  const QByteArray titleBytes = title.toLatin1();
  HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_TITLE, titleBytes.constData());
  HPDF_SetInfoAttr(pdf.get(), HPDF_INFO_CREATOR, "Tallomir");
  for (const std::string& file : pageFiles) {
    EmfPage page;
    if (!readPage(file, &page, error)) return false;
    QByteArray jpeg;
    // Each page is rasterised to JPEG and placed as an image, so the PDF looks like the preview
    // rather than holding text.
    if (!encodeJpeg(renderPage(page, kImageDpi), &jpeg)) {
      *error = QStringLiteral("No se pudo comprimir la página.");
      return false;
    }
    const QSizeF mm = pageSizeMm(page);
    // Page size in PDF points. For example, 210 mm becomes 210 / 25.4 × 72 ≈ 595.3 pt.
    const HPDF_REAL w = static_cast<HPDF_REAL>(mm.width() / 25.4 * 72);
    const HPDF_REAL h = static_cast<HPDF_REAL>(mm.height() / 25.4 * 72);
    HPDF_Page p = HPDF_AddPage(pdf.get());
    // If no page could be added, no image is loaded; the null image then sends control to the
    // error below.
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
  // Composed in memory, so that the only writes to the disk are ours, each one checked.
  QByteArray bytes;
  HPDF_UINT32 size = 0;
  // The document is saved into libharu's memory stream and copied out. A short or failed read
  // leaves `size` unequal to the buffer, which is reported as an error.
  if (HPDF_SaveToStream(pdf.get()) == HPDF_OK) {
    bytes.resize(static_cast<qsizetype>(HPDF_GetStreamSize(pdf.get())));
    size = static_cast<HPDF_UINT32>(bytes.size());
    const HPDF_STATUS read =
        HPDF_ReadFromStream(pdf.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    if (read != HPDF_OK && read != HPDF_STREAM_EOF) size = 0;
  }
  if (bytes.isEmpty() || size != static_cast<HPDF_UINT32>(bytes.size())) {
    *error = QStringLiteral("No se pudo componer el archivo PDF (error 0x%1).")
                 .arg(first, 4, 16, QChar('0'));
    return false;
  }
  QString cause;
  Place place;
  // The PDF is written beside its name and only then moved over it, so an existing file is kept
  // whenever any earlier step fails. `cause` holds the failing step's reason.
  if (openPlace(path, &place, &cause)) {
    if (auto written = writtenBeside(*place.folder, place.name, bytes, &cause)) {
      const tables::Status inPlace = written->putInPlace();
      if (inPlace) return true;
      cause = causeOf(inPlace);
    }
  }
  *error = QStringLiteral("No se pudo guardar \"%1\": %2.").arg(path, withoutStop(cause));
  return false;
}

// For example, "informe.JPG" gives the base "informe"; any other ending is kept as it is.
QString pageImageBase(const QString& path) {
  QString base = path;
  if (base.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive)) base.chop(4);
  return base;
}

QString pageImageName(const QString& base, int page) {
  // The page number is zero-padded to four digits, so base "r" and page 3 give "r_0003.jpg". Pages
  // from 10000 onward use more digits.
  return QStringLiteral("%1_%2.jpg").arg(base).arg(page, 4, 10, QChar('0'));
}

// Lists the page numbers of a set already on disk, including hidden files, in ascending order.
std::vector<int> existingPageImages(const QString& base) {
  const QFileInfo where(base);
  const QRegularExpression member(
      QStringLiteral("^%1_(\\d{4,})\\.jpg$").arg(QRegularExpression::escape(where.fileName())));
  std::vector<int> pages;
  for (const QString& name : QDir(where.path()).entryList(QDir::Files | QDir::Hidden)) {
    const QRegularExpressionMatch m = member.match(name);
    // Names that the set's own naming gives, and only those: "_01" is no page of it.
    if (m.hasMatch() && pageImageName(where.fileName(), m.captured(1).toInt()) == name)
      pages.push_back(m.captured(1).toInt());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

// One page as JPEG bytes.
bool pageImage(const std::string& pageFile, QByteArray* jpeg, QString* cause) {
  EmfPage page;
  if (!readPage(pageFile, &page, cause)) return false;
  if (!encodeJpeg(renderPage(page, kImageDpi), jpeg)) {
    *cause = QStringLiteral("no se pudo comprimir la imagen");
    return false;
  }
  return true;
}

// Every page is rendered and written beside its name before any file is replaced. Names are then
// replaced in page order, and a failure at page p reports pages p through the last. For example,
// with 5 pages and page 3 failing, the message names pages 3 to 5.
bool savePageImages(const QString& base, const std::vector<std::string>& pageFiles,
                    QString* error) {
  const QString folder = QFileInfo(base).path();
  // Taken before anything is written, so that pages of the earlier set beyond the new count can be
  // removed at the end.
  const std::vector<int> earlier = existingPageImages(base);
  const int count = static_cast<int>(pageFiles.size());
  auto notSaved = [&](int from, const QString& cause) {
    std::vector<int> pages;
    for (int p = from; p <= count; ++p) pages.push_back(p);
    const QString names =
        numberList(pages, [&](int p) { return QFileInfo(pageImageName(base, p)).fileName(); });
    *error =
        (pages.size() == 1 ? QString::fromUtf8("No se pudo guardar la imagen %1 en \"%2\": %3.")
                           : QString::fromUtf8("No se pudieron guardar las imágenes %1 en "
                                               "\"%2\": %3."))
            .arg(names, folder, withoutStop(cause));
    return false;
  };
  QString cause;
  Place place;
  // All pages share one folder, opened from page 1's name. With no pages, nothing is opened, and
  // every earlier page is removed below.
  if (count > 0 && !openPlace(pageImageName(base, 1), &place, &cause)) return notSaved(1, cause);
  // Every page is whole beside its name before any file of the set is replaced; what is still
  // beside its name when this returns is removed.
  std::vector<tables::FileBeside> pages;
  for (int p = 1; p <= count; ++p) {
    QByteArray jpeg;
    const std::string name =
        QFile::encodeName(QFileInfo(pageImageName(base, p)).fileName()).toStdString();
    // No file has been replaced yet at this point, so the whole set, from page 1 on, is reported
    // as not saved.
    if (!pageImage(pageFiles[p - 1], &jpeg, &cause)) return notSaved(1, cause);
    auto written = writtenBeside(*place.folder, name, jpeg, &cause);
    if (!written) return notSaved(1, cause);
    pages.push_back(std::move(*written));
  }
  // Replacement goes in page order. An error stops it there, leaving the earlier pages already
  // replaced.
  for (int p = 1; p <= count; ++p) {
    if (const tables::Status inPlace = pages[p - 1].putInPlace(); !inPlace)
      return notSaved(p, causeOf(inPlace));
  }
  // The earlier set's pages beyond the new ones would pass for part of this report.
  for (int p : earlier)
    if (p > count) QFile::remove(pageImageName(base, p));
  // Removal of the stale earlier pages is not checked, so success depends only on the new pages
  // being put in place.
  return true;
}

}  // namespace kit::print
