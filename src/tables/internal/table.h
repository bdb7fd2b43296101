// One open table of a work area (see work_area.h for the rules the program relies on): its
// files, its orders, the current record with its buffer, and the record locks it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/value.h"
#include "tables/dbf_format.h"
#include "tables/file.h"
#include "tables/internal/cdx.h"
#include "tables/internal/engine_only.h"
#include "tables/internal/memo.h"
#include "tables/status.h"

namespace tables {

// Lock bytes of a shared table's data file; far beyond the data, so they block only each other.
inline constexpr uint64_t kLockBase = 0x40000000;  // the append lock; record locks follow

// The alias of a table opened from `fileName`: its base name (after the last slash or
// backslash) in capitals.
std::string aliasOfFile(const std::string& fileName);

// One open table: its files, orders, current record, record buffer and lock list. Owned by its
// work area. Its operations raise runtime errors like the facade's; `operation` names in the
// error record are the engine's ("USE", "DBSEEK", ...).
class Table {
 public:
  // Opens `fileName` + ".dbf" (and its ".fpt" when the table has a memo field). Raises the
  // runtime error of a failed open; nullptr after a quiet (sharing violation) failure.
  static std::unique_ptr<Table> open(const std::string& fileName, bool shared);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& alias() const { return alias_; }
  bool shared() const { return shared_; }
  const DbfHeader& header() const { return header_; }

  void openIndex(const std::string& fileName);
  // Builds `fileName` + ".cdx" anew from every record, with one tag on the field that
  // `keyExpression` names (closing a file of that name first). The new file is not opened as an
  // order. A refused creation is a runtime error; a write failing during the build is an
  // internal error (see internalError).
  void createIndex(const std::string& fileName, const std::string& keyExpression);
  void setOrder(int order);
  int order() const { return order_; }
  int orderCount() const { return static_cast<int>(orders_.size()); }

  void goTop();
  void goBottom();
  void skip(int64_t count);
  // Hands each distinct key of each order of `orders` to `visit` (`which` its place in
  // `orders`), in key order, once for every run of equal keys that holds an entry not passed
  // over as deleted: what a walk from the first entry to the end would meet, reading each run's
  // value once. Keys of a character order on a field are that field's stored values. A snapshot:
  // each index is read in batches, each batch under one read of the index, and delete marks are
  // read while they are needed, so another copy's changes meanwhile may or may not be seen. The
  // controlling order stays; ends at the blank end record.
  void forEachDistinctKey(std::initializer_list<int> orders,
                          const std::function<void(size_t which, std::string_view key)>& visit);
  // Visits the entries from the current one to the end of the controlling order, each as
  // skip(1) reaches it, handing `visit` the record read when the walk reached it; ends at the
  // blank end record (nothing visited when already there). The steps go in batches that share
  // one read of the index (one shared index lock; cdx.h has the rule): a batch ends after
  // kWalkBatchEntries entries or kWalkBatchTime, whichever comes first, and its entries are
  // visited after the lock is released, so `visit` may do anything but move, change or close
  // this table.
  void walkToEnd(const std::function<void(const RecordView& record)>& visit);
  static constexpr size_t kWalkBatchEntries = 4096;
  static constexpr std::chrono::microseconds kWalkBatchTime{2000};
  void goTo(int64_t recno);
  bool seek(const rt::Value& value);

  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  bool found() const { return found_; }
  uint32_t recNo() const { return recno_; }
  uint32_t recCount();
  bool deleted();
  uint32_t keyCount();
  uint32_t keyNo();

  // The field named `name` (trimmed, without regard to case), to read records by its position;
  // a runtime error when the table has none.
  const FieldDescriptor& field(const std::string& name);
  rt::Value fieldGet(const std::string& name);
  void fieldPut(const std::string& name, const rt::Value& value);
  void deleteMark();

  bool append();
  bool lockRecord();
  void unlock();
  void commit();
  // Writes what is pending, releases the locks and closes the files; the Table is then spent.
  void close();

  // The record numbers whose record locks this table holds.
  const std::set<uint32_t>& lockList() const { return locks_; }

 private:
  struct Order {
    IndexTag* tag = nullptr;  // owned by one of indexFiles_
    FieldDescriptor field;    // the field the key expression names
  };
  Table() = default;

