/*
 * Keeps a file's bytes in a vector: reads copy what lies before the end, and writes and truncate
 * zero-fill any bytes they add.
 */
#include "support/memory_file.h"

#include <algorithm>

namespace testing_support {

tables::Result<size_t> MemoryFile::readAt(uint64_t offset, std::span<uint8_t> out) {
  // Reading at or past the end gives 0 bytes, not an error; with 10 bytes, offset 8 and a 5-byte
  // buffer give 2.
  if (offset >= bytes_.size()) return size_t{0};
  size_t n = std::min<size_t>(out.size(), bytes_.size() - offset);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
  return n;
}

tables::Status MemoryFile::writeAt(uint64_t offset, std::span<const uint8_t> data) {
  // A write past the end zero-fills the gap: 4 bytes, 2 written at 6, give 8 bytes with bytes 4
  // and 5 zero.
  if (bytes_.size() < offset + data.size()) bytes_.resize(offset + data.size(), 0);
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return tables::Status::ok();
}

tables::Status MemoryFile::truncate(uint64_t length) {
  // Also lengthens the file, filling with zeros.
  bytes_.resize(length, 0);
  return tables::Status::ok();
}

}  // namespace testing_support
