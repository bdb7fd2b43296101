// The weight table behind the order of character keys. Every byte value has a weight of its
// own, so mapping a key through weightTable() and comparing the results as unsigned bytes gives
// the collation's order.
#pragma once

#include <cstdint>

#include "tables/internal/engine_only.h"

namespace tables::cdx {

// The 256-entry weight of each byte value, for loops over many bytes.
const uint8_t* weightTable();

}  // namespace tables::cdx