  // Raises `status` as the runtime error of `operation` (never returns in production).
  [[noreturn]] void fail(const Status& status, const char* operation) const;
  void check(const Status& status, const char* operation) const;
  // An index entry naming a record the table does not hold is that index file's damage.
  void checkInTable(const KeyEntry& entry, const char* operation, const IndexTag& tag) const;
  template <typename T>
  T check(Result<T> result, const char* operation) const;
  // An entry of the controlling order: a record number that the table does not hold is the
  // index file's damage, reported with that file's name.
  std::optional<KeyEntry> check(Result<std::optional<KeyEntry>> result,
                                const char* operation) const;

  uint64_t recordOffset(uint32_t recno) const;
  uint64_t recordLockOffset(uint32_t recno) const;
  uint32_t countFromFile(const char* operation);
  void loadRecord(const char* operation);
  // Whether positioning passes over the record (marked deleted, and deleted records hidden).
  bool hidden(uint32_t recno, const char* operation);
  void flush(const char* operation);
  void writeHeader(const char* operation);
  void finishExclusiveAppends(const char* operation);
  void releaseRecordLocks(const char* operation);
  void releaseRecordLocksExcept(uint32_t kept, const char* operation);
  // Reads `into.size()` bytes from record `first` on; fewer is the table's damage.
  void readRecords(uint32_t first, std::span<uint8_t> into, const char* operation);
  void setBlankEnd(uint32_t recordCount);
  void setCurrent(uint32_t recno);
  // The walk along the controlling order, whose entries in record-number order are record
  // numbers with an empty key; `count` is the record count that bounds record-number order
  // going forward (taken once per move by the caller; unused along an index).
  // The first (last) entry; nullopt in an empty order.
  std::optional<KeyEntry> edge(bool first, uint32_t count, const char* operation);
  // The entry after (before) `from`; nullopt past the end.
  std::optional<KeyEntry> neighbour(const KeyEntry& from, bool forward, uint32_t count,
                                    const char* operation);
  // `entry`, or the first one after (before) it, whose record is not hidden.
  std::optional<KeyEntry> shown(std::optional<KeyEntry> entry, bool forward, uint32_t count,
                                const char* operation);
  void makeCurrent(const KeyEntry& entry);
  // goTop (first) or goBottom.
  void goToEdge(bool first, const char* operation);
  // Makes shown(entry) current; the blank end record when there is none.
  void positionAt(std::optional<KeyEntry> entry, bool forward, uint32_t count,
                  const char* operation);
  std::optional<KeyEntry> currentEntry(const char* operation);
  // The tag of the controlling order; a runtime error when it is record-number order.
  IndexTag& controllingTag(const char* operation) const;
  const FieldDescriptor& fieldNamed(const std::string& name, const char* operation) const;
  void requireWritable(const char* operation) const;
  // The memo block number `stored` in `field` of the current record; out of range is damage.
  uint32_t memoBlock(const FieldDescriptor& field, const rt::Value& stored,
                     const char* operation) const;
  void syncAll(const char* operation);
  void loadDeletedFlags(const char* operation);
  // The delete mark of every record, read in blocks of whole records.
  std::vector<bool> readDeletedFlags(const char* operation);

  std::string alias_;
  std::string fileName_;
  bool shared_ = false;
  std::unique_ptr<File> data_;
  std::unique_ptr<MemoFile> memo_;
  DbfHeader header_;
  std::vector<std::unique_ptr<IndexFile>> indexFiles_;
  std::vector<std::string> indexNames_;  // as given, to close one that is built anew
  std::vector<Order> orders_;
  int order_ = 0;

  uint32_t recordCount_ = 0;  // exclusive: kept here; shared: recomputed from the file size
  uint32_t recno_ = 1;
  bool atBlankEnd_ = true;
  bool eof_ = true, bof_ = false, found_ = false;
  std::optional<KeyEntry> entry_;  // the controlling order's entry of the current record

  std::vector<uint8_t> buffer_;    // the current record as it will be written
  std::vector<uint8_t> original_;  // the current record as read, for its old keys
  bool loaded_ = false;
  std::vector<uint8_t> scratch_;  // a record read while passing over deleted ones
  uint32_t scratchRecno_ = 0;
  bool dirty_ = false;
  bool keysPending_ = false;  // appended record not yet entered in the indexes
  bool unwritten_ = false;    // exclusive append not yet written to the data file
  bool headerPending_ = false;

  std::set<uint32_t> locks_;
  // Exclusive tables: the delete mark of every record, read once, so skipping makes no call.
  std::vector<bool> deletedFlags_;
  bool deletedFlagsLoaded_ = false;
};

template <typename T>
T Table::check(Result<T> result, const char* operation) const {
  if (!result) fail(result.status(), operation);
  return std::move(result).value();
}

}  // namespace tables
