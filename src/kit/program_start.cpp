#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QShortcut>
#include <QSpacerItem>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

#include "kit/internal/kit_internal.h"
#include "kit/internal/print_internal.h"
#include "kit/internal/qt_bridge.h"
#include "kit/kit.h"
#include "kit/wait_window.h"
#include "runtime/error.h"
#include "runtime/errorlog.h"
#include "runtime/settings.h"

namespace kit {
namespace {

MessageHook& messageHook() {
  static MessageHook hook;
  return hook;
}

std::function<void()>& closeAllTablesHook() {
  static std::function<void()> hook;
  return hook;
}

// Room beside a title in the window manager's title bar: the window's icon and its buttons.
constexpr int kTitleBarRoom = 120;

// A box sizes itself to its text; a short text under a longer title would leave the title cut
// short in the title bar. The box is made at least as wide as its whole title needs.
void keepTitleWhole(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

bool showMessageBox(MessageKind kind, const std::string& text, const std::string& title,
                    QWidget* parent) {
  if (auto& hook = messageHook()) return hook(MessageShown{kind, title, text});
  QMessageBox box(parent);
  // Qt shows the program's file name in place of an empty title: a blank keeps the bar empty.
  box.setWindowTitle(title.empty() ? QStringLiteral(" ") : toQt(title));
  // The texts are the program's own and the error handler's, which carry file and field names
  // read from disk: never markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(toQt(text));
  switch (kind) {
    case MessageKind::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageKind::kExclamation:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageKind::kStop:
      box.setIcon(QMessageBox::Critical);
      break;
    case MessageKind::kYesNo:
      box.setIcon(QMessageBox::Question);
      break;
  }
  if (kind == MessageKind::kYesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.button(QMessageBox::Yes)->setText(rt::settings().kitLanguage == "ES" ? "&S\u00ed" : "&Yes");
    box.button(QMessageBox::No)->setText("&No");
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  box.setWindowModality(Qt::ApplicationModal);
  keepTitleWhole(box);
  // Ctrl+C copies the box as the desktop it was made for does: title, text and buttons.
  auto* copy = new QShortcut(QKeySequence::Copy, &box);
  QObject::connect(copy, &QShortcut::activated, &box, [&box, &title] {
    const QString rule = "---------------------------\n";
    QString buttons;
    for (QAbstractButton* b : box.buttons()) buttons += b->text().remove('&') + "   ";
    QGuiApplication::clipboard()->setText(rule + toQt(title) + "\n" + rule + box.text() + "\n" +
                                          rule + buttons.trimmed() + "\n" + rule);
  });
  return box.exec() == QMessageBox::Yes || kind != MessageKind::kYesNo;
}

namespace {

bool showMessage(MessageKind kind, const std::string& text, const std::string& title) {
  return showMessageBox(kind, text, title, QApplication::activeWindow());
}

[[noreturn]] void endProcess() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

void MSGINFO(const std::string& text, const std::string& title) {
  showMessage(MessageKind::kInformation, text, title);
}
void MSGEXCLAMATION(const std::string& text, const std::string& title) {
  showMessage(MessageKind::kExclamation, text, title);
}
void MSGSTOP(const std::string& text, const std::string& title) {
  showMessage(MessageKind::kStop, text, title);
}
bool MSGYESNO(const std::string& text, const std::string& title) {
  return showMessage(MessageKind::kYesNo, text, title);
}

MessageHook setMessageHook(MessageHook hook) {
  return std::exchange(messageHook(), std::move(hook));
}

std::function<void()> setCloseAllTables(std::function<void()> closeAll) {
  return std::exchange(closeAllTablesHook(), std::move(closeAll));
}

void closeAllTables() {
  if (auto& hook = closeAllTablesHook()) hook();
}

void quitProgram() {
  runReleaseActions();
  releaseHotKeys();
  closeAllTables();
  endProcess();
}

void installErrorHandler() {
  rt::setErrorHandler([](const rt::ErrorRecord& record) {
    // An error while the handler closes the tables must not start a second report.
    static bool reporting = false;
    if (reporting) return rt::ErrorAction::kDefault;
    std::optional<rt::ErrorReport> report = rt::reportError(record);
    if (!report) return rt::ErrorAction::kDefault;
    reporting = true;
    // The program ends here: a report's page files would stay in the temporary folder for good.
    print::discardDocument();
    closeAllTables();
    // The step the wait window announced has ended: it must not cover the report.
    hideWaitWindow();
    showMessage(MessageKind::kStop, report->boxText(), "Program Error");
    endProcess();
  });
}

void registerFonts() {
  // Tahoma's metric twin ships with Wine, in a folder fontconfig does not scan.
  for (const char* file :
       {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
    QFontDatabase::addApplicationFont(file);
  }
  QFont::insertSubstitution("MS Sans Serif", "Tahoma");
}

void useKitLanguage() {
  static QTranslator* translator = nullptr;
  if (translator) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
  }
  if (rt::settings().kitLanguage != "ES") {
    QLocale::setDefault(QLocale::system());
    return;
  }
  const QLocale spanish(QLocale::Spanish, QLocale::Spain);
  QLocale::setDefault(spanish);
  translator = new QTranslator;
  if (translator->load(spanish, "qtbase", "_",
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  }
}

int runProgram(int argc, char** argv, const std::function<void()>& entry) {
  QApplication app(argc, argv);
  installErrorHandler();
  registerFonts();
  QApplication::setFont(QFont("Arial", 9));
  QApplication::setQuitOnLastWindowClosed(false);
  entry();
  closeAllTables();
  std::fflush(nullptr);
  return 0;
}

}  // namespace kit
