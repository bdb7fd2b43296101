#include "tables/work_area.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "runtime/date.h"
#include "runtime/settings.h"
#include "runtime/text.h"

namespace tables {
namespace {

constexpr uint64_t kRecordLockLength = 1;
constexpr size_t kScanBlock = 64 * 1024;

bool& networkErrorFlag() {
  static bool flag = false;
  return flag;
}

// The one place where an engine Status becomes a runtime error.
rt::ErrorAction report(const Status& status, const char* operation, bool canDefault) {
  return rt::raiseError(toErrorRecord(status, operation, canDefault));
}

// An operation given up because the handler returned from an error that is not quiet.
struct Abandoned : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void raise(const Status& status, const char* operation) {
  report(status, operation, false);
  // The production handler returns from an error that is not quiet only while it is reporting
  // another one (then it closes the tables); the operation is given up rather than carried on
  // from a broken state.
  throw Abandoned("runtime error not handled: " + status.toString());
}

// Closes `table`; a close given up by the handler leaves its files closed without the rest.
void closeTable(std::unique_ptr<Table> table) {
  if (!table) return;
  try {
    table->close();
  } catch (const Abandoned&) {
  }
}

// Reports a quiet failure; true when the handler chose the quiet result.
bool raiseQuiet(const Status& status, const char* operation) {
  return report(status, operation, true) == rt::ErrorAction::kDefault;
}

Status usage(const std::string& message, const std::string& file = {}) {
  return Status::error(StatusCode::kInvalidArgument, message, file);
}

using rt::noteLine;

std::string baseName(const std::string& fileName) {
  size_t slash = fileName.find_last_of("\\/");
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

InternalErrorExit& internalExit() {
  static InternalErrorExit exit = [](const std::string&) { std::_Exit(1); };
  return exit;
}

// Releases the append lock when the append ends, also by a runtime error.
class AppendLockGuard {
 public:
  explicit AppendLockGuard(File* file) : file_(file) {}
  ~AppendLockGuard() { release(); }
  Status release() {
    if (!file_) return Status::ok();
    File* file = std::exchange(file_, nullptr);
    return file->unlock(kLockBase, 1);
  }

 private:
  File* file_;
};

// Writes a record at `offset`. A write that lengthens the file and fails (the disk is full)
// may leave part of the record behind: the file is cut back to its old length, with the bytes
// it held there (the end-of-file mark), so that no reader counts a record that is not whole.
Status writeRecordAt(File& file, uint64_t offset, std::span<const uint8_t> record) {
  Result<uint64_t> before = file.size();
  if (!before) return before.status();
  if (*before >= offset + record.size()) return file.writeAt(offset, record);
  std::vector<uint8_t> tail(*before > offset ? static_cast<size_t>(*before - offset) : 0);
  if (!tail.empty()) {
    Result<size_t> got = file.readAt(offset, tail);
    if (!got) return got.status();
    tail.resize(*got);
  }
  Status written = file.writeAt(offset, record);
  if (written) return written;
  if (file.truncate(*before) && !tail.empty()) (void)file.writeAt(offset, tail);
  return written;
}

}  // namespace

bool networkError() { return networkErrorFlag(); }

InternalErrorExit setInternalErrorExit(InternalErrorExit exit) {
  return std::exchange(internalExit(), std::move(exit));
}

void internalError(const std::string& report) {
  // The real file system on purpose: the report must get out also while a test injects faults.
  FileSystem& fs = osFileSystem();
  const std::string logName = "vl_out.log";
  auto file = fs.open(logName, fs.exists(logName) ? OpenMode::kExclusive : OpenMode::kCreate);
  if (file) {
    std::time_t now = std::time(nullptr);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%d-%m-%Y %H:%M:%S", std::localtime(&now));
    std::string text = std::string(stamp) + " Internal error: " + report + "\r\n";
    auto size = (*file)->size();
    if (size) {
      (void)(*file)->writeAt(size.value(),
                             {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
      (void)(*file)->sync();
    }
  }
  if (internalExit()) internalExit()(report);
  std::_Exit(1);
}

// ---------------------------------------------------------------------------------------------
// Table

void Table::fail(const Status& status, const char* operation) const { raise(status, operation); }

void Table::check(const Status& status, const char* operation) const {
  if (!status) fail(status, operation);
}

template <typename T>
T Table::check(Result<T> result, const char* operation) const {
  if (!result) fail(result.status(), operation);
  return std::move(result).value();
}

std::optional<KeyEntry> Table::check(Result<std::optional<KeyEntry>> result,
                                     const char* operation) const {
  std::optional<KeyEntry> entry = check<std::optional<KeyEntry>>(std::move(result), operation);
  if (!entry || (entry->recno != 0 && entry->recno <= recordCount_)) return entry;
  if (entry->recno != 0 && shared_) {
    // Another copy may have appended since the count was last taken.
    const uint64_t size = check(data_->size(), operation);
    if (size > header_.headerLength && header_.recordLength != 0 &&
        entry->recno <= (size - header_.headerLength) / header_.recordLength)
      return entry;
  }
  // The table is whole: the index names a record that it never had.
  std::string index;
  const IndexTag* tag = orders_[order_ - 1].tag;
  for (const auto& file : indexFiles_) {
    for (size_t t = 0; t < file->tagCount(); ++t)
      if (&file->tag(t) == tag) index = file->path();
  }
  fail(Status::error(StatusCode::kCorrupt,
                     "Archivo de \xEDndice da\xF1"
                     "ado (registro " +
                         std::to_string(entry->recno) + " fuera de la tabla)",
                     index),
       operation);
}

std::unique_ptr<Table> Table::open(const std::string& fileName, bool shared) {
  const char* op = "USE";
  const OpenMode mode = shared ? OpenMode::kShared : OpenMode::kExclusive;
  std::unique_ptr<Table> table(new Table());
  table->fileName_ = fileName;
  table->alias_ = rt::upper(baseName(fileName));
  table->shared_ = shared;

  auto data = fileSystem().open(fileName + ".dbf", mode);
  if (!data) {
    if (data.status().code() == StatusCode::kSharingViolation) {
      if (raiseQuiet(data.status(), op)) return nullptr;
    }
    raise(data.status(), op);
  }
  table->data_ = std::move(data).value();
  table->header_ = table->check(readDbfHeader(*table->data_), op);
  if (table->header_.hasMemo()) {
    auto memo = MemoFile::open(fileName + ".fpt", mode);
    if (!memo) {
      if (memo.status().code() == StatusCode::kSharingViolation) {
        if (raiseQuiet(memo.status(), op)) return nullptr;
      }
      raise(memo.status(), op);
    }
    table->memo_ = std::move(memo).value();
  }
  table->recordCount_ = table->countFromFile(op);
  table->buffer_.assign(table->header_.recordLength, kRecordLive);
  table->original_ = table->buffer_;

  // The first record not marked deleted, in record-number order.
  uint32_t count = table->recordCount_;
  uint32_t recno = 1;
  while (recno <= count && table->hidden(recno, op)) ++recno;
  if (recno > count) {
    table->setBlankEnd(count);
    table->bof_ = true;
  } else {
    table->setCurrent(recno);
  }
  return table;
}

Table::~Table() = default;

uint64_t Table::recordOffset(uint32_t recno) const {
  return header_.headerLength + uint64_t(recno - 1) * header_.recordLength;
}

uint64_t Table::recordLockOffset(uint32_t recno) const { return kLockBase + recordOffset(recno); }

uint32_t Table::countFromFile(const char* operation) {
  uint64_t size = check(data_->size(), operation);
  if (size <= header_.headerLength || header_.recordLength == 0) return 0;
  return static_cast<uint32_t>((size - header_.headerLength) / header_.recordLength);
}

uint32_t Table::recCount() {
  if (shared_) recordCount_ = countFromFile("RECCOUNT");
  return recordCount_;
}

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

void Table::loadRecord(const char* operation) {
  if (loaded_) return;
  if (atBlankEnd_) {
    buffer_.assign(header_.recordLength, kRecordLive);
  } else {
    buffer_.resize(header_.recordLength);
    size_t got = check(data_->readAt(recordOffset(recno_), buffer_), operation);
    if (got != buffer_.size())
      fail(Status::error(StatusCode::kCorrupt,
                         "Tabla da\xF1"
                         "ada (registro incompleto)",
                         data_->path(), 0, recordOffset(recno_)),
           operation);
  }
  original_ = buffer_;
  loaded_ = true;
}

bool Table::hidden(uint32_t recno, const char* operation) {
  if (!rt::settings().deletedHidden) return false;
  if (!shared_ && deletedFlagsLoaded_ && recno <= deletedFlags_.size())
    return deletedFlags_[recno - 1];
  if (recno == recno_ && loaded_ && !atBlankEnd_) return buffer_[0] == kRecordDeleted;
  scratch_.resize(header_.recordLength);
  size_t got = check(data_->readAt(recordOffset(recno), scratch_), operation);
  if (got != scratch_.size())
    fail(Status::error(StatusCode::kCorrupt,
                       "Tabla da\xF1"
                       "ada (registro incompleto)",
                       data_->path(), 0, recordOffset(recno)),
         operation);
  scratchRecno_ = recno;
  return scratch_[0] == kRecordDeleted;
}

void Table::loadDeletedFlags(const char* operation) {
  if (shared_ || deletedFlagsLoaded_ || !rt::settings().deletedHidden) return;
  flush(operation);
  deletedFlags_.assign(recordCount_, false);
  const size_t perBlock = std::max<size_t>(1, kScanBlock / header_.recordLength);
  std::vector<uint8_t> block(perBlock * header_.recordLength);
  for (uint32_t first = 1; first <= recordCount_; first += perBlock) {
    size_t records = std::min<size_t>(perBlock, recordCount_ - first + 1);
    std::span<uint8_t> part(block.data(), records * header_.recordLength);
    size_t got = check(data_->readAt(recordOffset(first), part), operation);
    if (got != part.size())
      fail(Status::error(StatusCode::kCorrupt,
                         "Tabla da\xF1"
                         "ada (registro incompleto)",
                         data_->path(), 0, recordOffset(first)),
           operation);
    for (size_t i = 0; i < records; ++i)
      deletedFlags_[first - 1 + i] = block[i * header_.recordLength] == kRecordDeleted;
  }
  deletedFlagsLoaded_ = true;
}

void Table::flush(const char* operation) {
  // Every positioning starts here: a record read earlier is no longer fresh.
  scratchRecno_ = 0;
  if (atBlankEnd_ || (!dirty_ && !unwritten_ && !keysPending_)) return;
  if (dirty_ || unwritten_) {
    check(writeRecordAt(*data_, recordOffset(recno_), buffer_), operation);
    if (deletedFlagsLoaded_) {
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

void Table::writeHeader(const char* operation) {
  rt::Ymd ymd = rt::ymdOf(rt::today());
  header_.version = header_.hasMemo() ? kDbfVersionWithMemo : header_.version;
  header_.year = static_cast<uint8_t>(ymd.year - 1900);
  header_.month = static_cast<uint8_t>(ymd.month);
  header_.day = static_cast<uint8_t>(ymd.day);
  header_.recordCount = shared_ ? countFromFile(operation) : recordCount_;
  header_.raw[28] = 0;  // no production index in this system
  std::array<uint8_t, 32> bytes = encodeDbfHeader(header_);
  check(data_->writeAt(0, bytes), operation);
  header_.raw = bytes;
}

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
  if (!field) fail(usage("Campo no encontrado: " + name, fileName_), operation);
  return *field;
}

void Table::requireWritable(const char* operation) const {
  if (shared_ && !locks_.contains(recno_))
    fail(Status::error(StatusCode::kLockRequired, "Se requiere bloqueo", data_->path()), operation);
}

void Table::openIndex(const std::string& fileName) {
  const char* op = "SET INDEX";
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
  const char* op = "INDEX ON";
  const FieldDescriptor& field = fieldNamed(keyExpression, op);
  flush(op);
  // A file of that name open here is closed first, with the orders it gave.
  const std::string name = rt::upper(fileName);
  for (size_t i = 0; i < indexFiles_.size(); ++i) {
    if (indexNames_[i] != name) continue;
    IndexFile* closing = indexFiles_[i].get();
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
  BuildSource source{data_.get(), header_.headerLength, header_.recordLength, recCount(), field};
  Status built = IndexFile::build(path, keyExpression, source);
  if (!built) internalError("INDEX ON " + keyExpression + " TO " + path + ": " + built.toString());
}

void Table::setOrder(int order) {
  if (order < 0 || order > orderCount())
    fail(usage("N\xFAmero de orden fuera de rango: " + std::to_string(order), fileName_),
         "SET ORDER");
  order_ = order;
  entry_.reset();
}

std::optional<KeyEntry> Table::currentEntry(const char* operation) {
  if (entry_) return entry_;
  if (order_ == 0) return KeyEntry{{}, recno_};
  loadRecord(operation);
  return KeyEntry{keyOfRecord(orders_[order_ - 1].field, buffer_), recno_};
}

void Table::positionAt(std::optional<KeyEntry> entry, bool forward, const char* operation) {
  IndexTag& tag = *orders_[order_ - 1].tag;
  while (entry && hidden(entry->recno, operation))
    entry = check(forward ? tag.next(*entry) : tag.previous(*entry), operation);
  if (!entry) {
    setBlankEnd(recCount());
    return;
  }
  setCurrent(entry->recno);
  entry_ = entry;
}

void Table::goTop() {
  const char* op = "DBGOTOP";
  flush(op);
  found_ = bof_ = false;
  if (order_ == 0) {
    uint32_t count = recCount();
    uint32_t recno = 1;
    while (recno <= count && hidden(recno, op)) ++recno;
    if (recno > count)
      setBlankEnd(count);
    else
      setCurrent(recno);
  } else {
    loadDeletedFlags(op);
    positionAt(check(orders_[order_ - 1].tag->first(), op), true, op);
  }
  if (eof_) bof_ = true;
}

void Table::goBottom() {
  const char* op = "DBGOBOTTOM";
  flush(op);
  found_ = bof_ = false;
  if (order_ == 0) {
    uint32_t count = recCount();
    uint32_t recno = count;
    while (recno >= 1 && hidden(recno, op)) --recno;
    if (recno == 0)
      setBlankEnd(count);
    else
      setCurrent(recno);
  } else {
    loadDeletedFlags(op);
    positionAt(check(orders_[order_ - 1].tag->last(), op), false, op);
  }
  if (eof_) bof_ = true;
}

void Table::skip(int64_t count) {
  const char* op = "DBSKIP";
  flush(op);
  found_ = false;
  if (count == 0) {
    // A skip of 0 rereads the current record.
    loaded_ = false;
    return;
  }
  loadDeletedFlags(op);
  bof_ = false;
  if (count > 0) {
    if (atBlankEnd_) {
      eof_ = true;
      return;
    }
    for (int64_t step = 0; step < count; ++step) {
      std::optional<KeyEntry> next;
      if (order_ == 0) {
        uint32_t total = recCount();
        uint32_t recno = recno_ + 1;
        while (recno <= total && hidden(recno, op)) ++recno;
        if (recno > total) {
          setBlankEnd(total);
          return;
        }
        setCurrent(recno);
        continue;
      }
      IndexTag& tag = *orders_[order_ - 1].tag;
      next = check(tag.next(*currentEntry(op)), op);
      while (next && hidden(next->recno, op)) next = check(tag.next(*next), op);
      if (!next) {
        setBlankEnd(recCount());
        return;
      }
      setCurrent(next->recno);
      entry_ = next;
    }
    return;
  }
  for (int64_t step = 0; step > count; --step) {
    if (atBlankEnd_) {
      goBottom();
      if (eof_) return;  // an empty table: bof and eof both set
      continue;
    }
    if (order_ == 0) {
      uint32_t recno = recno_ - 1;
      while (recno >= 1 && hidden(recno, op)) --recno;
      if (recno == 0) {
        bool wasDeleted = hidden(recno_, op);
        if (wasDeleted) goTop();
        bof_ = true;
        return;
      }
      setCurrent(recno);
      continue;
    }
    IndexTag& tag = *orders_[order_ - 1].tag;
    std::optional<KeyEntry> from = currentEntry(op);
    std::optional<KeyEntry> previous = check(tag.previous(*from), op);
    while (previous && hidden(previous->recno, op)) previous = check(tag.previous(*previous), op);
    if (!previous) {
      // Past the first entry: stay on the first one shown.
      if (hidden(recno_, op)) goTop();
      bof_ = true;
      return;
    }
    setCurrent(previous->recno);
    entry_ = previous;
  }
}

void Table::skipPastKey() {
  const char* op = "DBSKIP";
  flush(op);
  found_ = bof_ = false;
  if (atBlankEnd_) {
    eof_ = true;
    return;
  }
  IndexTag& tag = controllingTag(op);
  loadDeletedFlags(op);
  positionAt(check(tag.nextKey(currentEntry(op)->key), op), true, op);
}

void Table::goTo(int64_t recno) {
  const char* op = "DBGOTO";
  flush(op);
  found_ = bof_ = false;
  uint32_t count = recCount();
  if (recno < 1 || recno > count) {
    setBlankEnd(count);
    return;
  }
  setCurrent(static_cast<uint32_t>(recno));
}

bool Table::seek(const rt::Value& value) {
  const char* op = "DBSEEK";
  flush(op);
  found_ = bof_ = false;
  IndexTag& tag = controllingTag(op);
  const KeyType type = tag.keyType();
  if ((type == KeyType::kCharacter && !value.isText()) ||
      (type == KeyType::kNumeric && !value.isNumber()) ||
      (type == KeyType::kDate && !value.isDate()))
    fail(usage("Tipo de dato incorrecto en la b\xFAsqueda", fileName_), op);
  // A text shorter than the key is compared over its own length.
  const std::string search = type == KeyType::kNumeric ? numericKey(value.number())
                             : type == KeyType::kDate  ? dateKey(value.date())
                                                       : value.text().substr(0, tag.keyLength());
  loadDeletedFlags(op);
  positionAt(check(tag.seek(search), op), true, op);
  if (!atBlankEnd_ && compareKeyPrefix(entry_->key, search, type) == 0) {
    found_ = true;
  } else if (!atBlankEnd_) {
    setBlankEnd(recCount());
  }
  return found_;
}

bool Table::deleted() {
  if (atBlankEnd_) return false;
  loadRecord("DELETED");
  return buffer_[0] == kRecordDeleted;
}

IndexTag& Table::controllingTag(const char* operation) const {
  if (order_ == 0) fail(usage("Sin orden activo", fileName_), operation);
  return *orders_[order_ - 1].tag;
}

uint32_t Table::keyCount() {
  const char* op = "ORDKEYCOUNT";
  return check(controllingTag(op).keyCount(), op);
}

uint32_t Table::keyNo() {
  const char* op = "ORDKEYNO";
  IndexTag& tag = controllingTag(op);
  if (atBlankEnd_) return 0;
  return check(tag.position(*currentEntry(op)), op);
}

rt::Value Table::fieldGet(const std::string& name) {
  const char* op = "FIELDGET";
  const FieldDescriptor& field = fieldNamed(name, op);
  loadRecord(op);
  rt::Value value = decodeField(field, buffer_);
  if (field.type != 'M') return value;
  if (!memo_) fail(usage("Campo memo sin archivo memo", fileName_), op);
  return check(memo_->read(memoBlock(field, value, op)), op);
}

uint32_t Table::memoBlock(const FieldDescriptor& field, const rt::Value& stored,
                          const char* operation) const {
  // Block numbers are 32 bits wide in the memo file; anything else in the field is damage, never
  // a block that happens to read as empty.
  const double block = stored.number();
  if (!(block >= 0) || block != std::floor(block) || block > 4294967295.0) {
    fail(Status::error(StatusCode::kCorrupt,
                       "Tabla da\xF1"
                       "ada (n\xFAmero de bloque memo fuera de rango en el campo " +
                           field.name + ")",
                       data_->path(), 0, recordOffset(recno_) + field.offset),
         operation);
  }
  return static_cast<uint32_t>(block);
}

void Table::fieldPut(const std::string& name, const rt::Value& value) {
  const char* op = "FIELDPUT";
  const FieldDescriptor& field = fieldNamed(name, op);
  if (atBlankEnd_) return;
  requireWritable(op);
  loadRecord(op);
  if (field.type == 'M') {
    if (!value.isText())
      fail(usage("Tipo de dato incorrecto en el campo " + field.name, fileName_), op);
    if (!memo_) fail(usage("Campo memo sin archivo memo", fileName_), op);
    uint32_t oldBlock = memoBlock(field, decodeField(field, buffer_), op);
    uint32_t block = check(memo_->store(oldBlock, value.text()), op);
    std::string digits = block == 0 ? std::string() : std::to_string(block);
    std::string stored = std::string(field.width - digits.size(), ' ') + digits;
    std::copy(stored.begin(), stored.end(), buffer_.begin() + field.offset);
  } else {
    // The encoder knows the field, not the table: the record names the table's file.
    if (Status s = encodeField(field, value, buffer_); !s) {
      fail(Status::error(s.code(), s.message(), data_->path()), op);
    }
  }
  dirty_ = true;
}

void Table::deleteMark() {
  const char* op = "DBDELETE";
  if (atBlankEnd_) return;
  requireWritable(op);
  loadRecord(op);
  buffer_[0] = kRecordDeleted;
  dirty_ = true;
}

bool Table::lockRecord() {
  const char* op = "DBRLOCK";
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
  if (locked.code() == StatusCode::kLocked) return false;
  check(locked, op);
  locks_.insert(recno_);
  // What another copy stored before it released the lock is read afresh.
  if (!atBlankEnd_) loaded_ = false;
  return true;
}

void Table::unlock() {
  const char* op = "DBUNLOCK";
  flush(op);
  releaseRecordLocks(op);
}

bool Table::append() {
  const char* op = "DBAPPEND";
  networkErrorFlag() = false;
  uint32_t recno = 0;
  if (shared_) {
    check(data_->lock(kLockBase, 1, LockKind::kExclusive, LockWait::kWaitUntilGranted), op);
    AppendLockGuard appendLock(data_.get());
    recno = countFromFile(op) + 1;
    flush(op);
    if (!locks_.contains(recno)) {
      releaseRecordLocks(op);
      Status locked = data_->lock(recordLockOffset(recno), kRecordLockLength, LockKind::kExclusive,
                                  LockWait::kFailAtOnce);
      if (locked.code() == StatusCode::kLocked) {
        check(appendLock.release(), op);
        networkErrorFlag() = true;
        raiseQuiet(Status::error(StatusCode::kLocked, "Registro nuevo bloqueado por otro proceso",
                                 data_->path()),
                   op);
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
    if (deletedFlagsLoaded_) deletedFlags_.push_back(false);
  }
  keysPending_ = true;
  found_ = bof_ = eof_ = false;
  return true;
}

void Table::commit() {
  const char* op = "DBCOMMIT";
  flush(op);
  finishExclusiveAppends(op);
  syncAll(op);
}

void Table::close() {
  const char* op = "DBCLOSEAREA";
  flush(op);
  releaseRecordLocks(op);
  finishExclusiveAppends(op);
  syncAll(op);
  orders_.clear();
  indexFiles_.clear();
  memo_.reset();
  data_.reset();
}

// ---------------------------------------------------------------------------------------------
// WorkAreas

WorkAreas& db() {
  static WorkAreas areas;
  return areas;
}

Table& WorkAreas::table(const char* operation) {
  if (current_ < 1 || current_ > static_cast<int>(areas_.size()) || !areas_[current_ - 1])
    raise(usage("\xC1rea de trabajo no en uso"), operation);
  return *areas_[current_ - 1];
}

int WorkAreas::find(const std::string& aliasName) const {
  const std::string wanted = rt::upper(rt::allTrim(aliasName));
  for (size_t i = 0; i < areas_.size(); ++i)
    if (areas_[i] && areas_[i]->alias() == wanted) return static_cast<int>(i) + 1;
  return 0;
}

Table& WorkAreas::table(const std::string& aliasName, const char* operation) {
  int area = find(aliasName);
  if (area == 0) raise(usage("Alias no encontrado", aliasName), operation);
  return *areas_[area - 1];
}

void WorkAreas::select(int area) { current_ = std::max(1, area); }

void WorkAreas::selectAlias(const std::string& aliasName, const char* operation) {
  int area = find(aliasName);
  if (area == 0) raise(usage("Alias no encontrado", aliasName), operation);
  current_ = area;
}

void WorkAreas::use(const std::string& fileName, bool shared) {
  networkErrorFlag() = false;
  size_t slot = 0;
  while (slot < areas_.size() && areas_[slot]) ++slot;
  if (slot == areas_.size()) areas_.emplace_back();
  current_ = static_cast<int>(slot) + 1;
  if (find(baseName(fileName)) != 0) raise(usage("Alias ya en uso", fileName + ".dbf"), "USE");
  areas_[slot] = Table::open(fileName, shared);
  if (!areas_[slot]) networkErrorFlag() = true;
}

void WorkAreas::closeCurrent() {
  if (current_ < 1 || current_ > static_cast<int>(areas_.size())) return;
  closeTable(std::move(areas_[current_ - 1]));
}

void WorkAreas::closeAll() {
  for (auto& slot : areas_) closeTable(std::move(slot));
}

void WorkAreas::commitAll() {
  for (auto& slot : areas_)
    if (slot) slot->commit();
}

// ---------------------------------------------------------------------------------------------
// Facade

void use(const std::string& fileName, bool shared, rt::CallSite site) {
  noteLine(site);
  db().use(fileName, shared);
}
void openIndex(const std::string& fileName, rt::CallSite site) {
  noteLine(site);
  db().table("SET INDEX").openIndex(fileName);
}
void createIndex(const std::string& fileName, const std::string& keyExpression, rt::CallSite site) {
  noteLine(site);
  db().table("INDEX ON").createIndex(fileName, keyExpression);
}
void setOrder(int order, rt::CallSite site) {
  noteLine(site);
  db().table("SET ORDER").setOrder(order);
}
void goTop(rt::CallSite site) {
  noteLine(site);
  db().table("DBGOTOP").goTop();
}
void goBottom(rt::CallSite site) {
  noteLine(site);
  db().table("DBGOBOTTOM").goBottom();
}
void skip(int64_t count, rt::CallSite site) {
  noteLine(site);
  db().table("DBSKIP").skip(count);
}
void goTo(int64_t recno, rt::CallSite site) {
  noteLine(site);
  db().table("DBGOTO").goTo(recno);
}
bool seek(const rt::Value& value, rt::CallSite site) {
  noteLine(site);
  return db().table("DBSEEK").seek(value);
}
bool eof(rt::CallSite site) {
  noteLine(site);
  return db().table("EOF").eof();
}
bool bof(rt::CallSite site) {
  noteLine(site);
  return db().table("BOF").bof();
}
bool found(rt::CallSite site) {
  noteLine(site);
  return db().table("FOUND").found();
}
uint32_t recNo(rt::CallSite site) {
  noteLine(site);
  return db().table("RECNO").recNo();
}
uint32_t recCount(rt::CallSite site) {
  noteLine(site);
  return db().table("RECCOUNT").recCount();
}
bool deleted(rt::CallSite site) {
  noteLine(site);
  return db().table("DELETED").deleted();
}
int indexOrd(rt::CallSite site) {
  noteLine(site);
  return db().table("INDEXORD").order();
}
uint32_t keyCount(rt::CallSite site) {
  noteLine(site);
  return db().table("ORDKEYCOUNT").keyCount();
}
uint32_t keyNo(rt::CallSite site) {
  noteLine(site);
  return db().table("ORDKEYNO").keyNo();
}
rt::Value fieldGet(const std::string& field, rt::CallSite site) {
  noteLine(site);
  return db().table("FIELDGET").fieldGet(field);
}
void fieldPut(const std::string& field, const rt::Value& value, rt::CallSite site) {
  noteLine(site);
  db().table("FIELDPUT").fieldPut(field, value);
}
bool append(rt::CallSite site) {
  noteLine(site);
  return db().table("DBAPPEND").append();
}
bool lockRecord(rt::CallSite site) {
  noteLine(site);
  return db().table("DBRLOCK").lockRecord();
}
void unlock(rt::CallSite site) {
  noteLine(site);
  db().table("DBUNLOCK").unlock();
}
void deleteMark(rt::CallSite site) {
  noteLine(site);
  db().table("DBDELETE").deleteMark();
}
void commit(rt::CallSite site) {
  noteLine(site);
  db().table("DBCOMMIT").commit();
}
void commitAll(rt::CallSite site) {
  noteLine(site);
  db().commitAll();
}
void closeArea(rt::CallSite site) {
  noteLine(site);
  db().closeCurrent();
}
void closeAll(rt::CallSite site) {
  noteLine(site);
  db().closeAll();
}
void select(const std::string& aliasName, rt::CallSite site) {
  noteLine(site);
  db().selectAlias(aliasName, "DBSELECTAREA");
}

// ---------------------------------------------------------------------------------------------
// Aliased

template <typename F>
auto Aliased::run(const char* operation, rt::CallSite site, F&& op) const {
  noteLine(site);
  WorkAreas& areas = db();
  struct Restore {
    WorkAreas& areas;
    int previous;
    ~Restore() { areas.select(previous); }
  } restore{areas, areas.current()};
  areas.selectAlias(alias_, operation);
  return op(areas.table(operation));
}

void Aliased::openIndex(const std::string& fileName, rt::CallSite site) const {
  run("SET INDEX", site, [&](Table& t) { t.openIndex(fileName); });
}
void Aliased::setOrder(int order, rt::CallSite site) const {
  run("SET ORDER", site, [&](Table& t) { t.setOrder(order); });
}
void Aliased::goTop(rt::CallSite site) const {
  run("DBGOTOP", site, [](Table& t) { t.goTop(); });
}
void Aliased::goBottom(rt::CallSite site) const {
  run("DBGOBOTTOM", site, [](Table& t) { t.goBottom(); });
}
void Aliased::skip(int64_t count, rt::CallSite site) const {
  run("DBSKIP", site, [&](Table& t) { t.skip(count); });
}
void Aliased::skipPastKey(rt::CallSite site) const {
  run("DBSKIP", site, [](Table& t) { t.skipPastKey(); });
}
void Aliased::goTo(int64_t recno, rt::CallSite site) const {
  run("DBGOTO", site, [&](Table& t) { t.goTo(recno); });
}
bool Aliased::seek(const rt::Value& value, rt::CallSite site) const {
  return run("DBSEEK", site, [&](Table& t) { return t.seek(value); });
}
bool Aliased::eof(rt::CallSite site) const {
  return run("EOF", site, [](Table& t) { return t.eof(); });
}
bool Aliased::bof(rt::CallSite site) const {
  return run("BOF", site, [](Table& t) { return t.bof(); });
}
bool Aliased::found(rt::CallSite site) const {
  return run("FOUND", site, [](Table& t) { return t.found(); });
}
uint32_t Aliased::recNo(rt::CallSite site) const {
  return run("RECNO", site, [](Table& t) { return t.recNo(); });
}
uint32_t Aliased::recCount(rt::CallSite site) const {
  return run("RECCOUNT", site, [](Table& t) { return t.recCount(); });
}
bool Aliased::deleted(rt::CallSite site) const {
  return run("DELETED", site, [](Table& t) { return t.deleted(); });
}
int Aliased::indexOrd(rt::CallSite site) const {
  return run("INDEXORD", site, [](Table& t) { return t.order(); });
}
uint32_t Aliased::keyCount(rt::CallSite site) const {
  return run("ORDKEYCOUNT", site, [](Table& t) { return t.keyCount(); });
}
uint32_t Aliased::keyNo(rt::CallSite site) const {
  return run("ORDKEYNO", site, [](Table& t) { return t.keyNo(); });
}
rt::Value Aliased::fieldGet(const std::string& field, rt::CallSite site) const {
  return run("FIELDGET", site, [&](Table& t) { return t.fieldGet(field); });
}
void Aliased::fieldPut(const std::string& field, const rt::Value& value, rt::CallSite site) const {
  run("FIELDPUT", site, [&](Table& t) { t.fieldPut(field, value); });
}
bool Aliased::append(rt::CallSite site) const {
  return run("DBAPPEND", site, [](Table& t) { return t.append(); });
}
bool Aliased::lockRecord(rt::CallSite site) const {
  return run("DBRLOCK", site, [](Table& t) { return t.lockRecord(); });
}
void Aliased::unlock(rt::CallSite site) const {
  run("DBUNLOCK", site, [](Table& t) { t.unlock(); });
}
void Aliased::deleteMark(rt::CallSite site) const {
  run("DBDELETE", site, [](Table& t) { t.deleteMark(); });
}
void Aliased::commit(rt::CallSite site) const {
  run("DBCOMMIT", site, [](Table& t) { t.commit(); });
}
void Aliased::closeArea(rt::CallSite site) const {
  run("DBCLOSEAREA", site, [](Table&) { db().closeCurrent(); });
}

}  // namespace tables
