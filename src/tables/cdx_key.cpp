/*
 * Builds index keys whose byte order follows value order. Numbers become 8 sortable bytes, dates
 * the number of their Julian day, and character fields are padded with spaces to the field width.
 */
#include <bit>
#include <cstring>

#include "tables/byte_order.h"
#include "tables/internal/cdx.h"

namespace tables {

// Sets the sign bit of non-negative values and inverts every bit of negative ones, so the
// big-endian bytes compare as numbers. For example, 1.0 starts 0xBF and -1.0 starts 0x40.
std::string numericKey(double value) {
  if (value == 0) value = 0;  // minus zero sorts as zero
  const auto bits = std::bit_cast<uint64_t>(value);
  std::string key(8, '\0');
  encodeBe(reinterpret_cast<uint8_t*>(key.data()), 8, bits);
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
  // A field lying outside the record leaves the bytes empty. The key then comes from empty text,
  // or is all spaces for a character field.
  if (size_t{field.offset} + field.width <= record.size()) {
    bytes =
        std::string_view(reinterpret_cast<const char*>(record.data()) + field.offset, field.width);
  }
  switch (keyTypeOf(field)) {
    case KeyType::kNumeric:
      return numericKey(numberOfFieldText(bytes));
    case KeyType::kDate:
      // An unparseable date falls back to a default Date.
      return dateKey(rt::parseDtos(std::string(bytes)).value_or(rt::Date{}));
    case KeyType::kCharacter:
      break;
  }
  std::string key(bytes);
  key.resize(field.width, ' ');
  return key;
}

}  // namespace tables
