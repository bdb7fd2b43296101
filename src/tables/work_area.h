// Work areas: how the program's procedures (and the kit's journal list) reach the tables.
//
// A work area is a numbered slot (1, 2, ...) holding at most one open Table with its index files
// and its memo file. One work area is current; the facade functions below act on it. An alias
// (the table's file base name in capitals, matched without regard to case) names a work area;
// `alias("Diario").fieldGet("NUMERO")` selects that work area for the one operation and then
// selects again the work area that was current, also when the operation fails.
//
// Positioning follows the controlling order (0: record-number order, n: the tag of the n-th index
// file opened). Records marked deleted are passed over by goTop, goBottom, skip and seek while
// the runtime's setting hides them (MAIN turns it on); goTo reaches any record. The position after
// the last record is the blank end record: its record number is the record count + 1, eof() is
// true, every field reads blank and writes there are ignored. A seek never falls back to the next
// larger key; a text shorter than the key matches as a prefix.
//
// Records are read lazily (at the first field or delete-mark read after a positioning, or while
// positioning has to pass over deleted records) into the work area's one record buffer. Field
// writes change the buffer; it reaches the data file, and its keys the index files, at the next
// lock request, unlock, commit, close or move to another record.
//
// Sharing between running copies: a table opened shared writes a field or a delete mark only
// under the record lock of its current record (lockRecord / append); appends take the append
// lock; index files and the memo file lock themselves. A table opened exclusively takes no lock.
//
// Failures are runtime errors handed to rt::raiseError; the production handler never returns.
// Two are quiet when the handler answers kDefault: an open refused by a sharing violation (the
// network-error flag is set and the work area stays free and current; the next operation on it
// fails with "no table in use"), and an append whose new record another copy holds locked
// (append() returns false and adds nothing). A handler that returns from any other error gets the
// operation given up with a std::runtime_error, except in a close: the kit's handler, which
// answers kDefault to errors raised while it closes every table for another one, gets each close
// given up quietly and the other work areas closed all the same.
//
// The journal window's save, for example:
//   tables::use(CBASES + "Diario", true);  // then openIndex() for each of its four files
//   if (tables::append()) {                // locked: the new record is the current one
//     tables::fieldPut("NUMERO", next);
//     tables::unlock();                    // written, with its keys
//   }
//
// Every facade function takes the caller's line as a defaulted last argument.
//
// REQUIRES: the user-interface thread only; the engine has no protection against threads.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/callstack.h"
#include "runtime/value.h"
#include "tables/dbf_format.h"

namespace tables {

class Table;

// The process-wide set of work areas.
class WorkAreas {
 public:
  WorkAreas();
  ~WorkAreas();

  // The current work area's number (1-based).
  int current() const { return current_; }
  // The current work area's table; raises "no table in use" when it is free.
  Table& table(const char* operation);
  // The work area number of `aliasName`, 0 when none.
  int find(const std::string& aliasName) const;
  void select(int area);
  void selectAlias(const std::string& aliasName, const char* operation);

  void use(const std::string& fileName, bool shared);
  void closeCurrent();
  void closeAll();
  void commitAll();

