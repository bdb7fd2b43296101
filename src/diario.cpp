// The journal window "Win_1": the entry list, the income and expense panes, browsing and
// editing, saving and deleting entries, and the lists of values already used; its print options
// window "Win_I" is in diario_print_options.cpp.
#include "diario.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diario_print_options.h"
#include "globals.h"
#include "kit/date_picker.h"
#include "kit/drop_down_list.h"
#include "kit/entry_list.h"
#include "kit/kit.h"
#include "kit/label.h"
#include "kit/main_controls.h"
#include "kit/numeric_box.h"
#include "kit/picture_button.h"
#include "kit/push_button.h"
#include "kit/tab_control.h"
#include "kit/text_box.h"
#include "kit/work_area_source.h"
#include "procedures.h"
#include "record_wait.h"
#include "runtime/callstack.h"
#include "runtime/date.h"
#include "runtime/decimal_text.h"
#include "runtime/text.h"
#include "tables/work_area.h"

namespace diario {
namespace {

const std::string kWin = "Win_1";

// The window's own state: it lives from DIARIO's start to its return.
struct JournalWindow {
  bool NUEVO = false;  // the new-entry flag
};
JournalWindow* journal = nullptr;

kit::Control& ctl(const std::string& name) { return kit::control(kWin, name); }
tables::Aliased table() { return tables::alias(kAlias); }

bool incomePageVisible() { return ctl("TAB_1").value().number() == 1; }

// ---- the entry list's cells

kit::Rgb rowTextColor() {
  if (table().fieldGet("INGRESO").number() != 0) return {0, 0, 0};
  if (table().fieldGet("EGRESO").number() != 0) return {255, 255, 255};
  return {0, 0, 0};
}

kit::Rgb rowBackColor() {
  if (table().fieldGet("INGRESO").number() != 0) return {0, 255, 0};
  if (table().fieldGet("EGRESO").number() != 0) return {255, 0, 0};
  return {255, 255, 0};
}

// The number as the table stores it, with `decimals` digits after the point.
std::string textWithDecimals(double value, int decimals) {
  return rt::decimalText(value, decimals).value_or("");
}

std::unique_ptr<kit::BrowseSource> journalSource() {
  // The list calls its cells back while it reads rows, from whatever runs beneath: each call is
  // a block of this procedure, so that a failure names the cell's own line.
  auto cell = [](std::function<std::string()> text) {
    return kit::SourceColumn{rt::actionBlock("DIARIO", std::move(text)),
                             rt::actionBlock("DIARIO", rowTextColor),
                             rt::actionBlock("DIARIO", rowBackColor)};
  };
  auto number = [](const char* field, int decimals) {
    return
        [field, decimals] { return textWithDecimals(table().fieldGet(field).number(), decimals); };
  };
  auto text = [](const char* field) {
    return [field] { return rt::trimRight(table().fieldGet(field).text()); };
  };
  std::vector<kit::SourceColumn> columns = {
      cell(number("NUMERO", 0)),
      cell([] { return rt::formatDate(table().fieldGet("FECHA").date()); }),
      cell([] {
        rt::Date fecha = table().fieldGet("FECHA").date();
        int days = static_cast<int>(table().fieldGet("PROXIMO").number());
        return rt::formatDate(rt::addDays(fecha, days));
      }),
      cell(text("QUE")),
      cell(text("COMO")),
      cell(number("INGRESO", 2)),
      cell(number("EGRESO", 2)),
  };
  return std::make_unique<kit::WorkAreaSource>(kAlias, std::move(columns));
}

// ---- the table

void ABRIRTABLAS(rt::CallSite site = {}) {
  rt::ProcedureFrame frame("ABRIRTABLAS", site);
  tables::use(CBASES + "Diario", true);
  tables::openIndex(CBASES + "00000001");
  tables::openIndex(CBASES + "00000002");
  tables::openIndex(CBASES + "00000003");
  tables::openIndex(CBASES + "00000004");
  tables::setOrder(1);
  tables::goBottom();
  // The list opens on the last entries, 13 back from the last one.
  if (tables::recCount() > 13) tables::skip(-13);
}

void CERRARTABLAS(rt::CallSite site = {}) {
  rt::ProcedureFrame frame("CERRARTABLAS", site);
  table().closeArea();
}

// ---- the window

// The names of one page's pane controls, in the order of definition.
struct PaneNames {
  const char *fechaLabel, *proximoLabel, *diasLabel, *queLabel, *comoLabel, *cuantoLabel;
  const char *fecha, *proximo, *que, *como, *cuanto, *listaQue, *copiaQue, *listaComo, *copiaComo,
      *confirmar, *cancelar;
  int listaQueNumber, listaComoNumber;
};

const PaneNames kIncome = {
    "Fecha_I",    "Proximo_I",   "Dias_I",       "Que_I",     "Como_I",   "Cuanto_I", "dFECHA_I",
    "nProximo_I", "cQueIngresa", "cComoIngresa", "nCuanto_I", "LISTA_QI", "COPIA_1",  "LISTA_CI",
    "COPIA_2",    "CONFIRMAR_I", "CANCELAR_I",   1,           2};
const PaneNames kExpense = {
    "Fecha_E",    "Proximo_E",   "Dias_E",      "Que_E",     "Como_E",   "Cuanto_E", "dFECHA_E",
    "nProximo_E", "cQueEgresa",  "cComoEgresa", "nCuanto_E", "LISTA_QE", "COPIA_3",  "LISTA_CE",
    "COPIA_4",    "CONFIRMAR_E", "CANCELAR_E",  3,           4};

// A text box's change action: its value list selects the first item that holds its text.
kit::Action followText(const char* textBox, const char* list, int listNumber) {
  return rt::actionBlock("DIARIO", [textBox, list, listNumber] {
    ctl(list).setValue(BUSCAR_EN_UNA_MATRIZ(MIMATRIZ(listNumber), ctl(textBox).value().text()));
  });
}

// A "+" button: the text box takes the value list's selected item.
kit::Action copyItem(const char* textBox, const char* list, int listNumber) {
  return rt::actionBlock("DIARIO", [textBox, list, listNumber] {
    ctl(textBox).setValue(
        IGUALATEXTO(MIMATRIZ(listNumber), static_cast<int>(ctl(list).value().number())));
  });
}

void definePane(kit::Window& w, kit::WidgetHandle page, const PaneNames& n) {
  kit::Label::Options labelFont;  // "Arial" 12, fitted
  w.addOn<kit::Label>(page, n.fechaLabel, 10, 40, "Fecha:", labelFont);
  w.addOn<kit::Label>(page, n.proximoLabel, 10, 90, "Proximo:", labelFont);
  w.addOn<kit::Label>(page, n.diasLabel, 230, 90, "Dias", labelFont);
  w.addOn<kit::Label>(page, n.queLabel, 10, 140, "\xbf Que ?:", labelFont);
  w.addOn<kit::Label>(page, n.comoLabel, 10, 190, "\xbf Como ?:", labelFont);
  w.addOn<kit::Label>(page, n.cuantoLabel, 10, 240, "\xbf Cuanto ?:", labelFont);

  w.addOn<kit::DatePicker>(page, n.fecha, kit::Rect{100, 40, 120, 24});
  w.addOn<kit::NumericBox>(page, n.proximo, kit::Rect{100, 90, 100, 24}, "999");
  kit::TextBox::Options capitals;
  capitals.upperCase = true;
  capitals.maxLength = 255;
  auto& que = w.addOn<kit::TextBox>(page, n.que, kit::Rect{100, 140, 300, 24}, capitals);
  que.onChange = followText(n.que, n.listaQue, n.listaQueNumber);
  auto& como = w.addOn<kit::TextBox>(page, n.como, kit::Rect{100, 190, 300, 24}, capitals);
  como.onChange = followText(n.como, n.listaComo, n.listaComoNumber);
  w.addOn<kit::NumericBox>(page, n.cuanto, kit::Rect{100, 240, 100, 24}, "999999999999.99");

  kit::PushButton::Options elegir;
  elegir.tooltip = "Elegir";
  w.addOn<kit::DropDownList>(page, n.listaQue, kit::Rect{420, 140, 300, 25});
  auto& copiaQue =
      w.addOn<kit::PushButton>(page, n.copiaQue, kit::Rect{750, 140, 25, 25}, "+", elegir);
  copiaQue.onClick = copyItem(n.que, n.listaQue, n.listaQueNumber);
  w.addOn<kit::DropDownList>(page, n.listaComo, kit::Rect{420, 190, 300, 25});
  auto& copiaComo =
      w.addOn<kit::PushButton>(page, n.copiaComo, kit::Rect{750, 190, 25, 25}, "+", elegir);
  copiaComo.onClick = copyItem(n.como, n.listaComo, n.listaComoNumber);

  kit::PictureButton::Options confirmar;
  confirmar.tooltip = "Confirmar";
  auto& ok = w.addOn<kit::PictureButton>(page, n.confirmar, kit::Rect{820, 220, 50, 50},
                                         "CONFIRMAR", confirmar);
  ok.onClick = rt::actionBlock("DIARIO", [] { ACEPTAREDICION(); });
  kit::PictureButton::Options cancelar;
  cancelar.tooltip = "Cancelar";
  auto& cancel = w.addOn<kit::PictureButton>(page, n.cancelar, kit::Rect{910, 220, 50, 50},
                                             "CANCELAR", cancelar);
  cancel.onClick = rt::actionBlock("DIARIO", [] { CANCELAREDICION(); });
}

void defineJournalWindow() {
  kit::WindowSpec spec = kit::WindowSpec::modal("D I A R I O", 1024, 768);
  kit::Window& w = kit::defineWindow(kWin, spec);

  kit::ToolBarStyle style;
  style.buttonWidth = style.buttonHeight = 86;
  style.pictureWidth = style.pictureHeight = 50;
  style.font = {"Arial", 9};
  style.flat = true;
  style.border = true;
  style.tooltips = false;
  auto& toolbar = w.add<kit::ToolBar>("ToolBar_1", style);
  w.addIn<kit::ToolButton>(toolbar, "NUEVO", "&Nuevo", "NUEVO", "", rt::actionBlock("DIARIO", [] {
                             journal->NUEVO = true;
                             NUEVO();
                             AGREGA();
                           }));
  w.addIn<kit::ToolButton>(toolbar, "EDITAR", "&Editar", "EDITAR", "",
                           rt::actionBlock("DIARIO", [] { ACTIVAREDICION(); }));
  w.addIn<kit::ToolButton>(toolbar, "BORRAR", "&Borrar", "BORRAR", "",
                           rt::actionBlock("DIARIO", [] { ELIMINAR(); }));
  w.addIn<kit::ToolButton>(toolbar, "IMPRIMIR", "&Imprimir", "IMPRIMIR", "",
                           rt::actionBlock("DIARIO", [] { IMPRIMIR(); }));
  toolbar.addSeparator();
  w.addIn<kit::ToolButton>(toolbar, "AYUDA", "&Ayuda", "AYUDA1", "", rt::actionBlock("DIARIO", [] {
                             // The help key is the running action block's name: "(b)DIARIO".
                             BV_AYUDA(rt::procedureName());
                           }));
  w.addIn<kit::ToolButton>(toolbar, "SALIR", "&Salir", "SALIR1", "",
                           rt::actionBlock("DIARIO", [] { kit::window(kWin).release(); }));

  std::vector<kit::EntryList::Column> columns = {
      {"Numero", 99, kit::EntryList::Align::kLeft},
      {"Fecha", 99, kit::EntryList::Align::kLeft},
      {"Proximo", 99, kit::EntryList::Align::kLeft},
      {"\xbf Que ?", 215, kit::EntryList::Align::kLeft},
      {"\xbf Como ? ", 215, kit::EntryList::Align::kLeft},
      {"Ingreso", 120, kit::EntryList::Align::kRight},
      {"Egreso", 120, kit::EntryList::Align::kRight},
  };
  auto& list = w.add<kit::EntryList>("BR_1", kit::Rect{10, 100, 990, 300}, std::move(columns),
                                     journalSource());
  list.onChange = rt::actionBlock("DIARIO", [] { ACTUALIZAR(); });
  list.onDoubleClick = rt::actionBlock("DIARIO", [] { ACTIVAREDICION(); });

  kit::TabControl::Options tabOptions;
  tabOptions.tooltip = "Ventas y Compras";
  auto& tab = w.add<kit::TabControl>(
      "TAB_1", kit::Rect{10, 420, 990, 300},
      std::vector<std::string>{" I N G R E S O S ", " E G R E S O S "}, tabOptions);
  definePane(w, tab.page(1), kIncome);
  definePane(w, tab.page(2), kExpense);

  w.onInit = [] {
    {
      rt::ProcedureFrame frame(rt::actionBlockName("DIARIO"));
      ABRIRTABLAS();
      AGREGA();
      DESACTIVAREDICION();
    }
    // The platform's first fill: the page starts at the record ABRIRTABLAS chose.
    auto& list = static_cast<kit::EntryList&>(ctl("BR_1"));
    list.fill();
    // The highlighted entry is shown at once, as after any move of the list: "&Editar" right
    // away starts from that entry, not from blank values that confirming would store over it.
    if (list.selectedRow() >= 0 && list.onChange) list.onChange();
  };
  w.onRelease = rt::actionBlock("DIARIO", [] { CERRARTABLAS(); });
}

// ---- panes

void setPane(const PaneNames& n, rt::Value fecha, rt::Value proximo, rt::Value que, rt::Value como,
             rt::Value cuanto) {
  ctl(n.fecha).setValue(fecha);
  ctl(n.proximo).setValue(proximo);
  ctl(n.que).setValue(que);
  ctl(n.como).setValue(como);
  ctl(n.cuanto).setValue(cuanto);
}

void resetPane(const PaneNames& n) { setPane(n, rt::today(), 0, "", "", 0); }

void showRecord(const PaneNames& n, const char* amountField) {
  setPane(n, table().fieldGet("FECHA"), table().fieldGet("PROXIMO"), table().fieldGet("QUE"),
          table().fieldGet("COMO"), table().fieldGet(amountField));
}

const char* const kPaneControls[] = {
    "dFECHA_I",    "dFECHA_E",    "nProximo_I", "nProximo_E", "cQueIngresa", "cComoIngresa",
    "cQueEgresa",  "cComoEgresa", "LISTA_QI",   "LISTA_CI",   "LISTA_QE",    "LISTA_CE",
    "COPIA_1",     "COPIA_2",     "COPIA_3",    "COPIA_4",    "nCuanto_I",   "nCuanto_E",
    "CONFIRMAR_I", "CONFIRMAR_E", "CANCELAR_I", "CANCELAR_E"};

// ---- record locks

// The current record's lock, waited for; false when the user stopped waiting (no lock held).
bool lockCurrentRecord(rt::CallSite site = {}) {
  return record_wait::lockCurrentRecord(table(), kHeldQuestion, kHeldTitle, site);
}

// Called with the current record's lock held, which read the record afresh: when another copy
// has deleted the entry since the list showed it, nothing may be written into that hidden
// record. The lock is given up and the user told; true then.
bool deletedElsewhere() {
  if (!table().deleted()) return false;
  table().unlock();
  kit::MSGEXCLAMATION(kDeletedElsewhere, "");
  return true;
}

// The list selects the first entry in number order and the pane shows it (or the blank end
// record when no entry is left), as the table now stands.
void showFirstEntry() {
  table().goTop();
  ctl("BR_1").refresh();
  ctl("BR_1").setValue(static_cast<double>(table().recNo()));
  ACTUALIZAR();
}

// Whether a number fits a numeric field of that width and decimals as the table stores it.
bool fitsField(double value, int width, int decimals) {
  const std::optional<std::string> text = rt::decimalText(value, decimals);
  return text && static_cast<int>(text->size()) <= width;
}

// ---- value lists

struct ValueList {
  const char* control;
  int order;  // 3 on QUE, 4 on COMO
};
// Lists 1 and 3 hold the same items, and so do 2 and 4: one walk fills each pair.
const ValueList kValueLists[] = {
    {"LISTA_QI", 3}, {"LISTA_CI", 4}, {"LISTA_QE", 3}, {"LISTA_CE", 4}};

}  // namespace

bool newEntryFlag() { return journal && journal->NUEVO; }

}  // namespace diario

