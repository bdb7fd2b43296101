// A number as fixed decimal text, the one form in which a table stores a numeric field and in
// which the boxes and lists show it, so that what is shown is what is stored.
#pragma once

#include <optional>
#include <string>

namespace rt {

// An optional "-", the whole digits and, for `decimals` > 0, "." with exactly that many digits.
// The number is taken in its shortest decimal form (what the user typed, for a typed amount) and
// rounded there half away from zero, so 2.675 gives "2.68" although the nearest double lies just
// below it. Minus zero, and a negative number that rounds to zero, carry no sign. nullopt for
// infinities and NaN, which have no such text.
std::optional<std::string> decimalText(double value, int decimals);

}  // namespace rt
