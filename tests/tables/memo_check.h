// An independent check of a whole memo file, written from the documented layout rather than
// from the engine's code: header, both list blocks, the released-run headers, the live texts,
// and that no block is claimed twice.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace memo_check {

enum class Accounting {
  kEveryBlock,  // every block below the next free one is header, list, listed or live
  kNoOverlap,   // blocks may be lost (a full list drops runs), but none is claimed twice
};

// `live` maps each field's first block to the text it must hold. Empty when the file is sound,
// else what is wrong.
std::string verify(const std::string& file, const std::map<uint32_t, std::string>& live,
                   Accounting accounting);

// Fields of the header and the list (byte offset, size in bytes), as stored.
struct Listing {
  uint32_t nextFree = 0;
  uint32_t counter = 0;
  uint32_t listOffset = 0;
  uint32_t reversedOffset = 0;
  std::map<uint32_t, uint32_t> entries;  // byte offset -> size in bytes
};
Listing listing(const std::string& file);

}  // namespace memo_check