using diario::ctl;
using diario::journal;
using diario::table;

void DIARIO(rt::CallSite site) {
  rt::ProcedureFrame frame("DIARIO", site);
  diario::JournalWindow state;
  diario::JournalWindow* outer = journal;
  journal = &state;
  struct Restore {
    diario::JournalWindow* outer;
    ~Restore() { journal = outer; }
  } restore{outer};
  diario::defineJournalWindow();
  kit::window(diario::kWin).center();
  kit::window(diario::kWin).activate();
}

void DESACTIVAREDICION(rt::CallSite site) {
  rt::ProcedureFrame frame("DESACTIVAREDICION", site);
  ctl("BR_1").setEnabled(true);
  ctl("ToolBar_1").setEnabled(true);
  for (const char* name : diario::kPaneControls) ctl(name).setEnabled(false);
}

void ACTIVAREDICION(rt::CallSite site) {
  rt::ProcedureFrame frame("ACTIVAREDICION", site);
  ctl("BR_1").setEnabled(false);
  ctl("ToolBar_1").setEnabled(false);
  const diario::PaneNames& n = diario::incomePageVisible() ? diario::kIncome : diario::kExpense;
  for (const char* name : {n.fecha, n.proximo, n.que, n.como, n.listaQue, n.listaComo, n.copiaQue,
                           n.copiaComo, n.cuanto}) {
    ctl(name).setEnabled(true);
  }
  ctl(n.fecha).setFocus();
  ctl(n.confirmar).setEnabled(true);
  ctl(n.cancelar).setEnabled(true);
}

