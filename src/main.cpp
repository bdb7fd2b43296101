// The program's entry procedure MAIN with its main window "Principal", and the process's start.
#include <string>

#include "globals.h"
#include "kit/kit.h"
#include "kit/main_controls.h"
#include "procedures.h"

#ifndef TALLOMIR_WEB_ADDRESS
#define TALLOMIR_WEB_ADDRESS "https://www.tallomir.example"
#endif

namespace {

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
  w.onInit = [] {
    CREARBASES();
    INDICES();
  };

  auto& toolbar = w.add<kit::ToolBar>("ToolBar_1", kit::ToolBarStyle{});
  w.addIn<kit::ToolButton>(toolbar, "Button_10", "&Diario", "DIARIO", "Ingresos y Egresos",
                           [] { DIARIO(); });
  w.addIn<kit::ToolButton>(toolbar, "Button_20", "&BackUp", "BACKUP", "Copia de Archivos",
                           [] { BVBACKUP(); });
  w.addIn<kit::ToolButton>(toolbar, "Button_40", "&Herramientas", "HERRAMIENTAS", "Herramientas",
                           [] { INDICES(); });
  w.addIn<kit::ToolButton>(toolbar, "Button_50", "&Ayuda", "AYUDA", "Ayuda",
                           [] { BV_AYUDA("(b)MAIN"); });
  w.addIn<kit::ToolButton>(toolbar, "Button_60", "&Salir", "SALIR", "Salir",
                           [] { kit::quitProgram(); });

  auto& logo = w.add<kit::Picture>("Imagen_3", 362, 234, "BVLOGO1");
  logo.onClick = [] {};

  w.add<kit::HyperLink>("cWeb", 10, 665, TALLOMIR_WEB_ADDRESS, TALLOMIR_WEB_ADDRESS);

  auto& status = w.add<kit::StatusBar>("StatusBar");
  status.addItem("Tallomir: dise\xf1o y programaci\xf3n para llevar las cuentas de la casa");
  status.addClock(70, "Clock");
  status.addDate(90);
}

}  // namespace

void MAIN() {
  kit::settings().spanishTexts = true;
  kit::settings().balloonTooltips = true;
  kit::settings().listRecordCoupling = true;
  kit::settings().enterMovesOn = true;

  CBASES = "Bases\\";
  CAYUDA = "Ayuda\\";
  ZGUARDAAYUDA = false;

  kit::ScreenSize screen = kit::primaryScreenSize();
  if (screen.width < kMainWidth || screen.height < kMainHeight) {
    kit::MSGINFO("El programa necesita una definici\xf3n de 1024x768",
                 "Error al iniciar el programa");
    return;
  }

  defineMainWindow();
  kit::window("Principal").center();
  kit::window("Principal").activate();
}

int main(int argc, char** argv) { return kit::runProgram(argc, argv, MAIN); }
