// What the entry list needs of the work area it shows: positioning in the work area's current
// order, the current record's number, and the cells of the current record. The program adapts a
// work area to it; tests use a fake.
//
// Semantics are the table engine's: the first and last entry and skip pass over the entries
// hidden from positioning (records marked deleted); going to a record by its number reaches any
// record, a hidden one too. Moving past the last entry makes the blank end record current
// (record number recordCount() + 1) and sets atEnd(); a move back that reaches the first entry
// stops there and sets atBeginning(). Every positioning call sets both flags anew.
#pragma once

#include <cstdint>
#include <string>

#include "kit/control_options.h"

namespace kit {

class BrowseSource {
 public:
  virtual ~BrowseSource() = default;

  virtual void goTo(int64_t record) = 0;
  virtual void goFirst() = 0;
  virtual void goLast() = 0;
  virtual void skip(int64_t count) = 0;  // negative: back
  virtual bool atEnd() const = 0;
  virtual bool atBeginning() const = 0;
  virtual int64_t recordNumber() const = 0;
  virtual int64_t recordCount() const = 0;  // every record of the file, hidden ones included
  virtual bool hidden() const = 0;          // the current record is one skip passes over

  // For the scroll bar: entries in the current order and the 1-based position of the current
  // one (0 when unknown, as for the blank end record).
  virtual int64_t keyCount() const = 0;
  virtual int64_t keyPosition() const = 0;

  // The current record's cell of a column (0-based): its text (Windows-1252) and colours.
  virtual std::string cellText(int column) const = 0;
  virtual Rgb textColor(int column) const = 0;
  virtual Rgb backColor(int column) const = 0;
};

}  // namespace kit
