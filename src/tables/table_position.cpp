// Positioning along the controlling order (record-number order when it is 0): every move is a
// walk that passes over the records hidden as deleted, written once in shown().
#include <algorithm>
#include <cassert>
#include <chrono>
#include <string>

#include "runtime/settings.h"
#include "tables/internal/runtime_errors.h"
#include "tables/internal/table.h"
#include "tables/operation_names.h"

namespace tables {
namespace {

constexpr size_t kScanBlock = 1024 * 1024;
// One read of a record costs about a system call, about what reading and copying this many
// bytes more of a block read costs.
constexpr uint64_t kBytesPerSingleRead = 8 * 1024;
// Entries read under one read of the index while listing distinct keys.
constexpr size_t kRunHeadBatch = 4096;
constexpr size_t kRunStepBatch = 64;

}  // namespace

bool Table::hidden(uint32_t recno, const char* operation) {
  if (!rt::settings().deletedHidden) return false;
  // The mirror of the delete marks counts every record and agrees with the current one once it
  // is written.
  assert(!deletedFlagsLoaded_ || deletedFlags_.size() == recordCount_);
  assert(!deletedFlagsLoaded_ || recno != recno_ || recno > deletedFlags_.size() || !loaded_ ||
         atBlankEnd_ || dirty_ || deletedFlags_[recno - 1] == (buffer_[0] == kRecordDeleted));
  if (!shared_ && deletedFlagsLoaded_ && recno <= deletedFlags_.size())
    return deletedFlags_[recno - 1];
  if (recno == recno_ && loaded_ && !atBlankEnd_) return buffer_[0] == kRecordDeleted;
  scratch_.resize(header_.recordLength);
  readRecords(recno, scratch_, operation);
  scratchRecno_ = recno;
  return scratch_[0] == kRecordDeleted;
}

std::vector<bool> Table::readDeletedFlags(const char* operation) {
  const uint32_t count = shared_ ? countFromFile(operation) : recordCount_;
  std::vector<bool> flags(count, false);
  const size_t perBlock = std::max<size_t>(1, kScanBlock / header_.recordLength);
  std::vector<uint8_t> block(perBlock * header_.recordLength);
  for (uint32_t first = 1; first <= count; first += perBlock) {
    size_t records = std::min<size_t>(perBlock, count - first + 1);
    std::span<uint8_t> part(block.data(), records * header_.recordLength);
    readRecords(first, part, operation);
    for (size_t i = 0; i < records; ++i)
      flags[first - 1 + i] = block[i * header_.recordLength] == kRecordDeleted;
  }
  return flags;
}

void Table::loadDeletedFlags(const char* operation) {
  if (shared_ || deletedFlagsLoaded_ || !rt::settings().deletedHidden) return;
  flush(operation);
  deletedFlags_ = readDeletedFlags(operation);
  deletedFlagsLoaded_ = true;
}

std::optional<KeyEntry> Table::currentEntry(const char* operation) {
  if (entry_) return entry_;
  if (order_ == 0) return KeyEntry{{}, recno_};
  loadRecord(operation);
  return KeyEntry{keyOfRecord(orders_[order_ - 1].field, buffer_), recno_};
}

std::optional<KeyEntry> Table::edge(bool first, uint32_t count, const char* operation) {
  if (order_ == 0) {
    if (count == 0) return std::nullopt;
    return KeyEntry{{}, first ? 1 : count};
  }
  IndexTag& tag = *orders_[order_ - 1].tag;
  return check(first ? tag.first() : tag.last(), operation);
}

std::optional<KeyEntry> Table::neighbour(const KeyEntry& from, bool forward, uint32_t count,
                                         const char* operation) {
  if (order_ == 0) {
    if (forward) {
      if (from.recno >= count) return std::nullopt;
      return KeyEntry{{}, from.recno + 1};
    }
    if (from.recno <= 1) return std::nullopt;
    return KeyEntry{{}, from.recno - 1};
  }
  IndexTag& tag = *orders_[order_ - 1].tag;
  return check(forward ? tag.next(from) : tag.previous(from), operation);
}

std::optional<KeyEntry> Table::shown(std::optional<KeyEntry> entry, bool forward, uint32_t count,
                                     const char* operation) {
  while (entry && hidden(entry->recno, operation))
    entry = neighbour(*entry, forward, count, operation);
  return entry;
}

void Table::makeCurrent(const KeyEntry& entry) {
  setCurrent(entry.recno);
  if (order_ != 0) entry_ = entry;
}

void Table::positionAt(std::optional<KeyEntry> entry, bool forward, uint32_t count,
                       const char* operation) {
  entry = shown(std::move(entry), forward, count, operation);
  if (!entry) {
    setBlankEnd(order_ == 0 ? count : recCount());
    return;
  }
  makeCurrent(*entry);
}

void Table::goTop() { goToEdge(true, op::kGoTop); }

void Table::goBottom() { goToEdge(false, op::kGoBottom); }

void Table::goToEdge(bool first, const char* operation) {
  flush(operation);
  found_ = bof_ = false;
  if (order_ != 0) loadDeletedFlags(operation);
  const uint32_t count = order_ == 0 ? recCount() : 0;
  positionAt(edge(first, count, operation), first, count, operation);
  if (eof_) bof_ = true;
}

void Table::skip(int64_t count) {
  const char* op = op::kSkip;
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
    for (int64_t step = 0; step < count && !atBlankEnd_; ++step) {
      // Record-number order counts afresh at each step: another copy may append meanwhile.
      const uint32_t total = order_ == 0 ? recCount() : 0;
      positionAt(neighbour(*currentEntry(op), true, total, op), true, total, op);
    }
    return;
  }
  for (int64_t step = 0; step > count; --step) {
    if (atBlankEnd_) {
      goBottom();
      if (eof_) return;  // an empty table: bof and eof both set
      continue;
    }
    const std::optional<KeyEntry> previous =
        shown(neighbour(*currentEntry(op), false, 0, op), false, 0, op);
    if (!previous) {
      // Past the first entry: stay on the first one shown.
      if (hidden(recno_, op)) goTop();
      bof_ = true;
      return;
    }
    makeCurrent(*previous);
  }
}

