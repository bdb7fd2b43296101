/*
 * Opens an existing index file and serves its tags. Loading reads the directory header at offset
 * 0, sets the page store's page length and numbering from it, then walks the directory tree, whose
 * entries pair each tag's name with its header's offset. It checks each tag's key expression
 * against the table's fields before making a Tag for it. Every Tag shares the one PageStore owned
 * by OpenIndexFile: reads run between beginRead and endRead, and changes run between beginWrite
 * and commitWrite, or abortWrite when the change fails. Building a file by path opens it for
 * creation and names its tag after the file.
 */
#include <algorithm>

#include "runtime/text.h"
#include "tables/internal/cdx.h"
#include "tables/internal/cdx_format.h"
#include "tables/internal/cdx_store.h"
#include "tables/internal/cdx_tree.h"

namespace tables {

namespace {

using cdx::LeafFormat;
using cdx::PageStore;
using cdx::Tree;

// One tag of an open file. Every call takes the store's scope for itself.
class Tag final : public IndexTag {
 public:
  Tag(PageStore& store, uint32_t headerOffset, std::string name, std::string expression,
      KeyType type, uint16_t keyLength)
      : store_(store),
        tree_(store, headerOffset, LeafFormat::of(keyLength, type), type),
        headerOffset_(headerOffset),
        name_(std::move(name)),
        expression_(std::move(expression)),
        type_(type),
        keyLength_(keyLength) {}

  uint32_t headerOffset() const { return headerOffset_; }
  const std::string& name() const override { return name_; }
  const std::string& keyExpression() const override { return expression_; }
  KeyType keyType() const override { return type_; }
  uint16_t keyLength() const override { return keyLength_; }

  Result<std::optional<KeyEntry>> first() override {
    return read([&] { return tree_.first(); });
  }
  Result<std::optional<KeyEntry>> last() override {
    return read([&] { return tree_.last(); });
  }
  Result<std::optional<KeyEntry>> next(const KeyEntry& after) override {
    return read([&] { return tree_.next(after); });
  }
  Result<std::optional<KeyEntry>> previous(const KeyEntry& before) override {
    return read([&] { return tree_.previous(before); });
  }
  // Either the tree's runHeads, or repeated next() from the last entry gathered (else from
  // `after`, else first()) until `limit` entries or the end, all in one read scope; the
  // reservation is capped at 1024 so a huge limit reserves no memory for entries that may never
  // come.
  Result<std::vector<KeyEntry>> scan(const std::optional<KeyEntry>& after, size_t limit,
                                     bool runHeads) override {
    return read([&]() -> Result<std::vector<KeyEntry>> {
      std::vector<KeyEntry> entries;
      entries.reserve(std::min<size_t>(limit, 1024));
      if (runHeads) {
        if (Status s = tree_.runHeads(after ? &after->key : nullptr, limit, entries); !s) return s;
        return entries;
      }
      while (entries.size() < limit) {
        const KeyEntry* from = !entries.empty() ? &entries.back() : after ? &*after : nullptr;
        auto found = from ? tree_.next(*from) : tree_.first();
        if (!found) return found.status();
        if (!*found) break;
        entries.push_back(std::move(**found));
      }
      return entries;
    });
  }

  Status beginReadBatch() override { return store_.beginReadBatch(); }
  void endReadBatch() override { store_.endReadBatch(); }

  Result<std::optional<KeyEntry>> seek(std::string_view search) override {
    return read([&] { return tree_.seek(search); });
  }
  Result<uint32_t> keyCount() override {
    return read([&] { return tree_.keyCount(); });
  }
  Result<uint32_t> position(const KeyEntry& entry) override {
    return read([&] { return tree_.position(entry); });
  }

  Status insert(const KeyEntry& entry) override {
    return change([&] { return tree_.insert(entry); });
  }
  Status remove(const KeyEntry& entry) override {
    return change([&] { return tree_.remove(entry); });
  }
  // Equal entries need no write scope; otherwise removal and insertion share one write, and a
  // failed removal skips the insertion and aborts the whole write.
  Status replace(const KeyEntry& oldEntry, const KeyEntry& newEntry) override {
    if (oldEntry == newEntry) return Status::ok();
    return change([&] {
      Status s = tree_.remove(oldEntry);
      return s ? tree_.insert(newEntry) : s;
    });
  }

