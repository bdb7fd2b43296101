// A File held in memory, for tests and fuzz targets that need no disk. Locks are granted at
// once and remembered only as a count.
#pragma once

#include <algorithm>
#include <string>

#include "tables/file.h"

namespace testing_support {

class MemoryFile final : public tables::File {
 public:
  explicit MemoryFile(std::string bytes = {}, std::string path = "memory.cdx")
      : bytes_(std::move(bytes)), path_(std::move(path)) {}

  tables::Result<size_t> readAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= bytes_.size()) return size_t{0};
    const size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
    std::copy_n(bytes_.data() + offset, n, out.data());
    return n;
  }
  tables::Status writeAt(uint64_t offset, std::span<const uint8_t> data) override {
    if (offset + data.size() > bytes_.size()) bytes_.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<ptrdiff_t>(offset));
    return tables::Status::ok();
  }
  tables::Result<uint64_t> size() override { return uint64_t{bytes_.size()}; }
  tables::Status truncate(uint64_t length) override {
    bytes_.resize(length);
    return tables::Status::ok();
  }
  tables::Status sync() override { return tables::Status::ok(); }
  tables::Status lock(uint64_t, uint64_t, tables::LockKind, tables::LockWait) override {
    ++locks_;
    return tables::Status::ok();
  }
  tables::Status unlock(uint64_t, uint64_t) override { return tables::Status::ok(); }
  const std::string& path() const override { return path_; }

  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }
  int locks() const { return locks_; }

 private:
  std::string bytes_;
  std::string path_;
  int locks_ = 0;
};

}  // namespace testing_support
