/*
 * Formats a double as fixed decimal text by taking its shortest fixed digits from to_chars and
 * rounding that digit string by hand, half away from zero, rather than rounding the binary value.
 */
#include "runtime/decimal_text.h"

#include <charconv>
#include <cmath>

namespace rt {

std::optional<std::string> decimalText(double value, int decimals) {
  if (!std::isfinite(value)) return std::nullopt;
  // The longest shortest fixed form (the smallest subnormal) is about 330 characters.
  char buffer[400];
  // With no precision, to_chars gives the shortest fixed text that reads back to the same double,
  // so 2.675 yields "2.675" and not its longer binary expansion.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  std::string text(buffer, end);
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  size_t point = text.find('.');
  std::string whole = point == std::string::npos ? text : text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);

  // Example: "2.675" with 2 decimals gives whole "2" and digits "2675"; keep is 3, digits[3] is
  // '5', so digits become "268" and the text "2.68".
  std::string digits = whole + fraction;  // all digits, the point after whole.size()
  size_t keep = whole.size() + static_cast<size_t>(decimals);
  bool roundUp = false;
  if (digits.size() > keep) {
    roundUp = digits[keep] >= '5';
    digits.resize(keep);
  }
  // Pads a short fraction: "2.5" with 3 decimals gives "2500".
  digits.append(keep - digits.size(), '0');
  size_t wholeDigits = whole.size();
  if (roundUp) {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    // Every kept digit was 9 and the carry ran off the left, so 9.995 with 2 decimals turns "999"
    // into "1000" and whole grows to two digits: "10.00".
    if (i == 0) {
      digits.insert(digits.begin(), '1');
      ++wholeDigits;
    } else {
      ++digits[i - 1];
    }
  }
  std::string intPart = digits.substr(0, wholeDigits);
  size_t firstNonZero = intPart.find_first_not_of('0');
  intPart = firstNonZero == std::string::npos ? "0" : intPart.substr(firstNonZero);
  std::string fracPart = digits.substr(wholeDigits);
  // Zero is judged after rounding, so -0.004 with 2 decimals gives "0.00" with no sign.
  bool isZero = digits.find_first_not_of('0') == std::string::npos;
  std::string out = (negative && !isZero) ? "-" : "";
  out += intPart;
  if (decimals > 0) out += "." + fracPart;
  return out;
}

}  // namespace rt
