// Building one index file: read the table once in blocks, sort the (key, record number) pairs
// in runs, and fill the tree bottom-up with leaves as full as the keys allow.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <queue>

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

// Sorts fixed-size records (the key bytes, then the record number big-endian) in memory runs,
// spilling sorted runs to a temporary file when there are more.
class PairSorter {
 public:
  PairSorter(uint16_t keyLength, KeyType type, size_t runBytes, uint32_t records)
      : keyLength_(keyLength),
        size_(keyLength + 4u),
        type_(type),
        runRecords_(std::max<size_t>(runBytes / (size_ + sizeof(Handle)), 1)),
        capacity_(std::max<size_t>(std::min<size_t>(runRecords_, records), 1) * size_),
        buffer_(new uint8_t[capacity_]),
        weight_(weightTable()) {}
  ~PairSorter() {
    if (temp_) std::fclose(temp_);
  }

  // Room for the next record; the caller fills all of it.
  uint8_t* append() {
    used_ += size_;
    return buffer_.get() + used_ - size_;
  }
  Status checkRun() {
    if (used_ / size_ >= runRecords_) return spill();
    return Status::ok();
  }

  template <typename Sink>
  Status finish(Sink sink) {
    if (!temp_) {
      for (const Handle& h : sorted()) emit(h.record, sink);
      return Status::ok();
    }
    if (used_ != 0) {
      if (Status s = spill(); !s) return s;
    }
    return merge(sink);
  }

 private:
  struct Run {
    uint64_t next;  // file offset of the next record not yet buffered
    uint64_t end;
    std::vector<uint8_t> buffer;
    size_t at = 0;
  };

  // The weights of the first 8 key bytes as a big-endian number decide most comparisons
  // without touching the record.
  struct Handle {
    uint64_t prefix;
    const uint8_t* record;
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

  std::vector<Handle> sorted() {
    std::vector<Handle> handles(used_ / size_);
    const size_t head = std::min<size_t>(8, keyLength_);
    const bool text = type_ == KeyType::kCharacter;
    for (size_t i = 0; i < handles.size(); ++i) {
      const uint8_t* r = buffer_.get() + i * size_;
      uint64_t prefix = 0;
      for (size_t k = 0; k < 8; ++k) {
        prefix = (prefix << 8) | (k < head ? (text ? weight_[r[k]] : r[k]) : 0);
      }
      handles[i] = Handle{prefix, r};
    }
    std::sort(handles.begin(), handles.end(), [this, head](const Handle& a, const Handle& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return less(a.record, b.record, head);
    });
    return handles;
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
    for (const Handle& h : sorted()) {
      out.insert(out.end(), h.record, h.record + size_);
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
  std::unique_ptr<uint8_t[]> buffer_;  // records in [0, used_), never more than runRecords_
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
