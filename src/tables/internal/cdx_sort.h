// The index build's sorter of (key, record number) pairs. The ways a sink takes the pairs are
// here, where the build's sink is inlined into them; the sorting and the spilling to the
// temporary file are in cdx_sort.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <queue>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/byte_order.h"
#include "tables/internal/cdx.h"
#include "tables/internal/engine_only.h"
#include "tables/internal/run_memory.h"
#include "tables/status.h"

namespace tables::cdx {

// The error that stops an index build: "Error de creación del índice (what)".
Status indexBuildError(StatusCode code, const std::string& what);

// Sorts the (key, record number) pairs of a table in memory runs, spilling sorted runs to a
// temporary file when there are more. Keys arrive in record-number order. A run keeps each
// distinct key once (a journal column holds few values) and a key number per record; the keys
// are sorted by a radix sort over their collation weights, 8 bytes at a time, with a comparison
// sort only for small groups, and the records then by a counting sort on their key's rank,
// which keeps equal keys in record-number order. Every pass but the key sort runs front to back.
class PairSorter {
 public:
  PairSorter(uint16_t keyLength, KeyType type, size_t runBytes, uint32_t records);
  ~PairSorter();

  // The keys of the next `count` records (record numbers count from 1), `stride` bytes apart.
  Status add(const uint8_t* keys, size_t stride, size_t count);

  // Hands every pair to `sink(std::string_view key, uint32_t recno)` in (key, record number)
  // order.
  template <typename Sink>
  Status finish(Sink sink) {
    if (!temp_) {
      forEachSorted(sink);
      return Status::ok();
    }
    if (records_ != 0) {
      if (Status s = spill(); !s) return s;
    }
    return merge(sink);
  }

 private:
  static constexpr size_t kAhead = 16;
  // Groups this small are sorted by comparison rather than by another radix pass.
  static constexpr size_t kSmallGroup = 48;
  // A record's key number and its place in the sorted order.
  static constexpr size_t kRecordBytes = 2 * sizeof(uint32_t);
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr size_t kDedupCheck = 1 << 16;
  static constexpr size_t kBatch = 64;

  struct Run {
    uint64_t next;  // file offset of the next record not yet buffered
    uint64_t end;
    std::vector<uint8_t> buffer;
    size_t at = 0;
  };

  // A sort handle: the weights of 8 key bytes from the current depth as a big-endian number
  // (in two halves, so a handle takes 12 bytes), and the key's number: its entry's place in the
  // buffer, which is also the order in which the keys came.
  struct Item {
    uint32_t high;
    uint32_t low;
    uint32_t index;
    uint64_t prefix() const { return uint64_t{high} << 32 | low; }
    void setPrefix(uint64_t p) {
      high = static_cast<uint32_t>(p >> 32);
      low = static_cast<uint32_t>(p);
    }
  };

  // Orders key entries, or the records of spilled runs, from key byte `from` on: the key by
  // the collation, then the number after it.
  bool less(const uint8_t* a, const uint8_t* b, size_t from) const;
  uint32_t recnoOf(const uint8_t* r) const {
    return static_cast<uint32_t>(decodeBe(r + keyLength_, 4));
  }
  const uint8_t* recordAt(const Item& item) const {
    return buffer_.data() + size_t{item.index} * size_;
  }

  // Visits in item order land all over a buffer far larger than the caches: asking early for
  // bytes [from, to) of the record some items ahead hides most of the wait.
  void prefetchAhead(const Item* items, size_t i, size_t n, size_t from, size_t to) const {
    if (i + kAhead >= n) return;
    const uint8_t* r = recordAt(items[i + kAhead]);
    __builtin_prefetch(r + from);
    __builtin_prefetch(r + to - 1);
  }

  // The weights of key bytes [from, from + 8) as a big-endian number, zeros past the key.
  uint64_t prefixAt(const uint8_t* r, size_t from) const;
  // The run's keys in (key, place) order.
  std::span<const Item> sorted();
  // Sorts `n` items whose keys agree before `depth` and whose prefixes hold key bytes from
  // `depth` on; stable, so copies of one key keep the order in which they came.
  void sortGroup(Item* items, Item* scratch, size_t n, size_t depth);
  // Whether all `n` items have the same key bytes from `from` on: a run of one value, common
  // in a column of few distinct values, is then already in order.
  bool sameTail(const Item* items, size_t n, size_t from) const;
  // A stable sort of the items by prefix, one byte at a time from the lowest; a byte that all
  // items share costs no pass.
  static void radixSort(Item* items, Item* scratch, size_t n);