void ACTUALIZAR(rt::CallSite site) {
  rt::ProcedureFrame frame("ACTUALIZAR", site);
  if (diario::incomePageVisible()) {
    diario::showRecord(diario::kIncome, "INGRESO");
    diario::resetPane(diario::kExpense);
  } else {
    diario::resetPane(diario::kIncome);
    diario::showRecord(diario::kExpense, "EGRESO");
  }
}

void NUEVO(rt::CallSite site) {
  rt::ProcedureFrame frame("NUEVO", site);
  const diario::PaneNames& n = diario::incomePageVisible() ? diario::kIncome : diario::kExpense;
  diario::setPane(n, rt::today(), 30, "", "", 0);
  ACTIVAREDICION();
}

void CANCELAREDICION(rt::CallSite site) {
  rt::ProcedureFrame frame("CANCELAREDICION", site);
  DESACTIVAREDICION();
  ACTUALIZAR();
  table().unlock();
  journal->NUEVO = false;
}

void ACEPTAREDICION(rt::CallSite site) {
  rt::ProcedureFrame frame("ACEPTAREDICION", site);
  const bool income = diario::incomePageVisible();
  const diario::PaneNames& n = income ? diario::kIncome : diario::kExpense;
  const double proximo = ctl(n.proximo).value().number();
  const double cuanto = ctl(n.cuanto).value().number();
  if (!diario::fitsField(proximo, 3, 0) || !diario::fitsField(cuanto, 15, 2)) {
    kit::MSGEXCLAMATION(diario::kTooWide, "");
    return;
  }

  double numero = table().fieldGet("NUMERO").number();
  if (journal->NUEVO) {
    const int64_t selected = table().recNo();
    table().setOrder(1);
    table().goBottom();
    numero = table().fieldGet("NUMERO").number() + 1;
    // Tried again while another copy holds the record of that number; when every try failed
    // nothing was added and the current record is unchanged.
    if (!record_wait::retryAppend([] { return table().append(); })) {
      // Nothing was added: the entry stays in the pane, to be confirmed again.
      table().goTo(selected);
      kit::MSGEXCLAMATION(diario::kAppendFailed, "");
      return;
    }
    journal->NUEVO = false;
    // The append holds the new record's lock already.
  } else if (!diario::lockCurrentRecord()) {
    return;
  } else if (diario::deletedElsewhere()) {
    DESACTIVAREDICION();
    diario::showFirstEntry();
    ctl("BR_1").setFocus();
    return;
  }

  table().fieldPut("NUMERO", numero);
  table().fieldPut("FECHA", ctl(n.fecha).value());
  table().fieldPut("PROXIMO", proximo);
  table().fieldPut("QUE", ctl(n.que).value());
  table().fieldPut("COMO", ctl(n.como).value());
  table().fieldPut(income ? "INGRESO" : "EGRESO", cuanto);
  table().unlock();

  DESACTIVAREDICION();
  ctl("BR_1").setValue(static_cast<double>(table().recNo()));
  ctl("BR_1").refresh();
  ctl("BR_1").setFocus();
}

