/*
 * Checks a memo file byte by byte against its layout. verify checks the header, parses both list
 * blocks with readList, then marks each block it accounts for in an owner table through the claim
 * helper, so a block claimed twice or lying beyond the next free block is reported. listing reads
 * the same header fields and, only when the list block parses, its entries. Big-endian and
 * little-endian fields sit side by side, so each read names its byte order.
 */
#include "tables/memo_check.h"

#include <vector>

namespace memo_check {
namespace {

constexpr uint32_t kBlock = 64;

uint32_t be32(const std::string& f, size_t at) {
  // A read past the end yields 0xFFFFFFFF instead of touching memory, so any header comparison
  // against it simply fails.
  if (at + 4 > f.size()) return 0xFFFFFFFF;
  auto b = [&](size_t i) { return uint32_t{static_cast<uint8_t>(f[at + i])}; };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

uint32_t le32(const std::string& f, size_t at) {
  if (at + 4 > f.size()) return 0xFFFFFFFF;
  auto b = [&](size_t i) { return uint32_t{static_cast<uint8_t>(f[at + i])}; };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

uint8_t byteAt(const std::string& f, size_t at) {
  // Past the end reads as 0, which never matches the 0xAD or 0xAF marker bytes.
  return at < f.size() ? static_cast<uint8_t>(f[at]) : 0;
}

// Reads one list block; entries as (first, second) value pairs in stored order.
std::string readList(const std::string& f, uint32_t offset,
                     std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  std::string where = "list block at " + std::to_string(offset) + ": ";
  // A list block spans 1024 bytes, that is 16 blocks of 64.
  if (offset % kBlock != 0 || offset + 1024 > f.size()) return where + "outside the file";
  if (be32(f, offset) != 1000 || be32(f, offset + 4) != 1010) return where + "bad block header";
  uint32_t value = byteAt(f, offset + 8) | byteAt(f, offset + 9) << 8;
  // The two-byte little-endian count is 3 plus 4 per entry: a count of 11 gives n = 2, read as
  // 8-byte pairs starting at offset 10.
  if (value < 3 || (value - 3) % 4 != 0) return where + "bad count " + std::to_string(value);
  uint32_t n = (value - 3) / 4;
  // 126 entries end at 10 + 8 * 126 = 1018, exactly where the fill check below stops.
  if (n > 126) return where + "more than 126 entries";
  for (uint32_t i = 0; i < n; ++i) {
    entries.push_back({le32(f, offset + 10 + 8 * i), le32(f, offset + 14 + 8 * i)});
  }
  // Every byte from the last entry up to offset 1018 must be 0xAD; bytes 1018 to 1022 are not
  // examined.
  for (uint32_t at = offset + 10 + 8 * n; at < offset + 1018; ++at) {
    if (byteAt(f, at) != 0xAD) return where + "fill byte missing at " + std::to_string(at);
  }
  if (byteAt(f, offset + 1023) != 0xAF) return where + "no 0xAF at the run's end";
  return {};
}

}  // namespace

Listing listing(const std::string& f) {
  Listing l;
  l.nextFree = be32(f, 0);
  l.counter = le32(f, 532);
  l.reversedOffset = le32(f, 524);
  l.listOffset = le32(f, 528);
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  // A list that fails readList leaves entries empty instead of reporting an error; listing only
  // shows what is stored.
  if (l.listOffset != 0 && readList(f, l.listOffset, entries).empty()) {
    // Should an offset repeat, the later size overwrites the earlier.
    for (auto [offset, size] : entries) l.entries[offset] = size;
  }
  return l;
}

std::string verify(const std::string& f, const std::map<uint32_t, std::string>& live,
                   Accounting accounting) {
  if (f.size() < 1024) return "header too short";
  if (be32(f, 4) != kBlock) return "block size is not 64";
  if (f.compare(8, 7, "Vorlane") != 0 || f.compare(512, 9, "FlexFile3") != 0 ||
      byteAt(f, 521) != 3) {
    return "signatures damaged";
  }
  const uint32_t nextFree = be32(f, 0);
  if (nextFree < 16) return "next free block inside the header";
  // The 64-bit product keeps a large nextFree from wrapping.
  if (f.size() < uint64_t{nextFree} * kBlock) return "file shorter than the next free block";

  std::vector<int> owner(nextFree, 0);  // 0 free, 1 header, 2 list block, 3 listed, 4 live
  auto claim = [&](uint32_t first, uint32_t count, int kind, const std::string& what) {
    // The 64-bit sum keeps first + count from wrapping past nextFree; blocks marked before an
    // overlap is found stay marked, but the error ends verify.
    if (uint64_t{first} + count > nextFree) return what + " lies beyond the next free block";
    for (uint32_t b = first; b < first + count; ++b) {
      if (owner[b] != 0) return what + " overlaps block " + std::to_string(b);
      owner[b] = kind;
    }
    return std::string();
  };
  // With nextFree at least 16 this claim cannot fail.
  std::string error = claim(0, 16, 1, "header");

  uint32_t listOffset = le32(f, 528), reversedOffset = le32(f, 524);
  // Both list offsets must be set, or neither.
  if ((listOffset == 0) != (reversedOffset == 0)) return "only one list block";
  if (listOffset != 0) {
    std::vector<std::pair<uint32_t, uint32_t>> list, reversed;
    if (error.empty()) error = readList(f, listOffset, list);
    if (error.empty()) error = readList(f, reversedOffset, reversed);
    if (!error.empty()) return error;
    if (list.size() != reversed.size()) return "the two lists differ in length";
    for (size_t i = 0; i < list.size(); ++i) {
      auto [offset, size] = list[i];
      // The reversed list holds the same entries at the same index with each pair swapped to
      // (size, offset).
      if (reversed[i] != std::pair{size, offset}) return "reversed list is not the mirror";
      if (i > 0 && list[i - 1].second > size) return "list not ascending by size";
      if (offset % kBlock != 0 || size % kBlock != 0 || size == 0) return "list entry unaligned";
      // A released run starts with 1001 and its size minus the 8-byte header, both big-endian.
      if (be32(f, offset) != 1001 || be32(f, offset + 4) != size - 8) {
        return "released run at " + std::to_string(offset) + " lacks its 1001 header";
      }
      error = claim(offset / kBlock, size / kBlock, 3, "listed run at " + std::to_string(offset));
      if (!error.empty()) return error;
    }
    // Listed runs are claimed first, so a run reaching into a list block is reported under the
    // list block's name.
    error = claim(listOffset / kBlock, 16, 2, "list block");
    if (error.empty()) error = claim(reversedOffset / kBlock, 16, 2, "reversed list block");
  }
  if (!error.empty()) return error;

  for (const auto& [block, text] : live) {
    uint64_t at = uint64_t{block} * kBlock;
    std::string what = "text at block " + std::to_string(block);
    if (be32(f, at) != 1 || be32(f, at + 4) != text.size()) return what + ": bad block header";
    if (f.compare(at + 8, text.size(), text) != 0) return what + ": bytes differ";
    // A 57-byte text needs 8 + 57 = 65 bytes, so 2 blocks, and byte at + 127 must be 0xAF; a
    // 56-byte text fills one block exactly and needs no marker.
    uint32_t blocks = static_cast<uint32_t>((8 + text.size() + kBlock - 1) / kBlock);
    if ((8 + text.size()) % kBlock != 0 && byteAt(f, at + blocks * kBlock - 1) != 0xAF) {
      return what + ": no 0xAF at the run's end";
    }
    error = claim(block, blocks, 4, what);
    if (!error.empty()) return error;
  }
  // kNoOverlap skips this so runs a full list dropped still pass.
  if (accounting == Accounting::kEveryBlock) {
    for (uint32_t b = 0; b < nextFree; ++b) {
      if (owner[b] == 0) return "block " + std::to_string(b) + " is neither live nor listed";
    }
  }
  return {};
}

}  // namespace memo_check
