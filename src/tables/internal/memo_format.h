// Byte layout of the memo file's runs and free-run list, beside the header layout in memo.h.
// Big-endian unless marked little-endian.
//
//   block header, at the first byte of every run
//     0    4  type: 1 text, 1000 free-run list block, 1001 released run
//     4    4  length of the data that follows, in bytes
//     8    .  the data; a run takes ceil((8 + length) / block size) blocks, and when that does
//             not come out even its last byte is 0xAF
//
//   free-run list block: a run of type 1000 and length 1010 (16 blocks of 64 bytes)
//     8    2  LE: 4 * n + 3, n the number of entries (at most 126)
//    10  8*n  entries of two LE 4-byte values, ascending by size:
//             the list named at header offset 528: (byte offset of the run, size in bytes)
//             the reversed list named at offset 524: (size in bytes, byte offset of the run)
//     .    .  0xAD up to the end of the 1010 bytes
//
//   a listed (released) run starts with a block header of type 1001 whose length is the run's
//   size in bytes minus 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tables/byte_order.h"
#include "tables/internal/engine_only.h"

namespace tables::memo {

// Header offsets (see memo.h).
inline constexpr size_t kHeaderSize = 1024;
inline constexpr size_t kNextFreeOffset = 0;
inline constexpr size_t kBlockSizeOffset = 4;
inline constexpr size_t kMakerOffset = 8;            // "Vorlane"
inline constexpr size_t kFlexSignatureOffset = 512;  // "FlexFile3"
inline constexpr size_t kFlexVersionOffset = 521;    // 0x03
inline constexpr size_t kReversedListOffset = 524;
inline constexpr size_t kListOffset = 528;
inline constexpr size_t kUpdateCounterOffset = 532;

// Block header.
inline constexpr size_t kBlockHeaderSize = 8;
inline constexpr size_t kTypeOffset = 0;
inline constexpr size_t kLengthOffset = 4;
inline constexpr uint32_t kTypeText = 1;
inline constexpr uint32_t kTypeFreeList = 1000;
inline constexpr uint32_t kTypeReleasedRun = 1001;
inline constexpr uint8_t kRunEndMark = 0xAF;

// Free-run list block.
inline constexpr uint32_t kListDataLength = 1010;
inline constexpr size_t kListCountOffset = kBlockHeaderSize;  // LE 2 bytes: 4 * n + 3
inline constexpr size_t kListEntriesOffset = kBlockHeaderSize + 2;
inline constexpr size_t kListEntrySize = 8;
inline constexpr size_t kListMaxStoredEntries = 126;   // what one list block holds
inline constexpr size_t kListMaxWorkingEntries = 127;  // while one text is being stored
inline constexpr uint8_t kListFill = 0xAD;

// The memo file's integers are read and written with the engine's byte-order helpers.
using tables::loadBe32;
using tables::loadLe16;
using tables::loadLe32;
using tables::storeBe32;
using tables::storeLe16;
using tables::storeLe32;

}  // namespace tables::memo
