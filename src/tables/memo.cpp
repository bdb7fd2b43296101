#include "tables/internal/memo.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "tables/internal/file_writes.h"
#include "tables/internal/memo_format.h"

namespace tables {
namespace {

// Byte offsets in the free-run list and in the header are 4 bytes wide, so the file stays below
// 4 GiB.
constexpr uint64_t kMaxFileBytes = std::numeric_limits<uint32_t>::max();
// This engine makes files of 64-byte blocks only; it still stores into files of other block
// sizes, up to one that keeps a single run's buffer reasonable.
constexpr uint64_t kMaxStoreBlockSize = 65536;

struct Run {
  uint32_t start = 0;  // first block
  uint32_t count = 0;  // blocks
  uint32_t end() const { return start + count; }
  bool operator==(const Run&) const = default;
};

// What the header and the free-run list say, as read under the memo lock.
struct Layout {
  std::array<uint8_t, memo::kHeaderSize> raw{};
  uint32_t nextFree = 0;
  uint32_t blockSize = 0;
  uint32_t listBlock = 0;      // first block of the list block named at 528; 0 = none
  uint32_t reversedBlock = 0;  // first block of the list block named at 524; 0 = none
  uint32_t counter = 0;
  std::vector<Run> list;  // ascending by size, equal sizes in list order

  uint32_t firstDataBlock() const {
    return static_cast<uint32_t>((memo::kHeaderSize + blockSize - 1) / blockSize);
  }
  uint64_t blocksFor(uint64_t dataLength) const {
    return (memo::kBlockHeaderSize + dataLength + blockSize - 1) / blockSize;
  }
};

using Write = FileWrite;

Status corrupt(const File& file, const std::string& message, uint64_t offset) {
  return Status::error(StatusCode::kCorrupt,
                       "Archivo memo da\xF1"
                       "ado (" +
                           message + ")",
                       file.path(), 0, offset);
}

// Exactly `length` bytes at `offset`; a short read means the file ended early.
Result<std::vector<uint8_t>> readExact(File& file, uint64_t offset, size_t length) {
  std::vector<uint8_t> bytes(length);
  Result<size_t> got = file.readAt(offset, bytes);
  if (!got) return got.status();
  if (*got != length) return corrupt(file, "el archivo termina antes de tiempo", offset + *got);
  return bytes;
}

// The bytes of a run as the file holds them, zero where the run lies beyond its end.
Result<std::vector<uint8_t>> readRun(File& file, uint64_t fileSize, uint64_t offset,
                                     size_t length) {
  std::vector<uint8_t> bytes(length, 0);
  if (offset < fileSize) {
    size_t present = static_cast<size_t>(std::min<uint64_t>(length, fileSize - offset));
    Result<size_t> got = file.readAt(offset, std::span<uint8_t>(bytes.data(), present));
    if (!got) return got.status();
  }
  return bytes;
}

void sortBySize(std::vector<Run>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Run& a, const Run& b) { return a.count < b.count; });
}

// Checks one list block's header and returns its data (at most what the 2-byte count can name).
Result<std::vector<uint8_t>> readListBlock(File& file, const Layout& layout, uint64_t fileSize,
                                           uint32_t byteOffset, std::vector<Run>& occupied) {
  const uint64_t bs = layout.blockSize;
  if (byteOffset % bs != 0 || byteOffset < memo::kHeaderSize ||
      uint64_t{byteOffset} + memo::kBlockHeaderSize > fileSize) {
    return corrupt(file, "bloque de la lista de huecos fuera del archivo", byteOffset);
  }
  Result<std::vector<uint8_t>> head = readExact(file, byteOffset, memo::kBlockHeaderSize);
  if (!head) return head.status();
  uint32_t type = *memo::loadBe32(*head, memo::kTypeOffset);
  uint32_t length = *memo::loadBe32(*head, memo::kLengthOffset);
  if (type != memo::kTypeFreeList) {
    return corrupt(file, "bloque de la lista de huecos de tipo " + std::to_string(type),
                   byteOffset);
  }
  uint64_t runBlocks = layout.blocksFor(length);
  if (uint64_t{byteOffset} + memo::kBlockHeaderSize + length > fileSize ||
      byteOffset / bs + runBlocks > layout.nextFree) {
    return corrupt(file, "bloque de la lista de huecos m\xE1s all\xE1 del final del archivo",
                   byteOffset);
  }
  occupied.push_back({static_cast<uint32_t>(byteOffset / bs), static_cast<uint32_t>(runBlocks)});
  constexpr size_t kMostNamed = 2 + memo::kListEntrySize * ((0xFFFF - 3) / 4);
  Result<std::vector<uint8_t>> data =
      readExact(file, byteOffset + memo::kBlockHeaderSize, std::min<size_t>(length, kMostNamed));
  if (!data) return data.status();
  return data;
}

