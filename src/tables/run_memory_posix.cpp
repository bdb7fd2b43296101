// The index build's run memory on POSIX: anonymous mappings advised to use huge pages where the
// system has them, the heap otherwise.
#include <sys/mman.h>

#include <algorithm>
#include <utility>

#include "tables/internal/run_memory.h"

namespace tables {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMapFrom = size_t{1} << 20;

}  // namespace

RunMemory::RunMemory(size_t bytes, bool zeroed) {
  bytes = std::max<size_t>(bytes, 1);
#ifdef MADV_HUGEPAGE
  if (bytes >= kMapFrom) {
    // Room to start at a huge page's boundary; fresh mapped pages read as zeros.
    const size_t length = (bytes + 2 * kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      const uintptr_t base = reinterpret_cast<uintptr_t>(p);
      const uintptr_t at = (base + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
      madvise(reinterpret_cast<void*>(at), length - (at - base), MADV_HUGEPAGE);
      map_ = p;
      mapLength_ = length;
      data_ = reinterpret_cast<uint8_t*>(at);
      return;
    }
  }
#endif
  data_ = zeroed ? new uint8_t[bytes]() : new uint8_t[bytes];
}

RunMemory::~RunMemory() {
  if (map_ != nullptr) {
    munmap(map_, mapLength_);
    return;
  }
  delete[] data_;
}

void RunMemory::swap(RunMemory& other) {
  std::swap(map_, other.map_);
  std::swap(mapLength_, other.mapLength_);
  std::swap(data_, other.data_);
}

}  // namespace tables
