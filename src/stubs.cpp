// Procedures whose units are not built yet. Each unit removes its own entries here.
#include "procedures.h"

void INDICES(rt::CallSite) {}
void DIARIO(rt::CallSite) {}
rt::Date PRIMERDIADELMES(rt::CallSite) { return {}; }
void BV_AYUDA(const std::string&, rt::CallSite) {}
void BVBACKUP(rt::CallSite) {}