// The header fields as read; only what every reader needs is checked here: a header that is
// whole, and a block size that is not 0.
Result<Layout> readHeader(File& file) {
  Result<uint64_t> size = file.size();
  if (!size) return size.status();
  if (*size < memo::kHeaderSize) return corrupt(file, "cabecera demasiado corta", *size);
  Layout layout;
  Result<size_t> got = file.readAt(0, layout.raw);
  if (!got) return got.status();
  if (*got != memo::kHeaderSize) return corrupt(file, "cabecera demasiado corta", *got);

  layout.nextFree = *memo::loadBe32(layout.raw, memo::kNextFreeOffset);
  layout.blockSize = *memo::loadBe32(layout.raw, memo::kBlockSizeOffset);
  layout.counter = *memo::loadLe32(layout.raw, memo::kUpdateCounterOffset);
  if (layout.blockSize == 0) {
    return corrupt(file, "tama\xF1o de bloque 0", memo::kBlockSizeOffset);
  }
  return layout;
}

// The header with the free-run list, as a store needs them: the next free block and every list
// block and entry are checked.
Result<Layout> readLayout(File& file) {
  Result<Layout> header = readHeader(file);
  if (!header) return header.status();
  Layout layout = std::move(header).value();
  Result<uint64_t> size = file.size();
  if (!size) return size.status();
  const uint32_t listOffset = *memo::loadLe32(layout.raw, memo::kListOffset);
  const uint32_t reversedOffset = *memo::loadLe32(layout.raw, memo::kReversedListOffset);
  if (layout.nextFree < layout.firstDataBlock()) {
    return corrupt(file, "siguiente bloque libre dentro de la cabecera", memo::kNextFreeOffset);
  }

  // Runs that list blocks and listed runs take; none may overlap another.
  std::vector<Run> occupied;
  if (reversedOffset != 0) {
    Result<std::vector<uint8_t>> ignored =
        readListBlock(file, layout, *size, reversedOffset, occupied);
    if (!ignored) return ignored.status();
    layout.reversedBlock = reversedOffset / layout.blockSize;
  }
  if (listOffset != 0) {
    Result<std::vector<uint8_t>> data = readListBlock(file, layout, *size, listOffset, occupied);
    if (!data) return data.status();
    layout.listBlock = listOffset / layout.blockSize;
    uint16_t named = memo::loadLe16(*data, 0).value_or(0);
    size_t count = std::min<size_t>(named >= 3 ? (named - 3) / 4 : 0,
                                    data->size() >= 2 ? (data->size() - 2) / 8 : 0);
    const uint64_t bs = layout.blockSize;
    for (size_t i = 0; i < count; ++i) {
      size_t at = 2 + i * memo::kListEntrySize;
      uint32_t offset = *memo::loadLe32(*data, at);
      uint32_t bytes = *memo::loadLe32(*data, at + 4);
      uint64_t entryOffset = uint64_t{listOffset} + memo::kBlockHeaderSize + at;
      if (bytes == 0 || offset % bs != 0 || bytes % bs != 0 ||
          offset / bs < layout.firstDataBlock() ||
          uint64_t{offset} + bytes > uint64_t{layout.nextFree} * bs) {
        return corrupt(file, "entrada de la lista de huecos fuera del archivo", entryOffset);
      }
      Run run{static_cast<uint32_t>(offset / bs), static_cast<uint32_t>(bytes / bs)};
      layout.list.push_back(run);
      occupied.push_back(run);
    }
  }
  std::sort(occupied.begin(), occupied.end(),
            [](const Run& a, const Run& b) { return a.start < b.start; });
  for (size_t i = 1; i < occupied.size(); ++i) {
    if (occupied[i].start < occupied[i - 1].end()) {
      return corrupt(file, "entradas de la lista de huecos solapadas",
                     uint64_t{occupied[i].start} * layout.blockSize);
    }
  }
  sortBySize(layout.list);
  return layout;
}

