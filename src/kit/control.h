// The contract every kind of control of the kit fulfils, so that windows can hold any of them and
// procedures can reach them by window and control name.
//
// Value rules (the program's, not Qt's): setValue() with a value equal to the one held (same
// type, compared exactly: texts with their trailing blanks) does nothing. Otherwise the control
// takes the value and runs its change action, if it has one, to its end before setValue()
// returns. A text box shows the text without trailing blanks and runs its change action even
// when the shown text did not change; a drop-down list selects the item with that number (0:
// none). Enabling or disabling changes only whether the control takes input.
//
// Event actions are plain callbacks run on the user-interface thread; no exception may leave one.
#pragma once

#include <functional>
#include <string>

#include "kit/widget_handle.h"
#include "runtime/value.h"

namespace kit {

using Action = std::function<void()>;

class Control {
 public:
  Control(std::string name, std::string kind) : name_(std::move(name)), kind_(std::move(kind)) {}
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& name() const { return name_; }  // as defined, e.g. "cQueIngresa"
  const std::string& kind() const { return kind_; }  // "TEXTBOX", "BROWSE", "COMBOBOX", ...

  virtual WidgetHandle widget() = 0;

  virtual rt::Value value() const { return {}; }
  virtual void setValue(const rt::Value&) {}
  virtual bool enabled() const;
  virtual void setEnabled(bool enabled);
  virtual void setFocus();
  virtual void refresh() {}

  // Items of list controls: 1-based; item(n) outside 1..itemCount() gives nil.
  virtual rt::Value item(int) const { return {}; }
  virtual int itemCount() const { return 0; }
  virtual void addItem(const rt::Value&) {}
  virtual void deleteAllItems() {}

  Action onChange, onClick, onDoubleClick, onEnter;

 protected:
  void runChange() const {
    if (onChange) onChange();
  }
  // The value rule above, for setValue(): a value equal to value() leaves the control as it is;
  // otherwise `take` sets it and answers whether the control now holds something other than
  // before (a list asked for an item it lacks may keep what it held), and the change action runs.
  void setValueUnlessHeld(const rt::Value& value, const std::function<bool()>& take);

 private:
  std::string name_;
  std::string kind_;
};

}  // namespace kit
