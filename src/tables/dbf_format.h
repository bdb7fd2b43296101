// The table file (DBF, dBASE III style) as this engine writes and reads it. Little-endian.
//
//   header, 32 bytes
//     0   1  version: 0x03 without memo, 0xF5 with an FPT memo file
//     1   3  date of the last header write: year - 1900, month, day
//     4   4  number of records, deleted ones included (written for other readers only)
//     8   2  header length = 32 + 32 * fields + 2
//    10   2  record length = 1 + sum of widths
//    12  16  reserved (kept on rewrite)
//    28   1  table flags: bit 0 while a production index is open (always 0 here)
//    29   1  code-page mark (kept on rewrite)
//    30   2  reserved (kept on rewrite)
//   field descriptor, 32 bytes each, from offset 32
//     0  11  name, upper case, zero padded
//    11   1  type letter C N D M
//    12   4  0
//    16   1  width
//    17   1  decimals (character fields: high byte of the width)
//    18  14  0
//   terminator 0x0D 0x00, then the records (deletion flag ' ' or '*', fields without
//   separators), then sometimes the end-of-file mark 0x1A.
//
// The record count is (file size - header length) / record length, remainder dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"
#include "tables/file.h"
#include "tables/status.h"

namespace tables {

inline constexpr uint8_t kDbfVersionPlain = 0x03;
inline constexpr uint8_t kDbfVersionWithMemo = 0xF5;
inline constexpr uint8_t kDbfTerminator = 0x0D;
inline constexpr uint8_t kDbfEndOfFile = 0x1A;
inline constexpr uint8_t kRecordLive = 0x20;
inline constexpr uint8_t kRecordDeleted = 0x2A;

// One row of a table's structure as a creator passes it.
struct FieldSpec {
  std::string name;
  char type = 'C';
  int width = 0;
  int decimals = 0;
};

struct FieldDescriptor {
  std::string name;  // upper case, at most 10 characters
  char type = 'C';   // C N D M
  uint16_t width = 0;
  uint8_t decimals = 0;
  uint16_t offset = 0;  // first byte within the record; byte 0 is the deletion flag
};

struct DbfHeader {
  uint8_t version = kDbfVersionPlain;
  uint8_t year = 0, month = 0, day = 0;  // year - 1900
  uint32_t recordCount = 0;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  std::array<uint8_t, 32> raw{};  // the 32 bytes as read, so a rewrite keeps reserved bytes
  std::vector<FieldDescriptor> fields;

  bool hasMemo() const { return version == kDbfVersionWithMemo; }
  const FieldDescriptor* field(const std::string& name) const;  // without regard to case
};

// The published DBF version bytes; any other first byte marks a damaged table.
bool isPublishedDbfVersion(uint8_t version);

// Reads and checks the header and descriptors (version byte, lengths, descriptor layout). A
// damaged header is StatusCode::kCorrupt naming the file and the offset of the damage.
Result<DbfHeader> readDbfHeader(File& file);
// The 32-byte header as a rewrite stores it: version, today's date (rt::today()), byte 28
// (0: no production index), the record count and both lengths from `header`, every other byte
// as `header.raw` holds it.
std::array<uint8_t, 32> encodeDbfHeader(const DbfHeader& header);

// The memo file's name for a table file: the extension replaced by ".fpt" (appended when the
// name has none), the rest as given.
std::string memoPathFor(const std::string& tablePath);

// A memo field's value as the block number it names: a whole number from 0 to 2^32 - 1.
std::optional<uint32_t> memoBlockOf(const rt::Value& stored);
// Encodes `value` into the field's bytes of `record` (the whole record buffer). A value of the
// wrong type, or a number too wide for the field (data width), is StatusCode::kInvalidArgument
// and leaves the record unchanged. Numbers are rounded half away from zero to the field's
// decimals, taking the number as its shortest decimal form (2.675 is stored as 2.68). A memo
// field takes its block number as a number.
Status encodeField(const FieldDescriptor& field, const rt::Value& value, std::span<uint8_t> record);
// Decodes the field of `record`; a memo field gives its block number as a number. A number
// reads as numberOfFieldText() gives it; a date that is no date reads as the empty date; a field
// outside `record` reads as nil.
rt::Value decodeField(const FieldDescriptor& field, std::span<const uint8_t> record);
// The field's stored bytes in `record`; empty when the field lies outside it.
std::string_view fieldBytes(const FieldDescriptor& field, std::span<const uint8_t> record);

// A record's bytes read field by field, at the positions of fields found once, without building
// a value for the fields not read: each reading is decodeField's for a field of that type (a
// memo field's number is its block number). The bytes belong to whoever handed the view out.
class RecordView {
 public:
  explicit RecordView(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::string_view text(const FieldDescriptor& field) const { return fieldBytes(field, bytes_); }
  double number(const FieldDescriptor& field) const;
  rt::Date date(const FieldDescriptor& field) const;

 private:
  std::span<const uint8_t> bytes_;
};

// The number a numeric field's text shows, the one reading of both the field and its index
// key: blanks before it are skipped, then an optional sign ("+" as other programs write it,
// or "-"), digits, and optionally "." and digits; the first byte outside that form ends the
// number, so "12x" is 12 and "1e3" is 1. A text without a digit there (blanks, "***", "nan")
// is 0.
double numberOfFieldText(std::string_view text);

// Creates the table file (and its ".fpt" memo file when a field has type M) as new, empty
// files written through to the disk; `path` includes the extension. Names are trimmed, put in
// capitals and cut to 10 characters. The files are written beside their names (FileBeside)
// and put in place when complete (the memo file first), so a half-written table never passes
// for an existing one, also after a crash. An existing file of either name is replaced; one
// that another process holds refuses the creation. On failure the Status names the file that
// failed with the operating system's code, and the files this call made are removed again.
Status createTable(const std::string& path, const std::vector<FieldSpec>& rows);

}  // namespace tables