// Joins a released run to the list: merged into the first neighbour in list order, else added
// while the list has room, else in place of a smaller smallest entry. False when it was dropped.
bool releaseIntoList(std::vector<Run>& list, Run run) {
  for (Run& entry : list) {
    if (entry.end() == run.start) {
      entry.count += run.count;
      return true;
    }
    if (entry.start == run.end()) {
      entry.start = run.start;
      entry.count += run.count;
      return true;
    }
  }
  if (list.size() < memo::kListMaxWorkingEntries) {
    list.push_back(run);
    return true;
  }
  auto smallest = std::min_element(list.begin(), list.end(),
                                   [](const Run& a, const Run& b) { return a.count < b.count; });
  if (run.count <= smallest->count) return false;
  *smallest = run;
  return true;
}

// Gives listed runs at the free end back to it and joins each run with a later-listed run that
// follows it directly, until neither applies. True when the list changed.
bool tidy(Layout& layout) {
  bool changed = false;
  for (bool progress = true; progress;) {
    progress = false;
    auto& list = layout.list;
    for (size_t i = 0; i < list.size() && !progress; ++i) {
      if (list[i].end() == layout.nextFree) {
        layout.nextFree = list[i].start;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        progress = true;
      }
    }
    for (size_t i = 0; i < list.size() && !progress; ++i) {
      for (size_t j = i + 1; j < list.size(); ++j) {
        if (list[j].start == list[i].end()) {
          list[i].count += list[j].count;
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
          progress = true;
          break;
        }
      }
    }
    changed |= progress;
  }
  return changed;
}

class MemoFileImpl final : public MemoFile {
 public:
  MemoFileImpl(std::unique_ptr<File> file, OpenMode mode, uint32_t blockSize)
      : file_(std::move(file)), mode_(mode), blockSize_(blockSize) {}

  Result<std::string> read(uint32_t block) override;
  Result<uint32_t> store(uint32_t oldBlock, std::string_view text) override;
  Status sync() override { return file_->sync(); }

 private:
  Result<uint32_t> storeLocked(uint32_t oldBlock, std::string_view text);
  Result<Run> oldRun(const Layout& layout, uint64_t fileSize, uint32_t block);
  Result<uint32_t> allocate(Layout& layout, uint64_t blocks, bool& listChanged);
  Result<Write> listBlock(const Layout& layout, uint64_t fileSize, uint32_t block, bool reversed);
  Status apply(const std::vector<Write>& writes, uint64_t fileSize);

  std::unique_ptr<File> file_;
  OpenMode mode_;
  uint32_t blockSize_;  // fixed for the file's life; read without the memo lock
};

Result<std::string> MemoFileImpl::read(uint32_t block) {
  if (block == 0) return std::string();
  Result<uint64_t> size = file_->size();
  if (!size) return size.status();
  uint64_t offset = uint64_t{block} * blockSize_;
  if (offset < memo::kHeaderSize) {
    return corrupt(*file_, "bloque dentro de la cabecera", offset);
  }
  if (offset + memo::kBlockHeaderSize > *size) {
    return corrupt(*file_, "bloque fuera del archivo", offset);
  }
  Result<std::vector<uint8_t>> head = readExact(*file_, offset, memo::kBlockHeaderSize);
  if (!head) return head.status();
  uint32_t type = *memo::loadBe32(*head, memo::kTypeOffset);
  uint32_t length = *memo::loadBe32(*head, memo::kLengthOffset);
  if (type != memo::kTypeText) {
    return corrupt(*file_, "bloque de tipo " + std::to_string(type) + " que no es un texto",
                   offset);
  }
  if (offset + memo::kBlockHeaderSize + length > *size) {
    return corrupt(*file_, "texto m\xE1s all\xE1 del final del archivo", offset);
  }
  Result<std::vector<uint8_t>> data = readExact(*file_, offset + memo::kBlockHeaderSize, length);
  if (!data) return data.status();
  return std::string(data->begin(), data->end());
}