 private:
  // A failed beginRead is returned as the caller's result type; endRead runs after f whatever f
  // answers, so a failed tree read still ends the scope.
  template <typename F>
  auto read(F f) -> decltype(f()) {
    if (Status s = store_.beginRead(); !s) return s;
    auto result = f();
    store_.endRead();
    return result;
  }
  // Nothing is committed unless f succeeds; a failure aborts the write, and otherwise the store's
  // commit status is the answer.
  template <typename F>
  Status change(F f) {
    if (Status s = store_.beginWrite(); !s) return s;
    if (Status s = f(); !s) {
      store_.abortWrite();
      return s;
    }
    return store_.commitWrite();
  }

  PageStore& store_;
  Tree tree_;
  uint32_t headerOffset_;
  std::string name_;
  std::string expression_;
  KeyType type_;
  uint16_t keyLength_;
};

// An open index file: owns the page store and the tags, which use it for every call.
class OpenIndexFile final : public IndexFile {
 public:
  explicit OpenIndexFile(std::unique_ptr<PageStore> store) : store_(std::move(store)) {}

  Status load(const std::vector<FieldDescriptor>& fields);
  const std::string& path() const override { return store_->path(); }
  size_t tagCount() const override { return tags_.size(); }
  // at() throws std::out_of_range for an index at or past tagCount().
  IndexTag& tag(size_t index) override { return *tags_.at(index); }
  Status sync() override { return store_->file().sync(); }
  uint64_t pageReads() const override { return store_->pageReads(); }

 private:
  Result<cdx::IndexHeader> readHeader(uint64_t offset, uint64_t size, bool directory);
  Status loadTags(const std::vector<FieldDescriptor>& fields);

  std::unique_ptr<PageStore> store_;
  std::vector<std::unique_ptr<Tag>> tags_;
};

// A header must start on a kPageSize boundary and lie wholly inside the file; anything else, or a
// short read, is reported as corruption at that offset before decoding.
Result<cdx::IndexHeader> OpenIndexFile::readHeader(uint64_t offset, uint64_t size, bool directory) {
  const std::string& path = store_->path();
  if (offset % cdx::kPageSize != 0 || offset + cdx::kHeaderSize > size) {
    return cdx::corrupt("posici\xF3n de la cabecera", path, offset);
  }
  cdx::HeaderBytes bytes{};
  auto n = store_->file().readAt(offset, bytes);
  if (!n) return n.status();
  if (*n < bytes.size()) return cdx::corrupt("cabecera incompleta", path, offset);
  return cdx::decodeHeader(bytes, directory, path, offset);
}

Status OpenIndexFile::loadTags(const std::vector<FieldDescriptor>& fields) {
  const std::string& path = store_->path();
  auto size = store_->file().size();
  if (!size) return size.status();
  auto directory = readHeader(0, *size, true);
  if (!directory) return directory.status();
  // The page length comes from the directory header only when its marker is set, otherwise
  // kPageSize, and whether the signature is kSignaturePageNumbers goes with it; both are set
  // before any tree page is read.
  store_->setGeometry({directory->marker ? directory->pageLength : cdx::kPageSize,
                       directory->signature == cdx::kSignaturePageNumbers});
  if (auto root = store_->root(0); !root) return root.status();
  // The directory is itself a tree of character keys rooted through the header at offset 0; each
  // entry's recno holds a tag header's offset.
  Tree tree(*store_, 0, LeafFormat::of(directory->keyLength, KeyType::kCharacter),
            KeyType::kCharacter);
  auto entries = tree.all();
  if (!entries) return entries.status();
  for (const KeyEntry& entry : *entries) {
    // A tag header below kHeaderSize would overlap the directory header at offset 0.
    if (entry.recno < cdx::kHeaderSize)
      return cdx::corrupt("posici\xF3n de la cabecera de etiqueta", path, 0);
    auto h = readHeader(entry.recno, *size, false);
    if (!h) return h.status();
    if (auto root = store_->root(entry.recno); !root) return root.status();
    // The key expression, trimmed, must be exactly one field's name, compared without regard to
    // case; a tag on any other expression makes the file corrupt.
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const FieldDescriptor& f) {
      return rt::equalsNoCase(f.name, rt::allTrim(h->keyText));
    });
    if (field == fields.end()) {
      return cdx::corrupt(
          "la expresi\xF3n de clave \"" + h->keyText + "\" no nombra ning\xFAn campo", path,
          entry.recno + cdx::header::kTextArea);
    }
    const KeyType type = keyTypeOf(*field);
    // The same rule as build uses: character keys are as wide as the field, and every other type
    // is 8 bytes.
    const uint16_t expected = type == KeyType::kCharacter ? field->width : 8;
    if (h->keyLength != expected) {
      return cdx::corrupt("longitud de clave distinta de la del campo", path,
                          entry.recno + cdx::header::kKeyLength);
    }
    // Two directory entries pointing at one header would give two tags sharing one tree.
    for (const auto& t : tags_) {
      if (t->headerOffset() == entry.recno) return cdx::corrupt("etiqueta repetida", path, 0);
    }
    // Directory keys are space-padded, so the tag name is trimmed; the header's key text is kept
    // as stored.
    tags_.push_back(std::make_unique<Tag>(*store_, entry.recno, rt::allTrim(entry.key), h->keyText,
                                          type, h->keyLength));
  }
  // A file without a tag would give its table no order, and the failure would come later,
  // without the file's name.
  if (tags_.empty()) return cdx::corrupt("directorio sin etiquetas", path, 0);
  // Tags are ordered by where their headers lie in the file, not by the directory's name order, so
  // tag(i) follows file position.
  std::sort(tags_.begin(), tags_.end(),
            [](const auto& a, const auto& b) { return a->headerOffset() < b->headerOffset(); });
  return Status::ok();
}

