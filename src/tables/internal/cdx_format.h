// Byte layout of a compound index file (CDX) with compact leaves. All integers are
// little-endian unless marked BE. Every page is kPageSize bytes; a header takes two pages.
//
//   header (1024 bytes; the tag directory's at offset 0, each tag's elsewhere)
//     0    4  offset of the root node
//     4    4  first free page (directory only; 0 or -1: none)
//     8    4  BE change counter (directory only)
//    12    2  key length
//    14    1  options: 0x01 unique, 0x02 partial, 0x04 custom, 0x08 condition, 0x20 compact,
//             0x40 compound, 0x80 tag directory
//    15    1  signature 0x01 (0x21: node pointers count pages; read, never written)
//    16    2  header length (1024)
//    18    2  page length (512; 1024 to 8192 read, never written)
//    20    4  marker "RCVL" (directory only)
//    24  475  reserved, 0
//   499    1  ignore case
//   500    2  reserved
//   502    2  descending
//   504    2  position of the condition text in the text area
//   506    2  length of the condition text with its zero byte
//   508    2  position of the key text in the text area
//   510    2  length of the key text with its zero byte
//   512  512  text area
//
//   node header (both kinds)
//     0    2  kind: 0 interior, 2 leaf, + 1 for the root
//     2    2  number of keys
//     4    4  left neighbour (-1: none)
//     8    4  right neighbour (-1: none)
//
//   interior node, from 12: per key the whole key, BE record number (4), BE child offset (4)
//
//   compact leaf
//    12    2  free bytes between the last entry and the key bytes
//    14    4  record-number mask
//    18    1  duplicate-count mask
//    19    1  trailing-count mask
//    20    1  record-number bits
//    21    1  duplicate-count bits
//    22    1  trailing-count bits
//    23    1  entry width
//    24  ...  entries (entry-width little-endian integers: record number, duplicate count,
//             trailing count from the low bits up); key bytes stored from byte 511 backwards
//
//   free page: 0  4  offset of the next free page (0 or -1 ends the chain)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/byte_order.h"
#include "tables/internal/cdx.h"
#include "tables/internal/engine_only.h"
#include "tables/status.h"

namespace tables::cdx {

inline constexpr uint32_t kPageSize = 512;
inline constexpr uint32_t kHeaderSize = 1024;
inline constexpr uint32_t kNoNode = 0xFFFFFFFFu;
inline constexpr uint16_t kMaxKeyLength = 240;
inline constexpr uint16_t kDirectoryKeyLength = 10;
inline constexpr uint8_t kOptionsTag = 0x60;
inline constexpr uint8_t kOptionsDirectory = 0xE0;
inline constexpr uint8_t kSignature = 0x01;
inline constexpr uint8_t kSignaturePageNumbers = 0x21;
inline constexpr uint16_t kTextAreaSize = 512;
inline constexpr uint16_t kMaxTextLength = 510;
inline constexpr uint64_t kIndexLockOffset = 0x7FFFFFFE;

inline constexpr uint16_t kKindInterior = 0;
inline constexpr uint16_t kKindLeaf = 2;
inline constexpr uint16_t kKindRootBit = 1;

inline constexpr size_t kNodeHeaderSize = 12;
inline constexpr size_t kLeafHeaderSize = 24;
inline constexpr size_t kLeafSpace = kPageSize - kLeafHeaderSize;  // 488
inline constexpr size_t kMaxEntryWidth = 8;

// Byte offsets inside the header.
namespace header {
inline constexpr size_t kRoot = 0;
inline constexpr size_t kFreePage = 4;
inline constexpr size_t kChangeCounter = 8;
inline constexpr size_t kKeyLength = 12;
inline constexpr size_t kOptions = 14;
inline constexpr size_t kSignature = 15;
inline constexpr size_t kHeaderLength = 16;
inline constexpr size_t kPageLength = 18;
inline constexpr size_t kMarker = 20;
inline constexpr size_t kIgnoreCase = 499;
inline constexpr size_t kDescending = 502;
inline constexpr size_t kConditionPos = 504;
inline constexpr size_t kConditionLen = 506;
inline constexpr size_t kKeyPos = 508;
inline constexpr size_t kKeyLen = 510;
inline constexpr size_t kTextArea = 512;
}  // namespace header

// Byte offsets inside a node.
namespace node {
inline constexpr size_t kKind = 0;
inline constexpr size_t kKeyCount = 2;
inline constexpr size_t kLeft = 4;
inline constexpr size_t kRight = 8;
inline constexpr size_t kInteriorEntries = 12;
inline constexpr size_t kFreeBytes = 12;
inline constexpr size_t kRecnoMask = 14;
inline constexpr size_t kDupMask = 18;
inline constexpr size_t kTrailMask = 19;
inline constexpr size_t kRecnoBits = 20;
inline constexpr size_t kDupBits = 21;
inline constexpr size_t kTrailBits = 22;
inline constexpr size_t kEntryWidth = 23;
inline constexpr size_t kLeafEntries = 24;
}  // namespace node

// A byte span with a sticky bounds check: an access outside it clears ok() and touches nothing,
// so a decoder or encoder checks once after a group of accesses instead of before each one.
template <typename Byte>
class CheckedBytes {
 public:
  bool ok() const { return ok_; }

