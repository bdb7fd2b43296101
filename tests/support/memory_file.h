// A File held in memory, for tests that feed a reader bytes without touching the disk (damage
// loops, random mutations). Locks always succeed; the bytes are the test's to inspect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tables/file.h"

namespace testing_support {

class MemoryFile final : public tables::File {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes, std::string path = "MEMORY.DBF")
      : bytes_(std::move(bytes)), path_(std::move(path)) {}

  tables::Result<size_t> readAt(uint64_t offset, std::span<uint8_t> out) override;
  tables::Status writeAt(uint64_t offset, std::span<const uint8_t> data) override;
  tables::Result<uint64_t> size() override { return static_cast<uint64_t>(bytes_.size()); }
  tables::Status truncate(uint64_t length) override;
  tables::Status sync() override { return tables::Status::ok(); }
  tables::Status lock(uint64_t, uint64_t, tables::LockKind, tables::LockWait) override {
    return tables::Status::ok();
  }
  tables::Status unlock(uint64_t, uint64_t) override { return tables::Status::ok(); }
  const std::string& path() const override { return path_; }

  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::string path_;
};

}  // namespace testing_support
