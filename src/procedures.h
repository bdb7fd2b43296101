// The program's procedures that other units call, one group per source unit. Each takes the
// call site so that the error log names the line it was called from.
#pragma once

#include <string>

#include "runtime/callsite.h"

// main
void MAIN();

// creadbf
void CREARBASES(rt::CallSite site = {});

// crearindices
void INDICES(rt::CallSite site = {});

// diario
void DIARIO(rt::CallSite site = {});

// rut_iniciodemes
#include "runtime/date.h"
rt::Date PRIMERDIADELMES(rt::CallSite site = {});

// rut_ayuda
void BV_AYUDA(const std::string& helpKey, rt::CallSite site = {});

// rut_backup
void BVBACKUP(rt::CallSite site = {});
