// Building one index file: read the table once in blocks, sort the (key, record number) pairs
// in runs, and fill the tree bottom-up with leaves as full as the keys allow.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <queue>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "tables/internal/cdx.h"
#include "tables/internal/cdx_collation.h"
#include "tables/internal/cdx_format.h"

namespace tables {

namespace {

using namespace cdx;

constexpr size_t kTableBlock = 64 * 1024;
constexpr size_t kWriteBuffer = 1 << 20;
constexpr uint32_t kDirectoryLeaf = kHeaderSize;
constexpr uint32_t kTagHeader = kDirectoryLeaf + kPageSize;
constexpr uint32_t kFirstNode = kTagHeader + kHeaderSize;

// Gathers page writes into runs of adjacent pages.
class PageWriter {
 public:
  explicit PageWriter(File& file) : file_(file) {}
  void write(uint64_t offset, std::span<const uint8_t> bytes) {
    if (offset != start_ + buffer_.size() || buffer_.size() >= kWriteBuffer) flush();
    if (buffer_.empty()) start_ = offset;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  Status flush() {
    if (!buffer_.empty() && status_) status_ = file_.writeAt(start_, buffer_);
    buffer_.clear();
    return status_;
  }

 private:
  File& file_;
  uint64_t start_ = 0;
  std::vector<uint8_t> buffer_;
  Status status_;
};

// Fills the tree level by level from pairs in key order. Pages are handed out from the end in
// the order in which nodes are started, so two builds of one table give identical files.
class TreeBuilder {
 public:
  TreeBuilder(PageWriter& out, const LeafFormat& format, uint8_t width)
      : out_(out), format_(format), leaf_(format, width), leafOffset_(allocate()) {}

  void add(std::string_view key, uint32_t recno) {
    if (!leaf_.add(key, recno)) {
      const uint32_t fresh = allocate();
      out_.write(leafOffset_, leaf_.finish(kKindLeaf, leafLeft_, fresh));
      pushUp(0, KeyEntry{last_, lastRecno_}, leafOffset_);
      leafLeft_ = leafOffset_;
      leafOffset_ = fresh;
      leaf_.reset();
      leaf_.add(key, recno);
    }
    last_.assign(key);
    lastRecno_ = recno;
  }

  // Writes the open nodes and gives the root's offset.
  uint32_t finish() {
    if (levels_.empty()) {
      out_.write(leafOffset_, leaf_.finish(kKindLeaf | kKindRootBit, kNoNode, kNoNode));
      return leafOffset_;
    }
    out_.write(leafOffset_, leaf_.finish(kKindLeaf, leafLeft_, kNoNode));
    pushUp(0, KeyEntry{last_, lastRecno_}, leafOffset_);
    for (size_t level = 0;; ++level) {
      if (level + 1 == levels_.size()) {
        levels_[level].kind = kKindInterior | kKindRootBit;
        writeInterior(levels_[level]);
        return levels_[level].offset;
      }
      pushUp(level + 1, levels_[level].entries.back(), levels_[level].offset);
      writeInterior(levels_[level]);
    }
  }

 private:
  uint32_t allocate() {
    const uint32_t offset = next_;
    next_ += kPageSize;
    return offset;
  }
  void writeInterior(const Node& node) {
    if (auto page = encodeNode(node, format_)) out_.write(node.offset, *page);
  }
  void pushUp(size_t level, KeyEntry entry, uint32_t child) {
    if (level == levels_.size()) {
      Node node;
      node.kind = kKindInterior;
      node.offset = allocate();
      levels_.push_back(std::move(node));
    }
    if (levels_[level].entries.size() == interiorCapacity(format_.keyLength)) {
      const uint32_t fresh = allocate();
      Node& full = levels_[level];
      full.right = fresh;
      writeInterior(full);
      KeyEntry lastOfFull = full.entries.back();
      const uint32_t fullOffset = full.offset;
      full.entries.clear();
      full.children.clear();
      full.left = fullOffset;
      full.right = kNoNode;
      full.offset = fresh;
      pushUp(level + 1, std::move(lastOfFull), fullOffset);
    }
    levels_[level].entries.push_back(std::move(entry));
    levels_[level].children.push_back(child);
  }