void ELIMINAR(rt::CallSite site) {
  rt::ProcedureFrame frame("ELIMINAR", site);
  if (!kit::MSGYESNO("Esta Seguro", "")) return;
  if (!diario::lockCurrentRecord()) return;
  if (!diario::deletedElsewhere()) {
    table().deleteMark();
    table().unlock();
  }
  diario::showFirstEntry();
}

void AGREGA(rt::CallSite site) {
  rt::ProcedureFrame frame("AGREGA", site);
  const int64_t remembered = table().recNo();
  // The lists' earlier items go first: a large journal's lists are the window's largest data.
  for (const diario::ValueList& list : diario::kValueLists) ctl(list.control).deleteAllItems();
  // Each field's values in the order of its index, each once: the order's distinct keys, which
  // are the field's stored bytes.
  const kit::SharedItems que = kit::makeDropDownItems();
  const kit::SharedItems como = kit::makeDropDownItems();
  table().forEachDistinctKey({3, 4}, [&](size_t which, std::string_view key) {
    kit::addDropDownItem(which == 0 ? *que : *como, key);
  });
  for (const diario::ValueList& list : diario::kValueLists) {
    kit::Control& c = ctl(list.control);
    if (auto* dropDown = dynamic_cast<kit::DropDownList*>(&c)) {
      dropDown->setItems(list.order == 3 ? que : como);
    } else {
      for (const std::string& item : kit::textsOf(*(list.order == 3 ? que : como))) c.addItem(item);
    }
    c.setValue(1);
  }
  table().setOrder(1);
  table().goTo(remembered);
}

