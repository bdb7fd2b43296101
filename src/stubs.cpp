// Procedures whose units are not built yet. Each unit removes its own entries here.
#include "diario.h"
#include "procedures.h"

void IMPRIMIR(rt::CallSite) {}
rt::Date PRIMERDIADELMES(rt::CallSite) { return {}; }