 private:
  std::vector<std::unique_ptr<Table>> areas_;  // index = work area number - 1
  int current_ = 1;
};

WorkAreas& db();

// The process-wide network-error flag: set by a quiet open or append failure, cleared when an
// open or an append begins.
bool networkError();

// ---- The facade in the program's terms; each acts on the current work area. ----

// Opens `fileName` (".dbf" appended) in the lowest free work area, which becomes current;
// not shared = exclusive (also when not given).
void use(const std::string& fileName, bool shared = false, rt::CallSite site = {});
// Opens `fileName` (".cdx" appended) as the next order; the first one becomes controlling.
void openIndex(const std::string& fileName, rt::CallSite site = {});
// Creates `fileName` + ".cdx" anew with one tag on the field named by `keyExpression`; the
// current work area's orders do not change.
void createIndex(const std::string& fileName, const std::string& keyExpression,
                 rt::CallSite site = {});
void setOrder(int order, rt::CallSite site = {});
void goTop(rt::CallSite site = {});
void goBottom(rt::CallSite site = {});
void skip(int64_t count = 1, rt::CallSite site = {});
void goTo(int64_t recno, rt::CallSite site = {});
bool seek(const rt::Value& value, rt::CallSite site = {});
bool eof(rt::CallSite site = {});
bool bof(rt::CallSite site = {});
bool found(rt::CallSite site = {});
uint32_t recNo(rt::CallSite site = {});
uint32_t recCount(rt::CallSite site = {});
bool deleted(rt::CallSite site = {});
int indexOrd(rt::CallSite site = {});
uint32_t keyCount(rt::CallSite site = {});
uint32_t keyNo(rt::CallSite site = {});
rt::Value fieldGet(const std::string& field, rt::CallSite site = {});
// The field named `field` of the current work area's table, found once to read the records that
// walkToEnd hands out by its position.
FieldDescriptor field(const std::string& name, rt::CallSite site = {});
// Visits the entries from the current one to the end of the controlling order as skip(1) reaches
// them, each with its record as read when the walk reached it (Table::walkToEnd); ends at the
// blank end record. REQUIRES: `visit` does not move, change or close that table.
void walkToEnd(const std::function<void(const RecordView& record)>& visit, rt::CallSite site = {});
void fieldPut(const std::string& field, const rt::Value& value, rt::CallSite site = {});
bool append(rt::CallSite site = {});
bool lockRecord(rt::CallSite site = {});
void unlock(rt::CallSite site = {});
void deleteMark(rt::CallSite site = {});
void commit(rt::CallSite site = {});
void commitAll(rt::CallSite site = {});
void closeArea(rt::CallSite site = {});
void closeAll(rt::CallSite site = {});
void select(const std::string& aliasName, rt::CallSite site = {});

// The same operations through an alias: each selects the alias's work area for itself only.
class Aliased {
 public:
  explicit Aliased(std::string aliasName) : alias_(std::move(aliasName)) {}

  void openIndex(const std::string& fileName, rt::CallSite site = {}) const;
  void setOrder(int order, rt::CallSite site = {}) const;
  void goTop(rt::CallSite site = {}) const;
  void goBottom(rt::CallSite site = {}) const;
  void skip(int64_t count = 1, rt::CallSite site = {}) const;
  void forEachDistinctKey(std::initializer_list<int> orders,
                          const std::function<void(size_t which, std::string_view key)>& visit,
                          rt::CallSite site = {}) const;
  void goTo(int64_t recno, rt::CallSite site = {}) const;
  bool seek(const rt::Value& value, rt::CallSite site = {}) const;
  bool eof(rt::CallSite site = {}) const;
  bool bof(rt::CallSite site = {}) const;
  uint32_t recNo(rt::CallSite site = {}) const;
  uint32_t recCount(rt::CallSite site = {}) const;
  bool deleted(rt::CallSite site = {}) const;
  int indexOrd(rt::CallSite site = {}) const;
  uint32_t keyCount(rt::CallSite site = {}) const;
  uint32_t keyNo(rt::CallSite site = {}) const;
  rt::Value fieldGet(const std::string& field, rt::CallSite site = {}) const;
  void fieldPut(const std::string& field, const rt::Value& value, rt::CallSite site = {}) const;
  bool append(rt::CallSite site = {}) const;
  bool lockRecord(rt::CallSite site = {}) const;
  void unlock(rt::CallSite site = {}) const;
  void deleteMark(rt::CallSite site = {}) const;
  void commit(rt::CallSite site = {}) const;
  void closeArea(rt::CallSite site = {}) const;

 private:
  template <typename F>
  auto run(const char* operation, rt::CallSite site, F&& op) const;
  std::string alias_;
};

inline Aliased alias(std::string aliasName) { return Aliased(std::move(aliasName)); }

}  // namespace tables
