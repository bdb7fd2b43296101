/*
 * Builds a new memo file's header: all zeros except the next free block and block size, both taken
 * from the engine's constants, plus the maker, signature and version bytes.
 */
#include <algorithm>
#include <cstring>

#include "tables/internal/memo.h"

namespace tables {

std::array<uint8_t, memo::kHeaderSize> newMemoHeader() {
  std::array<uint8_t, memo::kHeaderSize> header{};
  memo::storeBe32(header, memo::kNextFreeOffset, kMemoHeaderBlocks);
  memo::storeBe32(header, memo::kBlockSizeOffset, kMemoBlockSize);
  std::memcpy(&header[memo::kMakerOffset], "Vorlane", 7);
  std::memcpy(&header[memo::kFlexSignatureOffset], "FlexFile3", 9);
  header[memo::kFlexVersionOffset] = 0x03;
  return header;
}

}  // namespace tables
