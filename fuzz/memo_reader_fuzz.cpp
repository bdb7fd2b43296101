// Feeds arbitrary bytes as a memo file to the opener, the reader and the store, which must
// answer with a Status and never read or write out of bounds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tables/internal/memo.h"

namespace {

// A memo file in memory; writes beyond 16 MiB fail as a full disk would.
class MemoryFile final : public tables::File {
 public:
  MemoryFile(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

  tables::Result<size_t> readAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= bytes_.size() || out.empty()) return size_t{0};
    size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }
  tables::Status writeAt(uint64_t offset, std::span<const uint8_t> data) override {
    if (offset + data.size() > kLimit) return full();
    if (data.empty()) return tables::Status::ok();
    if (offset + data.size() > bytes_.size()) bytes_.resize(offset + data.size());
    std::memcpy(bytes_.data() + offset, data.data(), data.size());
    return tables::Status::ok();
  }
  tables::Result<uint64_t> size() override { return uint64_t{bytes_.size()}; }
  tables::Status truncate(uint64_t length) override {
    if (length > kLimit) return full();
    bytes_.resize(length);
    return tables::Status::ok();
  }
  tables::Status sync() override { return tables::Status::ok(); }
  tables::Status lock(uint64_t, uint64_t, tables::LockKind, tables::LockWait) override {
    return tables::Status::ok();
  }
  tables::Status unlock(uint64_t, uint64_t) override { return tables::Status::ok(); }
  const std::string& path() const override { return path_; }

 private:
  static constexpr uint64_t kLimit = 16u << 20;
  tables::Status full() const {
    return tables::Status::error(tables::StatusCode::kIoError, "disk full", path_, 28);
  }
  std::vector<uint8_t> bytes_;
  std::string path_ = "AYUDA.fpt";
};

uint32_t tail32(const uint8_t* data, size_t size, size_t back) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && back + i < size; ++i) v = v << 8 | data[size - 1 - back - i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto memo = tables::MemoFile::open(std::make_unique<MemoryFile>(data, size),
                                     tables::OpenMode::kExclusive);
  if (!memo) return 0;
  for (uint32_t block = 0; block < 48; ++block) (void)(*memo)->read(block);
  (void)(*memo)->read(tail32(data, size, 0));
  // Stores over blocks the input names, with texts of lengths it names.
  for (size_t round = 0; round < 3; ++round) {
    uint32_t old = round == 0 ? tail32(data, size, 4) : 16 + round;
    std::string text(tail32(data, size, 8 + round) % 3000, 'x');
    auto stored = (*memo)->store(old, text);
    if (stored) (void)(*memo)->read(*stored);
  }
  return 0;
}
