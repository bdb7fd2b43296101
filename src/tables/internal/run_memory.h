// Memory of one run of the index build: large, filled once and given back at the end of the
// build. Where the system offers huge pages they back it, sparing a page fault every 4 KiB: on a
// virtual machine those faults took two fifths of a build of 10^6 records. The platform's part
// is in run_memory_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tables/internal/engine_only.h"

namespace tables {

// Owns its bytes alone; moved, never copied. A default one holds nothing.
class RunMemory {
 public:
  RunMemory() = default;
  // At least `bytes` bytes (at least one); `zeroed` asks for zero bytes.
  explicit RunMemory(size_t bytes, bool zeroed = false);
  RunMemory(RunMemory&& other) noexcept { swap(other); }
  RunMemory& operator=(RunMemory&& other) noexcept {
    swap(other);  // the memory held before goes with `other`
    return *this;
  }
  ~RunMemory();
  uint8_t* data() const { return data_; }

 private:
  void swap(RunMemory& other);

  void* map_ = nullptr;  // the mapping behind data_, when it has one
  size_t mapLength_ = 0;
  uint8_t* data_ = nullptr;
};

}  // namespace tables
