/*
 * decimalText rounds half away from zero on the shortest decimal form of the double, not its exact
 * binary value, so 2.675 gives 2.68 though stored just below. A result that rounds to zero never
 * carries a minus sign, while -0.005 still gives -0.01. Infinities and NaN give no text, and 1e22
 * is written out in full.
 */
#include "runtime/decimal_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace rt {
namespace {

TEST(DecimalText, RoundsTheShortestFormHalfAwayFromZeroAndNeverSignsAZero) {
  struct Case {
    double value;
    int decimals;
    std::optional<std::string> text;
  };
  const double kInfinity = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      // The nearest double to 2.675 is 2.67499999999999982236431605997495353221893310546875.
      {2.675, 2, "2.68"},
      {-2.675, 2, "-2.68"},
      {1.005, 2, "1.01"},
      {0.005, 2, "0.01"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {99.995, 2, "100.00"},
      {999.5, 0, "1000"},
      {1250.5, 2, "1250.50"},
      {7, 0, "7"},
      {0, 2, "0.00"},
      {-0.0, 2, "0.00"},
      {-0.0, 0, "0"},
      {-0.004, 2, "0.00"},
      {-0.4, 0, "0"},
      {-0.005, 2, "-0.01"},
      {1e22, 0, "10000000000000000000000"},
      {std::numeric_limits<double>::denorm_min(), 2, "0.00"},
      {kInfinity, 2, std::nullopt},
      {-kInfinity, 0, std::nullopt},
      {std::nan(""), 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " with " << c.decimals << " decimals");
    EXPECT_EQ(decimalText(c.value, c.decimals), c.text);
  }
}

}  // namespace
}  // namespace rt
