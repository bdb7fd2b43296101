// Building one index file: read the table once in blocks, sort the (key, record number) pairs
// in runs, and fill the tree bottom-up with leaves as full as the keys allow.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <queue>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "tables/cdx.h"
#include "tables/cdx_collation.h"
#include "tables/cdx_format.h"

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

// Memory of one run: large, filled front to back once and given back at the end of the build.
// Huge pages, where the system offers them, spare a page fault every 4 KiB: on a virtual
// machine those faults took a third of a build of 10^6 records.
class RunMemory {
 public:
  explicit RunMemory(size_t bytes) : bytes_(std::max<size_t>(bytes, 1)) {
#ifdef MADV_HUGEPAGE
    if (bytes_ >= kHugePage) {
      void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        madvise(p, bytes_, MADV_HUGEPAGE);
        data_ = static_cast<uint8_t*>(p);
        mapped_ = true;
        return;
      }
    }
#endif
    data_ = new uint8_t[bytes_];
  }
  ~RunMemory() {
#ifdef MADV_HUGEPAGE
    if (mapped_) {
      munmap(data_, bytes_);
      return;
    }
#endif
    delete[] data_;
  }
  RunMemory(const RunMemory&) = delete;
  RunMemory& operator=(const RunMemory&) = delete;
  uint8_t* data() const { return data_; }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;
  size_t bytes_;
  uint8_t* data_ = nullptr;
  bool mapped_ = false;
};

// Sorts fixed-size records (the key bytes, then the record number big-endian) in memory runs,
// spilling sorted runs to a temporary file when there are more. Records arrive in record-number
// order, so a stable sort by the key alone gives (key, record number) order: a radix sort over
// the collation weights, 8 key bytes at a time, with a comparison sort only for small groups.
class PairSorter {
 public:
  PairSorter(uint16_t keyLength, KeyType type, size_t runBytes, uint32_t records)
      : keyLength_(keyLength),
        size_(keyLength + 4u),
        type_(type),
        runRecords_(std::max<size_t>(runBytes / (size_ + 2 * sizeof(Item)), 1)),
        capacity_(std::max<size_t>(std::min<size_t>(runRecords_, records), 1) * size_),
        buffer_(capacity_),
        items_(capacity_ / size_ * 2 * sizeof(Item)),
        weight_(weightTable()) {}
  ~PairSorter() {
    if (temp_) std::fclose(temp_);
  }

  // Room for the next record; the caller fills all of it.
  uint8_t* append() {
    used_ += size_;
    return buffer_.data() + used_ - size_;
  }
  Status checkRun() {
    if (used_ / size_ >= runRecords_) return spill();
    return Status::ok();
  }

  template <typename Sink>
  Status finish(Sink sink) {
    if (!temp_) {
      const std::span<const Item> items = sorted();
      for (size_t i = 0; i < items.size(); ++i) {
        prefetchAhead(items.data(), i, items.size(), 0, size_);
        emit(recordAt(items[i]), sink);
      }
      return Status::ok();
    }
    if (used_ != 0) {
      if (Status s = spill(); !s) return s;
    }
    return merge(sink);
  }

 private:
  static constexpr size_t kAhead = 16;
  // Groups this small are sorted by comparison rather than by another radix pass.
  static constexpr size_t kSmallGroup = 48;

  struct Run {
    uint64_t next;  // file offset of the next record not yet buffered
    uint64_t end;
    std::vector<uint8_t> buffer;
    size_t at = 0;
  };

  // A sort handle: the weights of 8 key bytes from the current depth as a big-endian number
  // (in two halves, so a handle takes 12 bytes), and the record's place in the buffer, which is
  // also its record-number order.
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

  // Orders records from key byte `from` on: the key by the collation, then the record number.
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

  // The records in [0, used_) in (key, record number) order.
  std::span<const Item> sorted() {
    const size_t n = used_ / size_;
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
  // `depth` on; stable, so equal keys keep their record-number order.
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

  template <typename Sink>
  void emit(const uint8_t* r, Sink& sink) {
    sink(std::string_view(reinterpret_cast<const char*>(r), keyLength_), recnoOf(r));
  }

  Status ioError(const char* what) {
    return Status::error(StatusCode::kIoError,
                         std::string("Error de creaci\xF3n del \xEDndice (") + what + ")");
  }

  Status spill() {
    if (!temp_) temp_ = std::tmpfile();
    if (!temp_) return ioError("no se pudo crear un archivo temporal");
    const uint64_t start = written_;
    std::vector<uint8_t> out;
    out.reserve(kTableBlock + size_);
    const auto flush = [&] {
      const bool ok = std::fwrite(out.data(), 1, out.size(), temp_) == out.size();
      written_ += out.size();
      out.clear();
      return ok;
    };
    for (const Item& item : sorted()) {
      const uint8_t* r = recordAt(item);
      out.insert(out.end(), r, r + size_);
      if (out.size() >= kTableBlock && !flush())
        return ioError("no se pudo escribir un archivo temporal");
    }
    if (!flush()) return ioError("no se pudo escribir un archivo temporal");
    runs_.push_back(Run{start, written_, {}, 0});
    used_ = 0;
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
      emit(current(run), sink);
      run.at += size_;
      if (run.at == run.buffer.size() && !refill(run)) {
        return ioError("no se pudo leer un archivo temporal");
      }
      if (run.at < run.buffer.size()) heap.push(i);
    }
    return Status::ok();
  }

  uint16_t keyLength_;
  size_t size_;
  KeyType type_;
  size_t runRecords_;
  size_t capacity_;
  RunMemory buffer_;  // records in [0, used_), never more than runRecords_
  RunMemory items_;   // the sort handles of a run and as many for the radix passes
  size_t used_ = 0;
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
Status readPairs(const BuildSource& source, uint16_t keyLength, KeyType type, PairSorter& sorter) {
  const FieldDescriptor& field = source.keyField;
  const size_t perBlock = std::max<size_t>(kTableBlock / source.recordLength, 1);
  std::vector<uint8_t> block(perBlock * source.recordLength);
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
    for (size_t i = 0; i < count; ++i) {
      const auto record =
          std::span<const uint8_t>(block.data() + i * source.recordLength, source.recordLength);
      uint8_t* out = sorter.append();
      if (type == KeyType::kCharacter) {
        std::memcpy(out, record.data() + field.offset, keyLength);
      } else {
        const std::string key = keyOfRecord(field, record);
        std::memcpy(out, key.data(), keyLength);
      }
      const uint32_t recno = start + static_cast<uint32_t>(i) + 1;
      encodeBe(out + keyLength, 4, recno);
      if (Status s = sorter.checkRun(); !s) return s;
    }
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
  if (source.recordCount > 0 && (source.dataFile == nullptr || source.recordLength == 0 ||
                                 size_t{field.offset} + field.width > source.recordLength)) {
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
  if (Status s = readPairs(source, keyLength, type, sorter); !s) return s;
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