std::vector<std::string> MIMATRIZ(int n, rt::CallSite site) {
  rt::ProcedureFrame frame("MIMATRIZ", site);
  std::vector<std::string> items;
  if (n < 1 || n > 4) return items;
  kit::Control& list = ctl(diario::kValueLists[n - 1].control);
  const int count = list.itemCount();
  items.reserve(count);
  for (int i = 1; i <= count; ++i) items.push_back(list.item(i).text());
  return items;
}

int BUSCAR_EN_UNA_MATRIZ(const std::vector<std::string>& items, const std::string& text,
                         rt::CallSite site) {
  rt::ProcedureFrame frame("BUSCAR_EN_UNA_MATRIZ", site);
  if (text.empty()) return 0;
  const std::string wanted = rt::spanishUpper(text);
  for (size_t i = 0; i < items.size(); ++i) {
    if (rt::spanishUpper(items[i]).find(wanted) != std::string::npos)
      return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string IGUALATEXTO(const std::vector<std::string>& items, int n, rt::CallSite site) {
  rt::ProcedureFrame frame("IGUALATEXTO", site);
  if (n < 1 || n > static_cast<int>(items.size())) return {};
  std::string text = rt::trimRight(items[n - 1]);
  size_t first = text.find_first_not_of(" \t\n\r");
  text = first == std::string::npos ? std::string() : text.substr(first);
  return rt::spanishUpper(text);
}
