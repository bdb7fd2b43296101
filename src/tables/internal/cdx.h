// Compound index files (CDX, compact leaves, 512-byte pages) as this engine builds, reads,
// searches and keeps them current. The byte layout lives in cdx_format.h.
//
// An IndexFile is opened in the mode of its table. On a shared open every read takes the index
// lock (byte 0x7FFFFFFE) shared and every change takes it exclusive; after taking it the file's
// change counter and first-free-page pointer are compared with the values seen last and cached
// pages are dropped when either moved. A change writes its pages, then the pointer and the
// counter + 1, then releases the lock. An exclusive open takes no lock and leaves the counter.
//
// Reads in batches: a caller that walks the index may keep one read (one shared index lock, the
// counter checked when it is taken) across a batch of its steps, through scan() or through
// beginReadBatch()/endReadBatch(), as long as it holds it for at most a few milliseconds and
// never across anything that waits for another lock (a change of any index, a record or append
// lock, the memo lock), shows a window or processes events. Another copy's change then waits at
// most one batch, which no copy can tell from the change arriving those milliseconds later; what
// the batch reads of the table's records is still read at each step.
//
// Keys are byte strings of the tag's key length: character keys as stored, numeric and date keys
// in the 8-byte encoding of numericKey() and dateKey().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/date.h"
#include "tables/dbf_format.h"
#include "tables/file.h"
#include "tables/internal/engine_only.h"
#include "tables/status.h"

namespace tables {

enum class KeyType { kCharacter, kNumeric, kDate };

struct KeyEntry {
  std::string key;  // key-length bytes
  uint32_t recno = 0;
  friend bool operator==(const KeyEntry&, const KeyEntry&) = default;
};

// Key encodings. Minus zero encodes as zero; the empty date as the number 0.
std::string numericKey(double value);
std::string dateKey(rt::Date date);
// The key of the record `record` (the whole record buffer) for an index on `field`.
std::string keyOfRecord(const FieldDescriptor& field, std::span<const uint8_t> record);
KeyType keyTypeOf(const FieldDescriptor& field);

// Collation of character keys (every byte value its own weight). compareKeys orders two whole
// keys, a shorter one first when it is the other's beginning; compareKeyPrefix compares over the
// shorter length only, so equality means that one begins with the other (`key` with `search`).
int compareKeys(std::string_view a, std::string_view b, KeyType type);
int compareKeyPrefix(std::string_view key, std::string_view search, KeyType type);

class IndexTag {
 public:
  virtual ~IndexTag() = default;
  virtual const std::string& name() const = 0;
  virtual const std::string& keyExpression() const = 0;
  virtual KeyType keyType() const = 0;
  virtual uint16_t keyLength() const = 0;

  // Positioning in key order (equal keys by ascending record number). nullopt: no such entry.
  virtual Result<std::optional<KeyEntry>> first() = 0;
  virtual Result<std::optional<KeyEntry>> last() = 0;
  virtual Result<std::optional<KeyEntry>> next(const KeyEntry& after) = 0;
  virtual Result<std::optional<KeyEntry>> previous(const KeyEntry& before) = 0;
  // Up to `limit` entries in key order, all read under one read of the index (one index lock
  // on a shared file): the entries that follow `after`, or with `runHeads` only the first entry
  // of each run of equal keys, the first run being the one after `after`'s key. From the first
  // entry when `after` is nullopt. Fewer than `limit` means the order ends there.
  virtual Result<std::vector<KeyEntry>> scan(const std::optional<KeyEntry>& after, size_t limit,
                                             bool runHeads) = 0;
  // Makes the reads until endReadBatch() share one read of the index (see the rule above); no
  // change can be made meanwhile. REQUIRES: no batch open on this tag's file.
  virtual Status beginReadBatch() = 0;
  virtual void endReadBatch() = 0;
  // First entry whose key is not smaller than `search` compared over search's length (a
  // search shorter than the key length is a prefix).
  virtual Result<std::optional<KeyEntry>> seek(std::string_view search) = 0;
  virtual Result<uint32_t> keyCount() = 0;
  // 1-based position of `entry` among all keys; 0 when it is not in the tag.
  virtual Result<uint32_t> position(const KeyEntry& entry) = 0;

  // Changes (one exclusive index lock each on a shared file).
  virtual Status insert(const KeyEntry& entry) = 0;
  virtual Status remove(const KeyEntry& entry) = 0;
  virtual Status replace(const KeyEntry& oldEntry, const KeyEntry& newEntry) = 0;
};

// Where a build takes its pairs from: the table's data file read sequentially in blocks of whole
// records of at most 64 KiB.
struct BuildSource {
  File* dataFile = nullptr;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  uint32_t recordCount = 0;
  FieldDescriptor keyField;
};

// Tuning of a build; the defaults suit the program.
struct BuildOptions {
  // Memory for the (key, record number) pairs sorted at once and their sort handles; a table
  // with more pairs goes through sorted runs in a temporary file.
  size_t runBytes = size_t{128} << 20;
};

class IndexFile {
 public:
  // Opens an existing index file; `fields` are the table's fields, against which each tag's key
  // expression is matched without regard to case to learn its key type.
  static Result<std::unique_ptr<IndexFile>> open(const std::string& path, OpenMode mode,
                                                 const std::vector<FieldDescriptor>& fields);
  // Creates `path` anew (emptied when it exists) with one tag named after the file's base name
  // in capitals (cut to 10), key expression `keyExpression`, built from every record of `source`.
  static Status build(const std::string& path, const std::string& keyExpression,
                      const BuildSource& source);
  // The same on a file the caller opened: `file` in `mode` (kShared takes the index lock).
  static Result<std::unique_ptr<IndexFile>> open(std::unique_ptr<File> file, OpenMode mode,
                                                 const std::vector<FieldDescriptor>& fields);
  // Builds into `file`, held exclusively by the caller and emptied first, one tag `tagName`.
  static Status build(File& file, const std::string& tagName, const std::string& keyExpression,
                      const BuildSource& source, const BuildOptions& options = {});
  // The tag name for an index file path: the base name without extension, in capitals, cut
  // to 10.
  static std::string tagNameOf(const std::string& path);
  virtual ~IndexFile() = default;

  // The file's path as resolved on disk.
  virtual const std::string& path() const = 0;
  // Tags in ascending order of their header offsets.
  virtual size_t tagCount() const = 0;
  virtual IndexTag& tag(size_t index) = 0;
  virtual Status sync() = 0;
  // Node pages read from the file so far (the cache's misses).
  virtual uint64_t pageReads() const = 0;
};

}  // namespace tables
