// The print options window "Win_I" of the journal unit, opened from the journal window's
// "&Imprimir": what the journal report (diario_report.h) prints.
#pragma once

#include "runtime/callsite.h"

// Builds Win_I anew, centred, and shows it modally over the journal window; returns when it has
// been released.
void IMPRIMIR(rt::CallSite site = {});
// Enables COMBO_1 for "Que" and COMBO_2 for "Como" of Win_I's Radio_1, and disables the other.
void HABILITAFILTROS(rt::CallSite site = {});
// The journal report for the options that Win_I shows: the printer chooser, the pages recorded
// for the preview and the preview itself; the journal goes back to order 1 and its current
// record afterwards.
void GOPRINT(rt::CallSite site = {});