  PageWriter& out_;
  LeafFormat format_;
  uint32_t next_ = kFirstNode;
  LeafWriter leaf_;
  uint32_t leafOffset_;
  uint32_t leafLeft_ = kNoNode;
  std::string last_;
  uint32_t lastRecno_ = 0;
  std::vector<Node> levels_;  // interior levels, lowest first
};

// The position of the first byte in which a and b differ, or n when they do not.
size_t firstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}

// Memory of one run: large, filled once and given back at the end of the build. Huge pages,
// where the system offers them, spare a page fault every 4 KiB: on a virtual machine those
// faults took two fifths of a build of 10^6 records. `zeroed` asks for zero bytes.
class RunMemory {
 public:
  RunMemory() = default;
  explicit RunMemory(size_t bytes, bool zeroed = false) {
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
  RunMemory(RunMemory&& other) noexcept { swap(other); }
  RunMemory& operator=(RunMemory&& other) noexcept {
    swap(other);  // the memory held before goes with `other`
    return *this;
  }
  ~RunMemory() {
#ifdef MADV_HUGEPAGE
    if (map_ != nullptr) {
      munmap(map_, mapLength_);
      return;
    }
#endif
    delete[] data_;
  }
  uint8_t* data() const { return data_; }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;
  static constexpr size_t kMapFrom = size_t{1} << 20;
  void swap(RunMemory& other) {
    std::swap(map_, other.map_);
    std::swap(mapLength_, other.mapLength_);
    std::swap(data_, other.data_);
  }
  void* map_ = nullptr;
  size_t mapLength_ = 0;
  uint8_t* data_ = nullptr;
};

// Sorts the (key, record number) pairs of a table in memory runs, spilling sorted runs to a
// temporary file when there are more. Keys arrive in record-number order. A run keeps each
// distinct key once (a journal column holds few values) and a key number per record; the keys
// are sorted by a radix sort over their collation weights, 8 bytes at a time, with a comparison
// sort only for small groups, and the records then by a counting sort on their key's rank,
// which keeps equal keys in record-number order. Every pass but the key sort runs front to back.
class PairSorter {
 public:
  PairSorter(uint16_t keyLength, KeyType type, size_t runBytes, uint32_t records)
      : keyLength_(keyLength),
        size_(keyLength + 4u),
        type_(type),
        runBytes_(runBytes),
        keyBytes_(size_ + 2 * sizeof(Item) + sizeof(uint32_t) + 2 * sizeof(uint64_t)),
        recordCapacity_(std::max<size_t>(std::min<size_t>(runBytes / kRecordBytes, records), 1)),
        keyCapacity_(
            std::max<size_t>(std::min<size_t>(runBytes / (kRecordBytes + keyBytes_), records), 1)),
        buffer_(keyCapacity_ * size_),
        items_(keyCapacity_ * 2 * sizeof(Item)),
        slots_(keyCapacity_ * sizeof(uint32_t)),
        keyOf_(recordCapacity_ * sizeof(uint32_t)),
        order_(recordCapacity_ * sizeof(uint32_t)),
        weight_(weightTable()) {}
  ~PairSorter() {
    if (temp_) std::fclose(temp_);
  }

