// Procedures whose units are not built yet. Each unit removes its own entries here.
#include "procedures.h"

void BV_AYUDA(const std::string&, rt::CallSite) {}
void BVBACKUP(rt::CallSite) {}