// The whole load is one read scope, ended even when loadTags fails.
Status OpenIndexFile::load(const std::vector<FieldDescriptor>& fields) {
  if (Status s = store_->beginRead(); !s) return s;
  Status s = loadTags(fields);
  store_->endRead();
  return s;
}

}  // namespace

Result<std::unique_ptr<IndexFile>> IndexFile::open(std::unique_ptr<File> file, OpenMode mode,
                                                   const std::vector<FieldDescriptor>& fields) {
  // The store's sharing flag is true only for OpenMode::kShared.
  auto index = std::make_unique<OpenIndexFile>(
      std::make_unique<PageStore>(std::move(file), mode == OpenMode::kShared));
  if (Status s = index->load(fields); !s) return s;
  return std::unique_ptr<IndexFile>(std::move(index));
}

Result<std::unique_ptr<IndexFile>> IndexFile::open(const std::string& path, OpenMode mode,
                                                   const std::vector<FieldDescriptor>& fields) {
  auto file = fileSystem().open(path, mode);
  if (!file) return file.status();
  return open(std::move(*file), mode, fields);
}

Status IndexFile::build(const std::string& path, const std::string& keyExpression,
                        const BuildSource& source) {
  auto file = fileSystem().open(path, OpenMode::kCreate);
  if (!file) return file.status();
  return build(**file, tagNameOf(path), keyExpression, source);
}

// Example: "datos/Clientes.cdx" gives "CLIENTES". With no separator, npos + 1 wraps to 0 and the
// whole path is used; a dot at position 0 is not taken as an extension, and the upper-cased name
// is cut to kDirectoryKeyLength.
std::string IndexFile::tagNameOf(const std::string& path) {
  std::string base = path.substr(path.find_last_of("/\\") + 1);
  if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) {
    base.resize(dot);
  }
  base = rt::upper(base);
  if (base.size() > cdx::kDirectoryKeyLength) base.resize(cdx::kDirectoryKeyLength);
  return base;
}

}  // namespace tables
