// INDICES: rebuilds every index file from its table, at start-up and on "&Herramientas".
#include "kit/wait_window.h"
#include "procedures.h"
#include "runtime/callstack.h"
#include "tables/work_area.h"

namespace {
// The data and help folders as MAIN names them for the whole run.
const std::string kBases = "Bases\\";
const std::string kAyuda = "Ayuda\\";
}  // namespace

void INDICES(rt::CallSite site) {
  rt::ProcedureFrame frame("INDICES", site);
  kit::showWaitWindow("Reordenando archivos");
  tables::closeAll();
  tables::use(kBases + "Diario");
  tables::createIndex(kBases + "00000001", "Numero");
  tables::createIndex(kBases + "00000002", "Fecha");
  tables::createIndex(kBases + "00000003", "Que");
  tables::createIndex(kBases + "00000004", "Como");
  tables::closeArea();
  tables::use(kAyuda + "Ayuda");
  tables::createIndex(kAyuda + "ayuda01", "NombrePro");
  tables::closeArea();
  tables::commitAll();
  tables::closeAll();
  kit::hideWaitWindow();
}
