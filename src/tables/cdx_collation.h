// The weight table behind the order of character keys. Every byte value has a weight of its
// own, so mapping a key through weightOf() and comparing the results as unsigned bytes gives the
// collation's order; byteOfWeight() maps back.
#pragma once

#include <cstdint>

namespace tables::cdx {

uint8_t weightOf(uint8_t byte);
uint8_t byteOfWeight(uint8_t weight);
// The 256-entry tables behind weightOf() and byteOfWeight(), for loops over many bytes.
const uint8_t* weightTable();
const uint8_t* byteTable();

}  // namespace tables::cdx