  // The keys of the next `count` records (record numbers count from 1), `stride` bytes apart.
  Status add(const uint8_t* keys, size_t stride, size_t count) {
    // A batch: the hash slots and the keys they name are asked for before they are compared,
    // so their reads overlap instead of waiting one after the other.
    std::array<uint64_t, kBatch> hashes{};
    for (size_t done = 0; done < count; done += kBatch) {
      const size_t n = std::min(kBatch, count - done);
      const uint8_t* first = keys + done * stride;
      const bool hashed = dedup_;
      if (dedup_ && hashSlots_ != 0) {
        const uint64_t* table = hashTable();
        const size_t mask = hashSlots_ - 1;
        for (size_t i = 0; i < n; ++i) {
          hashes[i] = hashOf(first + i * stride);
          __builtin_prefetch(&table[hashes[i] & mask]);
        }
        for (size_t i = 0; i < n; ++i) {
          const uint64_t slot = table[hashes[i] & mask];
          const uint32_t number = static_cast<uint32_t>(slot) - 1;
          if (slot != 0) __builtin_prefetch(buffer_.data() + size_t{number} * size_);
        }
      } else if (dedup_) {
        for (size_t i = 0; i < n; ++i) hashes[i] = hashOf(first + i * stride);
      }
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* key = first + i * stride;
        // A run that starts within the batch merges keys again.
        const uint64_t hash = hashed || !dedup_ ? hashes[i] : hashOf(key);
        if (Status s = addOne(key, hash); !s) return s;
      }
    }
    return Status::ok();
  }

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
  bool less(const uint8_t* a, const uint8_t* b, size_t from) const {
    // Equal keys are common (one "how" value for many entries): memcmp tells them fastest.
    const size_t n = keyLength_ - from;
    if (n > 0 && std::memcmp(a + from, b + from, n) != 0) {
      const size_t at = from + firstDifference(a + from, b + from, n);
      return type_ == KeyType::kCharacter ? weight_[a[at]] < weight_[b[at]] : a[at] < b[at];
    }
    return recnoOf(a) < recnoOf(b);
  }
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
  uint64_t prefixAt(const uint8_t* r, size_t from) const {
    uint64_t prefix = 0;
    const size_t end = std::min<size_t>(from + 8, keyLength_);
    const bool text = type_ == KeyType::kCharacter;
    for (size_t k = from; k < end; ++k) prefix = (prefix << 8) | (text ? weight_[r[k]] : r[k]);
    return prefix << (8 * (from + 8 - end));
  }

  // The run's keys in (key, place) order.
  std::span<const Item> sorted() {
    const size_t n = keys_;
    Item* items = reinterpret_cast<Item*>(items_.data());
    Item* scratch = items + n;
    const size_t head = std::min<size_t>(8, keyLength_);
    bool inOrder = true;  // an index on an increasing number needs no sort at all
    for (size_t i = 0; i < n; ++i) {
      items[i].index = static_cast<uint32_t>(i);
      items[i].setPrefix(prefixAt(buffer_.data() + i * size_, 0));
      if (inOrder && i > 0) {
        const uint64_t before = items[i - 1].prefix(), now = items[i].prefix();
        inOrder = before < now ||
                  (before == now && !less(recordAt(items[i]), recordAt(items[i - 1]), head));
      }
    }
    if (!inOrder) sortGroup(items, scratch, n, 0);
    return {items, n};
  }

  // Sorts `n` items whose keys agree before `depth` and whose prefixes hold key bytes from
  // `depth` on; stable, so copies of one key keep the order in which they came.
  void sortGroup(Item* items, Item* scratch, size_t n, size_t depth) {
    const size_t next = std::min<size_t>(depth + 8, keyLength_);
    if (n <= kSmallGroup) {
      std::sort(items, items + n, [&](const Item& a, const Item& b) {
        if (a.prefix() != b.prefix()) return a.prefix() < b.prefix();
        return less(recordAt(a), recordAt(b), next);
      });
      return;
    }
    radixSort(items, scratch, n);
    if (next == keyLength_) return;
    for (size_t lo = 0; lo < n;) {
      size_t hi = lo + 1;
      while (hi < n && items[hi].prefix() == items[lo].prefix()) ++hi;
      if (hi - lo > 1 && !sameTail(items + lo, hi - lo, next)) {
        for (size_t i = lo; i < hi; ++i) {
          prefetchAhead(items, i, hi, next, std::min<size_t>(next + 8, keyLength_));
          items[i].setPrefix(prefixAt(recordAt(items[i]), next));
        }
        sortGroup(items + lo, scratch + lo, hi - lo, next);
      }
      lo = hi;
    }
  }

