// The entry list's record source over a work area of the table engine, named by its alias.
//
// Every operation goes through the alias, so the work area that was current stays current (the
// list may read rows while another table is selected). Positioning follows the work area's
// controlling order. The cells come from the columns given: each reads the fields of the
// current record through the alias itself and is called with the row's record current.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/browse_source.h"

namespace kit {

struct SourceColumn {
  std::function<std::string()> text;  // Windows-1252
  std::function<Rgb()> textColor;
  std::function<Rgb()> backColor;
};

class WorkAreaSource : public BrowseSource {
 public:
  WorkAreaSource(std::string alias, std::vector<SourceColumn> columns);

  void goTo(int64_t record) override;
  void goFirst() override;
  void goLast() override;
  void skip(int64_t count) override;
  bool atEnd() const override;
  bool atBeginning() const override;
  int64_t recordNumber() const override;
  int64_t recordCount() const override;
  bool hidden() const override;
  int64_t keyCount() const override;
  int64_t keyPosition() const override;
  std::string cellText(int column) const override;
  Rgb textColor(int column) const override;
  Rgb backColor(int column) const override;

  // Positioning calls made so far (goTo, goFirst, goLast, skip): for the benchmarks.
  int64_t moves() const { return moves_; }

 private:
  const SourceColumn* column(int n) const;

  std::string alias_;
  std::vector<SourceColumn> columns_;
  int64_t moves_ = 0;
};

}  // namespace kit
