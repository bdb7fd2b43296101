// The index build's sorter: the run's keys merged and numbered as they come, sorted by radix
// over their weights, and full runs spilled to a temporary file.
#include "tables/internal/cdx_sort.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "tables/internal/cdx_collation.h"

namespace tables::cdx {

namespace {

// The temporary file's unit of reading and writing.
constexpr size_t kTempBlock = 64 * 1024;

}  // namespace

// The members that run once per record or key (addOne, hashOf, find, prefixAt) are inlined into
// the loops over them, as they were while the sorter lived beside the build: the compiler does
// not see by itself that this file alone calls them, and calls cost a tenth of the build.
PairSorter::PairSorter(uint16_t keyLength, KeyType type, size_t runBytes, uint32_t records)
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

PairSorter::~PairSorter() {
  if (temp_) std::fclose(temp_);
}

Status PairSorter::add(const uint8_t* keys, size_t stride, size_t count) {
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

bool PairSorter::less(const uint8_t* a, const uint8_t* b, size_t from) const {
  // Equal keys are common (one "how" value for many entries): memcmp tells them fastest.
  const size_t n = keyLength_ - from;
  if (n > 0 && std::memcmp(a + from, b + from, n) != 0) {
    const size_t at = from + firstDifference(a + from, b + from, n);
    return type_ == KeyType::kCharacter ? weight_[a[at]] < weight_[b[at]] : a[at] < b[at];
  }
  return recnoOf(a) < recnoOf(b);
}

[[gnu::always_inline]] inline uint64_t PairSorter::prefixAt(const uint8_t* r, size_t from) const {
  uint64_t prefix = 0;
  const size_t end = std::min<size_t>(from + 8, keyLength_);
  const bool text = type_ == KeyType::kCharacter;
  for (size_t k = from; k < end; ++k) prefix = (prefix << 8) | (text ? weight_[r[k]] : r[k]);
  return prefix << (8 * (from + 8 - end));
}

std::span<const PairSorter::Item> PairSorter::sorted() {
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

void PairSorter::sortGroup(Item* items, Item* scratch, size_t n, size_t depth) {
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

bool PairSorter::sameTail(const Item* items, size_t n, size_t from) const {
  const uint8_t* first = recordAt(items[0]) + from;
  for (size_t i = 1; i < n; ++i) {
    prefetchAhead(items, i, n, from, keyLength_);
    if (std::memcmp(first, recordAt(items[i]) + from, keyLength_ - from) != 0) return false;
  }
  return true;
}

void PairSorter::radixSort(Item* items, Item* scratch, size_t n) {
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

[[gnu::always_inline]] inline Status PairSorter::addOne(const uint8_t* key, uint64_t hash) {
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

[[gnu::always_inline]] inline uint64_t PairSorter::hashOf(const uint8_t* key) const {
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

[[gnu::always_inline]] inline uint32_t PairSorter::find(const uint8_t* key, uint64_t hash) const {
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

void PairSorter::insert(uint64_t hash, uint32_t number) {
  if (keys_ * 2 > hashSlots_) {
    // Kept at most half full, grown by doubling with every key placed again.
    hashSlots_ = std::max<size_t>(hashSlots_ * 2, 1024);
    hash_ = RunMemory(hashSlots_ * sizeof(uint64_t), true);
    for (uint32_t k = 0; k + 1 < keys_; ++k) place(hashOf(buffer_.data() + size_t{k} * size_), k);
  }
  place(hash, number);
}

void PairSorter::place(uint64_t hash, uint32_t number) {
  uint64_t* table = hashTable();
  const size_t mask = hashSlots_ - 1;
  size_t at = hash & mask;
  while (table[at] != 0) at = (at + 1) & mask;
  table[at] = slotOf(hash, number);
}

void PairSorter::stopDedup() {
  dedup_ = false;
  hash_ = RunMemory();
  hashSlots_ = 0;
}

Status indexBuildError(StatusCode code, const std::string& what) {
  return Status::error(code, "Error de creaci\xF3n del \xEDndice (" + what + ")");
}

Status PairSorter::ioError(const char* what) { return indexBuildError(StatusCode::kIoError, what); }

Status PairSorter::spill() {
  if (!temp_) temp_ = std::tmpfile();
  if (!temp_) return ioError("no se pudo crear un archivo temporal");
  const uint64_t start = written_;
  std::vector<uint8_t> out;
  out.reserve(kTempBlock + size_);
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
    if (out.size() >= kTempBlock) flush();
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

bool PairSorter::refill(Run& run) {
  const size_t chunk = std::max<size_t>(kTempBlock / size_, 1) * size_;
  const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk, run.end - run.next));
  run.buffer.resize(length);
  run.at = 0;
  if (length == 0) return true;
  if (std::fseek(temp_, static_cast<long>(run.next), SEEK_SET) != 0) return false;
  if (std::fread(run.buffer.data(), 1, length, temp_) != length) return false;
  run.next += length;
  return true;
}

}  // namespace tables::cdx