  // Whether all `n` items have the same key bytes from `from` on: a run of one value, common
  // in a column of few distinct values, is then already in order.
  bool sameTail(const Item* items, size_t n, size_t from) const {
    const uint8_t* first = recordAt(items[0]) + from;
    for (size_t i = 1; i < n; ++i) {
      prefetchAhead(items, i, n, from, keyLength_);
      if (std::memcmp(first, recordAt(items[i]) + from, keyLength_ - from) != 0) return false;
    }
    return true;
  }

  // A stable sort of the items by prefix, one byte at a time from the lowest; a byte that all
  // items share costs no pass.
  static void radixSort(Item* items, Item* scratch, size_t n) {
    std::array<std::array<uint32_t, 256>, 8> counts{};
    for (size_t i = 0; i < n; ++i) {
      const uint64_t p = items[i].prefix();
      for (size_t d = 0; d < 8; ++d) ++counts[d][(p >> (8 * d)) & 0xFF];
    }
    Item* from = items;
    Item* to = scratch;
    for (size_t d = 0; d < 8; ++d) {
      auto& count = counts[d];
      if (count[(from[0].prefix() >> (8 * d)) & 0xFF] == n) continue;
      uint32_t sum = 0;
      for (uint32_t& c : count) sum += std::exchange(c, sum);
      for (size_t i = 0; i < n; ++i) to[count[(from[i].prefix() >> (8 * d)) & 0xFF]++] = from[i];
      std::swap(from, to);
    }
    if (from != items) std::copy(from, from + n, items);
  }

  // `hash` is the key's hash while keys are merged.
  Status addOne(const uint8_t* key, uint64_t hash) {
    // A full run goes to the temporary file before the next record, so a table that just fits
    // needs none.
    if (records_ == recordCapacity_ || keys_ == keyCapacity_ ||
        records_ * kRecordBytes + keys_ * keyBytes_ >= runBytes_) {
      if (Status s = spill(); !s) return s;
    }
    uint32_t number = dedup_ ? find(key, hash) : kNone;
    if (number == kNone) {
      number = static_cast<uint32_t>(keys_++);
      uint8_t* entry = buffer_.data() + size_t{number} * size_;
      std::memcpy(entry, key, keyLength_);
      // Copies of one key (once keys are no longer merged) sort by their place, as their
      // records do.
      encodeBe(entry + keyLength_, 4, number);
      if (dedup_) insert(hash, number);
    }
    keyNumbers()[records_++] = number;
    // A column of distinct values (an increasing number) gains nothing from merging keys.
    if (dedup_ && records_ % kDedupCheck == 0 && keys_ * 8 > records_ * 7) stopDedup();
    return Status::ok();
  }

  uint64_t* hashTable() const { return reinterpret_cast<uint64_t*>(hash_.data()); }
  uint32_t* keyNumbers() { return reinterpret_cast<uint32_t*>(keyOf_.data()); }

  uint64_t hashOf(const uint8_t* key) const {
    uint64_t h = 0x9E3779B97F4A7C15u;
    size_t i = 0;
    for (; i + 8 <= keyLength_; i += 8) {
      uint64_t word;
      std::memcpy(&word, key + i, 8);
      h = (h ^ word) * 0xBF58476D1CE4E5B9u;
      h ^= h >> 31;
    }
    for (; i < keyLength_; ++i) h = (h ^ key[i]) * 0x94D049BB133111EBu;
    return h ^ (h >> 29);
  }

  // A hash slot: the upper half of the key's hash, which settles most mismatches without
  // reading the key, and the key's number + 1 (0 marks a free slot).
  static uint64_t slotOf(uint64_t hash, uint32_t number) {
    return (hash & 0xFFFFFFFF00000000u) | (uint64_t{number} + 1);
  }

