#include "tables/internal/cdx_store.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace tables::cdx {

namespace {

// Memory for decoded nodes kept between scopes. Beyond it the oldest are dropped to their page
// bytes (a file holds about a tenth of what its nodes take decoded), so that a journal of a
// million entries keeps its index files in memory at a few times their size.
constexpr size_t kMaxDecodedBytes = size_t{16} << 20;
// Pages read at once by a walk along neighbouring pages (64 KiB).
constexpr size_t kMaxReadAhead = 128;
// The first-free-page pointer while a shared commit rewrites pages that other copies may hold:
// no page lies there, so a copy that finds it knows that the commit never ended.
constexpr uint32_t kUnfinishedCommit = 0xFFFFFFFEu;

}  // namespace

PageStore::PageStore(std::unique_ptr<File> file, bool shared)
    : file_(std::move(file)), path_(file_->path()), shared_(shared) {}

PageStore::~PageStore() = default;

void PageStore::dropCache() {
  nodes_.clear();
  roots_.clear();
  decodedOrder_.clear();
  decodedBytes_ = 0;
  ++epoch_;
}

void PageStore::noteDecoded(Cached& cached) {
  if (cached.decodedSize == 0) {
    cached.noted = ++lastNoted_;
    decodedOrder_.emplace_back(cached.node.offset, cached.noted);
  } else {
    // Changed here: it keeps its place in the order, at its new size.
    decodedBytes_ -= cached.decodedSize;
  }
  const Node& node = cached.node;
  size_t bytes = sizeof(Cached) + node.entries.capacity() * sizeof(KeyEntry) +
                 node.children.capacity() * sizeof(uint32_t);
  // Keys too long for the string's own buffer take a block of their own.
  for (const KeyEntry& e : node.entries)
    if (e.key.capacity() > 15) bytes += e.key.capacity() + 1 + 16;
  cached.decodedSize = bytes;
  decodedBytes_ += bytes;
}

void PageStore::trimDecoded() {
  const auto gone = [&](const std::pair<uint32_t, uint64_t>& entry) {
    auto it = nodes_.find(entry.first);
    return it == nodes_.end() || it->second->noted != entry.second;
  };
  // Nodes given back to the free chain leave their entries behind.
  if (decodedOrder_.size() > 2 * nodes_.size() + 1024) std::erase_if(decodedOrder_, gone);
  while (decodedBytes_ > kMaxDecodedBytes && !decodedOrder_.empty()) {
    const auto entry = decodedOrder_.front();
    decodedOrder_.pop_front();
    if (gone(entry)) continue;
    Cached& c = *nodes_.find(entry.first)->second;
    decodedBytes_ -= c.decodedSize;
    c.decodedSize = 0;
    c.noted = 0;
    if (!c.raw) continue;
    Node empty;
    empty.offset = entry.first;
    c.node = std::move(empty);
    c.decoded = false;
  }
}

Status PageStore::refresh() {
  std::array<uint8_t, 12> bytes{};
  auto n = file_->readAt(0, bytes);
  if (!n) return n.status();
  if (*n < bytes.size()) return corrupt("archivo m\xE1s corto que su cabecera", path_, 0);
  ByteReader r(bytes);
  const uint32_t freePage = r.u32le(header::kFreePage);
  const uint32_t counter = r.u32be(header::kChangeCounter);
  if (seenFree_ != freePage || seenCounter_ != counter) dropCache();
  // A copy ended in the middle of its commit: the tree may mix old and new pages, and nothing
  // may be built on it until the file is made anew.
  if (freePage == kUnfinishedCommit)
    return corrupt("cambio interrumpido", path_, header::kFreePage);
  seenFree_ = freePage;
  seenCounter_ = counter;
  return Status::ok();
}

Status PageStore::beginRead() {
  if (batchHeld_) return Status::ok();
  ahead_.clear();
  if (shared_) {
    if (Status s = file_->lock(kIndexLockOffset, 1, LockKind::kShared, LockWait::kWaitUntilGranted);
        !s) {
      return s;
    }
  }
  if (shared_ || !seenCounter_) {
    if (Status s = refresh(); !s) {
      endRead();
      return s;
    }
  }
  reading_ = true;
  return Status::ok();
}

