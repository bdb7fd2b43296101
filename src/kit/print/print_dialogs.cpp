// The print system's modal windows: the printer chooser and the print preview.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <array>

#include "kit/internal/print_internal.h"
#include "kit/internal/qt_bridge.h"
#include "kit/internal/qt_text.h"
#include "runtime/settings.h"

namespace kit::print {

namespace {

// Runs the hook once the window is up, from inside its modal loop.
template <class Hook, class Target>
void runHookWhenShown(QDialog* dialog, const Hook& hook, Target& target) {
  if (!hook) return;
  // A zero-delay single shot fires only once the dialog's modal loop is running, so the hook sees
  // the window already shown. The hook is copied, but the target is captured by reference. Using
  // the dialog as the timer's context drops the call if the dialog is destroyed first.
  QTimer::singleShot(0, dialog, [hook, &target] { hook(target); });
}

// A modal list of the system's printers. It also implements PrinterChooser, so a hook can read and
// drive the list. runPrinterChooser runs exec() on it and then reads chosen().
class ChooserDialog final : public QDialog, public PrinterChooser {
 public:
  ChooserDialog() : QDialog(QApplication::activeWindow()) {
    setWindowTitle(QStringLiteral("Seleccionar Impresora"));
    setModal(true);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("Impresoras"));
    QStringList names = QPrinterInfo::availablePrinterNames();
    // Names are sorted case-insensitively. Ties are broken by the case-sensitive comparison, so
    // names that differ only in case still get a fixed order: "HP" sorts before "hp".
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
      const int c = QString::compare(a, b, Qt::CaseInsensitive);
      return c != 0 ? c < 0 : a < b;
    });
    list_->addItems(names);
    // indexOf gives -1 when the default printer is not in the list. No row is then preselected,
    // and chosen() stays empty unless the user picks a row.
    const int def = static_cast<int>(names.indexOf(QPrinterInfo::defaultPrinterName()));
    if (def >= 0) list_->setCurrentRow(def);
    auto* ok = new QPushButton(QStringLiteral("Aceptar"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    ok->setObjectName(QStringLiteral("Aceptar"));
    cancel->setObjectName(QStringLiteral("Cancelar"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    resize(320, 260);
  }

  // Returns empty after a cancel or close. It also returns empty when no item is both current and
  // selected, because an item can be current without being selected.
  QString chosen() const {
    if (result() != QDialog::Accepted) return {};
    const QListWidgetItem* item = list_->currentItem();
    return item && item->isSelected() ? item->text() : QString();
  }

  // Returns the names in the list's sorted order, not the system's order.
  std::vector<std::string> items() const override {
    std::vector<std::string> out;
    for (int i = 0; i < list_->count(); ++i) out.push_back(fromQt(list_->item(i)->text()));
    return out;
  }
  // Uses the same current-and-selected test as chosen(), so both agree on when nothing is picked.
  int selectedIndex() const override {
    const QListWidgetItem* item = list_->currentItem();
    return item && item->isSelected() ? list_->row(item) : -1;
  }
  void select(int index) override { list_->setCurrentRow(index); }
  void accept() override { QDialog::accept(); }
  void cancel() override { QDialog::reject(); }
  void close() override { QDialog::close(); }
  WidgetHandle widget() override { return handleOf(this); }

 protected:
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    // A dialog can be hidden and shown again. The flag makes sure the hook is scheduled only on
    // the first show.
    if (!hooked_) {
      hooked_ = true;
      runHookWhenShown(this, printerChooserHook(), *this);
    }
  }

 private:
  QListWidget* list_;
  bool hooked_ = false;
};

// Shows the recorded pages one at a time, with buttons for navigation, zoom, printing and saving.
// It implements Preview, so a hook can drive it through the same methods the buttons call.
// current_ is a 1-based index into files_, and 0 means there are no pages.
class PreviewDialog final : public QDialog, public Preview {
 public:
  // Example: three page files with missing {2} give reportPages_ 4 and pageNumbers_ {1, 3, 4}. The
  // second page shown is then labelled "Página 3 de 4".
  PreviewDialog(const PrinterSetup& setup, const QString& jobName, std::vector<std::string> files,
                const std::vector<int>& missing)
      : QDialog(QApplication::activeWindow()),
        setup_(setup),
        jobName_(jobName),
        files_(std::move(files)),
        incomplete_(!missing.empty()),
        reportPages_(static_cast<int>(files_.size() + missing.size())) {
    // Each shown page keeps its number in the report: the missing ones leave gaps.
    for (int page = 1; page <= reportPages_; ++page)
      if (std::find(missing.begin(), missing.end(), page) == missing.end())
        pageNumbers_.push_back(page);
    setWindowTitle(QStringLiteral("Vista previa - %1").arg(jobName));
    setModal(true);
    setSizeGripEnabled(true);
    auto* bar = new QHBoxLayout;
    auto button = [&](const char* text, const char* name, auto slot) {
      auto* b = new QPushButton(QString::fromUtf8(text), this);
      b->setObjectName(QString::fromLatin1(name));
      // With auto-default off, a focused button does not become the dialog's default, so Enter
      // does not trigger it.
      b->setAutoDefault(false);
      // As wide as its text needs, no wider: the whole bar fits a 1024-pixel screen.
      b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 16);
      connect(b, &QPushButton::clicked, this, slot);
      bar->addWidget(b);
      return b;
    };
    // Each button calls the Preview override, so clicks and hook calls follow the same path.
    first_ = button("Primera", "Primera", [this] { first(); });
    previous_ = button("Anterior", "Anterior", [this] { previous(); });
    next_ = button("Siguiente", "Siguiente", [this] { next(); });
    last_ = button("Última", "Ultima", [this] { last(); });
    // Its minimum width is measured against the label for the last page number and against the
    // no-pages text, plus margins and 8 pixels.
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("Estado"));
    status_->setAlignment(Qt::AlignCenter);
    // As wide as the widest text it will show, so that no page's text is ever cut.
    status_->setMinimumWidth(
        std::max(status_->fontMetrics().horizontalAdvance(statusText(reportPages_)),
                 status_->fontMetrics().horizontalAdvance(QString::fromUtf8("Sin páginas"))) +
        2 * status_->margin() + 8);
    bar->addWidget(status_);
    zoomIn_ = button("Acercar", "Acercar", [this] { zoomIn(); });
    zoomOut_ = button("Alejar", "Alejar", [this] { zoomOut(); });
    print_ = button("Imprimir", "Imprimir", [this] { print(); });
    savePdf_ = button("Guardar PDF", "GuardarPDF", [this] { savePdf(); });
    saveImages_ = button("Guardar imágenes", "GuardarImagenes", [this] { saveImages(); });
    button("Cerrar", "Cerrar", [this] { close(); });
    bar->addStretch();

    // The label gets no parent here. The scroll area takes ownership of it through setWidget.
    page_ = new QLabel;
    page_->setObjectName(QStringLiteral("Pagina"));
    page_->setAlignment(Qt::AlignCenter);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("Hoja"));
    scroll->setWidget(page_);
    // The area resizes the label to fill the viewport, and the label's centre alignment keeps a
    // small page in the middle.
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setBackgroundRole(QPalette::Dark);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    // The notice is added only when pages are missing. Its text says the report will be neither
    // printed nor saved.
    if (incomplete_) {
      auto* notice = new QLabel(missingNotice(missing), this);
      notice->setObjectName(QStringLiteral("Aviso"));
      notice->setWordWrap(true);
      layout->addWidget(notice);
    }
    layout->addWidget(scroll, 1);
    fitToScreen(QSize(1000, 720));
    // current_ 0 makes showCurrent disable every button and show the no-pages texts.
    current_ = files_.empty() ? 0 : 1;
    showCurrent();
  }

  // Counts only the recorded files, not reportPages_. currentPage() is likewise the index among
  // those files, not the report's page number.
  int pageCount() const override { return static_cast<int>(files_.size()); }
  int currentPage() const override { return current_; }
  void first() override { go(1); }
  void previous() override { go(current_ - 1); }
  void next() override { go(current_ + 1); }
  void last() override { go(pageCount()); }
  void zoomIn() override { setZoomIndex(zoomIndex_ + 1); }
  void zoomOut() override { setZoomIndex(zoomIndex_ - 1); }
  // zoomIndex_ starts at 2, which is 1.0 in kZooms.
  double zoom() const override { return kZooms[zoomIndex_]; }

  bool print() override {
    // An empty or incomplete report is refused here as well as through the disabled button, so a
    // hook calling print() directly gets the same rule.
    if (files_.empty() || incomplete_) return false;
    QString error;
    if (printPages(setup_, jobName_, files_, &error)) return true;
    // A failure is reported in a message box and also returns false.
    showMessage(this, QStringLiteral("Error!"), error);
    return false;
  }
  bool savePdf() override {
    if (files_.empty() || incomplete_) return false;
    const QString path = askSaveFileName(this, QStringLiteral("Guardar como PDF"),
                                         QStringLiteral("%1.pdf").arg(kDefaultFileName),
                                         QStringLiteral("Archivos PDF (*.pdf)"));
    if (path.isEmpty()) return false;
    QString error;
    // withSuffix adds ".pdf" unless the chosen name already ends with it in any case. "informe"
    // becomes "informe.pdf", and "A.PDF" stays as it is.
    if (savePdfFile(withSuffix(path, QStringLiteral(".pdf")), jobName_, files_, &error))
      return true;
    showMessage(this, QStringLiteral("Error!"), error);
    return false;
  }
  bool saveImages() override {
    if (files_.empty() || incomplete_) return false;
    const QString title = QString::fromUtf8("Guardar imágenes");
    // The files written are the set's, not the name chosen: the question is about them.
    const QString path =
        askSaveFileName(this, title, QStringLiteral("%1.jpg").arg(kDefaultFileName),
                        QString::fromUtf8("Imágenes JPEG (*.jpg)"), OverwriteQuestion::kCallerAsks);
    // The file dialog is told not to ask about overwriting. Instead, the files actually written
    // are derived from the chosen name through pageImageBase.
    if (path.isEmpty()) return false;
    const QString base = pageImageBase(path);
    // All page images that already exist under that base are named in a single question, worded in
    // the singular for one file and in the plural for more.
    if (const std::vector<int> earlier = existingPageImages(base); !earlier.empty()) {
      const QString names = numberList(
          earlier, [&](int page) { return QFileInfo(pageImageName(base, page)).fileName(); });
      const QString question =
          earlier.size() == 1
              ? QString::fromUtf8("El fichero %1 ya existe.\n¿Desea reemplazarlo?").arg(names)
              : QString::fromUtf8("Los ficheros %1 ya existen.\n¿Desea reemplazarlos?").arg(names);
      // Answering no returns false without writing anything.
      if (!askYesNo(this, title, question)) return false;
    }
    QString error;
    if (savePageImages(base, files_, &error)) return true;
    showMessage(this, QStringLiteral("Error!"), error);
    return false;
  }
  void close() override { QDialog::close(); }
  // Runs the dialog's close handling on a fresh close event, as a window-manager close would. It
  // rejects the dialog only if that handling leaves the event accepted, which is a QEvent's
  // initial state.
  void closeByWindowManager() override {
    QCloseEvent event;
    closeEvent(&event);
    if (event.isAccepted()) QDialog::reject();
  }
  // Returns a copy of the file list.
  std::vector<std::string> pageFiles() const override { return files_; }
  WidgetHandle widget() override { return handleOf(this); }
  // The label that holds the rendered page, or the error or no-pages text.
  WidgetHandle pageView() override { return handleOf(page_); }

 protected:
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    if (!hooked_) {
      hooked_ = true;
      runHookWhenShown(this, previewHook(), *this);
    }
  }

 private:
  // Ascending, and indexed by zoomIndex_. setZoomIndex clamps to these seven entries.
  static constexpr std::array<double, 7> kZooms = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};

  // The window at its wanted size, or smaller, so that it lies on the screen frame and all, centred
  // there. Its frame is not known before it is shown: the owner's, drawn by the same window
  // manager, stands for it.
  void fitToScreen(QSize wanted) {
    // With no primary screen there is nothing to fit against, so the wanted size is used as it is.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
      resize(wanted);
      return;
    }
    const QRect area = screen->availableGeometry();
    QMargins frame;
    // When the owner has no native window, the frame margins stay zero.
    if (const QWidget* owner = parentWidget(); owner && owner->windowHandle())
      frame = owner->windowHandle()->frameMargins();
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    // Example: an available area of 1024x768 at (0,0) with margins 8, 30, 8, 8 gives a frame of
    // 16x38. The bound is then 1008x730, so 1000x720 stays. The minimum size hint still wins if it
    // is larger.
    resize(wanted.boundedTo(area.size() - frameSize).expandedTo(minimumSizeHint()));
    const QSize outer = size() + frameSize;
    // With the example above, the outer size is 1016x758 and the window moves to (4, 5). max(0, …)
    // keeps the top-left corner inside the area when the minimum size made the window larger than
    // the area.
    move(area.left() + std::max(0, (area.width() - outer.width()) / 2),
         area.top() + std::max(0, (area.height() - outer.height()) / 2));
  }

  // page is the report's page number, not the index among the files.
  QString statusText(int page) const {
    return QString::fromUtf8("Página %1 de %2").arg(page).arg(reportPages_);
  }

  static QString missingNotice(const std::vector<int>& missing) {
    const QString pages = numberList(missing, [](int page) { return QString::number(page); });
    // Chooses the singular or the plural sentence by the number of missing pages.
    return (missing.size() == 1 ? QString::fromUtf8("Informe incompleto: falta la página %1.")
                                : QString::fromUtf8("Informe incompleto: faltan las páginas %1."))
               .arg(pages) +
           QString::fromUtf8(" No se imprimirá ni se guardará.");
  }

  static QString withSuffix(QString path, const QString& suffix) {
    if (!path.endsWith(suffix, Qt::CaseInsensitive)) path += suffix;
    return path;
  }

  // Does nothing without pages. Example: with three files and page 3 shown, next() asks for 4,
  // which clamps to 3, equals current_, and returns. Only a real change clears cached_, so the new
  // page's file is read.
  void go(int page) {
    if (files_.empty()) return;
    page = std::clamp(page, 1, pageCount());
    if (page == current_) return;
    current_ = page;
    cached_ = false;
    showCurrent();
  }

  // A zoom change keeps cached_, so showCurrent renders the page already read again without
  // reading its file.
  void setZoomIndex(int index) {
    index = std::clamp(index, 0, static_cast<int>(kZooms.size()) - 1);
    if (index == zoomIndex_) return;
    zoomIndex_ = index;
    showCurrent();
  }

  void showCurrent() {
    // Every button depends on there being a page. The three output buttons also need a complete
    // report.
    const bool any = current_ > 0;
    first_->setEnabled(any && current_ > 1);
    previous_->setEnabled(any && current_ > 1);
    next_->setEnabled(any && current_ < pageCount());
    last_->setEnabled(any && current_ < pageCount());
    zoomIn_->setEnabled(any && zoomIndex_ + 1 < static_cast<int>(kZooms.size()));
    zoomOut_->setEnabled(any && zoomIndex_ > 0);
    print_->setEnabled(any && !incomplete_);
    savePdf_->setEnabled(any && !incomplete_);
    saveImages_->setEnabled(any && !incomplete_);
    if (!any) {
      status_->setText(QString::fromUtf8("Sin páginas"));
      page_->setText(QString::fromUtf8("No hay páginas para mostrar."));
      return;
    }
    // pageNumbers_ turns the file index into the report's page number, so gaps left by missing
    // pages show.
    status_->setText(statusText(pageNumbers_[current_ - 1]));
    if (!cached_) {
      std::string error;
      // cached_ is set before the read, so a file that fails is not read again on each zoom
      // change. Its error text stays shown until another page is chosen.
      cached_ = true;
      if (!readEmfPage(files_[current_ - 1], &shown_, &error)) {
        // Clearing shown_ keeps a failed read from leaving half of a page behind.
        shown_ = EmfPage{};
        page_->setPixmap({});
        page_->setText(QString::fromStdString(error));
        return;
      }
    }
    // The second argument is 96 times the zoom: 144 at a zoom of 1.5.
    page_->setPixmap(QPixmap::fromImage(renderPage(shown_, 96.0 * zoom())));
  }

  PrinterSetup setup_;
  QString jobName_;
  std::vector<std::string> files_;
  bool incomplete_;               // some pages of the report could not be recorded
  int reportPages_;               // the report's pages, the missing ones included
  std::vector<int> pageNumbers_;  // each shown page's number in the report
  int current_ = 0;
  int zoomIndex_ = 2;
  bool cached_ = false;
  bool hooked_ = false;
  EmfPage shown_;  // the current page, read from its file
  QPushButton *first_, *previous_, *next_, *last_, *zoomIn_, *zoomOut_, *print_, *savePdf_,
      *saveImages_;
  QLabel* status_;
  QLabel* page_;
};

}  // namespace

