// Little- and big-endian loads and stores on byte buffers: the one place that knows the order of
// a file's bytes. The checked forms first check that the bytes lie inside the buffer and answer
// nullopt when they do not, so a reader of a damaged file reports the damage instead of reading
// past its buffer; stores into a buffer too short change nothing and answer false. The raw forms
// (decode / encode on a pointer) are for loops that have checked the bounds of a whole block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace tables {

inline bool inBounds(size_t size, size_t offset, size_t width) {
  return offset <= size && width <= size - offset;
}

// The `width` bytes at `p`, lowest first (width at most 8).
inline uint64_t decodeLe(const uint8_t* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | p[i];
  return value;
}
inline uint64_t decodeBe(const uint8_t* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}
inline void encodeLe(uint8_t* p, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void encodeBe(uint8_t* p, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

template <typename T>
std::optional<T> loadLe(std::span<const uint8_t> bytes, size_t offset) {
  if (!inBounds(bytes.size(), offset, sizeof(T))) return std::nullopt;
  return static_cast<T>(decodeLe(bytes.data() + offset, sizeof(T)));
}

template <typename T>
std::optional<T> loadBe(std::span<const uint8_t> bytes, size_t offset) {
  if (!inBounds(bytes.size(), offset, sizeof(T))) return std::nullopt;
  return static_cast<T>(decodeBe(bytes.data() + offset, sizeof(T)));
}

template <typename T>
bool storeLe(std::span<uint8_t> bytes, size_t offset, T value) {
  if (!inBounds(bytes.size(), offset, sizeof(T))) return false;
  encodeLe(bytes.data() + offset, sizeof(T), value);
  return true;
}

template <typename T>
bool storeBe(std::span<uint8_t> bytes, size_t offset, T value) {
  if (!inBounds(bytes.size(), offset, sizeof(T))) return false;
  encodeBe(bytes.data() + offset, sizeof(T), value);
  return true;
}

// An integer of 1 to 8 bytes whose width a file gives (an index leaf's entries).
inline std::optional<uint64_t> loadLeWidth(std::span<const uint8_t> bytes, size_t offset,
                                           size_t width) {
  if (width > 8 || !inBounds(bytes.size(), offset, width)) return std::nullopt;
  return decodeLe(bytes.data() + offset, width);
}
inline bool storeLeWidth(std::span<uint8_t> bytes, size_t offset, size_t width, uint64_t value) {
  if (width > 8 || !inBounds(bytes.size(), offset, width)) return false;
  encodeLe(bytes.data() + offset, width, value);
  return true;
}

inline std::optional<uint16_t> loadLe16(std::span<const uint8_t> b, size_t o) {
  return loadLe<uint16_t>(b, o);
}
inline std::optional<uint32_t> loadLe32(std::span<const uint8_t> b, size_t o) {
  return loadLe<uint32_t>(b, o);
}
inline std::optional<uint16_t> loadBe16(std::span<const uint8_t> b, size_t o) {
  return loadBe<uint16_t>(b, o);
}
inline std::optional<uint32_t> loadBe32(std::span<const uint8_t> b, size_t o) {
  return loadBe<uint32_t>(b, o);
}
inline bool storeLe16(std::span<uint8_t> b, size_t o, uint16_t v) { return storeLe(b, o, v); }
inline bool storeLe32(std::span<uint8_t> b, size_t o, uint32_t v) { return storeLe(b, o, v); }
inline bool storeBe16(std::span<uint8_t> b, size_t o, uint16_t v) { return storeBe(b, o, v); }
inline bool storeBe32(std::span<uint8_t> b, size_t o, uint32_t v) { return storeBe(b, o, v); }

// The position of the first byte in which the `n` bytes at a and b differ, or n when they do
// not. Keys compared in an index share long beginnings (keys of one value all their bytes), so
// the bytes go eight at a time; on a little-endian machine the lowest differing bit of the two
// words is in the first differing byte.
inline size_t firstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) continue;
    if constexpr (std::endian::native == std::endian::little) {
      return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    }
    break;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}
inline size_t firstDifference(std::string_view a, std::string_view b, size_t n) {
  return firstDifference(reinterpret_cast<const uint8_t*>(a.data()),
                         reinterpret_cast<const uint8_t*>(b.data()), n);
}

}  // namespace tables