void Table::walkToEnd(const std::function<void(const RecordView& record)>& visit) {
  const char* op = op::kSkip;
  flush(op);
  IndexTag* tag = order_ == 0 ? nullptr : orders_[order_ - 1].tag;
  // Ends the batch also when a step fails and the handler gives the walk up.
  struct Batch {
    IndexTag* tag;
    ~Batch() {
      if (tag) tag->endReadBatch();
    }
  };
  const size_t length = header_.recordLength;
  std::vector<uint8_t> records;
  while (!atBlankEnd_) {
    size_t held = 0;
    {
      if (tag) check(tag->beginReadBatch(), op);
      const Batch batch{tag};
      const auto until = std::chrono::steady_clock::now() + kWalkBatchTime;
      do {
        loadRecord(op);
        if (records.size() < (held + 1) * length) records.resize((held + 1) * length);
        std::copy(buffer_.begin(), buffer_.end(),
                  records.begin() + static_cast<ptrdiff_t>(held * length));
        ++held;
        skip(1);
      } while (!atBlankEnd_ && held < kWalkBatchEntries &&
               std::chrono::steady_clock::now() < until);
    }
    for (size_t i = 0; i < held; ++i)
      visit(RecordView(std::span<const uint8_t>(records.data() + i * length, length)));
  }
}

