#include <algorithm>
#include <cstring>

#include "tables/memo.h"

namespace tables {

std::array<uint8_t, 1024> newMemoHeader() {
  std::array<uint8_t, 1024> header{};
  header[3] = kMemoHeaderBlocks;  // next free block, big-endian 16
  header[7] = kMemoBlockSize;     // block size, big-endian 64
  std::memcpy(&header[8], "Vorlane", 7);
  std::memcpy(&header[512], "FlexFile3", 9);
  header[521] = 0x03;
  return header;
}

}  // namespace tables