void PageStore::endRead() {
  if (batchHeld_) return;
  reading_ = false;
  ahead_.clear();
  if (shared_) file_->unlock(kIndexLockOffset, 1);
  trimDecoded();
}

Status PageStore::beginReadBatch() {
  if (batchHeld_) {
    return Status::error(StatusCode::kInvalidArgument, "Lote de lecturas del \xEDndice ya abierto",
                         path_);
  }
  if (Status s = beginRead(); !s) return s;
  batchHeld_ = true;
  return Status::ok();
}

void PageStore::endReadBatch() {
  if (!batchHeld_) return;
  batchHeld_ = false;
  endRead();
}

Status PageStore::beginWrite() {
  // A change would need the lock exclusive while this copy holds it shared for the batch.
  if (batchHeld_) {
    return Status::error(StatusCode::kInvalidArgument,
                         "Cambio del \xEDndice dentro de un lote de lecturas", path_);
  }
  ahead_.clear();
  if (!geometry_.standard()) {
    return Status::error(StatusCode::kInvalidArgument,
                         "Archivo de \xEDndice de otro formato de p\xE1gina: solo lectura", path_);
  }
  if (shared_) {
    if (Status s =
            file_->lock(kIndexLockOffset, 1, LockKind::kExclusive, LockWait::kWaitUntilGranted);
        !s) {
      return s;
    }
  }
  Status s = (shared_ || !seenCounter_) ? refresh() : Status::ok();
  Result<uint64_t> size = s ? file_->size() : Result<uint64_t>(s);
  if (!size) {
    endRead();
    return size.status();
  }
  oldSize_ = *size;
  fileEnd_ = (*size + kPageSize - 1) / kPageSize * kPageSize;
  freeHead_ = *seenFree_;
  writing_ = true;
  ++epoch_;
  return Status::ok();
}

void PageStore::abortWrite() {
  dropCache();
  finishWrite();
}

Status PageStore::commitWrite() {
  std::vector<Write> writes;
  std::vector<std::pair<Cached*, size_t>> nodeWrites;  // each written node and its write
  Status status;
  const auto addNode = [&](uint32_t offset) {
    auto it = nodes_.find(offset);
    if (!status || it == nodes_.end()) return;
    auto page = encodeNode(it->second->node, it->second->format);
    if (!page) {
      status = corrupt("nodo mayor que su p\xE1gina", path_, offset);
      return;
    }
    nodeWrites.emplace_back(it->second.get(), writes.size());
    writes.push_back({offset, std::vector<uint8_t>(page->begin(), page->end())});
  };
  // Pages past the old end of the file go first: neither the old tree nor the free chain uses
  // them, so when the disk fills (or the process dies) while they are written, every copy goes
  // on with the old tree. On a shared file the counter moves next, with the first-free-page
  // pointer marking the commit unfinished, before any page that another copy may hold is
  // rewritten: a copy that takes the lock after a cut from there on drops what it cached and
  // finds the mark. The real pointer, written last, ends the commit.
  const uint64_t oldEnd = (oldSize_ + kPageSize - 1) / kPageSize * kPageSize;
  for (uint32_t offset : dirty_) {
    if (offset >= oldEnd) addNode(offset);
  }
  if (shared_) writes.push_back(freeAndCounter(kUnfinishedCommit, *seenCounter_ + 1));
  for (uint32_t offset : dirty_) {
    if (offset < oldEnd) addNode(offset);
  }
  for (auto [offset, next] : freed_) {
    std::vector<uint8_t> page(kPageSize, 0);
    ByteWriter(page).u32le(0, next);
    writes.push_back({offset, std::move(page)});
  }
  for (auto [headerOffset, root] : rootWrites_) {
    std::vector<uint8_t> bytes(4, 0);
    ByteWriter(bytes).u32le(0, root);
    writes.push_back({headerOffset + header::kRoot, std::move(bytes)});
  }
  if (shared_ || freeHead_ != seenFree_) {
    std::vector<uint8_t> bytes(4, 0);
    ByteWriter(bytes).u32le(0, freeHead_);
    writes.push_back({header::kFreePage, std::move(bytes)});
  }
  if (status) status = apply(writes);
  if (status) {
    seenFree_ = freeHead_;
    if (shared_) seenCounter_ = *seenCounter_ + 1;
    // The nodes written keep their bytes like pages read, so that the cap on decoded nodes
    // covers them too.
    for (auto [cached, at] : nodeWrites) {
      cached->raw = std::make_unique<Page>();
      std::copy(writes[at].bytes.begin(), writes[at].bytes.end(), cached->raw->begin());
      noteDecoded(*cached);
    }
  } else {
    dropCache();
  }
  finishWrite();
  return status;
}

