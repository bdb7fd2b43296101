// A record source for entry-list tests: records 1..N in record-number order, some marked deleted
// (hidden from first, last and skip), with the table engine's end and beginning flags. Counts the
// rows the list reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/browse_source.h"

namespace kit_test {

struct FakeEntry {
  bool deleted = false;
  double income = 0, expense = 0;
};

class FakeSource : public kit::BrowseSource {
 public:
  explicit FakeSource(int count) : entries(count) {}

  std::vector<FakeEntry> entries;
  int64_t current = 1;
  bool end = false, beginning = false;
  mutable int rowReads = 0;  // cellText of column 0: one per row read

  int64_t size() const { return static_cast<int64_t>(entries.size()); }
  bool visible(int64_t record) const {
    return record >= 1 && record <= size() && !entries[record - 1].deleted;
  }

  void goTo(int64_t record) override {
    beginning = false;
    end = record < 1 || record > size();
    current = end ? size() + 1 : record;
  }
  void goFirst() override {
    current = 1;
    while (current <= size() && !visible(current)) ++current;
    end = beginning = current > size();
  }
  void goLast() override {
    current = size();
    while (current >= 1 && !visible(current)) --current;
    if (current < 1) current = size() + 1;
    end = beginning = current > size();
  }
  void skip(int64_t count) override {
    end = beginning = false;
    for (; count > 0; --count) {
      int64_t next = current + 1;
      while (next <= size() && !visible(next)) ++next;
      current = next;
      if (next > size()) {
        current = size() + 1;
        end = true;
        return;
      }
    }
    for (; count < 0; ++count) {
      int64_t previous = std::min(current, size() + 1) - 1;
      while (previous >= 1 && !visible(previous)) --previous;
      if (previous < 1) {
        goFirst();
        beginning = true;
        return;
      }
      current = previous;
    }
  }
  bool atEnd() const override { return end; }
  bool atBeginning() const override { return beginning; }
  int64_t recordNumber() const override { return current; }
  int64_t recordCount() const override { return size(); }
  bool hidden() const override { return current <= size() && !visible(current); }
  int64_t keyCount() const override {
    int64_t count = 0;
    for (int64_t r = 1; r <= size(); ++r) count += visible(r);
    return count;
  }
  int64_t keyPosition() const override {
    if (!visible(current)) return 0;
    int64_t position = 0;
    for (int64_t r = 1; r <= current; ++r) position += visible(r);
    return position;
  }

  std::string cellText(int column) const override {
    if (column == 0) ++rowReads;
    return column == 0 ? std::to_string(current) : "R" + std::to_string(current);
  }
  // The program's rule: income green, else expense red, else yellow; column 2 keeps its own
  // background so that per-cell colours show.
  kit::Rgb textColor(int) const override {
    return entry().income == 0 && entry().expense != 0 ? kit::Rgb{255, 255, 255} : kit::Rgb{};
  }
  kit::Rgb backColor(int column) const override {
    if (column == 2) return {0, 0, 255};
    if (entry().income != 0) return {0, 255, 0};
    if (entry().expense != 0) return {255, 0, 0};
    return {255, 255, 0};
  }

 private:
  const FakeEntry& entry() const {
    static const FakeEntry kBlank;
    return current >= 1 && current <= size() ? entries[current - 1] : kBlank;
  }
};

}  // namespace kit_test