void Table::forEachDistinctKey(
    std::initializer_list<int> orders,
    const std::function<void(size_t which, std::string_view key)>& visit) {
  const char* op = op::kSkip;
  flush(op);
  found_ = bof_ = false;
  for (int order : orders) {
    if (order < 1 || order > orderCount())
      fail(usageError("N\xFAmero de orden fuera de rango: " + std::to_string(order), fileName_),
           op);
  }
  loadDeletedFlags(op);
  if (shared_) recordCount_ = countFromFile(op);
  // A shared table's marks are read a record at a time while few runs need them; once the
  // single reads would cost what reading every mark in blocks costs, every mark is read once
  // for all the orders.
  const uint64_t singleReadsWorthAllMarks =
      uint64_t{recordCount_} * header_.recordLength / kBytesPerSingleRead + 1;
  uint64_t singleReads = 0;
  std::optional<std::vector<bool>> marks;
  const bool needsMarks = shared_ && rt::settings().deletedHidden;
  const auto passedOver = [&](uint32_t recno) {
    if (!needsMarks) return hidden(recno, op);
    if (!marks && singleReads >= singleReadsWorthAllMarks) marks = readDeletedFlags(op);
    // A record appended after the marks were read is read on its own.
    if (marks && recno <= marks->size()) return bool((*marks)[recno - 1]);
    ++singleReads;
    return hidden(recno, op);
  };
  size_t which = 0;
  for (int order : orders) {
    IndexTag& tag = *orders_[order - 1].tag;
    const auto checked = [&](Result<std::vector<KeyEntry>> entries) {
      std::vector<KeyEntry> list = check(std::move(entries), op);
      for (const KeyEntry& entry : list) checkInTable(entry, op, tag);
      return list;
    };
    // Whether the run that `head` begins holds an entry not passed over.
    const auto shownInRun = [&](const KeyEntry& head) {
      if (!passedOver(head.recno)) return true;
      std::optional<KeyEntry> after = head;
      while (after) {
        std::vector<KeyEntry> following = checked(tag.scan(after, kRunStepBatch, false));
        after.reset();
        for (const KeyEntry& entry : following) {
          if (entry.key != head.key) return false;
          if (!passedOver(entry.recno)) return true;
        }
        if (following.size() == kRunStepBatch) after = std::move(following.back());
      }
      return false;
    };
    std::optional<KeyEntry> after;
    for (;;) {
      std::vector<KeyEntry> heads = checked(tag.scan(after, kRunHeadBatch, true));
      if (!after && heads.size() == kRunHeadBatch && needsMarks && !marks) {
        // The share of the order that the first batch covers tells how many runs the whole
        // order holds: when their single reads would cost more than every mark, read those.
        const uint64_t covered = check(tag.position(heads.back()), op);
        if (covered != 0 &&
            uint64_t{kRunHeadBatch} * recordCount_ / covered >= singleReadsWorthAllMarks)
          marks = readDeletedFlags(op);
      }
      for (const KeyEntry& head : heads) {
        if (shownInRun(head)) visit(which, head.key);
      }
      if (heads.size() < kRunHeadBatch) break;
      after = std::move(heads.back());
    }
    ++which;
  }
  setBlankEnd(recCount());
}

void Table::goTo(int64_t recno) {
  const char* op = op::kGoTo;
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
  const char* op = op::kSeek;
  flush(op);
  found_ = bof_ = false;
  IndexTag& tag = controllingTag(op);
  const KeyType type = tag.keyType();
  if ((type == KeyType::kCharacter && !value.isText()) ||
      (type == KeyType::kNumeric && !value.isNumber()) ||
      (type == KeyType::kDate && !value.isDate()))
    fail(usageError("Tipo de dato incorrecto en la b\xFAsqueda", fileName_), op);
  // A text shorter than the key is compared over its own length.
  const std::string search = type == KeyType::kNumeric ? numericKey(value.number())
                             : type == KeyType::kDate  ? dateKey(value.date())
                                                       : value.text().substr(0, tag.keyLength());
  loadDeletedFlags(op);
  positionAt(check(tag.seek(search), op), true, 0, op);
  if (!atBlankEnd_ && compareKeyPrefix(entry_->key, search, type) == 0) {
    found_ = true;
  } else if (!atBlankEnd_) {
    setBlankEnd(recCount());
  }
  return found_;
}

IndexTag& Table::controllingTag(const char* operation) const {
  if (order_ == 0) fail(usageError("Sin orden activo", fileName_), operation);
  return *orders_[order_ - 1].tag;
}

uint32_t Table::keyCount() {
  const char* op = op::kKeyCount;
  return check(controllingTag(op).keyCount(), op);
}

uint32_t Table::keyNo() {
  const char* op = op::kKeyNo;
  IndexTag& tag = controllingTag(op);
  if (atBlankEnd_) return 0;
  return check(tag.position(*currentEntry(op)), op);
}

}  // namespace tables
