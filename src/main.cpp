// The program's entry procedure MAIN with its main window "Principal", and the process's start.
#include <string>

#include "globals.h"
#include "kit/kit.h"
#include "kit/main_controls.h"
#include "procedures.h"
#include "runtime/callstack.h"
#include "runtime/date.h"
#include "runtime/settings.h"
#include "tables/work_area.h"

#ifndef TALLOMIR_WEB_ADDRESS
// A build may define this address. Otherwise the default is both the link's shown text and its
// target.
#define TALLOMIR_WEB_ADDRESS "https://www.tallomir.example"
#endif

namespace {

// The main window's size is also the smallest screen MAIN accepts.
constexpr int kMainWidth = 1024;
constexpr int kMainHeight = 768;

void defineMainWindow() {
  kit::WindowSpec spec;
  spec.title = "\xbf Tallomir ? - 1.01";
  spec.width = kMainWidth;
  spec.height = kMainHeight;
  spec.kind = kit::WindowKind::kMain;
  spec.icon = "INICIO";
  kit::Window& w = kit::defineWindow("Principal", spec);
  // Runs as an action block of MAIN, so an error while the tables and then their indexes are
  // created is logged under "(b)MAIN".
  w.onInit = rt::actionBlock("MAIN", [] {
    CREARBASES();
    INDICES();
  });

  auto& toolbar = w.add<kit::ToolBar>("ToolBar_1", kit::ToolBarStyle{});
  w.addIn<kit::ToolButton>(toolbar, "Button_10", "&Diario", "DIARIO", "Ingresos y Egresos",
                           rt::actionBlock("MAIN", [] { DIARIO(); }));
  w.addIn<kit::ToolButton>(toolbar, "Button_20", "&BackUp", "BACKUP", "Copia de Archivos",
                           rt::actionBlock("MAIN", [] { BVBACKUP(); }));
  w.addIn<kit::ToolButton>(toolbar, "Button_40", "&Herramientas", "HERRAMIENTAS", "Herramientas",
                           rt::actionBlock("MAIN", [] { INDICES(); }));
  w.addIn<kit::ToolButton>(toolbar, "Button_50", "&Ayuda", "AYUDA", "Ayuda",
                           rt::actionBlock("MAIN", [] {
                             // The help key is the running action block's name: "(b)MAIN".
                             BV_AYUDA(rt::procedureName());
                           }));
  w.addIn<kit::ToolButton>(toolbar, "Button_60", "&Salir", "SALIR", "Salir",
                           rt::actionBlock("MAIN", [] { kit::quitProgram(); }));

  auto& logo = w.add<kit::Picture>("Imagen_3", 362, 234, "BVLOGO1");
  logo.onClick = rt::actionBlock("MAIN", [] {});

  w.add<kit::HyperLink>("cWeb", 10, 665, TALLOMIR_WEB_ADDRESS, TALLOMIR_WEB_ADDRESS);

  auto& status = w.add<kit::StatusBar>("StatusBar");
  status.addItem("Tallomir: dise\xf1o y programaci\xf3n para llevar las cuentas de la casa");
  status.addClock(70, "Clock");
  status.addDate(90);
}

}  // namespace

void MAIN() {
  rt::ProcedureFrame frame("MAIN");
  rt::Settings& settings = rt::settings();
  // The current year, from the clock that rt::setClock can fix, is handed to programSettings. The
  // fields below are copied from its result one by one.
  const rt::Settings program = rt::programSettings(rt::ymdOf(rt::today()).year);
  // Qt's own texts follow the kit's language from here on, before any window is defined.
  settings.kitLanguage = program.kitLanguage;
  kit::useKitLanguage();
  settings.deletedHidden = program.deletedHidden;
  settings.dateFormat = program.dateFormat;
  // This writes the same settings object. Two-digit years typed later fall in its hundred years.
  rt::setCenturyWindowStart(program.centuryWindowStart);
  settings.balloonTooltips = program.balloonTooltips;
  settings.listRecordCoupling = program.listRecordCoupling;
  settings.enterMovesOn = program.enterMovesOn;

  CBASES = "Bases\\";
  CAYUDA = "Ayuda\\";
  ZGUARDAAYUDA = false;

  kit::ScreenSize screen = kit::primaryScreenSize();
  // A side that is too small ends MAIN here. With a 1280x720 screen the height fails, the message
  // shows and no window is defined.
  if (screen.width < kMainWidth || screen.height < kMainHeight) {
    kit::MSGINFO("El programa necesita una definici\xf3n de 1024x768",
                 "Error al iniciar el programa");
    return;
  }

  // center() and activate() find the window by the name defineWindow gave it, so they must come
  // after it is defined.
  defineMainWindow();
  kit::window("Principal").center();
  kit::window("Principal").activate();
}

int main(int argc, char** argv) {
  // Hands the kit the function that closes every work area, before runProgram runs MAIN. No line
  // of the program makes that call, so it notes none.
  kit::setCloseAllTables([] { tables::closeAll(rt::CallSite::none()); });
  return kit::runProgram(argc, argv, MAIN);
}
