#include <bit>
#include <charconv>
#include <cstring>

#include "tables/cdx.h"

namespace tables {

namespace {

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The Julian Day Number of a DBF date field's eight digits; 0 for blanks or no valid date.
int32_t julianDayOfDigits(std::string_view digits) {
  if (digits.size() != 8) return 0;
  int v[8];
  for (size_t i = 0; i < 8; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return 0;
    v[i] = digits[i] - '0';
  }
  const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  const int m = v[4] * 10 + v[5];
  const int d = v[6] * 10 + v[7];
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y == 0 || m < 1 || m > 12 || d < 1) return 0;
  if (d > kDays[m - 1] + (m == 2 && isLeap(y) ? 1 : 0)) return 0;
  const int a = (14 - m) / 12;
  const int yy = y + 4800 - a;
  const int mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

double numberOfText(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  double value = 0;
  const auto r = std::from_chars(text.data() + b, text.data() + e, value);
  if (r.ec != std::errc() || r.ptr != text.data() + e) return 0;
  return value;
}

}  // namespace

std::string numericKey(double value) {
  if (value == 0) value = 0;  // minus zero sorts as zero
  const auto bits = std::bit_cast<uint64_t>(value);
  std::string key(8, '\0');
  for (size_t i = 0; i < 8; ++i) key[i] = static_cast<char>(bits >> (56 - 8 * i));
  if (bits >> 63) {
    for (char& c : key) c = static_cast<char>(~c);
  } else {
    key[0] = static_cast<char>(key[0] ^ 0x80);
  }
  return key;
}

std::string dateKey(rt::Date date) { return numericKey(static_cast<double>(date.julianDay)); }

KeyType keyTypeOf(const FieldDescriptor& field) {
  switch (field.type) {
    case 'N':
    case 'F':
      return KeyType::kNumeric;
    case 'D':
      return KeyType::kDate;
    default:
      return KeyType::kCharacter;
  }
}

std::string keyOfRecord(const FieldDescriptor& field, std::span<const uint8_t> record) {
  std::string_view bytes;
  if (size_t{field.offset} + field.width <= record.size()) {
    bytes = std::string_view(reinterpret_cast<const char*>(record.data()) + field.offset,
                             field.width);
  }
  switch (keyTypeOf(field)) {
    case KeyType::kNumeric:
      return numericKey(numberOfText(bytes));
    case KeyType::kDate:
      return dateKey(rt::Date{julianDayOfDigits(bytes)});
    case KeyType::kCharacter:
      break;
  }
  std::string key(bytes);
  key.resize(field.width, ' ');
  return key;
}

}  // namespace tables