namespace {

// The file list's own columns in the user's language: Qt writes a folder's type and a file's
// size and date in the system's locale, which knows nothing of the kit's language.
class SpanishFileColumns final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  // Only the display role is replaced, and only when the source is a QFileSystemModel. Its columns
  // are name, size, type and date.
  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files) return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    switch (index.column()) {
      case 1:
        // Folders have no size of their own, so Qt's text is kept for them.
        if (!files->isDir(source)) return spanish.formattedDataSize(files->size(source));
        break;
      case 2:
        // Files keep Qt's type text. Only folders get the Spanish word.
        if (files->isDir(source)) return QStringLiteral("Carpeta");
        break;
      case 3:
        // Every row's date is formatted in Spanish short format.
        return spanish.toString(files->lastModified(source), QLocale::ShortFormat);
      default:
        break;
    }
    return QIdentityProxyModel::data(index, role);
  }
};

}  // namespace

QString runSaveFileDialog(QWidget* parent, const QString& title, const QString& path,
                          const QString& filter, bool confirmOverwrite) {
  // The toolkit's own dialog, not the desktop's, so that its texts are the kit's.
  QFileDialog dialog(parent, title, QFileInfo(path).path(), filter);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // With confirmOverwrite false, Qt asks nothing, so callers such as saveImages can ask their own
  // question.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The proxy is given the dialog as parent, so it is destroyed along with the dialog.
  if (rt::settings().kitLanguage == "ES") dialog.setProxyModel(new SpanishFileColumns(&dialog));
  dialog.selectFile(QFileInfo(path).fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

QString runPrinterChooser() {
  ChooserDialog dialog;
  dialog.exec();
  // Returns empty when the user cancels or nothing is selected.
  return dialog.chosen();
}

void runPreview(const PrinterSetup& setup, const QString& jobName,
                const std::vector<std::string>& pageFiles, const std::vector<int>& missingPages) {
  // The dialog copies the file list and blocks in exec() until it is closed.
  PreviewDialog dialog(setup, jobName, pageFiles, missingPages);
  dialog.exec();
}

}  // namespace kit::print