 protected:
  explicit CheckedBytes(std::span<Byte> bytes) : bytes_(bytes) {}
  bool fits(size_t at, size_t length) {
    const bool inside = inBounds(bytes_.size(), at, length);
    ok_ = ok_ && inside;
    return inside;
  }
  void fail() { ok_ = false; }
  std::span<Byte> bytes_;

 private:
  bool ok_ = true;
};

// Reads integers out of a byte span; a read past the end (or of more than 8 bytes) yields 0.
class ByteReader : public CheckedBytes<const uint8_t> {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : CheckedBytes(bytes) {}
  uint8_t u8(size_t at) { return fits(at, 1) ? bytes_[at] : 0; }
  uint16_t u16le(size_t at) { return static_cast<uint16_t>(le(at, 2)); }
  uint32_t u32le(size_t at) { return static_cast<uint32_t>(le(at, 4)); }
  uint64_t le(size_t at, size_t width);
  uint32_t u32be(size_t at);
  std::span<const uint8_t> bytes(size_t at, size_t length) {
    return fits(at, length) ? bytes_.subspan(at, length) : std::span<const uint8_t>();
  }
};

// Writes integers into a byte span; a write past the end (or of more than 8 bytes) writes nothing.
class ByteWriter : public CheckedBytes<uint8_t> {
 public:
  explicit ByteWriter(std::span<uint8_t> bytes) : CheckedBytes(bytes) {}
  void u8(size_t at, uint8_t v) {
    if (fits(at, 1)) bytes_[at] = v;
  }
  void u16le(size_t at, uint16_t v) { le(at, 2, v); }
  void u32le(size_t at, uint32_t v) { le(at, 4, v); }
  void le(size_t at, size_t width, uint64_t v);
  void u32be(size_t at, uint32_t v);
  void bytes(size_t at, std::span<const uint8_t> data);
};

using Page = std::array<uint8_t, kPageSize>;
using HeaderBytes = std::array<uint8_t, kHeaderSize>;

struct IndexHeader {
  uint32_t root = 0;
  uint32_t freePage = 0;
  uint32_t changeCounter = 0;
  uint16_t keyLength = 0;
  uint8_t options = kOptionsTag;
  uint8_t signature = kSignature;
  uint16_t headerLength = kHeaderSize;
  uint16_t pageLength = kPageSize;
  bool marker = false;  // "RCVL" (or reversed) at 20
  uint8_t ignoreCase = 0;
  uint16_t descending = 0;
  std::string keyText;
  std::string conditionText;
};

// The header as this system writes it (texts, positions and lengths derived from the texts).
HeaderBytes encodeHeader(const IndexHeader& h);
// Decodes and checks a header read at `offset` of `file`: lengths, text area. `directory`
// selects the checks of the header at offset 0 (marker, page length, signature).
Result<IndexHeader> decodeHeader(std::span<const uint8_t> bytes, bool directory,
                                 const std::string& file, uint64_t offset);

// Parameters of the compact leaves of one key length.
struct LeafFormat {
  uint16_t keyLength = 0;
  uint8_t fill = ' ';
  uint8_t countBits = 0;

