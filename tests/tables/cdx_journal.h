// Journal tables written byte by byte for the index tests: the journal's header length (258)
// and record length (257) with its seven fields, and the four indexes the program builds on it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tables/dbf_format.h"
#include "tables/internal/cdx.h"

namespace cdx_test {

// One journal row. record() lays out its values into the fixed 257-byte record.
struct Row {
  double numero = 0;
  // Eight blanks stand for the empty date, which the key code turns into the key of day 0.
  std::string fecha = "        ";  // yyyymmdd, blanks for the empty date
  std::string como;
  std::string que;
  // When set, the record's first byte is '*' instead of a blank.
  bool deleted = false;
};

// 258 = 32 header bytes + 7 field descriptors of 32 bytes + the 0x0D terminator + one more byte.
// 257 = 1 deletion byte + 15 + 8 + 3 + 100 + 100 + 15 + 15.
inline constexpr uint16_t kHeaderLength = 258;
inline constexpr uint16_t kRecordLength = 257;

// The last number of each descriptor is the field's offset in the record. It starts at 1, after
// the deletion byte, and each offset is the previous one plus its width: FECHA at 16 + 8 = PROXIMO
// at 24.
inline std::vector<tables::FieldDescriptor> journalFields() {
  return {{"NUMERO", 'N', 15, 0, 1},  {"FECHA", 'D', 8, 0, 16},  {"PROXIMO", 'N', 3, 0, 24},
          {"COMO", 'C', 100, 0, 27},  {"QUE", 'C', 100, 0, 127}, {"INGRESO", 'N', 15, 2, 227},
          {"EGRESO", 'N', 15, 2, 242}};
}

// Pads with blanks, or cuts a longer string down to `width`.
inline std::string padded(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// Fields are written in descriptor order. NUMERO is right-aligned in 15 characters with no
// decimals, PROXIMO is " 30", and INGRESO and EGRESO are 14 blanks and "0". The final resize keeps
// the record at exactly kRecordLength bytes.
inline std::string record(const Row& row) {
  char number[32];
  std::snprintf(number, sizeof number, "%15.0f", row.numero);
  std::string r = std::string(1, row.deleted ? '*' : ' ') + number + padded(row.fecha, 8) + " 30" +
                  padded(row.como, 100) + padded(row.que, 100) + std::string(14, ' ') + "0" +
                  std::string(14, ' ') + "0";
  r.resize(kRecordLength, ' ');
  return r;
}

// The whole table file: a header whose descriptors follow the journal's structure, then rows.
inline std::string journalTable(const std::vector<Row>& rows) {
  std::string h(kHeaderLength, '\0');
  h[0] = 0x03;
  h[1] = 126;
  h[2] = 12;
  h[3] = 15;
  // The record count is 32 bits, little-endian, at bytes 4 to 7.
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(rows.size() >> (8 * i));
  // Header and record lengths are 16-bit little-endian values at bytes 8 and 10.
  h[8] = static_cast<char>(kHeaderLength & 0xFF);
  h[9] = static_cast<char>(kHeaderLength >> 8);
  h[10] = static_cast<char>(kRecordLength & 0xFF);
  h[11] = static_cast<char>(kRecordLength >> 8);
  const auto fields = journalFields();
  // Descriptor f starts at 32 + 32 * f. It holds the name from byte 0, the type at 11, the width
  // at 16 and the decimals at 17. Width is a single byte, which holds the 100-wide text fields.
  for (size_t f = 0; f < fields.size(); ++f) {
    const size_t at = 32 + 32 * f;
    h.replace(at, fields[f].name.size(), fields[f].name);
    h[at + 11] = fields[f].type;
    h[at + 16] = static_cast<char>(fields[f].width);
    h[at + 17] = static_cast<char>(fields[f].decimals);
  }
  // The descriptor terminator lands at byte 256, right after the seventh descriptor.
  h[kHeaderLength - 2] = 0x0D;
  std::string table = h;
  for (const Row& row : rows) table += record(row);
  return table;
}

inline std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
inline std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

inline std::vector<uint8_t> journalTableBytes(const std::vector<Row>& rows) {
  return bytes(journalTable(rows));
}

// Looks a field up by its exact name; an unknown name falls back to NUMERO, the first field. The
// function-local static keeps the returned reference valid after the call.
inline const tables::FieldDescriptor& field(const std::string& name) {
  static const auto fields = journalFields();
  for (const auto& f : fields) {
    if (f.name == name) return f;
  }
  return fields[0];
}

// `count` may be smaller than the table's rows: only the first `count` records are indexed. `data`
// must outlive the returned source, which keeps only its address.
inline tables::BuildSource source(tables::File& data, uint32_t count, const std::string& name) {
  tables::BuildSource s;
  s.dataFile = &data;
  s.headerLength = kHeaderLength;
  s.recordLength = kRecordLength;
  s.recordCount = count;
  s.keyField = field(name);
  return s;
}

// The four journal indexes: file base name, key expression, key field.
struct IndexSpec {
  const char* file;
  const char* expression;
  const char* field;
};
// Tests treat the first two entries as numeric and date keys of 8 bytes, and the last two as
// 100-byte character keys.
inline constexpr IndexSpec kJournalIndexes[] = {{"00000001", "Numero", "NUMERO"},
                                                {"00000002", "Fecha", "FECHA"},
                                                {"00000003", "Que", "QUE"},
                                                {"00000004", "Como", "COMO"}};

}  // namespace cdx_test
