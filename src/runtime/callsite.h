// Where a procedure or an operation was called from. The one definition lives with the call
// stack that uses it.
#pragma once

#include "runtime/callstack.h"
