// The memo file (FPT) that holds a table's memo texts, in 64-byte blocks. Big-endian unless
// marked little-endian.
//
//   header, blocks 0 to 15 (1024 bytes)
//     0    4  next free block
//     4    4  block size (64)
//     8    7  "Vorlane"
//    15  497  0
//   512    9  "FlexFile3"
//   521    1  0x03
//   522    2  0
//   524    4  LE: byte offset of the reversed free-run list block, 0 = none
//   528    4  LE: byte offset of the free-run list block, 0 = none
//   532    4  LE: update counter
//   536  488  0
//   a run of blocks per text: type (4), length (4), the bytes; 0xAF as the run's last byte
//   when the text does not fill it. Block headers and the free-run list: memo_format.h.
//
// MemoFile reads and stores texts. On a shared open, storing runs entirely under the memo lock
// (byte 0, exclusive) and reads the header afresh after taking it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tables/file.h"
#include "tables/internal/engine_only.h"
#include "tables/internal/memo_format.h"
#include "tables/status.h"

namespace tables {

inline constexpr uint32_t kMemoBlockSize = 64;
inline constexpr uint32_t kMemoHeaderBlocks = 16;

// The header of a new, empty memo file.
std::array<uint8_t, memo::kHeaderSize> newMemoHeader();

class MemoFile {
 public:
  // Opens an existing memo file in the mode of its table (kShared or kExclusive) and checks its
  // header (cut short or block size 0 counts as damaged). The free-run list is checked by each
  // store, which reports its damage; texts stay readable whatever the list holds.
  static Result<std::unique_ptr<MemoFile>> open(const std::string& path, OpenMode mode);
  // The same for a file opened already (kShared or kExclusive); takes it over.
  static Result<std::unique_ptr<MemoFile>> open(std::unique_ptr<File> file, OpenMode mode);
  virtual ~MemoFile() = default;

  // The text whose run starts at `block`; block 0 gives the empty text.
  virtual Result<std::string> read(uint32_t block) = 0;
  // Stores `text` as the new value of a field whose old run starts at `oldBlock` (0: none) and
  // returns the new first block (0 for the empty text). On failure the file holds what it held
  // before as far as the failing disk allows, so `oldBlock` still names the old text.
  // A damaged old run (not a text, outside the file, in free space) is kCorrupt and changes
  // nothing.
  virtual Result<uint32_t> store(uint32_t oldBlock, std::string_view text) = 0;
  virtual Status sync() = 0;
};

}  // namespace tables