  // The number of the run's key equal to `key` (of hash `hash`), or kNone.
  uint32_t find(const uint8_t* key, uint64_t hash) const {
    if (hashSlots_ == 0) return kNone;
    const uint64_t* table = hashTable();
    const size_t mask = hashSlots_ - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const uint64_t slot = table[at];
      if (slot == 0) return kNone;
      const uint32_t number = static_cast<uint32_t>(slot) - 1;
      if ((slot >> 32) == (hash >> 32) &&
          std::memcmp(buffer_.data() + size_t{number} * size_, key, keyLength_) == 0) {
        return number;
      }
    }
  }
  void insert(uint64_t hash, uint32_t number) {
    if (keys_ * 2 > hashSlots_) {
      // Kept at most half full, grown by doubling with every key placed again.
      hashSlots_ = std::max<size_t>(hashSlots_ * 2, 1024);
      hash_ = RunMemory(hashSlots_ * sizeof(uint64_t), true);
      for (uint32_t k = 0; k + 1 < keys_; ++k) place(hashOf(buffer_.data() + size_t{k} * size_), k);
    }
    place(hash, number);
  }
  void place(uint64_t hash, uint32_t number) {
    uint64_t* table = hashTable();
    const size_t mask = hashSlots_ - 1;
    size_t at = hash & mask;
    while (table[at] != 0) at = (at + 1) & mask;
    table[at] = slotOf(hash, number);
  }
  void stopDedup() {
    dedup_ = false;
    hash_ = RunMemory();
    hashSlots_ = 0;
  }

  // Hands the run's pairs to `sink` in (key, record number) order.
  template <typename Sink>
  void forEachSorted(Sink& sink) {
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

  Status ioError(const char* what) {
    return Status::error(StatusCode::kIoError,
                         std::string("Error de creaci\xF3n del \xEDndice (") + what + ")");
  }

  // Writes the run sorted as (key, record number big-endian) records and starts the next.
  Status spill() {
    if (!temp_) temp_ = std::tmpfile();
    if (!temp_) return ioError("no se pudo crear un archivo temporal");
    const uint64_t start = written_;
    std::vector<uint8_t> out;
    out.reserve(kTableBlock + size_);
    bool ok = true;
    const auto flush = [&] {
      ok = ok && std::fwrite(out.data(), 1, out.size(), temp_) == out.size();
      written_ += out.size();
      out.clear();
    };
    const auto write = [&](std::string_view key, uint32_t recno) {
      out.insert(out.end(), key.begin(), key.end());
      uint8_t number[4];
      encodeBe(number, 4, recno);
      out.insert(out.end(), number, number + 4);
      if (out.size() >= kTableBlock) flush();
    };
    forEachSorted(write);
    flush();
    if (!ok) return ioError("no se pudo escribir un archivo temporal");
    runs_.push_back(Run{start, written_, {}, 0});
    runBase_ += records_;
    records_ = 0;
    keys_ = 0;
    dedup_ = true;
    hash_ = RunMemory();
    hashSlots_ = 0;
    return Status::ok();
  }

  bool refill(Run& run) {
    const size_t chunk = std::max<size_t>(kTableBlock / size_, 1) * size_;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk, run.end - run.next));
    run.buffer.resize(length);
    run.at = 0;
    if (length == 0) return true;
    if (std::fseek(temp_, static_cast<long>(run.next), SEEK_SET) != 0) return false;
    if (std::fread(run.buffer.data(), 1, length, temp_) != length) return false;
    run.next += length;
    return true;
  }

