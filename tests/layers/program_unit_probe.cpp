// The smallest program unit: it reaches the kit, the program's procedures and the tables through
// their headers, as src/main.cpp does. tests/layers builds it once as it stands, once with a Qt
// header included and once with one of the engine's own headers, which a program unit must not
// be able to do.
#ifdef PROBE_INCLUDES_QT
#include <QString>
#endif
#ifdef PROBE_INCLUDES_ENGINE_INTERNALS
#include "tables/internal/table.h"
#endif

#include "kit/kit.h"
#include "procedures.h"
#include "tables/work_area.h"

int main(int argc, char** argv) {
#ifdef PROBE_INCLUDES_QT
  const QString reached;
#endif
  return kit::runProgram(argc, argv, [] {
    CREARBASES();
    tables::closeAll();
  });
}
