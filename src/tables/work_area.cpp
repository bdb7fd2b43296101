// The work areas of the process and the program's two ways into them: the facade on the current
// work area and the aliased one that selects a work area for one operation.
#include "tables/work_area.h"

#include <algorithm>
#include <utility>

#include "runtime/text.h"
#include "tables/internal/runtime_errors.h"
#include "tables/internal/table.h"
#include "tables/operation_names.h"

namespace tables {
namespace {

using rt::noteLine;

// Closes `table`; a close given up by the handler leaves its files closed without the rest.
void closeTable(std::unique_ptr<Table> table) {
  // A null pointer means the work area was already free. The table arrives by value, so it is
  // destroyed when this function returns and the slot it came from is already empty. Catching
  // Abandoned here is what lets closeAll go on to the remaining work areas after one close is
  // given up.
  if (!table) return;
  try {
    table->close();
  } catch (const Abandoned&) {
  }
}

// The current work area's table for `operation`, the caller's line noted first.
Table& current(const char* operation, rt::CallSite site) {
  // The line is noted before the lookup so that a "no table in use" failure from db().table
  // reports the caller's line.
  noteLine(site);
  return db().table(operation);
}

}  // namespace

// Only reads the flag. WorkAreas::use clears it when an open begins and sets it when Table::open
// yields nothing.
bool networkError() { return networkErrorFlag(); }

// ---------------------------------------------------------------------------------------------
// WorkAreas

WorkAreas::WorkAreas() = default;
WorkAreas::~WorkAreas() = default;

// A function-local static: one WorkAreas for the process, built on the first call to db().
WorkAreas& db() {
  static WorkAreas areas;
  return areas;
}

Table& WorkAreas::table(const char* operation) {
  // A work area is usable only when its number is within 1..areas_.size() and its slot holds a
  // table. For example, after select(5) with two slots, 5 > 2 and the usage error is raised under
  // the name in `operation`.
  if (current_ < 1 || current_ > static_cast<int>(areas_.size()) || !areas_[current_ - 1])
    raiseFailure(usageError("\xC1rea de trabajo no en uso"), operation);
  return *areas_[current_ - 1];
}

int WorkAreas::find(const std::string& aliasName) const {
  // Both sides are compared in rt::trimmedUpper form, so the alias is matched without regard to
  // case.
  const std::string wanted = rt::trimmedUpper(aliasName);
  // Slots are searched in order and the first match wins. Free slots are passed over. The result
  // is 1-based, so 0 can mean "not found".
  for (size_t i = 0; i < areas_.size(); ++i)
    if (areas_[i] && areas_[i]->alias() == wanted) return static_cast<int>(i) + 1;
  return 0;
}

// Only the lower bound is enforced: select(0) or select(-3) gives 1. A number past the last slot
// is kept, and the next table() call on it fails as a free work area.
void WorkAreas::select(int area) { current_ = std::max(1, area); }

void WorkAreas::selectAlias(const std::string& aliasName, const char* operation) {
  int area = find(aliasName);
  // current_ is assigned only after a match is found.
  if (area == 0) raiseFailure(usageError("Alias no encontrado", aliasName), operation);
  current_ = area;
}

void WorkAreas::use(const std::string& fileName, bool shared) {
  // The flag is cleared first, so after this call it reflects only this open.
  networkErrorFlag() = false;
  size_t slot = 0;
  while (slot < areas_.size() && areas_[slot]) ++slot;
  // With no free slot, the vector grows by one empty entry. For example, [A, B] gains a third
  // slot, which becomes work area 3. With [A, free, B], slot 1 is reused as work area 2.
  if (slot == areas_.size()) areas_.emplace_back();
  // The new area becomes current before anything can fail. A refused open or a duplicate alias
  // therefore leaves this free work area current, as the header describes.
  current_ = static_cast<int>(slot) + 1;
  // The alias is checked before opening, against tables already open, because the new slot is
  // still empty. A second open of the same base name is refused.
  if (find(aliasOfFile(fileName)) != 0)
    raiseFailure(usageError("Alias ya en uso", fileName + ".dbf"), op::kUse);
  areas_[slot] = Table::open(fileName, shared);
  // A null result leaves the slot free and sets the flag, and the caller reads it through
  // networkError().
  if (!areas_[slot]) networkErrorFlag() = true;
}

void WorkAreas::closeCurrent() {
  // A number outside the vector is ignored. A free slot inside it passes a null pointer, which
  // closeTable ignores. current_ is not changed.
  if (current_ < 1 || current_ > static_cast<int>(areas_.size())) return;
  // The move leaves the slot empty, so the next use() can take this work area again.
  closeTable(std::move(areas_[current_ - 1]));
}

void WorkAreas::closeAll() {
  // Work areas are closed in slot order. The vector keeps its size, and every slot is empty
  // afterwards.
  for (auto& slot : areas_) closeTable(std::move(slot));
}

void WorkAreas::commitAll() {
  // Free work areas are skipped.
  for (auto& slot : areas_)
    if (slot) slot->commit();
}

// ---------------------------------------------------------------------------------------------
// Facade

void use(const std::string& fileName, bool shared, rt::CallSite site) {
  // use, commitAll, closeArea, closeAll and select note the line themselves, because they do not
  // go through current(). Only select can fail here for want of a match. The others never raise
  // "no table in use".
  noteLine(site);
  db().use(fileName, shared);
}
void openIndex(const std::string& fileName, rt::CallSite site) {
  // Each facade function passes its own operation name, so errors are reported under it. field()
  // shares kFieldGet with fieldGet, and walkToEnd reports as kSkip.
  current(op::kSetIndex, site).openIndex(fileName);
}
void createIndex(const std::string& fileName, const std::string& keyExpression, rt::CallSite site) {
  current(op::kIndexOn, site).createIndex(fileName, keyExpression);
}
void setOrder(int order, rt::CallSite site) { current(op::kSetOrder, site).setOrder(order); }
void goTop(rt::CallSite site) { current(op::kGoTop, site).goTop(); }
void goBottom(rt::CallSite site) { current(op::kGoBottom, site).goBottom(); }
void skip(int64_t count, rt::CallSite site) { current(op::kSkip, site).skip(count); }
void goTo(int64_t recno, rt::CallSite site) { current(op::kGoTo, site).goTo(recno); }
bool seek(const rt::Value& value, rt::CallSite site) {
  return current(op::kSeek, site).seek(value);
}
bool eof(rt::CallSite site) { return current(op::kEof, site).eof(); }
bool bof(rt::CallSite site) { return current(op::kBof, site).bof(); }
bool found(rt::CallSite site) { return current(op::kFound, site).found(); }
uint32_t recNo(rt::CallSite site) { return current(op::kRecNo, site).recNo(); }
uint32_t recCount(rt::CallSite site) { return current(op::kRecCount, site).recCount(); }
bool deleted(rt::CallSite site) { return current(op::kDeleted, site).deleted(); }
int indexOrd(rt::CallSite site) { return current(op::kIndexOrd, site).order(); }
uint32_t keyCount(rt::CallSite site) { return current(op::kKeyCount, site).keyCount(); }
uint32_t keyNo(rt::CallSite site) { return current(op::kKeyNo, site).keyNo(); }
rt::Value fieldGet(const std::string& field, rt::CallSite site) {
  return current(op::kFieldGet, site).fieldGet(field);
}
FieldDescriptor field(const std::string& name, rt::CallSite site) {
  return current(op::kFieldGet, site).field(name);
}
void walkToEnd(const std::function<void(const RecordView& record)>& visit, rt::CallSite site) {
  current(op::kSkip, site).walkToEnd(visit);
}
void fieldPut(const std::string& field, const rt::Value& value, rt::CallSite site) {
  current(op::kFieldPut, site).fieldPut(field, value);
}
bool append(rt::CallSite site) { return current(op::kAppend, site).append(); }
bool lockRecord(rt::CallSite site) { return current(op::kLockRecord, site).lockRecord(); }
void unlock(rt::CallSite site) { current(op::kUnlock, site).unlock(); }
void deleteMark(rt::CallSite site) { current(op::kDeleteMark, site).deleteMark(); }
void commit(rt::CallSite site) { current(op::kCommit, site).commit(); }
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
  db().selectAlias(aliasName, op::kSelect);
}

