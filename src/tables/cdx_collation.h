// The weight table behind the order of character keys. Every byte value has a weight of its
// own, so mapping a key through weightTable() and comparing the results as unsigned bytes gives
// the collation's order.
#pragma once

#include <cstdint>

namespace tables::cdx {

// The 256-entry weight of each byte value, for loops over many bytes.
const uint8_t* weightTable();

}  // namespace tables::cdx
