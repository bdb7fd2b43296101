// The smallest program unit: it reaches the kit, the program's procedures and the tables through
// their headers, as src/main.cpp does. tests/layers builds it once as it stands and once with a
// Qt header included, which a program unit must not be able to do.
#ifdef PROBE_INCLUDES_QT
#include <QString>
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
