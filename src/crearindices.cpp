// INDICES: rebuilds every index file from its table, at start-up and on "&Herramientas".
#include "globals.h"
#include "kit/wait_window.h"
#include "procedures.h"
#include "runtime/callstack.h"
#include "tables/work_area.h"

void INDICES(rt::CallSite site) {
  rt::ProcedureFrame frame("INDICES", site);
  kit::showWaitWindow("Reordenando archivos");
  // Every work area is closed first, so each table is reopened here before its indexes are
  // rebuilt.
  tables::closeAll();
  tables::use(CBASES + "Diario");
  // The journal window opens these four files in this sequence, so order 1 is Numero, order 3 is
  // Que and order 4 is Como.
  tables::createIndex(CBASES + "00000001", "Numero");
  tables::createIndex(CBASES + "00000002", "Fecha");
  tables::createIndex(CBASES + "00000003", "Que");
  tables::createIndex(CBASES + "00000004", "Como");
  tables::closeArea();
  tables::use(CAYUDA + "Ayuda");
  tables::createIndex(CAYUDA + "ayuda01", "NombrePro");
  tables::closeArea();
  tables::commitAll();
  tables::closeAll();
  kit::hideWaitWindow();
}