Status PageStore::apply(const std::vector<Write>& writes) {
  WriteOutcome outcome = writeWithUndo(*file_, oldSize_, writes);
  if (!outcome.fileAsItWas && shared_) {
    // Some pages may have stayed changed: mark the commit unfinished, so that other copies
    // neither go on with what they cached nor build on a mix of old and new pages.
    (void)file_->writeAt(header::kFreePage,
                         freeAndCounter(kUnfinishedCommit, *seenCounter_ + 1).bytes);
  }
  return outcome.status;
}

PageStore::Write PageStore::freeAndCounter(uint32_t freePage, uint32_t counter) {
  std::vector<uint8_t> bytes(8, 0);
  ByteWriter w(bytes);
  w.u32le(0, freePage);
  w.u32be(4, counter);
  return {header::kFreePage, std::move(bytes)};
}

void PageStore::finishWrite() {
  dirty_.clear();
  freed_.clear();
  rootWrites_.clear();
  writing_ = false;
  endRead();
}

Status PageStore::checkOffset(uint32_t offset, uint64_t size, const char* what, uint64_t at) {
  if (offset < kHeaderSize || offset % kPageSize != 0 || offset + uint64_t{kPageSize} > size) {
    return corrupt(what, path_, at);
  }
  return Status::ok();
}

Result<Page> PageStore::readPage(uint32_t offset) {
  if (offset < kHeaderSize || offset % kPageSize != 0) {
    return corrupt("posici\xF3n de nodo", path_, offset);
  }
  Page page{};
  auto n = file_->readAt(offset, page);
  if (!n) return n.status();
  ++pageReads_;
  if (*n < page.size()) return corrupt("nodo m\xE1s all\xE1 del final del archivo", path_, offset);
  return page;
}

Result<Page> PageStore::readPageAhead(uint32_t offset) {
  if (offset < kHeaderSize || offset % kPageSize != 0) {
    return corrupt("posici\xF3n de nodo", path_, offset);
  }
  Page page{};
  if (offset < aheadStart_ || offset + uint64_t{kPageSize} > aheadStart_ + ahead_.size()) {
    aheadPages_ = offset == lastMissEnd_ ? std::min(aheadPages_ * 2, kMaxReadAhead) : 1;
    ahead_.resize(aheadPages_ * kPageSize);
    auto n = file_->readAt(offset, ahead_);
    if (!n) {
      ahead_.clear();
      return n.status();
    }
    ahead_.resize(*n / kPageSize * kPageSize);
    aheadStart_ = offset;
    lastMissEnd_ = offset + ahead_.size();
    if (ahead_.empty()) return corrupt("nodo m\xE1s all\xE1 del final del archivo", path_, offset);
  }
  std::copy_n(ahead_.begin() + static_cast<ptrdiff_t>(offset - aheadStart_), kPageSize,
              page.begin());
  ++pageReads_;
  return page;
}

Result<PageStore::Cached*> PageStore::cached(uint32_t offset, const LeafFormat& format) {
  auto it = nodes_.find(offset);
  if (it == nodes_.end()) return static_cast<Cached*>(nullptr);
  if (it->second->format.keyLength != format.keyLength) {
    return corrupt("nodo compartido por dos \xE1rboles", path_, offset);
  }
  return it->second.get();
}