// ---------------------------------------------------------------------------------------------
// Aliased

template <typename F>
auto Aliased::run(const char* operation, rt::CallSite site, F&& op) const {
  // The same steps as current(), except that the alias's work area is selected only for the
  // duration of `op`.
  noteLine(site);
  WorkAreas& areas = db();
  // Restore's destructor runs on every way out of run(), including an exception from selectAlias
  // or from `op`. Either way, the work area current before the call is selected again.
  struct Restore {
    WorkAreas& areas;
    int previous;
    // select() only raises numbers below 1 to 1. A previous number that pointed past the slots
    // stays as it was.
    ~Restore() { areas.select(previous); }
  } restore{areas, areas.current()};
  // selectAlias is called after `restore` is built, so a missing alias also leaves the earlier
  // selection in place.
  areas.selectAlias(alias_, operation);
  // The return type is deduced from `op`. Void lambdas make run() void, and value lambdas return
  // their value before Restore reselects.
  return op(areas.table(operation));
}

void Aliased::openIndex(const std::string& fileName, rt::CallSite site) const {
  run(op::kSetIndex, site, [&](Table& t) { t.openIndex(fileName); });
}
void Aliased::setOrder(int order, rt::CallSite site) const {
  run(op::kSetOrder, site, [&](Table& t) { t.setOrder(order); });
}
void Aliased::goTop(rt::CallSite site) const {
  run(op::kGoTop, site, [](Table& t) { t.goTop(); });
}
void Aliased::goBottom(rt::CallSite site) const {
  run(op::kGoBottom, site, [](Table& t) { t.goBottom(); });
}
void Aliased::skip(int64_t count, rt::CallSite site) const {
  run(op::kSkip, site, [&](Table& t) { t.skip(count); });
}
void Aliased::forEachDistinctKey(
    std::initializer_list<int> orders,
    const std::function<void(size_t which, std::string_view key)>& visit, rt::CallSite site) const {
  // Available only through an alias. Errors from it are reported as kSkip.
  run(op::kSkip, site, [&](Table& t) { t.forEachDistinctKey(orders, visit); });
}
void Aliased::goTo(int64_t recno, rt::CallSite site) const {
  run(op::kGoTo, site, [&](Table& t) { t.goTo(recno); });
}
bool Aliased::seek(const rt::Value& value, rt::CallSite site) const {
  return run(op::kSeek, site, [&](Table& t) { return t.seek(value); });
}
bool Aliased::eof(rt::CallSite site) const {
  return run(op::kEof, site, [](Table& t) { return t.eof(); });
}
bool Aliased::bof(rt::CallSite site) const {
  return run(op::kBof, site, [](Table& t) { return t.bof(); });
}
uint32_t Aliased::recNo(rt::CallSite site) const {
  return run(op::kRecNo, site, [](Table& t) { return t.recNo(); });
}
uint32_t Aliased::recCount(rt::CallSite site) const {
  return run(op::kRecCount, site, [](Table& t) { return t.recCount(); });
}
bool Aliased::deleted(rt::CallSite site) const {
  return run(op::kDeleted, site, [](Table& t) { return t.deleted(); });
}
int Aliased::indexOrd(rt::CallSite site) const {
  return run(op::kIndexOrd, site, [](Table& t) { return t.order(); });
}
uint32_t Aliased::keyCount(rt::CallSite site) const {
  return run(op::kKeyCount, site, [](Table& t) { return t.keyCount(); });
}
uint32_t Aliased::keyNo(rt::CallSite site) const {
  return run(op::kKeyNo, site, [](Table& t) { return t.keyNo(); });
}
rt::Value Aliased::fieldGet(const std::string& field, rt::CallSite site) const {
  return run(op::kFieldGet, site, [&](Table& t) { return t.fieldGet(field); });
}
void Aliased::fieldPut(const std::string& field, const rt::Value& value, rt::CallSite site) const {
  run(op::kFieldPut, site, [&](Table& t) { t.fieldPut(field, value); });
}
bool Aliased::append(rt::CallSite site) const {
  return run(op::kAppend, site, [](Table& t) { return t.append(); });
}
bool Aliased::lockRecord(rt::CallSite site) const {
  return run(op::kLockRecord, site, [](Table& t) { return t.lockRecord(); });
}
void Aliased::unlock(rt::CallSite site) const {
  run(op::kUnlock, site, [](Table& t) { t.unlock(); });
}
void Aliased::deleteMark(rt::CallSite site) const {
  run(op::kDeleteMark, site, [](Table& t) { t.deleteMark(); });
}
void Aliased::commit(rt::CallSite site) const {
  run(op::kCommit, site, [](Table& t) { t.commit(); });
}
void Aliased::closeArea(rt::CallSite site) const {
  // The table argument only proves the alias is open. Inside run() the alias's area is current, so
  // closeCurrent closes that area. Restore then reselects the previous area, which is now free if
  // it was this same one.
  run(op::kCloseArea, site, [](Table&) { db().closeCurrent(); });
}

}  // namespace tables
