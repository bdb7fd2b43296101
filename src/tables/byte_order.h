// Little- and big-endian loads and stores on byte buffers. Every load checks that the bytes lie
// inside the buffer first and answers nullopt when they do not, so a reader of a damaged file
// reports the damage instead of reading past its buffer. Stores into a buffer too short change
// nothing and answer false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tables {

inline bool inBounds(size_t size, size_t offset, size_t width) {
  return offset <= size && width <= size - offset;
}

template <typename T>
std::optional<T> loadLe(std::span<const uint8_t> bytes, size_t offset) {
  if (!inBounds(bytes.size(), offset, sizeof(T))) return std::nullopt;
  T value = 0;
  for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[offset + i]);
  return value;
}

template <typename T>
std::optional<T> loadBe(std::span<const uint8_t> bytes, size_t offset) {
  if (!inBounds(bytes.size(), offset, sizeof(T))) return std::nullopt;
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | bytes[offset + i]);
  return value;
}

template <typename T>
bool storeLe(std::span<uint8_t> bytes, size_t offset, T value) {
  if (!inBounds(bytes.size(), offset, sizeof(T))) return false;
  for (size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return true;
}

template <typename T>
bool storeBe(std::span<uint8_t> bytes, size_t offset, T value) {
  if (!inBounds(bytes.size(), offset, sizeof(T))) return false;
  for (size_t i = 0; i < sizeof(T); ++i)
    bytes[offset + i] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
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

}  // namespace tables
