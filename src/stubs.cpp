// Procedures whose units are not built yet. Each unit removes its own entries here.
#include "procedures.h"

void DIARIO(rt::CallSite) {}
rt::Date PRIMERDIADELMES(rt::CallSite) { return {}; }
void BVBACKUP(rt::CallSite) {}