Result<Node*> PageStore::node(uint32_t offset, const LeafFormat& format) {
  assert(inScope() && "a node is handed out only inside a scope");
  auto found = cached(offset, format);
  if (!found) return found.status();
  if (*found) {
    Cached& c = **found;
    if (c.decoded) return &c.node;
    auto decoded = decodeNode(*c.raw, offset, format, path_);
    if (!decoded) return decoded.status();
    c.node = std::move(*decoded);
    c.decoded = true;
    noteDecoded(c);
    return &c.node;
  }
  if (!geometry_.standard()) {
    // Pages of another length stay decoded: they are read, never changed.
    const uint64_t at = geometry_.position(offset);
    if (!geometry_.validPointer(offset) || at < kHeaderSize)
      return corrupt("posici\xF3n de nodo", path_, at);
    std::vector<uint8_t> bytes(geometry_.pageLength);
    auto n = file_->readAt(at, bytes);
    if (!n) return n.status();
    ++pageReads_;
    if (*n < bytes.size()) return corrupt("nodo m\xE1s all\xE1 del final del archivo", path_, at);
    auto decoded = decodeNode(bytes, offset, format, path_, geometry_);
    if (!decoded) return decoded.status();
    auto cached = std::make_unique<Cached>(Cached{std::move(*decoded), format, nullptr, true});
    Node* result = &cached->node;
    nodes_[offset] = std::move(cached);
    return result;
  }
  auto page = readPage(offset);
  if (!page) return page.status();
  auto decoded = decodeNode(*page, offset, format, path_);
  if (!decoded) return decoded.status();
  auto cached = std::make_unique<Cached>(
      Cached{std::move(*decoded), format, std::make_unique<Page>(*page), true});
  Cached& entry = *cached;
  nodes_[offset] = std::move(cached);
  noteDecoded(entry);
  return &entry.node;
}

Result<Node*> PageStore::passingNode(uint32_t offset, const LeafFormat& format, Node& scratch,
                                     LeafKeys keys) {
  assert(inScope() && "a node is handed out only inside a scope");
  // Pages of another length are never kept as bytes: they go through the cache decoded.
  if (!geometry_.standard()) return node(offset, format);
  auto found = cached(offset, format);
  if (!found) return found.status();
  if (*found) {
    Cached& c = **found;
    if (c.decoded) return &c.node;
    if (Status s = decodeNodeInto(*c.raw, offset, format, path_, {}, scratch, keys); !s) return s;
    return &scratch;
  }
  auto page = readPageAhead(offset);
  if (!page) return page.status();
  if (Status s = decodeNodeInto(*page, offset, format, path_, {}, scratch, keys); !s) return s;
  Node kept;
  kept.offset = offset;
  nodes_[offset] = std::make_unique<Cached>(
      Cached{std::move(kept), format, std::make_unique<Page>(*page), false});
  return &scratch;
}

Result<PageStore::Links> PageStore::links(uint32_t offset, const LeafFormat& format) {
  assert(inScope() && "pages are read only inside a scope");
  const auto fromNode = [](const Node& n) {
    return Links{n.kind, static_cast<uint16_t>(n.entries.size()), n.left, n.right};
  };
  auto it = nodes_.find(offset);
  if (it == nodes_.end() ||
      (it->second->decoded && it->second->format.keyLength == format.keyLength)) {
    // Not seen yet: read and decode it once, so that its keys are checked like any other.
    auto n = passingNode(offset, format, linksScratch_);
    if (!n) return n.status();
    return fromNode(**n);
  }
  if (it->second->format.keyLength != format.keyLength) {
    return corrupt("nodo compartido por dos \xE1rboles", path_, offset);
  }
  // Decoded once from these bytes, so its header passed the checks.
  ByteReader r(*it->second->raw);
  return Links{r.u16le(node::kKind), r.u16le(node::kKeyCount), r.u32le(node::kLeft),
               r.u32le(node::kRight)};
}

