// The kit's print system: printer chooser, printer set-up, pages recorded for a preview, and the
// modal preview from which the user prints, saves a PDF file or saves page images.
//
// A report uses it in this order:
//   getPrinter() -> setPrinterProperties(...) -> setPreview(true) -> startDoc()
//   { startPage() -> printText(...)* -> endPage() }* -> endDoc()   (shows the preview)
//
// Positions are millimetres from the top-left corner of the paper; a text's position is the
// top-left corner of its text. Texts and names are Windows-1252, as the program holds them.
//
// Each ended page is written at once as an enhanced metafile in the temporary folder (TMPDIR, else
// /tmp) named <yyyymmddhhmmss><ccc>_print_preview_<nnnn>.Emf: the document's start by the
// runtime's clock (rt::setClock), then the first count from 000 that no other document of that
// second uses; only the page being recorded is held in memory. The files are deleted when the
// preview closes, however it is closed, and when a new document starts over one that was never
// ended.
//
// Everything runs on the user-interface thread; the chooser and the preview are modal and return
// when their window is gone. The state is process-wide: one document at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/widget_handle.h"

namespace kit::print {

inline constexpr const char* kDefaultJobName = "Print System";
inline constexpr const char* kDefaultFileName = "PrintFile";

enum class Orientation { kPortrait, kLandscape };
enum class PaperSize { kA4, kLetter, kLegal };

// How a text is drawn. color is 0xRRGGBB.
struct TextStyle {
  std::string fontName = "Arial";
  double pointSize = 10;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
  uint32_t color = 0x000000;
};

// Modal window "Seleccionar Impresora" with the installed printers sorted by name, the default
// printer preselected, "Aceptar" and "Cancelar". Returns the chosen name, or empty text when the
// user cancels or closes the window, or when no printer is selected or none is installed.
std::string getPrinter();

// Prepares the printer for the next document: orientation and paper size, every other setting at
// the printer's own default. A printer that cannot take one of them gets a message box "Error!"
// for each ("Printer Configuration Failed: ORIENTATION Property Not Supported By Selected
// Printer", "... PAPERSIZE ..."); the result is then false and the set-up is not kept. A
// temporary folder that is missing or takes no file is told first, in a box "Error!" of its own:
// the printer's description lives there while it is read.
bool setPrinterProperties(const std::string& printerName,
                          Orientation orientation = Orientation::kPortrait,
                          PaperSize paper = PaperSize::kA4);

// Pages are recorded for the preview (on) or printed when the document ends (off).
void setPreview(bool on);

// Starts a document on the set-up printer (or, without set-up, on the default printer with A4
// portrait). Pages of a document that was never ended are discarded first. Returns false when no
// page file can be created in the temporary folder.
bool startDoc();
void startPage();
// Draws text with its top-left corner at (rowMm, columnMm), left-aligned, on a transparent
// background. Outside a started page it does nothing.
void printText(double rowMm, double columnMm, const std::string& text, const TextStyle& style = {});
// Writes the page's file. Pages whose files cannot be written are reported when the document
// ends, in one box "Error!" that names them; the preview then shows the pages that could be
// written, says that the report is incomplete, and neither prints nor saves it.
void endPage();
// Preview on: shows the modal preview and returns when it has been closed; the page files are then
// deleted. Preview off: prints the pages to the printer and deletes the files. A job that the
// printer's queue does not accept gets a box "Error!" naming the printer.
void endDoc();

// ---- Test hooks -------------------------------------------------------------------------------

// Reached by the hooks below; methods act as the user's clicks would.
class PrinterChooser {
 public:
  virtual ~PrinterChooser() = default;
  virtual std::vector<std::string> items() const = 0;  // as listed, Windows-1252
  virtual int selectedIndex() const = 0;               // -1 when none
  virtual void select(int index) = 0;
  virtual void accept() = 0;  // "Aceptar"
  virtual void cancel() = 0;  // "Cancelar"
  virtual void close() = 0;   // the window manager's close request
  virtual WidgetHandle widget() = 0;
};

class Preview {
 public:
  virtual ~Preview() = default;
  virtual int pageCount() const = 0;
  virtual int currentPage() const = 0;  // 1-based, 0 when there is no page
  virtual void first() = 0;
  virtual void previous() = 0;
  virtual void next() = 0;
  virtual void last() = 0;
  virtual void zoomIn() = 0;
  virtual void zoomOut() = 0;
  virtual double zoom() const = 0;  // 1.0 shows the page at 96 dots per inch
  virtual bool print() = 0;         // "Imprimir": to the chosen printer; false when it failed
  virtual bool savePdf() = 0;     // "Guardar PDF": asks a file name; false when cancelled or failed
  virtual bool saveImages() = 0;  // "Guardar imágenes": one JPEG per page
  virtual void close() = 0;       // "Cerrar"
  virtual void closeByWindowManager() = 0;
  virtual std::vector<std::string> pageFiles() const = 0;  // the .Emf files, in page order
  virtual WidgetHandle widget() = 0;                       // the preview window
  virtual WidgetHandle pageView() = 0;                     // the widget showing the current page
};

// Called when the chooser or the preview has been shown, from inside its modal loop. An empty
// function removes the hook. Each setter returns the hook it replaces.
using PrinterChooserHook = std::function<void(PrinterChooser&)>;
using PreviewHook = std::function<void(Preview&)>;
PrinterChooserHook setPrinterChooserHook(PrinterChooserHook hook);
PreviewHook setPreviewHook(PreviewHook hook);
// Answers the next file dialogs instead of the user: called with the dialog's default file name
// (starting from kDefaultFileName); return the chosen path, or empty text to cancel.
using FileDialogHook = std::function<std::string(const std::string& defaultName)>;
FileDialogHook setFileDialogHook(FileDialogHook hook);
// The print system's message boxes ("Error!", error icon, OK) go through the kit's message hook
// (kit::setMessageHook).

}  // namespace kit::print
