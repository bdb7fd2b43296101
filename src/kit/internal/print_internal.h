// What the print system's parts share among themselves: the printer set-up, the drawing of a
// recorded page, the PDF and image writers, and the dialogs that tests answer through hooks.
#pragma once

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "kit/print/emf_page.h"
#include "kit/print/print_system.h"

class QFont;
class QPainter;
class QWidget;

namespace kit::print {

struct PrinterSetup {
  QString printerName;  // as Qt names it
  QPageLayout::Orientation orientation = QPageLayout::Portrait;
  QPageSize pageSize{QPageSize::A4};
};

// The recorded font as Qt draws and measures it: its em height (0.01 mm) as points, unhinted and
// from an outline font, so that measured advances are the drawn ones at any size.
QFont qtFont(const EmfFont& font);

// Draws the page's texts; unitsToPixels converts the page's 0.01 mm units to the painter's pixels.
void drawPage(QPainter& painter, const EmfPage& page, double unitsToPixels);
// The page on white paper at the given resolution.
QImage renderPage(const EmfPage& page, double dotsPerInch);

// Resolution of the page images in a saved PDF file and in saved page images.
inline constexpr double kImageDpi = 150;

// The scheduler's side of one print job, step by step. Each step answers empty text when it went
// well, else its cause in the user's words. Tests put a failing one in the scheduler's place.
class JobChannel {
 public:
  virtual ~JobChannel() = default;
  // A job on the printer's queue under the title, for paper of the media name ("A4").
  virtual QString create(const QString& printer, const QString& title, const QString& media) = 0;
  // The job's one document, a PDF file, whose bytes follow.
  virtual QString startDocument() = 0;
  virtual QString write(const QByteArray& bytes) = 0;
  virtual QString finish() = 0;
  // After a failed step, for a job that was created: the scheduler drops it.
  virtual void cancel() = 0;
};
// Installs the channel (not owned) for the next jobs; nullptr restores the scheduler's. Returns
// the one it replaces.
JobChannel* setJobChannel(JobChannel* channel);

// The pages as one PDF document, drawn in memory, handed to the printer's queue through the job
// channel; a failure of any step gives *error naming the printer and the cause.
bool printPages(const PrinterSetup& setup, const QString& jobName,
                const std::vector<std::string>& pageFiles, QString* error);
// The file is written whole beside its name and then put in its place, so a failure leaves an
// earlier file of that name as it was and nothing half-written.
bool savePdfFile(const QString& path, const QString& title,
                 const std::vector<std::string>& pageFiles, QString* error);
// The names of the page images for path: <base>_<nnnn>.jpg, base being path without ".jpg".
QString pageImageBase(const QString& path);
QString pageImageName(const QString& base, int page);
// The existing files of the set under base: their page numbers, ascending.
std::vector<int> existingPageImages(const QString& base);
// Writes one JPEG per page under base, each beside its name until all are whole, then puts them
// in their places and removes the earlier set's other pages, so the folder holds exactly the new
// set. On a failure nothing half-written remains and *error names the files not saved.
bool savePageImages(const QString& base, const std::vector<std::string>& pageFiles, QString* error);

// "2", "2 y 4", "2 a 5", "2, 4 y 7 a 9": the numbers, ascending, with runs joined, each one
// written by the function given.
QString numberList(const std::vector<int>& numbers, const std::function<QString(int)>& write);

// A message box, or the test hook's answer.
void showMessage(QWidget* parent, const QString& title, const QString& text);
// A save-file dialog with the default name, or the test hook's answer; empty when cancelled.
// The dialog asks before a chosen file is replaced unless the caller asks itself.
enum class OverwriteQuestion { kDialogAsks, kCallerAsks };
QString askSaveFileName(QWidget* parent, const QString& title, const QString& defaultName,
                        const QString& filter,
                        OverwriteQuestion question = OverwriteQuestion::kDialogAsks);
// The toolkit's save-file dialog at the path; empty when cancelled. Every text it shows is in the
// kit's language, the type and date columns of its file list included.
QString runSaveFileDialog(QWidget* parent, const QString& title, const QString& path,
                          const QString& filter, bool confirmOverwrite);
// A yes/no question box, or the message hook's answer.
bool askYesNo(QWidget* parent, const QString& title, const QString& text);

// Removes the page files of the document being recorded, if any: for an end of the program in the
// middle of a report.
void discardDocument();

// Runs the modal preview of the page files; returns when it is closed. With missing pages (their
// numbers in the document) the preview shows each page under its number in the report, says
// which pages are missing, and neither prints nor saves it.
void runPreview(const PrinterSetup& setup, const QString& jobName,
                const std::vector<std::string>& pageFiles, const std::vector<int>& missingPages);
// Runs the modal printer chooser; empty when nothing was chosen.
QString runPrinterChooser();

const PrinterChooserHook& printerChooserHook();
const PreviewHook& previewHook();

}  // namespace kit::print
