// The journal window's procedures that other code reaches: the print options take the value
// lists through MIMATRIZ; the tests drive the others.
#pragma once

#include <string>
#include <vector>

#include "runtime/callsite.h"

// The items of value list n (1 LISTA_QI, 2 LISTA_CI, 3 LISTA_QE, 4 LISTA_CE) of the journal
// window, in list order; empty for any other n.
std::vector<std::string> MIMATRIZ(int n, rt::CallSite site = {});
// The 1-based position of the first item that holds `text` (capitals on both sides); 0 for none.
int BUSCAR_EN_UNA_MATRIZ(const std::vector<std::string>& items, const std::string& text,
                         rt::CallSite site = {});
// Item n trimmed and in capitals; the empty text outside 1..items.size().
std::string IGUALATEXTO(const std::vector<std::string>& items, int n, rt::CallSite site = {});

void AGREGA(rt::CallSite site = {});
void DESACTIVAREDICION(rt::CallSite site = {});
void ACTIVAREDICION(rt::CallSite site = {});
void ACTUALIZAR(rt::CallSite site = {});
void NUEVO(rt::CallSite site = {});
void CANCELAREDICION(rt::CallSite site = {});
void ACEPTAREDICION(rt::CallSite site = {});
void ELIMINAR(rt::CallSite site = {});

namespace diario {

// The alias of the journal table's work area, which the journal window opens.
inline const std::string kAlias = "DIARIO";

// The new-entry flag of the open journal window (false when none is open).
bool newEntryFlag();

// The texts of the questions and notices about records held by another running copy.
inline const std::string kHeldTitle = "Registro en uso";
inline const std::string kHeldQuestion =
    "Otro usuario est\xe1 usando este registro.\r\n\xbf"
    "Desea seguir esperando?";
inline const std::string kAppendFailed =
    "No se pudo agregar el registro porque otro usuario est\xe1 agregando registros.\r\n"
    "Vuelva a confirmar en un momento.";
inline const std::string kDeletedElsewhere =
    "Otro usuario borr\xf3 este registro.\r\n"
    "No se ha guardado ning\xfan cambio.";
inline const std::string kTooWide = "El n\xfamero es demasiado grande para guardarlo.";

}  // namespace diario