  // `hash` is the key's hash while keys are merged.
  Status addOne(const uint8_t* key, uint64_t hash);

  uint64_t* hashTable() const { return reinterpret_cast<uint64_t*>(hash_.data()); }
  uint32_t* keyNumbers() { return reinterpret_cast<uint32_t*>(keyOf_.data()); }

  uint64_t hashOf(const uint8_t* key) const;
  // A hash slot: the upper half of the key's hash, which settles most mismatches without
  // reading the key, and the key's number + 1 (0 marks a free slot).
  static uint64_t slotOf(uint64_t hash, uint32_t number) {
    return (hash & 0xFFFFFFFF00000000u) | (uint64_t{number} + 1);
  }
  // The number of the run's key equal to `key` (of hash `hash`), or kNone.
  uint32_t find(const uint8_t* key, uint64_t hash) const;
  void insert(uint64_t hash, uint32_t number);
  void place(uint64_t hash, uint32_t number);
  void stopDedup();

  // Hands the run's pairs to `sink` in (key, record number) order.
  template <typename Sink>
  void forEachSorted(Sink& sink);

  Status ioError(const char* what);
  // Writes the run sorted as (key, record number big-endian) records and starts the next.
  Status spill();
  bool refill(Run& run);
  template <typename Sink>
  Status merge(Sink sink);

  uint16_t keyLength_;
  size_t size_;  // a key entry: the key, then its number big-endian
  KeyType type_;
  size_t runBytes_;
  size_t keyBytes_;  // memory of one distinct key: its entry, sort handles, count, hash slots
  size_t recordCapacity_;
  size_t keyCapacity_;
  RunMemory buffer_;  // the run's key entries in [0, keys_)
  RunMemory items_;   // the sort handles of the keys and as many for the radix passes
  RunMemory slots_;   // per key: its records' count, then where they end in the sorted order
  RunMemory keyOf_;   // per record of the run: its key's number
  RunMemory order_;   // the run's records in sorted order
  size_t records_ = 0;
  size_t keys_ = 0;
  uint64_t runBase_ = 0;  // records in earlier runs
  bool dedup_ = true;
  RunMemory hash_;  // hashSlots_ slots, at most half in use; none before the first key
  size_t hashSlots_ = 0;
  const uint8_t* weight_;
  std::FILE* temp_ = nullptr;
  uint64_t written_ = 0;
  std::vector<Run> runs_;
};

template <typename Sink>
void PairSorter::forEachSorted(Sink& sink) {
  const std::span<const Item> items = sorted();
  // Counting sort: records per key, then where each key's records end in key order.
  uint32_t* slot = reinterpret_cast<uint32_t*>(slots_.data());
  std::fill(slot, slot + keys_, 0);
  const uint32_t* keyOf = keyNumbers();
  for (size_t i = 0; i < records_; ++i) ++slot[keyOf[i]];
  uint32_t end = 0;
  for (const Item& item : items) end = slot[item.index] += end;
  uint32_t* order = reinterpret_cast<uint32_t*>(order_.data());
  for (size_t i = records_; i-- > 0;) order[--slot[keyOf[i]]] = static_cast<uint32_t>(i);
  size_t at = 0;
  for (size_t r = 0; r < items.size(); ++r) {
    prefetchAhead(items.data(), r, items.size(), 0, keyLength_);
    const uint8_t* entry = recordAt(items[r]);
    const std::string_view key(reinterpret_cast<const char*>(entry), keyLength_);
    const size_t stop = r + 1 < items.size() ? slot[items[r + 1].index] : records_;
    for (; at < stop; ++at) sink(key, static_cast<uint32_t>(runBase_ + order[at] + 1));
  }
}

template <typename Sink>
Status PairSorter::merge(Sink sink) {
  std::fflush(temp_);
  const auto current = [](const Run& r) { return r.buffer.data() + r.at; };
  const auto later = [&](size_t a, size_t b) {
    return less(current(runs_[b]), current(runs_[a]), 0);
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (!refill(runs_[i])) return ioError("no se pudo leer un archivo temporal");
    if (!runs_[i].buffer.empty()) heap.push(i);
  }
  while (!heap.empty()) {
    const size_t i = heap.top();
    heap.pop();
    Run& run = runs_[i];
    const uint8_t* r = current(run);
    sink(std::string_view(reinterpret_cast<const char*>(r), keyLength_), recnoOf(r));
    run.at += size_;
    if (run.at == run.buffer.size() && !refill(run)) {
      return ioError("no se pudo leer un archivo temporal");
    }
    if (run.at < run.buffer.size()) heap.push(i);
  }
  return Status::ok();
}

}  // namespace tables::cdx
