// What the print system's parts share among themselves: the printer set-up, the drawing of a
// recorded page, the PDF and image writers, and the dialogs that tests answer through hooks.
#pragma once

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <string>
#include <vector>

#include "kit/print/emf_page.h"
#include "kit/print/print_system.h"

class QPainter;
class QWidget;

namespace kit::print {

struct PrinterSetup {
  QString printerName;  // as Qt names it
  QPageLayout::Orientation orientation = QPageLayout::Portrait;
  QPageSize pageSize{QPageSize::A4};
};

// Draws the page's texts; unitsToPixels converts the page's 0.01 mm units to the painter's pixels.
void drawPage(QPainter& painter, const EmfPage& page, double unitsToPixels);
// The page on white paper at the given resolution.
QImage renderPage(const EmfPage& page, double dotsPerInch);

// Resolution of the page images in a saved PDF file and in saved page images.
inline constexpr double kImageDpi = 150;

bool printPages(const PrinterSetup& setup, const QString& jobName,
                const std::vector<std::string>& pageFiles, QString* error);
bool savePdfFile(const QString& path, const QString& title,
                 const std::vector<std::string>& pageFiles, QString* error);
// Writes <base>_<nnnn>.jpg for each page, base being path without its ".jpg".
bool savePageImages(const QString& path, const std::vector<std::string>& pageFiles, QString* error);

// A message box, or the test hook's answer.
void showMessage(QWidget* parent, const QString& title, const QString& text);
// A save-file dialog with the default name, or the test hook's answer; empty when cancelled.
QString askSaveFileName(QWidget* parent, const QString& title, const QString& defaultName,
                        const QString& filter);

// Runs the modal preview of the page files; returns when it is closed. With missing pages (their
// numbers in the document) the preview says that the report is incomplete and neither prints
// nor saves it.
void runPreview(const PrinterSetup& setup, const QString& jobName,
                const std::vector<std::string>& pageFiles, const std::vector<int>& missingPages);
// Runs the modal printer chooser; empty when nothing was chosen.
QString runPrinterChooser();

const PrinterChooserHook& printerChooserHook();
const PreviewHook& previewHook();

}  // namespace kit::print