Result<uint32_t> MemoFileImpl::store(uint32_t oldBlock, std::string_view text) {
  if (text.empty() && oldBlock == 0) return uint32_t{0};
  if (mode_ != OpenMode::kShared) return storeLocked(oldBlock, text);
  Status locked = file_->lock(0, 1, LockKind::kExclusive, LockWait::kWaitUntilGranted);
  if (!locked) return locked;
  Result<uint32_t> result = storeLocked(oldBlock, text);
  // A failed unlock cannot undo a store that is on disk; the lock goes with the file's close.
  (void)file_->unlock(0, 1);
  return result;
}

Result<Run> MemoFileImpl::oldRun(const Layout& layout, uint64_t fileSize, uint32_t block) {
  uint64_t offset = uint64_t{block} * layout.blockSize;
  if (block < layout.firstDataBlock() || offset + memo::kBlockHeaderSize > fileSize) {
    return corrupt(*file_, "bloque a liberar fuera del archivo", offset);
  }
  Result<std::vector<uint8_t>> head = readExact(*file_, offset, memo::kBlockHeaderSize);
  if (!head) return head.status();
  uint32_t type = *memo::loadBe32(*head, memo::kTypeOffset);
  uint32_t length = *memo::loadBe32(*head, memo::kLengthOffset);
  if (type != memo::kTypeText) {
    return corrupt(*file_, "bloque a liberar que no es un texto", offset);
  }
  uint64_t blocks = layout.blocksFor(length);
  if (offset + memo::kBlockHeaderSize + length > fileSize || block + blocks > layout.nextFree) {
    return corrupt(*file_, "texto a liberar m\xE1s all\xE1 del final del archivo", offset);
  }
  Run run{block, static_cast<uint32_t>(blocks)};
  // Releasing a run that is free already would hand its blocks out twice.
  std::vector<Run> taken = layout.list;
  for (uint32_t listBlock : {layout.listBlock, layout.reversedBlock}) {
    if (listBlock != 0) {
      taken.push_back({listBlock, static_cast<uint32_t>(layout.blocksFor(memo::kListDataLength))});
    }
  }
  for (const Run& other : taken) {
    if (run.start < other.end() && other.start < run.end()) {
      return corrupt(*file_, "texto a liberar en espacio libre", offset);
    }
  }
  return run;
}

// First fit from the list, else the free end of the file.
Result<uint32_t> MemoFileImpl::allocate(Layout& layout, uint64_t blocks, bool& listChanged) {
  for (size_t i = 0; i < layout.list.size(); ++i) {
    Run& entry = layout.list[i];
    if (entry.count < blocks) continue;
    uint32_t start = entry.start;
    entry.start += static_cast<uint32_t>(blocks);
    entry.count -= static_cast<uint32_t>(blocks);
    if (entry.count == 0) layout.list.erase(layout.list.begin() + static_cast<std::ptrdiff_t>(i));
    sortBySize(layout.list);
    listChanged = true;
    return start;
  }
  if ((layout.nextFree + blocks) * layout.blockSize > kMaxFileBytes) {
    return Status::error(StatusCode::kInvalidArgument,
                         "El archivo memo superar\xED"
                         "a los 4 GiB",
                         file_->path());
  }
  uint32_t start = layout.nextFree;
  layout.nextFree += static_cast<uint32_t>(blocks);
  return start;
}

