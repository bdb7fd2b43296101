// Makes sure the data folders and the two tables exist; never touches a table that does.
#include <string>
#include <vector>

#include "globals.h"
#include "kit/wait_window.h"
#include "procedures.h"
#include "runtime/callstack.h"
#include "runtime/error.h"
#include "runtime/text.h"
#include "tables/dbf_format.h"
#include "tables/file.h"
#include "tables/operation_names.h"

namespace {

// The create operation reports its failure as a runtime error that offers a retry; the error
// names the line of the call in CREARBASES.
void createTable(const std::string& name, const std::vector<tables::FieldSpec>& rows,
                 rt::CallSite site = {}) {
  rt::noteLine(site);
  for (;;) {
    tables::Status status = tables::createTable(rt::trimmedUpper(name), rows);
    if (status.isOk()) return;
    rt::ErrorRecord record = tables::toErrorRecord(status, tables::op::kDbCreate);
    if (rt::raiseError(record) != rt::ErrorAction::kRetry) return;
  }
}

}  // namespace

void CREARBASES(rt::CallSite site) {
  rt::ProcedureFrame frame("CREARBASES", site);
  kit::showWaitWindow("Verificando la existencia de los archivos");
  tables::FileSystem& fs = tables::fileSystem();
  fs.createFolder(CBASES);
  fs.createFolder(CAYUDA);
  if (!fs.exists(rt::trimmedUpper(CBASES + "Diario.dbf"))) {
    createTable(CBASES + "Diario.DBF", {{"Numero ", 'N', 15, 0},
                                        {"Fecha  ", 'D', 8, 0},
                                        {"Proximo", 'N', 3, 0},
                                        {"Como   ", 'C', 100, 0},
                                        {"Que    ", 'C', 100, 0},
                                        {"Ingreso", 'N', 15, 2},
                                        {"Egreso ", 'N', 15, 2}});
  }
  if (!fs.exists(rt::trimmedUpper(CAYUDA + "Ayuda.dbf"))) {
    createTable(CAYUDA + "Ayuda.DBF", {{"NombrePro", 'C', 50, 0}, {"DESC     ", 'M', 10, 0}});
  }
  kit::hideWaitWindow();
}
