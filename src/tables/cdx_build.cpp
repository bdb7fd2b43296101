// Building one index file: read the table once in blocks, sort the (key, record number) pairs
// in runs (cdx_sort.cpp), and fill the tree bottom-up with leaves as full as the keys allow.
#include <algorithm>
#include <cstring>
#include <utility>

#include "tables/internal/cdx.h"
#include "tables/internal/cdx_format.h"
#include "tables/internal/cdx_sort.h"

namespace tables {

namespace {

using namespace cdx;

// Records are read in blocks of about this size, a whole number of records each: 100-byte records
// give 655 per read, and a record longer than the block is read alone.
constexpr size_t kTableBlock = 64 * 1024;
// A run of adjacent pages goes out once it reaches this size, so a long stretch of leaves is
// written in large pieces rather than page by page.
constexpr size_t kWriteBuffer = 1 << 20;
// Fixed layout: the directory header at 0, the directory's one leaf after it, the tag's header
// after that leaf, and the tree's pages from kFirstNode on.
constexpr uint32_t kDirectoryLeaf = kHeaderSize;
constexpr uint32_t kTagHeader = kDirectoryLeaf + kPageSize;
constexpr uint32_t kFirstNode = kTagHeader + kHeaderSize;

// Gathers page writes into runs of adjacent pages.
class PageWriter {
 public:
  explicit PageWriter(File& file) : file_(file) {}
  void write(uint64_t offset, std::span<const uint8_t> bytes) {
    // A page that does not continue the buffered run, or a full buffer, sends the run out first;
    // consecutive leaves join one run, while an interior page written later breaks it.
    if (offset != start_ + buffer_.size() || buffer_.size() >= kWriteBuffer) flush();
    if (buffer_.empty()) start_ = offset;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  // After a failed write the status sticks: later runs are dropped unwritten and each flush
  // answers the first failure, which build sees only at its last flush.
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
  // allocate() reads next_, which is declared before leafOffset_, so it already holds kFirstNode
  // when the first leaf takes its page.
  TreeBuilder(PageWriter& out, const LeafFormat& format, uint8_t width)
      : out_(out), format_(format), leaf_(format, width), leafOffset_(allocate()) {}

  void add(std::string_view key, uint32_t recno) {
    // A key that does not fit closes the leaf: its right sibling is the page allocated now, its
    // greatest key (last_, the previous key) goes up as its separator, and the key is then added
    // to the emptied leaf.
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
    // No interior level means every pair, or none for an empty table, fit one leaf, and that leaf
    // is the root with no siblings.
    if (levels_.empty()) {
      out_.write(leafOffset_, leaf_.finish(kKindLeaf | kKindRootBit, kNoNode, kNoNode));
      return leafOffset_;
    }
    out_.write(leafOffset_, leaf_.finish(kKindLeaf, leafLeft_, kNoNode));
    pushUp(0, KeyEntry{last_, lastRecno_}, leafOffset_);
    // Each level below the top passes its open node's greatest entry up and is then written; that
    // push can split the level above and add a new top, which the size check sees on the next
    // turn, so only the last level is marked root.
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
    // The full node is written with the fresh page as its right sibling, then the same Node
    // becomes the fresh one (left = old page) and the old page's greatest entry goes up. The
    // recursion may grow and move levels_, so `full` is not used after it.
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

Status invalid(const std::string& what) {
  return indexBuildError(StatusCode::kInvalidArgument, what);
}

// Reads every record of the table and hands its sort record to the sorter.
Status readPairs(const BuildSource& source, KeyType type, PairSorter& sorter) {
  const FieldDescriptor& field = source.keyField;
  const size_t perBlock = std::max<size_t>(kTableBlock / source.recordLength, 1);
  std::vector<uint8_t> block(perBlock * source.recordLength);
  // Character keys go to the sorter straight from the block, at the field's offset with the record
  // length as stride; other types are encoded by keyOfRecord into 8 bytes each and packed here
  // with a stride of 8.
  std::vector<uint8_t> keys(type == KeyType::kCharacter ? 0 : perBlock * 8);  // encoded
  for (uint32_t start = 0; start < source.recordCount;) {
    const size_t count = std::min<size_t>(perBlock, source.recordCount - start);
    const size_t length = count * source.recordLength;
    const uint64_t offset = source.headerLength + uint64_t{start} * source.recordLength;
    auto n = source.dataFile->readAt(offset, std::span(block.data(), length));
    if (!n) return n.status();
    // The data file ends before recordCount records; the error gives the offset where the data ran
    // out.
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

  // The file is emptied first, so a build that fails partway leaves an incomplete file, not the
  // earlier index.
  if (Status s = file.truncate(0); !s) return s;
  PageWriter out(file);
  const LeafFormat format = LeafFormat::of(keyLength, type);
  // The leaf's record-number width is sized from the largest value it stores: the record count
  // here, and the tag header's offset for the directory leaf.
  TreeBuilder tree(out, format, format.widthFor(source.recordCount));
  PairSorter sorter(keyLength, type, options.runBytes, source.recordCount);
  if (Status s = readPairs(source, type, sorter); !s) return s;
  if (Status s = sorter.finish([&](std::string_view key, uint32_t recno) { tree.add(key, recno); });
      !s) {
    return s;
  }
  const uint32_t root = tree.finish();

  // The headers come after the tree because the tag header needs the root's offset, known only
  // once tree.finish has written the last nodes.
  IndexHeader tag;
  tag.root = root;
  tag.keyLength = keyLength;
  tag.options = kOptionsTag;
  tag.keyText = keyExpression;
  out.write(kTagHeader, encodeHeader(tag));

  const LeafFormat dirFormat = LeafFormat::of(kDirectoryKeyLength, KeyType::kCharacter);
  LeafWriter dirLeaf(dirFormat, dirFormat.widthFor(kTagHeader));
  // The directory's single entry maps the tag name, cut or space-padded to the directory key
  // length, to kTagHeader.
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
  // This flush reports any earlier failed page write; sync then pushes the whole file to the disk.
  if (Status s = out.flush(); !s) return s;
  return file.sync();
}

}  // namespace tables
