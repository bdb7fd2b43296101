// The print options window "Win_I" of the journal unit: the date range, the filter by "Que" or
// "Como" with the journal's value lists, and the confirm button that prints the journal report
// (diario_report.cpp) for the options shown.
#include "diario_print_options.h"

#include <string>
#include <vector>

#include "diario.h"
#include "diario_report.h"
#include "kit/date_picker.h"
#include "kit/drop_down_list.h"
#include "kit/kit.h"
#include "kit/label.h"
#include "kit/picture_button.h"
#include "kit/print/print_system.h"
#include "kit/radio_group.h"
#include "procedures.h"
#include "runtime/callstack.h"
#include "runtime/date.h"
#include "tables/work_area.h"

namespace diario {
namespace {

// The window's name, under which option() and the three procedures below reach its controls.
const std::string kOptionsWin = "Win_I";

// Win_I must already be defined by IMPRIMIR, or there is no control to find.
kit::Control& option(const std::string& name) { return kit::control(kOptionsWin, name); }

// A drop-down list of Win_I holding a copy of the journal's value list n, its first item chosen.
void copyValueList(kit::Window& w, const char* name, int y, int listNumber) {
  // The first item is chosen so that filterShown() reads a text for "Que" or "Como" even when the
  // user picks none.
  auto& list = w.add<kit::DropDownList>(name, kit::Rect{200, y, 300, 25});
  for (const std::string& item : MIMATRIZ(listNumber)) list.addItem(item);
  list.setValue(1);
}

void definePrintOptionsWindow() {
  // Each call defines the window anew, so its dates and choices start from these defaults every
  // time.
  kit::WindowSpec spec =
      kit::WindowSpec::modal("O P C I O N E S  D E  I M P R E S I \xd3 N", 600, 400);
  kit::Window& w = kit::defineWindow(kOptionsWin, spec);

  kit::Label::Options arial10;
  arial10.font = {"Arial", 10};
  w.add<kit::Label>("Label_1", 10, 15, "Desde:", arial10);
  kit::DatePicker::Options desde;
  // The default range runs from the first day of the current month to today.
  desde.value = PRIMERDIADELMES();
  w.add<kit::DatePicker>("FECHA_I", kit::Rect{100, 15, 120, 24}, desde);
  w.add<kit::Label>("Label_2", 10, 55, "Hasta:", arial10);
  kit::DatePicker::Options hasta;
  hasta.value = rt::today();
  w.add<kit::DatePicker>("FECHA_F", kit::Rect{100, 55, 120, 24}, hasta);

  kit::RadioGroup::Options radio;
  radio.font = {"Arial", 8};
  radio.tooltip = "Filtro";
  auto& filtro = w.add<kit::RadioGroup>("Radio_1", 300, 10,
                                        std::vector<std::string>{"Todo", "Que", "Como"}, radio);
  filtro.onChange = rt::actionBlock("IMPRIMIR", [] { HABILITAFILTROS(); });
  // Item 1 "Actuales" or 2 "Próximos" becomes Filter.actualesProximos.
  w.add<kit::RadioGroup>("Radio_2", 450, 10, std::vector<std::string>{"Actuales", "Pr\xf3ximos"},
                         radio);

  w.add<kit::Label>("Label_4", 10, 170, "Que", arial10);
  copyValueList(w, "COMBO_1", 170, 1);
  w.add<kit::Label>("Label_5", 10, 210, "Como", arial10);
  copyValueList(w, "COMBO_2", 210, 2);

  kit::PictureButton::Options confirmar;
  confirmar.tooltip = "Confirmar";
  auto& ok =
      w.add<kit::PictureButton>("CONFIRMAR", kit::Rect{450, 300, 50, 50}, "CONFIRMAR", confirmar);
  ok.onClick = rt::actionBlock("IMPRIMIR", [] { GOPRINT(); });
  kit::PictureButton::Options cancelar;
  cancelar.tooltip = "Cancelar";
  auto& cancel =
      w.add<kit::PictureButton>("CANCELAR", kit::Rect{520, 300, 50, 50}, "CANCELAR", cancelar);
  cancel.onClick = rt::actionBlock("IMPRIMIR", [] { kit::window(kOptionsWin).release(); });

  // Run at start as well as on each change, so that the lists' enabled state matches Radio_1's
  // first value before the user sees the window.
  w.onInit = rt::actionBlock("IMPRIMIR", [] { HABILITAFILTROS(); });
}

report::Filter filterShown() {
  report::Filter f;
  f.todoQueComo = static_cast<int>(option("Radio_1").value().number());
  f.actualesProximos = static_cast<int>(option("Radio_2").value().number());
  f.desde = option("FECHA_I").value().date();
  f.hasta = option("FECHA_F").value().date();
  // The list's value is the chosen item's 1-based number; that item's text is what the report
  // compares QUE or COMO against.
  f.que = option("COMBO_1").item(static_cast<int>(option("COMBO_1").value().number())).text();
  f.como = option("COMBO_2").item(static_cast<int>(option("COMBO_2").value().number())).text();
  return f;
}

}  // namespace
}  // namespace diario

void IMPRIMIR(rt::CallSite site) {
  rt::ProcedureFrame frame("IMPRIMIR", site);
  diario::definePrintOptionsWindow();
  // Centred before activation, which shows the window modally and returns only once it is
  // released.
  kit::window(diario::kOptionsWin).center();
  kit::window(diario::kOptionsWin).activate();
}

void HABILITAFILTROS(rt::CallSite site) {
  rt::ProcedureFrame frame("HABILITAFILTROS", site);
  const int filtro = static_cast<int>(diario::option("Radio_1").value().number());
  diario::option("COMBO_1").setEnabled(filtro == 2);
  diario::option("COMBO_2").setEnabled(filtro == 3);
}

void GOPRINT(rt::CallSite site) {
  rt::ProcedureFrame frame("GOPRINT", site);
  namespace kp = kit::print;
  const std::string cImpresora = kp::getPrinter();
  // With no printer named, nothing is printed and the journal's order and record are left as they
  // were.
  if (cImpresora.empty()) return;
  const diario::report::Filter filter = diario::filterShown();

  tables::select(diario::kAlias);
  // Kept so that the journal goes back to this record after printing.
  const uint32_t remembered = tables::recNo();
  // The report walks from the current entry in order 2, so it starts from the top of that order.
  tables::setOrder(2);
  tables::goTop();

  // If the printer cannot be set up, nothing prints, but the order and record are still restored
  // below.
  if (kp::setPrinterProperties(cImpresora, kp::Orientation::kPortrait, kp::PaperSize::kA4)) {
    kp::setPreview(true);
    if (kp::startDoc()) {
      diario::report::printPages(filter);
      kp::endDoc();
    } else {
      kit::MSGSTOP("No se pueden grabar las p\xe1ginas en la carpeta temporal.", "Error!");
    }
  }

  // Selected again so that the restore acts on the journal whatever work area printing left
  // current.
  tables::select(diario::kAlias);
  tables::setOrder(1);
  tables::goTo(remembered);
}
