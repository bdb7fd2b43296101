// The table: opening and closing its files, the record buffer and its writing, fields, locks and
// appends. Positioning along the orders is in table_position.cpp.
#include "tables/internal/table.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/date.h"
#include "runtime/text.h"
#include "tables/internal/file_writes.h"
#include "tables/internal/internal_error.h"
#include "tables/internal/runtime_errors.h"
#include "tables/operation_names.h"

namespace tables {
namespace {

// Each record lock covers one byte, at kLockBase plus the record's offset in the data file, so the
// locks of two records never overlap.
constexpr uint64_t kRecordLockLength = 1;

// Releases the append lock when the append ends, also by a runtime error.
class AppendLockGuard {
 public:
  explicit AppendLockGuard(File* file) : file_(file) {}
  ~AppendLockGuard() { release(); }
  // file_ is cleared before the unlock, so a guard released by hand does nothing again in its
  // destructor. Only an explicit release hands back the unlock's Status for checking; the
  // destructor's is dropped.
  Status release() {
    if (!file_) return Status::ok();
    File* file = std::exchange(file_, nullptr);
    return file->unlock(kLockBase, 1);
  }

 private:
  File* file_;
};

// Writes a record at `offset`. A write that fails (a full disk, a torn write) leaves the file as
// it was: the old record, or no record and the end-of-file mark where an append was cut, so that
// no reader counts a record that is not whole.
Status writeRecordAt(File& file, uint64_t offset, std::span<const uint8_t> record) {
  // The file's size before the write goes to writeWithUndo along with the write. A failed size
  // query returns before anything is written.
  Result<uint64_t> before = file.size();
  if (!before) return before.status();
  const FileWrite write{offset, {record.begin(), record.end()}};
  return writeWithUndo(file, *before, {&write, 1}).status;
}

}  // namespace

// The alias is the upper-cased part after the last '\' or '/', for example "Bases\diario" gives
// "DIARIO"; a name without a separator is upper-cased whole.
std::string aliasOfFile(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("\\/");
  return rt::upper(slash == std::string::npos ? fileName : fileName.substr(slash + 1));
}

// fail does not return normally: raiseFailure reports and then throws Abandoned, so code after a
// fail call runs only when the check passed.
void Table::fail(const Status& status, const char* operation) const {
  raiseFailure(status, operation);
}

void Table::check(const Status& status, const char* operation) const {
  if (!status) fail(status, operation);
}

// Call this only while an order controls: orders_[order_ - 1] is read whenever an entry comes
// back.
std::optional<KeyEntry> Table::check(Result<std::optional<KeyEntry>> result,
                                     const char* operation) const {
  std::optional<KeyEntry> entry = check<std::optional<KeyEntry>>(std::move(result), operation);
  if (entry) checkInTable(*entry, operation, *orders_[order_ - 1].tag);
  return entry;
}

void Table::checkInTable(const KeyEntry& entry, const char* operation, const IndexTag& tag) const {
  // Record number 0 never passes. A shared table's count is taken again from the file size: with
  // headerLength 264, recordLength 50 and a size of 5314, (5314 - 264) / 50 = 101, so entry 101
  // passes.
  if (entry.recno != 0 && entry.recno <= recordCount_) return;
  if (entry.recno != 0 && shared_) {
    // Another copy may have appended since the count was last taken.
    const uint64_t size = check(data_->size(), operation);
    if (size > header_.headerLength && header_.recordLength != 0 &&
        entry.recno <= (size - header_.headerLength) / header_.recordLength)
      return;
  }
  // The table is whole: the index names a record that it never had.
  std::string index;
  // The index file is found by comparing tag addresses, only to name it in the error; the name
  // stays empty if no open file holds the tag.
  for (const auto& file : indexFiles_) {
    for (size_t t = 0; t < file->tagCount(); ++t)
      if (&file->tag(t) == &tag) index = file->path();
  }
  fail(Status::error(StatusCode::kCorrupt,
                     "Archivo de \xEDndice da\xF1"
                     "ado (registro " +
                         std::to_string(entry.recno) + " fuera de la tabla)",
                     index),
       operation);
}

// The .dbf opens first, then the .fpt when the header says the table has memos. Only a sharing
// violation may be quiet: when the handler chooses the default, open returns nullptr and no table
// is left behind.
std::unique_ptr<Table> Table::open(const std::string& fileName, bool shared) {
  const char* op = op::kUse;
  const OpenMode mode = shared ? OpenMode::kShared : OpenMode::kExclusive;
  std::unique_ptr<Table> table(new Table());
  table->fileName_ = fileName;
  table->alias_ = aliasOfFile(fileName);
  table->shared_ = shared;

  auto data = fileSystem().open(fileName + ".dbf", mode);
  if (!data) {
    if (data.status().code() == StatusCode::kSharingViolation) {
      if (raiseQuiet(data.status(), op)) return nullptr;
    }
    // Reached also when a quiet raise was not defaulted; raiseFailure then throws, so no table is
    // returned.
    raiseFailure(data.status(), op);
  }
  table->data_ = std::move(data).value();
  table->header_ = table->check(readDbfHeader(*table->data_), op);
  if (table->header_.hasMemo()) {
    auto memo = MemoFile::open(fileName + ".fpt", mode);
    if (!memo) {
      if (memo.status().code() == StatusCode::kSharingViolation) {
        if (raiseQuiet(memo.status(), op)) return nullptr;
      }
      raiseFailure(memo.status(), op);
    }
    table->memo_ = std::move(memo).value();
  }
  // The count comes from the file size, not the header, so records past a stale header count are
  // seen.
  table->recordCount_ = table->countFromFile(op);
  // A shared append cut short between its record and its header leaves a count behind the
  // records; readers that trust the header would miss the last ones. Only an exclusive open
  // (the start-up rebuild) may rewrite the header outside the append lock.
  if (!shared && table->header_.recordCount != table->recordCount_) {
    table->headerPending_ = true;
    table->finishExclusiveAppends(op);
  }
  // The buffer starts as a blank record of kRecordLive bytes, the same fill that append gives a
  // new record.
  table->buffer_.assign(table->header_.recordLength, kRecordLive);
  table->original_ = table->buffer_;

  // The first record not marked deleted, in record-number order (no order is open yet).
  const uint32_t count = table->recordCount_;
  // With no order open, edge gives record 1, or nothing for an empty table. positionAt then passes
  // forward over records hidden as deleted.
  table->positionAt(table->edge(true, count, op), true, count, op);
  // An empty table, or one whose every record is hidden, opens with both bof and eof set.
  if (table->eof_) table->bof_ = true;
  return table;
}

Table::~Table() = default;

// Record numbers count from 1. With headerLength 264 and recordLength 50, record 3 starts at 264 +
// 2 * 50 = 364.
uint64_t Table::recordOffset(uint32_t recno) const {
  return header_.headerLength + uint64_t(recno - 1) * header_.recordLength;
}

uint64_t Table::recordLockOffset(uint32_t recno) const { return kLockBase + recordOffset(recno); }

// Integer division drops a trailing partial record or the end-of-file mark: size 5315 with header
// 264 and records of 50 gives 101.
uint32_t Table::countFromFile(const char* operation) {
  uint64_t size = check(data_->size(), operation);
  if (size <= header_.headerLength || header_.recordLength == 0) return 0;
  return static_cast<uint32_t>((size - header_.headerLength) / header_.recordLength);
}

// A shared table recounts at every call because other copies may append; an exclusive one keeps
// its own count.
uint32_t Table::recCount() {
  if (shared_) recordCount_ = countFromFile(op::kRecCount);
  return recordCount_;
}

// The blank end is record count + 1. With loaded_ false, the next loadRecord gives a blank buffer
// without reading the file.
void Table::setBlankEnd(uint32_t recordCount) {
  recno_ = recordCount + 1;
  atBlankEnd_ = true;
  eof_ = true;
  loaded_ = false;
  dirty_ = false;
  entry_.reset();
}

void Table::setCurrent(uint32_t recno) {
  // A record just read while passing over deleted records is kept as the buffer.
  loaded_ = scratchRecno_ == recno && !scratch_.empty();
  if (loaded_) {
    buffer_ = scratch_;
    original_ = scratch_;
  }
  scratchRecno_ = 0;
  recno_ = recno;
  atBlankEnd_ = false;
  eof_ = false;
  dirty_ = false;
  entry_.reset();
}

// original_ is the snapshot that flush compares with buffer_ to learn which keys changed.
void Table::loadRecord(const char* operation) {
  if (loaded_) return;
  if (atBlankEnd_) {
    buffer_.assign(header_.recordLength, kRecordLive);
  } else {
    buffer_.resize(header_.recordLength);
    readRecords(recno_, buffer_, operation);
  }
  original_ = buffer_;
  loaded_ = true;
}

void Table::readRecords(uint32_t first, std::span<uint8_t> into, const char* operation) {
  const size_t got = check(data_->readAt(recordOffset(first), into), operation);
  // A short read means the record is cut; it is reported as damage at the record's offset.
  if (got != into.size())
    fail(Status::error(StatusCode::kCorrupt,
                       "Tabla da\xF1"
                       "ada (registro incompleto)",
                       data_->path(), 0, recordOffset(first)),
         operation);
}

// After an append, keysPending_ makes flush insert the record's key in every order; otherwise an
// order is updated only when the key in original_ and in buffer_ differ. entry_ follows the new
// key, so the next move starts from where the record now sorts.
void Table::flush(const char* operation) {
  // Every positioning starts here: a record read earlier is no longer fresh.
  scratchRecno_ = 0;
  if (atBlankEnd_ || (!dirty_ && !unwritten_ && !keysPending_)) return;
  if (dirty_ || unwritten_) {
    check(writeRecordAt(*data_, recordOffset(recno_), buffer_), operation);
    if (deletedFlagsLoaded_) {
      // The mirror grows only when the record lies beyond it, so every written record keeps its
      // delete mark in step.
      if (deletedFlags_.size() < recno_) deletedFlags_.resize(recno_, false);
      deletedFlags_[recno_ - 1] = buffer_[0] == kRecordDeleted;
    }
  }
  for (size_t i = 0; i < orders_.size(); ++i) {
    Order& order = orders_[i];
    KeyEntry now{keyOfRecord(order.field, buffer_), recno_};
    if (keysPending_) {
      check(order.tag->insert(now), operation);
    } else {
      KeyEntry before{keyOfRecord(order.field, original_), recno_};
      if (before.key != now.key) check(order.tag->replace(before, now), operation);
    }
    if (static_cast<int>(i) + 1 == order_ && entry_) entry_ = now;
  }
  original_ = buffer_;
  dirty_ = unwritten_ = keysPending_ = false;
}

void Table::releaseRecordLocks(const char* operation) {
  if (!shared_) return;
  // Each record leaves the set before its unlock, so an unlock that fails and throws does not
  // leave it listed as held.
  while (!locks_.empty()) {
    uint32_t recno = *locks_.begin();
    locks_.erase(locks_.begin());
    check(data_->unlock(recordLockOffset(recno), kRecordLockLength), operation);
  }
}

void Table::releaseRecordLocksExcept(uint32_t kept, const char* operation) {
  for (auto it = locks_.begin(); it != locks_.end();) {
    if (*it == kept) {
      ++it;
      continue;
    }
    uint32_t recno = *it;
    it = locks_.erase(it);
    check(data_->unlock(recordLockOffset(recno), kRecordLockLength), operation);
  }
}

// The date and byte 28 are encodeDbfHeader's to write; only the count changes here.
void Table::writeHeader(const char* operation) {
  // A shared table writes the count that the file size gives, so the header counts what other
  // copies appended too.
  header_.recordCount = shared_ ? countFromFile(operation) : recordCount_;
  std::array<uint8_t, 32> bytes = encodeDbfHeader(header_);
  check(data_->writeAt(0, bytes), operation);
  header_.raw = bytes;
}

// The header goes first, then the end-of-file mark right after the last record, then the file is
// cut after the mark. With header 264, records of 50 and 10 records, the mark is written at 764
// and the file truncated to 765 bytes.
void Table::finishExclusiveAppends(const char* operation) {
  if (shared_ || !headerPending_) return;
  writeHeader(operation);
  const uint8_t mark = kDbfEndOfFile;
  uint64_t end = recordOffset(recordCount_ + 1);
  check(data_->writeAt(end, std::span<const uint8_t>(&mark, 1)), operation);
  check(data_->truncate(end + 1), operation);
  headerPending_ = false;
}

void Table::syncAll(const char* operation) {
  check(data_->sync(), operation);
  if (memo_) check(memo_->sync(), operation);
  for (auto& file : indexFiles_) check(file->sync(), operation);
}

const FieldDescriptor& Table::fieldNamed(const std::string& name, const char* operation) const {
  const FieldDescriptor* field = header_.field(rt::allTrim(name));
  if (!field) fail(usageError("Campo no encontrado: " + name, fileName_), operation);
  return *field;
}

void Table::requireWritable(const char* operation) const {
  if (shared_ && !locks_.contains(recno_))
    fail(Status::error(StatusCode::kLockRequired, "Se requiere bloqueo", data_->path()), operation);
}

// Order numbers count tags across every opened file, in opening order. A tag's key expression must
// name a field, and the first orders opened become the controlling order, at the top.
void Table::openIndex(const std::string& fileName) {
  const char* op = op::kSetIndex;
  auto file =
      check(IndexFile::open(fileName + ".cdx", shared_ ? OpenMode::kShared : OpenMode::kExclusive,
                            header_.fields),
            op);
  indexFiles_.push_back(std::move(file));
  indexNames_.push_back(rt::upper(fileName));
  IndexFile& index = *indexFiles_.back();
  for (size_t i = 0; i < index.tagCount(); ++i) {
    IndexTag& tag = index.tag(i);
    const FieldDescriptor* field = header_.field(rt::allTrim(tag.keyExpression()));
    if (!field)
      fail(Status::error(StatusCode::kCorrupt,
                         "Expresi\xF3n de clave desconocida: " + tag.keyExpression(),
                         fileName + ".cdx"),
           op);
    orders_.push_back(Order{&tag, *field});
  }
  if (order_ == 0 && !orders_.empty()) {
    order_ = 1;
    goTop();
  }
}

void Table::createIndex(const std::string& fileName, const std::string& keyExpression) {
  const char* op = op::kIndexOn;
  const FieldDescriptor& field = fieldNamed(keyExpression, op);
  flush(op);
  // A file of that name open here is closed first, with the orders it gave.
  const std::string name = rt::upper(fileName);
  for (size_t i = 0; i < indexFiles_.size(); ++i) {
    if (indexNames_[i] != name) continue;
    IndexFile* closing = indexFiles_[i].get();
    // The walk runs backwards so an erase never shifts an order still to be checked. A later
    // controlling order moves down one: with orders 1 to 4, the closed file owning order 2, and
    // order 4 controlling, order 3 then controls.
    for (size_t o = orders_.size(); o-- > 0;) {
      bool inFile = false;
      for (size_t t = 0; t < closing->tagCount(); ++t) inFile |= &closing->tag(t) == orders_[o].tag;
      if (!inFile) continue;
      if (order_ == static_cast<int>(o) + 1)
        order_ = 0;
      else if (order_ > static_cast<int>(o) + 1)
        --order_;
      orders_.erase(orders_.begin() + o);
    }
    check(closing->sync(), op);
    indexFiles_.erase(indexFiles_.begin() + i);
    indexNames_.erase(indexNames_.begin() + i);
    entry_.reset();
    break;
  }
  const std::string path = fileName + ".cdx";
  // Creating the file is a runtime error when refused; what fails after that is a write.
  {
    auto created = fileSystem().open(path, OpenMode::kCreate);
    if (!created) fail(created.status(), op);
  }
  // recCount recounts a shared table, so records other copies appended are indexed too.
  BuildSource source{data_.get(), header_.headerLength, header_.recordLength, recCount(), field};
  Status built = IndexFile::build(path, keyExpression, source);
  // A build failure is not a runtime error: once creating the file succeeded, the rest counts as a
  // write.
  if (!built) internalError("INDEX ON " + keyExpression + " TO " + path + ": " + built.toString());
}

void Table::setOrder(int order) {
  // Order 0 is allowed and means record-number order.
  if (order < 0 || order > orderCount())
    fail(usageError("N\xFAmero de orden fuera de rango: " + std::to_string(order), fileName_),
         op::kSetOrder);
  order_ = order;
  entry_.reset();
}

bool Table::deleted() {
  if (atBlankEnd_) return false;
  loadRecord(op::kDeleted);
  return buffer_[0] == kRecordDeleted;
}

const FieldDescriptor& Table::field(const std::string& name) {
  return fieldNamed(name, op::kFieldGet);
}

rt::Value Table::fieldGet(const std::string& name) {
  const char* op = op::kFieldGet;
  const FieldDescriptor& field = fieldNamed(name, op);
  loadRecord(op);
  rt::Value value = decodeField(field, buffer_);
  if (field.type != 'M') return value;
  if (!memo_) fail(usageError("Campo memo sin archivo memo", fileName_), op);
  // A memo field holds a block number; the text is read from the memo file at that block.
  return check(memo_->read(memoBlock(field, value, op)), op);
}

uint32_t Table::memoBlock(const FieldDescriptor& field, const rt::Value& stored,
                          const char* operation) const {
  // Anything but a block number in the field is damage, never a block that happens to read as
  // empty.
  const std::optional<uint32_t> block = memoBlockOf(stored);
  if (!block) {
    fail(Status::error(StatusCode::kCorrupt,
                       "Tabla da\xF1"
                       "ada (n\xFAmero de bloque memo fuera de rango en el campo " +
                           field.name + ")",
                       data_->path(), 0, recordOffset(recno_) + field.offset),
         operation);
  }
  return *block;
}

void Table::fieldPut(const std::string& name, const rt::Value& value) {
  const char* op = op::kFieldPut;
  const FieldDescriptor& field = fieldNamed(name, op);
  // A write at the blank end is ignored without an error, after the field name was checked.
  if (atBlankEnd_) return;
  requireWritable(op);
  loadRecord(op);
  rt::Value stored = value;
  if (field.type == 'M') {
    if (!value.isText())
      fail(usageError("Tipo de dato incorrecto en el campo " + field.name, fileName_), op);
    if (!memo_) fail(usageError("Campo memo sin archivo memo", fileName_), op);
    const uint32_t oldBlock = memoBlock(field, decodeField(field, buffer_), op);
    // The old block number goes to store along with the text, and the block number it returns is
    // written into the field as a number.
    stored = rt::Value(static_cast<double>(check(memo_->store(oldBlock, value.text()), op)));
  }
  // The encoder knows the field, not the table: the record names the table's file.
  if (Status s = encodeField(field, stored, buffer_); !s) {
    fail(Status::error(s.code(), s.message(), data_->path()), op);
  }
  dirty_ = true;
}

void Table::deleteMark() {
  const char* op = op::kDeleteMark;
  if (atBlankEnd_) return;
  requireWritable(op);
  loadRecord(op);
  buffer_[0] = kRecordDeleted;
  dirty_ = true;
}

bool Table::lockRecord() {
  const char* op = op::kLockRecord;
  // Pending changes are written before any lock is given up below, so they are stored while still
  // locked.
  flush(op);
  if (!shared_) return true;
  if (locks_.contains(recno_)) {
    // Held already: giving it up to ask again would let another copy take it in between.
    releaseRecordLocksExcept(recno_, op);
    if (!atBlankEnd_) loaded_ = false;
    return true;
  }
  releaseRecordLocks(op);
  Status locked = data_->lock(recordLockOffset(recno_), kRecordLockLength, LockKind::kExclusive,
                              LockWait::kFailAtOnce);
  // A lock held elsewhere returns false with no error; any other lock failure raises through
  // check.
  if (locked.code() == StatusCode::kLocked) return false;
  check(locked, op);
  locks_.insert(recno_);
  // What another copy stored before it released the lock is read afresh.
  if (!atBlankEnd_) loaded_ = false;
  return true;
}

void Table::unlock() {
  const char* op = op::kUnlock;
  flush(op);
  releaseRecordLocks(op);
}

// A shared append waits for the append lock, takes the next record number from the file size and
// writes a blank record and the header before releasing it. An exclusive append writes nothing
// yet: unwritten_ and headerPending_ defer that to flush and finishExclusiveAppends.
bool Table::append() {
  const char* op = op::kAppend;
  networkErrorFlag() = false;
  uint32_t recno = 0;
  if (shared_) {
    check(data_->lock(kLockBase, 1, LockKind::kExclusive, LockWait::kWaitUntilGranted), op);
    AppendLockGuard appendLock(data_.get());
    recno = countFromFile(op) + 1;
    // The previous record is written here, before releaseRecordLocks gives up its lock.
    flush(op);
    if (!locks_.contains(recno)) {
      releaseRecordLocks(op);
      Status locked = data_->lock(recordLockOffset(recno), kRecordLockLength, LockKind::kExclusive,
                                  LockWait::kFailAtOnce);
      if (locked.code() == StatusCode::kLocked) {
        // The append lock is given back before the error is raised, so other copies can append
        // while the handler runs.
        check(appendLock.release(), op);
        networkErrorFlag() = true;
        raiseQuiet(Status::error(StatusCode::kLocked, "Registro nuevo bloqueado por otro proceso",
                                 data_->path()),
                   op);
        // false is returned whatever the handler chose; the new record does not exist.
        return false;
      }
      check(locked, op);
      locks_.insert(recno);
    } else {
      releaseRecordLocksExcept(recno, op);
    }
    setCurrent(recno);
    buffer_.assign(header_.recordLength, kRecordLive);
    original_ = buffer_;
    loaded_ = true;
    check(writeRecordAt(*data_, recordOffset(recno), buffer_), op);
    writeHeader(op);
    recordCount_ = recno;
    // The explicit release checks the unlock; the guard's destructor then finds nothing to
    // release.
    check(appendLock.release(), op);
  } else {
    flush(op);
    recno = recordCount_ + 1;
    setCurrent(recno);
    buffer_.assign(header_.recordLength, kRecordLive);
    original_ = buffer_;
    loaded_ = true;
    recordCount_ = recno;
    unwritten_ = true;
    headerPending_ = true;
    // The mirror grows with the count, keeping its size equal to recordCount_.
    if (deletedFlagsLoaded_) deletedFlags_.push_back(false);
  }
  keysPending_ = true;
  // A new record is current, so neither end mark applies.
  found_ = bof_ = eof_ = false;
  return true;
}

void Table::commit() {
  const char* op = op::kCommit;
  flush(op);
  // Only an exclusive table has a header and end-of-file mark left to write; the sync follows so
  // the files hold every write.
  finishExclusiveAppends(op);
  syncAll(op);
}

void Table::close() {
  const char* op = op::kCloseArea;
  // The record is written before its lock is released. orders_ is cleared before indexFiles_
  // because its entries point at tags that the index files own.
  flush(op);
  releaseRecordLocks(op);
  finishExclusiveAppends(op);
  syncAll(op);
  orders_.clear();
  indexFiles_.clear();
  memo_.reset();
  data_.reset();
}

}  // namespace tables
