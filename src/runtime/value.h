// The value type that fields, controls and procedures hand around: nothing, a number, a text
// (Windows-1252 bytes) or a date. Equality is exact and typed: texts compare with their trailing
// blanks, a number never equals a text.
#pragma once

#include <string>
#include <variant>

#include "runtime/date.h"

namespace rt {

struct Nil {
  friend bool operator==(Nil, Nil) = default;
};

class Value {
 public:
  Value() = default;
  Value(double v) : v_(v) {}
  Value(int v) : v_(static_cast<double>(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Date v) : v_(v) {}

  bool isNil() const { return std::holds_alternative<Nil>(v_); }
  bool isNumber() const { return std::holds_alternative<double>(v_); }
  bool isText() const { return std::holds_alternative<std::string>(v_); }
  bool isDate() const { return std::holds_alternative<Date>(v_); }

  double number() const { return isNumber() ? std::get<double>(v_) : 0.0; }
  const std::string& text() const {
    static const std::string kEmpty;
    return isText() ? std::get<std::string>(v_) : kEmpty;
  }
  Date date() const { return isDate() ? std::get<Date>(v_) : Date{}; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<Nil, double, std::string, Date> v_;
};

}  // namespace rt