Result<Write> MemoFileImpl::listBlock(const Layout& layout, uint64_t fileSize, uint32_t block,
                                      bool reversed) {
  const uint64_t bs = layout.blockSize;
  Write write{uint64_t{block} * bs, {}};
  size_t runBytes = static_cast<size_t>(layout.blocksFor(memo::kListDataLength) * bs);
  Result<std::vector<uint8_t>> run = readRun(*file_, fileSize, write.offset, runBytes);
  if (!run) return run.status();
  write.bytes = std::move(run.value());
  std::span<uint8_t> bytes(write.bytes);
  memo::storeBe32(bytes, memo::kTypeOffset, memo::kTypeFreeList);
  memo::storeBe32(bytes, memo::kLengthOffset, memo::kListDataLength);
  size_t first = layout.list.size() > memo::kListMaxStoredEntries
                     ? layout.list.size() - memo::kListMaxStoredEntries
                     : 0;
  size_t count = layout.list.size() - first;
  memo::storeLe16(bytes, memo::kListCountOffset, static_cast<uint16_t>(4 * count + 3));
  size_t at = memo::kListEntriesOffset;
  for (size_t i = first; i < layout.list.size(); ++i, at += memo::kListEntrySize) {
    uint32_t offset = static_cast<uint32_t>(layout.list[i].start * bs);
    uint32_t size = static_cast<uint32_t>(layout.list[i].count * bs);
    memo::storeLe32(bytes, at, reversed ? size : offset);
    memo::storeLe32(bytes, at + 4, reversed ? offset : size);
  }
  std::fill(write.bytes.begin() + static_cast<std::ptrdiff_t>(at),
            write.bytes.begin() + memo::kBlockHeaderSize + memo::kListDataLength, memo::kListFill);
  if ((memo::kBlockHeaderSize + memo::kListDataLength) % bs != 0) {
    write.bytes.back() = memo::kRunEndMark;
  }
  return write;
}

// Writes in order. When one fails, the file is given back as it was, so the header, the list and
// the old text stay as they were: the caller keeps the old block number, and it must still name
// the old text.
Status MemoFileImpl::apply(const std::vector<Write>& writes, uint64_t fileSize) {
  return writeWithUndo(*file_, fileSize, writes).status;
}