  static LeafFormat of(uint16_t keyLength, KeyType type);
  uint8_t startWidth() const;
  uint8_t recnoBits(uint8_t width) const { return static_cast<uint8_t>(8 * width - 2 * countBits); }
  // The narrowest width, from `atLeast` on, whose record-number mask holds `recno`.
  uint8_t widthFor(uint32_t recno, uint8_t atLeast = 0) const;
  size_t trailing(std::string_view key) const;
};

inline size_t interiorCapacity(uint16_t keyLength, size_t pageLength = kPageSize) {
  return (pageLength - kNodeHeaderSize) / (keyLength + 8u);
}

// How a file's node pointers reach its pages: the page length of its directory header, and
// whether pointers count pages (signature 0x21) rather than bytes. This system writes only the
// standard geometry; files of the others are read.
struct PageGeometry {
  uint32_t pageLength = kPageSize;
  bool pageNumbers = false;
  bool standard() const { return pageLength == kPageSize && !pageNumbers; }
  // The byte position of the page a node pointer names.
  uint64_t position(uint32_t pointer) const {
    return pageNumbers ? uint64_t{pointer} * pageLength : pointer;
  }
  bool validPointer(uint32_t pointer) const {
    return pointer != 0 && (pageNumbers || pointer % pageLength == 0);
  }
};

// A node as held in memory, keys at full length.
struct Node {
  uint32_t offset = 0;
  uint16_t kind = kKindLeaf;
  uint32_t left = kNoNode;
  uint32_t right = kNoNode;
  uint8_t width = 0;  // leaves only
  std::vector<KeyEntry> entries;
  std::vector<uint32_t> children;  // interior only, one per entry
  // Set once the tree has found the entries in ascending order; changes keep them so.
  bool checked = false;

  bool isLeaf() const { return (kind & kKindLeaf) != 0; }
  bool isRoot() const { return (kind & kKindRootBit) != 0; }
};

// Bytes of `key` a leaf stores after `previous` (nullptr for a leaf's first key).
size_t leafStoredLength(const LeafFormat& format, const std::string* previous,
                        std::string_view key);

// Fills one compact leaf from its start, key by key, keeping the free bytes exact.
class LeafWriter {
 public:
  LeafWriter(const LeafFormat& format, uint8_t width);
  // Appends the entry when it fits; false (nothing changed) otherwise.
  bool add(std::string_view key, uint32_t recno);
  size_t count() const { return count_; }
  size_t freeBytes() const { return free_; }
  // The finished page with node header fields.
  const Page& finish(uint16_t kind, uint32_t left, uint32_t right);
  void reset();

 private:
  LeafFormat format_;
  uint8_t width_;
  Page page_{};
  size_t count_ = 0;
  size_t free_ = kLeafSpace;
  size_t keyEnd_ = kPageSize;
  std::string previous_;
  size_t previousSignificant_ = 0;
};

// Decodes one node page (the whole page: its length is the file's page length); `kind` checks,
// counts, masks and sizes are verified. `offset` is the node's pointer as the file gives it.
Result<Node> decodeNode(std::span<const uint8_t> page, uint32_t offset, const LeafFormat& format,
                        const std::string& file, const PageGeometry& geometry = {});
// Which entries of a leaf a decoding keeps: every one, or only the first of each run of equal
// keys (for walks that want each key once; every entry's counters and stored bytes are still
// checked, but record numbers within a run of equal keys are not compared).
enum class LeafKeys { kEvery, kFirstOfEach };
// The same into `node`, whose keys' memory is reused (a walk decoding page after page into one
// node allocates nothing once the node has held a full page).
Status decodeNodeInto(std::span<const uint8_t> page, uint32_t offset, const LeafFormat& format,
                      const std::string& file, const PageGeometry& geometry, Node& node,
                      LeafKeys keys = LeafKeys::kEvery);
// Encodes an interior node or a leaf; a leaf that does not fit gives an empty optional.
std::optional<Page> encodeNode(const Node& node, const LeafFormat& format);

Status corrupt(const std::string& what, const std::string& file, uint64_t offset);

}  // namespace tables::cdx
