// The help window Win_A: the help text stored in the help table under the calling screen's help
// key, and an empty help record entered for a key seen for the first time. A text typed in the
// window is written back only while ZGUARDAAYUDA holds, which the program never sets.
#include <string>

#include "globals.h"
#include "kit/edit_box.h"
#include "kit/kit.h"
#include "kit/picture_button.h"
#include "procedures.h"
#include "record_wait.h"
#include "runtime/callstack.h"
#include "tables/work_area.h"

namespace {

const char* const kWindow = "Win_A";
const char* const kHelpAlias = "Ayuda";

void ABRIRTABLAS(rt::CallSite site = {}) {
  rt::ProcedureFrame frame("ABRIRTABLAS", site);
  tables::use(CAYUDA + "Ayuda", true);
  tables::openIndex(CAYUDA + "ayuda01");
  tables::setOrder(1);
  tables::goTop();
}

void INICIALIZAVAR(const std::string& helpKey, rt::CallSite site = {}) {
  rt::ProcedureFrame frame("INICIALIZAVAR", site);
  const tables::Aliased ayuda = tables::alias(kHelpAlias);
  // An append fails when another copy holds the new record's lock, mostly while it enters a
  // help record of its own; after a short pause its record is there to be found, so seeking
  // again comes before appending again. When no record could be entered, the window stays empty
  // on the blank end record, where nothing is ever stored; a later opening enters the key.
  record_wait::retryAppend([&] {
    if (ayuda.seek(helpKey)) {
      kit::control(kWindow, "Ayuda").setValue(ayuda.fieldGet("DESC"));
      return true;
    }
    if (!ayuda.append()) return false;
    ayuda.fieldPut("NOMBREPRO", helpKey);
    ayuda.unlock();
    ayuda.commit();
    return true;
  });
}

// The lock of the current help record, waited for; false when the user gave up waiting.
bool lockHelpRecord(const tables::Aliased& ayuda, rt::CallSite site = {}) {
  return record_wait::lockCurrentRecord(ayuda,
                                        "Otro usuario tiene en uso esta entrada de ayuda.\r\n"
                                        "\xbf"
                                        "Desea seguir esperando? (No: salir sin guardar)",
                                        "Ayuda", site);
}

void GUARDAR(rt::CallSite site = {}) {
  rt::ProcedureFrame frame("GUARDAR", site);
  if (!ZGUARDAAYUDA) return;
  const tables::Aliased ayuda = tables::alias(kHelpAlias);
  // No help record could be entered at the opening: there is none to store the text in.
  if (ayuda.eof()) return;
  if (!lockHelpRecord(ayuda)) return;
  ayuda.fieldPut("DESC", kit::control(kWindow, "Ayuda").value());
  ayuda.unlock();
  ayuda.commit();
}

void CERRARTABLAS(rt::CallSite site = {}) {
  rt::ProcedureFrame frame("CERRARTABLAS", site);
  tables::select(kHelpAlias);
  tables::closeArea();
}

}  // namespace

void BV_AYUDA(const std::string& helpKey, rt::CallSite site) {
  rt::ProcedureFrame frame("BV_AYUDA", site);
  kit::WindowSpec spec = kit::WindowSpec::modal("Ayuda " + helpKey, 800, 600);
  kit::Window& w = kit::defineWindow(kWindow, spec);
  w.onInit = rt::actionBlock("BV_AYUDA", [helpKey] {
    ABRIRTABLAS();
    INICIALIZAVAR(helpKey);
  });
  w.onRelease = rt::actionBlock("BV_AYUDA", [] {
    GUARDAR();
    CERRARTABLAS();
  });

  kit::EditBox::Options text;
  text.maxLength = 64000;
  text.font = kit::Font{"Courier New", 12, true};
  w.add<kit::EditBox>("AYUDA", kit::Rect{10, 10, 760, 480}, text);

  kit::PictureButton::Options exit;
  exit.tooltip = "Salir sin Guardar";
  auto& button = w.add<kit::PictureButton>("EXIT", kit::Rect{720, 500, 50, 50}, "CANCELAR", exit);
  button.onClick = rt::actionBlock("BV_AYUDA", [] { kit::window(kWindow).release(); });

  w.center();
  w.activate();
}