Result<uint32_t> MemoFileImpl::storeLocked(uint32_t oldBlock, std::string_view text) {
  Result<uint64_t> fileSize = file_->size();
  if (!fileSize) return fileSize.status();
  Result<Layout> read = readLayout(*file_);
  if (!read) return read.status();
  const Layout before = read.value();
  Layout layout = before;
  const uint64_t bs = layout.blockSize;
  if (bs > kMaxStoreBlockSize) {
    return Status::error(
        StatusCode::kInvalidArgument,
        "Tama\xF1o de bloque memo " + std::to_string(bs) + " no admitido al escribir",
        file_->path(), 0, memo::kBlockSizeOffset);
  }
  if (text.size() > kMaxFileBytes - memo::kBlockHeaderSize) {
    return Status::error(StatusCode::kInvalidArgument, "Texto memo demasiado largo", file_->path());
  }

  bool listChanged = false;
  if (oldBlock != 0) {
    Result<Run> old = oldRun(layout, *fileSize, oldBlock);
    if (!old) return old.status();
    if (old->end() == layout.nextFree) {
      layout.nextFree = old->start;
    } else {
      listChanged = releaseIntoList(layout.list, *old);
    }
  }
  listChanged |= tidy(layout);
  // Merging and tidying change sizes; the list is kept in ascending order of size.
  sortBySize(layout.list);

  std::vector<Write> writes;
  uint32_t newStart = 0;
  if (!text.empty()) {
    uint64_t blocks = layout.blocksFor(text.size());
    Result<uint32_t> start = allocate(layout, blocks, listChanged);
    if (!start) return start.status();
    newStart = *start;
    Result<std::vector<uint8_t>> run =
        readRun(*file_, *fileSize, uint64_t{newStart} * bs, static_cast<size_t>(blocks * bs));
    if (!run) return run.status();
    std::span<uint8_t> bytes(*run);
    memo::storeBe32(bytes, memo::kTypeOffset, memo::kTypeText);
    memo::storeBe32(bytes, memo::kLengthOffset, static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), run->begin() + memo::kBlockHeaderSize);
    if ((memo::kBlockHeaderSize + text.size()) % bs != 0) run->back() = memo::kRunEndMark;
    writes.push_back({uint64_t{newStart} * bs, std::move(run.value())});
  }

  if (listChanged) {
    uint64_t listBlocks = layout.blocksFor(memo::kListDataLength);
    if (!layout.list.empty()) {
      for (uint32_t* block : {&layout.listBlock, &layout.reversedBlock}) {
        if (*block != 0) continue;
        Result<uint32_t> start = allocate(layout, listBlocks, listChanged);
        if (!start) return start.status();
        *block = *start;
      }
    } else if (layout.listBlock != 0 && layout.reversedBlock != 0) {
      // Given back only when the two blocks together end the file: the new text may lie behind
      // them, and cutting there would lose it.
      uint32_t low = std::min(layout.listBlock, layout.reversedBlock);
      uint32_t high = std::max(layout.listBlock, layout.reversedBlock);
      if (low + listBlocks == high && high + listBlocks == layout.nextFree) {
        layout.nextFree = low;
        layout.listBlock = 0;
        layout.reversedBlock = 0;
      }
    }
    // Headers of released runs go after the list blocks took their room, so that a run shrunk
    // for them carries its header at its new first block.
    for (const Run& entry : layout.list) {
      if (std::find(before.list.begin(), before.list.end(), entry) != before.list.end()) continue;
      Write header{uint64_t{entry.start} * bs, std::vector<uint8_t>(memo::kBlockHeaderSize)};
      memo::storeBe32(header.bytes, memo::kTypeOffset, memo::kTypeReleasedRun);
      memo::storeBe32(header.bytes, memo::kLengthOffset,
                      static_cast<uint32_t>(entry.count * bs - memo::kBlockHeaderSize));
      writes.push_back(std::move(header));
    }
    for (auto [block, reversed] :
         {std::pair{layout.listBlock, false}, std::pair{layout.reversedBlock, true}}) {
      if (block == 0) continue;
      Result<Write> write = listBlock(layout, *fileSize, block, reversed);
      if (!write) return write.status();
      writes.push_back(std::move(write.value()));
    }
  }

  Write header{0, std::vector<uint8_t>(layout.raw.begin(), layout.raw.end())};
  memo::storeBe32(header.bytes, memo::kNextFreeOffset, layout.nextFree);
  memo::storeLe32(header.bytes, memo::kListOffset, static_cast<uint32_t>(layout.listBlock * bs));
  memo::storeLe32(header.bytes, memo::kReversedListOffset,
                  static_cast<uint32_t>(layout.reversedBlock * bs));
  memo::storeLe32(header.bytes, memo::kUpdateCounterOffset, layout.counter + 1);
  writes.push_back(std::move(header));

  Status applied = apply(writes, *fileSize);
  if (!applied) return applied;
  if (layout.nextFree < before.nextFree) {
    // The header already names the new next free block; bytes left behind it are free space
    // that every reader ignores, so a failed cut does not undo the store.
    (void)file_->truncate(uint64_t{layout.nextFree} * bs);
  }
  return newStart;
}

}  // namespace

Result<std::unique_ptr<MemoFile>> MemoFile::open(const std::string& path, OpenMode mode) {
  if (mode == OpenMode::kCreate) {
    return Status::error(StatusCode::kInvalidArgument, "Un archivo memo se abre, no se crea", path);
  }
  Result<std::unique_ptr<File>> file = fileSystem().open(path, mode);
  if (!file) return file.status();
  return open(std::move(file.value()), mode);
}

Result<std::unique_ptr<MemoFile>> MemoFile::open(std::unique_ptr<File> file, OpenMode mode) {
  bool shared = mode == OpenMode::kShared;
  if (shared) {
    Status locked = file->lock(0, 1, LockKind::kShared, LockWait::kWaitUntilGranted);
    if (!locked) return locked;
  }
  // A damaged free-run list matters only to a store, which reads and checks it afresh; the
  // texts stay readable.
  Result<Layout> layout = readHeader(*file);
  if (shared) (void)file->unlock(0, 1);
  if (!layout) return layout.status();
  return std::unique_ptr<MemoFile>(
      std::make_unique<MemoFileImpl>(std::move(file), mode, layout->blockSize));
}

}  // namespace tables
