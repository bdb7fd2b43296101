/*
 * Adapts a table-engine work area, reached by its alias on every call, to the entry list's record
 * source. The four positioning calls forward to the alias and each counts itself in moves_. The
 * status queries read the alias's position. Cell text and colours come from the caller's column
 * functions, through the bounds-checked column().
 */
#include "kit/work_area_source.h"

#include "runtime/settings.h"
#include "tables/work_area.h"

namespace kit {

WorkAreaSource::WorkAreaSource(std::string alias, std::vector<SourceColumn> columns)
    : alias_(std::move(alias)), columns_(std::move(columns)) {}

// Each positioning call adds exactly one to moves_, however far it moves, so skip(5) counts one
// move, not five.
void WorkAreaSource::goTo(int64_t record) {
  ++moves_;
  tables::alias(alias_).goTo(record, rt::CallSite::none());
}

void WorkAreaSource::goFirst() {
  ++moves_;
  tables::alias(alias_).goTop(rt::CallSite::none());
}

void WorkAreaSource::goLast() {
  ++moves_;
  tables::alias(alias_).goBottom(rt::CallSite::none());
}

void WorkAreaSource::skip(int64_t count) {
  ++moves_;
  tables::alias(alias_).skip(count, rt::CallSite::none());
}

// CallSite::none() notes no line: these calls come from the list itself, not from a line of the
// program.
bool WorkAreaSource::atEnd() const { return tables::alias(alias_).eof(rt::CallSite::none()); }

bool WorkAreaSource::atBeginning() const { return tables::alias(alias_).bof(rt::CallSite::none()); }

int64_t WorkAreaSource::recordNumber() const {
  return tables::alias(alias_).recNo(rt::CallSite::none());
}

int64_t WorkAreaSource::recordCount() const {
  return tables::alias(alias_).recCount(rt::CallSite::none());
}

bool WorkAreaSource::hidden() const {
  // Deleted records are what positioning passes over while the setting hides them.
  return rt::settings().deletedHidden && tables::alias(alias_).deleted(rt::CallSite::none());
}

int64_t WorkAreaSource::keyCount() const {
  return tables::alias(alias_).keyCount(rt::CallSite::none());
}

int64_t WorkAreaSource::keyPosition() const {
  return tables::alias(alias_).keyNo(rt::CallSite::none());
}

// Out-of-range numbers give nullptr, so with two columns both column(2) and column(-1) fall to the
// defaults below.
const SourceColumn* WorkAreaSource::column(int n) const {
  if (n < 0 || n >= static_cast<int>(columns_.size())) return nullptr;
  return &columns_[n];
}

std::string WorkAreaSource::cellText(int n) const {
  const SourceColumn* c = column(n);
  return c && c->text ? c->text() : std::string();
}

// A missing column or colour function draws black text here on the white back below.
Rgb WorkAreaSource::textColor(int n) const {
  const SourceColumn* c = column(n);
  return c && c->textColor ? c->textColor() : Rgb{0, 0, 0};
}

Rgb WorkAreaSource::backColor(int n) const {
  const SourceColumn* c = column(n);
  return c && c->backColor ? c->backColor() : Rgb{255, 255, 255};
}

}  // namespace kit
