// Helpers of a source file of their own, for the call stack's tests: a call's line names the
// frame that made the call only when it comes from that frame's file.
#pragma once

#include "runtime/callsite.h"

namespace rt::elsewhere {

// Notes `site` as a facade does, then raises an error.
void failingOperation(CallSite site = {});
// Calls failingOperation() from this file, without handing its caller's site on.
void helperKeepingItsOwnSite();
// Calls failingOperation() with its caller's site.
void helperHandingTheSiteOn(CallSite site = {});

}  // namespace rt::elsewhere