void PageStore::markDirty(const Node* node) {
  dirty_.insert(node->offset);
  // The bytes read no longer match the node: it stays decoded until the cache is dropped.
  if (auto it = nodes_.find(node->offset); it != nodes_.end()) it->second->raw.reset();
}

Result<uint32_t> PageStore::nextFree(uint32_t offset) {
  if (auto it = freed_.find(offset); it != freed_.end()) {
    const uint32_t next = it->second;
    freed_.erase(it);
    return next;
  }
  if (Status s = checkOffset(offset, fileEnd_, "p\xE1gina libre", header::kFreePage); !s) return s;
  std::array<uint8_t, 4> bytes{};
  auto n = file_->readAt(offset, bytes);
  if (!n) return n.status();
  if (*n < bytes.size())
    return corrupt("p\xE1gina libre m\xE1s all\xE1 del final del archivo", path_, offset);
  const uint32_t next = ByteReader(bytes).u32le(0);
  if (next != 0 && next != kNoNode) {
    if (Status s = checkOffset(next, fileEnd_, "cadena de p\xE1ginas libres", offset); !s) return s;
  }
  return next;
}

Result<Node*> PageStore::allocate(uint16_t kind, const LeafFormat& format) {
  assert(writing_ && "a node is added only inside a change scope");
  uint32_t offset;
  if (freeHead_ != 0 && freeHead_ != kNoNode) {
    offset = freeHead_;
    // A chain that points at a page in use, or that comes back to a page it handed out before,
    // would give one page to two nodes.
    if (inUse(offset)) {
      return corrupt("cadena de p\xE1ginas libres que pasa por una p\xE1gina en uso", path_,
                     offset);
    }
    auto next = nextFree(offset);
    if (!next) return next.status();
    if (*next == offset || (*next != 0 && *next != kNoNode && inUse(*next))) {
      return corrupt("cadena de p\xE1ginas libres que pasa por una p\xE1gina en uso", path_,
                     offset);
    }
    freeHead_ = *next;
  } else {
    if (fileEnd_ + kPageSize > kIndexLockOffset) {
      return Status::error(StatusCode::kIoError, "Archivo de \xEDndice lleno", path_);
    }
    offset = static_cast<uint32_t>(fileEnd_);
    fileEnd_ += kPageSize;
  }
  auto cached = std::make_unique<Cached>();
  cached->format = format;
  cached->node.offset = offset;
  cached->node.kind = kind;
  cached->node.width = format.startWidth();
  Node* result = &cached->node;
  nodes_[offset] = std::move(cached);
  dirty_.insert(offset);
  return result;
}

bool PageStore::inUse(uint32_t offset) const {
  if (nodes_.contains(offset)) return true;
  for (const auto& [headerOffset, root] : roots_) {
    if (offset == headerOffset || offset == headerOffset + kPageSize) return true;
  }
  return false;
}

void PageStore::release(uint32_t offset) {
  if (auto it = nodes_.find(offset); it != nodes_.end()) decodedBytes_ -= it->second->decodedSize;
  nodes_.erase(offset);
  dirty_.erase(offset);
  freed_[offset] = freeHead_;
  freeHead_ = offset;
}

Result<uint32_t> PageStore::root(uint32_t headerOffset) {
  if (auto it = roots_.find(headerOffset); it != roots_.end()) return it->second;
  std::array<uint8_t, 4> bytes{};
  auto n = file_->readAt(headerOffset + header::kRoot, bytes);
  if (!n) return n.status();
  auto size = file_->size();
  if (!size) return size.status();
  const uint32_t root = ByteReader(bytes).u32le(0);
  if (*n < bytes.size() || !geometry_.validPointer(root) ||
      geometry_.position(root) + geometry_.pageLength > *size) {
    return corrupt("posici\xF3n de la ra\xEDz", path_, headerOffset + header::kRoot);
  }
  roots_[headerOffset] = root;
  return root;
}

void PageStore::setRoot(uint32_t headerOffset, uint32_t root) {
  roots_[headerOffset] = root;
  rootWrites_[headerOffset] = root;
}

}  // namespace tables::cdx