  template <typename Sink>
  Status merge(Sink sink) {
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

Status invalid(const std::string& what) {
  return Status::error(StatusCode::kInvalidArgument,
                       "Error de creaci\xF3n del \xEDndice (" + what + ")");
}

// Reads every record of the table and hands its sort record to the sorter.
Status readPairs(const BuildSource& source, KeyType type, PairSorter& sorter) {
  const FieldDescriptor& field = source.keyField;
  const size_t perBlock = std::max<size_t>(kTableBlock / source.recordLength, 1);
  std::vector<uint8_t> block(perBlock * source.recordLength);
  std::vector<uint8_t> keys(type == KeyType::kCharacter ? 0 : perBlock * 8);  // encoded
  for (uint32_t start = 0; start < source.recordCount;) {
    const size_t count = std::min<size_t>(perBlock, source.recordCount - start);
    const size_t length = count * source.recordLength;
    const uint64_t offset = source.headerLength + uint64_t{start} * source.recordLength;
    auto n = source.dataFile->readAt(offset, std::span(block.data(), length));
    if (!n) return n.status();
    if (*n < length) {
      return Status::error(StatusCode::kCorrupt, "Tabla m\xE1s corta que su n\xFAmero de registros",
                           source.dataFile->path(), 0, offset + *n);
    }
    Status s;
    if (type == KeyType::kCharacter) {
      s = sorter.add(block.data() + field.offset, source.recordLength, count);
    } else {
      for (size_t i = 0; i < count; ++i) {
        const auto record =
            std::span<const uint8_t>(block.data() + i * source.recordLength, source.recordLength);
        const std::string key = keyOfRecord(field, record);
        std::memcpy(keys.data() + i * 8, key.data(), 8);
      }
      s = sorter.add(keys.data(), 8, count);
    }
    if (!s) return s;
    start += static_cast<uint32_t>(count);
  }
  return Status::ok();
}

}  // namespace

Status IndexFile::build(File& file, const std::string& tagName, const std::string& keyExpression,
                        const BuildSource& source, const BuildOptions& options) {
  if (keyExpression.empty() || keyExpression.size() > kMaxTextLength) {
    return invalid(
        "expresi\xF3n de clave vac\xED"
        "a o de m\xE1s de 510 caracteres");
  }
  const FieldDescriptor& field = source.keyField;
  // Every record holds at least its delete mark: a length of 0 describes no table.
  if (source.recordLength == 0 ||
      (source.recordCount > 0 &&
       (source.dataFile == nullptr || size_t{field.offset} + field.width > source.recordLength))) {
    return invalid("campo de clave fuera del registro");
  }
  const KeyType type = keyTypeOf(field);
  const uint16_t keyLength = type == KeyType::kCharacter ? field.width : 8;
  if (keyLength == 0 || keyLength > kMaxKeyLength) return invalid("longitud de clave");

  if (Status s = file.truncate(0); !s) return s;
  PageWriter out(file);
  const LeafFormat format = LeafFormat::of(keyLength, type);
  TreeBuilder tree(out, format, format.widthFor(source.recordCount));
  PairSorter sorter(keyLength, type, options.runBytes, source.recordCount);
  if (Status s = readPairs(source, type, sorter); !s) return s;
  if (Status s = sorter.finish([&](std::string_view key, uint32_t recno) { tree.add(key, recno); });
      !s) {
    return s;
  }
  const uint32_t root = tree.finish();

  IndexHeader tag;
  tag.root = root;
  tag.keyLength = keyLength;
  tag.options = kOptionsTag;
  tag.keyText = keyExpression;
  out.write(kTagHeader, encodeHeader(tag));

  const LeafFormat dirFormat = LeafFormat::of(kDirectoryKeyLength, KeyType::kCharacter);
  LeafWriter dirLeaf(dirFormat, dirFormat.widthFor(kTagHeader));
  std::string name = tagName.substr(0, kDirectoryKeyLength);
  name.resize(kDirectoryKeyLength, ' ');
  dirLeaf.add(name, kTagHeader);
  out.write(kDirectoryLeaf, dirLeaf.finish(kKindLeaf | kKindRootBit, kNoNode, kNoNode));

  IndexHeader directory;
  directory.root = kDirectoryLeaf;
  directory.keyLength = kDirectoryKeyLength;
  directory.options = kOptionsDirectory;
  directory.marker = true;
  out.write(0, encodeHeader(directory));
  if (Status s = out.flush(); !s) return s;
  return file.sync();
}

}  // namespace tables
