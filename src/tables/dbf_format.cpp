/*
 * Reads, checks, encodes and creates DBF table files. readDbfHeader turns the 32-byte header and
 * the field descriptors into a DbfHeader and gives each field its offset in the record.
 * encodeField and decodeField then move one field between an rt::Value and the record bytes at
 * that offset. numberOfFieldText is the one text-to-number reading, used by decodeField and
 * RecordView. createTable checks FieldSpec rows into descriptors, builds the header and body in
 * memory, and writes them to FileBeside files that are put in place only once complete.
 */
#include "tables/dbf_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "runtime/decimal_text.h"
#include "runtime/text.h"
#include "tables/byte_order.h"
#include "tables/internal/memo.h"

namespace tables {
namespace {

// Fixed sizes of the layout: the header, one descriptor, and the two-byte terminator 0x0D 0x00
// that ends the descriptors.
constexpr size_t kHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr size_t kTerminatorSize = 2;
constexpr size_t kMaxLength = 0xFFFF;  // header and record lengths are 16-bit

// Formats a byte as "0x" and two upper-case hex digits, so 7 gives "0x07"; the 8-byte buffer holds
// those 4 characters and the terminating zero.
std::string hexByte(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

}  // namespace

// Takes the longest prefix of the documented form after leading blanks. For "  -12.5x" it skips 2
// blanks, counts 1 sign byte and the digits 1, 2 and 5 around the point, and stops at "x". It then
// parses "12.5" and negates it to -12.5.
double numberOfFieldText(std::string_view text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return 0.0;
  text.remove_prefix(begin);
  size_t end = 0;
  // A sign counts only as the first byte after the blanks, so " 1-2" reads as 1.
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  const size_t signLength = end;
  size_t digits = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end, ++digits;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end, ++digits;
  }
  // Digits on both sides of the point count, so ".5" reads as 0.5, while ".", "-" or "+." read as
  // 0.
  if (digits == 0) return 0.0;
  // from_chars takes a minus but no plus; the span holds nothing else it could misread.
  const bool negative = signLength == 1 && text[0] == '-';
  double value = 0.0;
  const auto [ptr, ec] =
      std::from_chars(text.data() + signLength, text.data() + end, value, std::chars_format::fixed);
  (void)ptr;
  // Any from_chars failure, such as a value out of a double's range, reads as 0 like text without
  // digits.
  if (ec != std::errc()) return 0.0;
  return negative ? -value : value;
}

namespace {

// Error for a value whose rt::Value kind does not match the field type; `expected` names the kind
// the field takes.
Status wrongType(const FieldDescriptor& field, const char* expected) {
  return Status::error(
      StatusCode::kInvalidArgument,
      "Tipo de dato incorrecto en el campo " + field.name + " (se esperaba " + expected + ")");
}

// Error for a value whose text does not fit the field's bytes.
Status dataWidth(const FieldDescriptor& field) {
  return Status::error(StatusCode::kInvalidArgument,
                       "Error de anchura de dato en el campo " + field.name);
}

// Right-aligns `text` in the field's bytes; the caller checked that it fits.
void storeRightAligned(std::span<uint8_t> bytes, const std::string& text) {
  // The padding is the field width minus the text length; width 8 and "12.50" give 3 blanks and
  // then the text. A text longer than the field would underflow this subtraction, which is why
  // callers check first.
  size_t pad = bytes.size() - text.size();
  std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pad), uint8_t{' '});
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pad));
}

// The descriptor that createTable stores for one row, with the row checked; nullopt-like
// failures come back as kInvalidArgument.
Result<FieldDescriptor> descriptorOfRow(const FieldSpec& row) {
  // Cutting to 10 characters leaves at least one zero byte in the descriptor's 11-byte name slot.
  std::string name = rt::trimmedUpper(row.name);
  if (name.size() > 10) name.resize(10);
  // Messages name the cut name, or the row's name as given when the cut one is empty.
  auto invalid = [&](const std::string& why) {
    return Status::error(
        StatusCode::kInvalidArgument,
        "Estructura de campo no v\xE1lida " + (name.empty() ? row.name : name) + " (" + why + ")");
  };
  if (name.empty()) return invalid("sin nombre");
  FieldDescriptor d;
  d.name = name;
  // The type letter is upper-cased, so 'n' is taken as 'N'.
  d.type = rt::upperChar(row.type);
  switch (d.type) {
    case 'C':
      // The width may reach 0xFFFE, since the deletion flag adds 1 to a record length that must
      // fit 16 bits; the width is stored over descriptor bytes 16 and 17.
      if (row.width < 1 || row.width > static_cast<int>(kMaxLength - 1)) return invalid("anchura");
      d.width = static_cast<uint16_t>(row.width);
      break;
    case 'N':
      // A numeric width fits one byte, and the decimals must leave at least one position: width 5
      // allows up to 4 decimals. readDbfHeader refuses the same case on reading.
      if (row.width < 1 || row.width > 255) return invalid("anchura");
      if (row.decimals < 0 || row.decimals >= row.width) return invalid("decimales");
      d.width = static_cast<uint16_t>(row.width);
      d.decimals = static_cast<uint8_t>(row.decimals);
      break;
    case 'D':
      // Date and memo widths are fixed, matching the widths readDbfHeader accepts.
      if (row.width != 8) return invalid("un campo fecha tiene anchura 8");
      d.width = 8;
      break;
    case 'M':
      if (row.width != 10) return invalid("un campo memo tiene anchura 10");
      d.width = 10;
      break;
    default:
      return invalid("tipo desconocido");
  }
  return d;
}

// Zero-filling first leaves the reserved bytes 12 to 15 and 18 to 31 at 0.
void encodeDescriptor(const FieldDescriptor& d, std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), uint8_t{0});
  std::copy(d.name.begin(), d.name.end(), out.begin());  // 0: name, zero padded to 11
  out[11] = static_cast<uint8_t>(d.type);                // 11: type letter
  // 16: width; 17: decimals, for a character field the width's high byte instead.
  if (d.type == 'C') {
    // Little-endian over bytes 16 and 17: width 300 is stored as 0x2C, 0x01, and readDbfHeader
    // reads character widths back the same way.
    storeLe16(out, 16, d.width);
  } else {
    // Other types never exceed 255 in width, so the low byte is the whole width.
    out[16] = static_cast<uint8_t>(d.width & 0xFF);
    out[17] = d.decimals;
  }
}

// A creation failure names the file as the caller gave it, with the operating system's code.
Status creationError(const Status& cause, const std::string& name) {
  // The cause's own headline ("Error de escritura", ...) gives way to the creation's; its
  // reason in brackets, when it has one, stays.
  const size_t reason = cause.message().find(" (");
  // The tail runs from the first " (" to the end of the cause's message, or is empty when there is
  // none.
  const std::string tail = reason == std::string::npos ? "" : cause.message().substr(reason);
  // Keeps the cause's code, operating-system error and offset, but names the file the caller
  // passed rather than the one the cause named.
  return Status::error(cause.code(), "Error de creaci\xF3n" + tail, name, cause.osError(),
                       cause.offset());
}

}  // namespace

// Linear search of a fixed list of accepted first bytes.
bool isPublishedDbfVersion(uint8_t version) {
  static constexpr uint8_t kVersions[] = {0x02, 0x03, 0x04, 0x05, 0x30, 0x31, 0x43,
                                          0x63, 0x83, 0x8B, 0x8E, 0xCB, 0xF5, 0xFB};
  return std::find(std::begin(kVersions), std::end(kVersions), version) != std::end(kVersions);
}

// Linear search in descriptor order: the first name equal without regard to case wins. The pointer
// lives only as long as `fields` is unchanged.
const FieldDescriptor* DbfHeader::field(const std::string& name) const {
  for (const FieldDescriptor& f : fields) {
    if (rt::equalsNoCase(f.name, name)) return &f;
  }
  return nullptr;
}

// A dot counts as the extension only after the last separator of either kind: "a/t.dbf" gives
// "a/t.fpt" and "d.x/t" gives "d.x/t.fpt".
std::string memoPathFor(const std::string& tablePath) {
  size_t separator = tablePath.find_last_of("/\\");
  size_t dot = tablePath.rfind('.');
  bool hasExtension =
      dot != std::string::npos && (separator == std::string::npos || dot > separator);
  return (hasExtension ? tablePath.substr(0, dot) : tablePath) + ".fpt";
}

Result<DbfHeader> readDbfHeader(File& file) {
  const std::string& name = file.path();
  // Every failure here is kCorrupt with the file's path, operating-system code 0 and the offset of
  // the bad bytes.
  auto corrupt = [&](const std::string& what, uint64_t offset) {
    return Status::error(StatusCode::kCorrupt,
                         "Cabecera de tabla da\xF1"
                         "ada (" +
                             what + ")",
                         name, 0, offset);
  };
  Result<uint64_t> fileSize = file.size();
  if (!fileSize) return fileSize.status();

  DbfHeader header;
  // Reads at most the 32 bytes of `raw` and keeps them, so encodeDbfHeader can write reserved
  // bytes back unchanged.
  Result<size_t> got = file.readAt(0, header.raw);
  if (!got) return got.status();
  if (*got < kHeaderSize) return corrupt("archivo m\xE1s corto que su cabecera", *got);
  std::span<const uint8_t> raw(header.raw);

  header.version = raw[0];  // 0: version
  if (!isPublishedDbfVersion(header.version))
    return corrupt("byte de versi\xF3n desconocido " + hexByte(header.version), 0);
  header.year = raw[1];  // 1: date of the last header write
  header.month = raw[2];
  header.day = raw[3];
  // `raw` always spans 32 bytes, so the loads at 4, 8 and 10 lie inside it.
  header.recordCount = *loadLe32(raw, 4);    // 4: record count
  header.headerLength = *loadLe16(raw, 8);   // 8: header length
  header.recordLength = *loadLe16(raw, 10);  // 10: record length

  const size_t headerLength = header.headerLength;
  // At least one field is required (minimum 66), and the rest must split into whole descriptors.
  // 98 gives (98 - 34) / 32 = 2 fields; 99 is refused.
  if (headerLength < kHeaderSize + kDescriptorSize + kTerminatorSize ||
      (headerLength - kHeaderSize - kTerminatorSize) % kDescriptorSize != 0) {
    return corrupt("longitud de cabecera " + std::to_string(headerLength) +
                       " distinta de 32 + 32 x campos + 2",
                   8);
  }
  const size_t fieldCount = (headerLength - kHeaderSize - kTerminatorSize) / kDescriptorSize;
  // The file size is checked before the buffer of headerLength bytes is allocated and read.
  if (*fileSize < headerLength) return corrupt("archivo m\xE1s corto que su cabecera", *fileSize);

  // The whole header is read again from offset 0, so descriptor positions index the buffer just as
  // they index the file.
  std::vector<uint8_t> bytes(headerLength);
  got = file.readAt(0, bytes);
  if (!got) return got.status();
  if (*got < headerLength) return corrupt("archivo m\xE1s corto que su cabecera", *got);

  // The terminator marks the end of the descriptors; it must sit where the header length says.
  for (size_t k = 0; k < fieldCount; ++k) {
    // A terminator at the start of any descriptor slot means fewer fields than the length claims;
    // the message gives k, the count of descriptors before it.
    if (bytes[kHeaderSize + k * kDescriptorSize] == kDbfTerminator) {
      return corrupt("longitud de cabecera " + std::to_string(headerLength) + " para " +
                         std::to_string(k) + " campos",
                     8);
    }
  }
  const size_t terminatorAt = kHeaderSize + fieldCount * kDescriptorSize;
  // terminatorAt equals headerLength - 2. Only the 0x0D is checked, not the zero after it.
  if (bytes[terminatorAt] != kDbfTerminator) return corrupt("falta el terminador", terminatorAt);

  size_t offset = 1;  // byte 0 of a record is the deletion flag
  for (size_t k = 0; k < fieldCount; ++k) {
    const size_t at = kHeaderSize + k * kDescriptorSize;
    std::span<const uint8_t> d(bytes.data() + at, kDescriptorSize);
    FieldDescriptor field;
    // The name stops at the first zero or after 11 bytes. It is not upper-cased here, so lookups
    // go through field(), which ignores case.
    for (size_t i = 0; i < 11 && d[i] != 0; ++i) field.name.push_back(static_cast<char>(d[i]));
    if (field.name.empty()) return corrupt("campo sin nombre", at);
    field.type = static_cast<char>(d[11]);
    switch (field.type) {
      case 'C':
        field.width = *loadLe16(d, 16);
        break;
      case 'N':
        field.width = d[16];
        field.decimals = d[17];
        // Width 0 is left to the common check below, with its own message.
        if (field.width > 0 && field.decimals >= field.width)
          return corrupt("los decimales del campo " + field.name + " llenan su anchura", at + 17);
        break;
      case 'D':
        field.width = d[16];
        if (field.width != 8)
          return corrupt("campo fecha " + field.name + " de anchura distinta de 8", at + 16);
        break;
      case 'M':
        field.width = d[16];
        if (field.width != 10)
          return corrupt("campo memo " + field.name + " de anchura distinta de 10", at + 16);
        break;
      default:
        return corrupt("tipo desconocido del campo " + field.name, at + 11);
    }
    if (field.width == 0) return corrupt("campo " + field.name + " de anchura 0", at + 16);
    // Each field must end inside the record. With record length 11 and widths 8 and 3, the second
    // field starts at 9 and would end at 12, so it is refused.
    if (offset + field.width > header.recordLength)
      return corrupt("campo " + field.name + " fuera del registro", at + 16);
    field.offset = static_cast<uint16_t>(offset);
    offset += field.width;
    header.fields.push_back(std::move(field));
  }
  // After the loop, offset is 1 plus the sum of the widths, and the record length must equal it
  // exactly, with no slack bytes.
  if (offset != header.recordLength) {
    return corrupt("longitud de registro " + std::to_string(header.recordLength) +
                       " distinta de 1 + la suma de las anchuras (" + std::to_string(offset) + ")",
                   10);
  }
  return header;
}

std::array<uint8_t, 32> encodeDbfHeader(const DbfHeader& header) {
  // Starting from `raw` keeps bytes 12 to 27 and 29 to 31 as last read; for a DbfHeader never read
  // they are zero.
  std::array<uint8_t, 32> out = header.raw;
  std::span<uint8_t> bytes(out);
  rt::Ymd ymd = rt::ymdOf(rt::today());
  out[0] = header.version;                                             // 0: version
  // The clamp keeps the offset from 1900 inside the byte's range 0 to 255.
  out[1] = static_cast<uint8_t>(std::clamp(ymd.year - 1900, 0, 255));  // 1: year - 1900
  out[2] = static_cast<uint8_t>(ymd.month);                            // 2: month
  out[3] = static_cast<uint8_t>(ymd.day);                              // 3: day
  storeLe32(bytes, 4, header.recordCount);                             // 4: record count
  storeLe16(bytes, 8, header.headerLength);                            // 8: header length
  storeLe16(bytes, 10, header.recordLength);                           // 10: record length
  out[28] = 0;  // 28: no production index in this system
  return out;
}

Status encodeField(const FieldDescriptor& field, const rt::Value& value,
                   std::span<uint8_t> record) {
  // The bounds check comes first, so a descriptor that does not match this record cannot write
  // past it. Each case also checks type and width before writing anything, so a failure leaves the
  // record as it was.
  if (!inBounds(record.size(), field.offset, field.width)) {
    return Status::error(StatusCode::kInvalidArgument,
                         "Campo " + field.name + " fuera del registro");
  }
  std::span<uint8_t> bytes = record.subspan(field.offset, field.width);
  switch (field.type) {
    case 'C': {
      if (!value.isText()) return wrongType(field, "texto");
      const std::string& text = value.text();
      // Character values never fail on width: a longer text is cut to the field, a shorter one
      // padded with blanks.
      size_t n = std::min(text.size(), bytes.size());
      std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), bytes.begin());
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end(), uint8_t{' '});
      return Status::ok();
    }
    case 'N': {
      if (!value.isNumber()) return wrongType(field, "n\xFAmero");
      // With width 5 and 2 decimals, 12.3 becomes "12.30", which fits exactly, while 123.456
      // rounds to "123.46", which is six characters and fails as data width. A nullopt from
      // decimalText fails the same way.
      std::optional<std::string> text = rt::decimalText(value.number(), field.decimals);
      if (!text || text->size() > bytes.size()) return dataWidth(field);
      storeRightAligned(bytes, *text);
      return Status::ok();
    }
    case 'D': {
      if (!value.isDate()) return wrongType(field, "fecha");
      std::string text = rt::dtos(value.date());
      // The date text must fill the field exactly.
      if (text.size() != bytes.size()) return dataWidth(field);
      std::copy(text.begin(), text.end(), bytes.begin());
      return Status::ok();
    }
    case 'M': {
      if (!value.isNumber()) return wrongType(field, "n\xFAmero de bloque");
      const std::optional<uint32_t> block = memoBlockOf(value);
      if (!block) return dataWidth(field);
      // Block 0 is stored as all blanks, which numberOfFieldText reads back as 0, so the value
      // survives a round trip.
      std::string text = *block == 0 ? "" : std::to_string(*block);
      // 4294967295, the largest block number, has 10 digits, the width of a memo field.
      if (text.size() > bytes.size()) return dataWidth(field);
      storeRightAligned(bytes, text);
      return Status::ok();
    }
    default:
      return Status::error(StatusCode::kInvalidArgument,
                           "Tipo de campo no admitido al escribir: " + field.name);
  }
}

std::optional<uint32_t> memoBlockOf(const rt::Value& stored) {
  // Block numbers are 32 bits wide in the memo file.
  const double block = stored.number();
  // `!(block >= 0)` also refuses NaN, which fails every comparison.
  if (!(block >= 0) || block != std::floor(block) || block > 4294967295.0) return std::nullopt;
  return static_cast<uint32_t>(block);
}

std::string_view fieldBytes(const FieldDescriptor& field, std::span<const uint8_t> record) {
  if (!inBounds(record.size(), field.offset, field.width)) return {};
  // The view points into `record` and is valid only while those bytes live.
  return std::string_view(reinterpret_cast<const char*>(record.data()) + field.offset, field.width);
}

double RecordView::number(const FieldDescriptor& field) const {
  return numberOfFieldText(text(field));
}

// Text that parseDtos rejects, blanks included, gives the default rt::Date.
rt::Date RecordView::date(const FieldDescriptor& field) const {
  return rt::parseDtos(text(field)).value_or(rt::Date{});
}

rt::Value decodeField(const FieldDescriptor& field, std::span<const uint8_t> record) {
  if (!inBounds(record.size(), field.offset, field.width)) return rt::Value();
  // The bytes are copied, so the returned value does not depend on `record`; character text keeps
  // its trailing blanks.
  std::string text(fieldBytes(field, record));
  switch (field.type) {
    case 'C':
      return rt::Value(std::move(text));
    case 'N':
    case 'M':
      // A memo field reads like a numeric one, which gives its block number.
      return rt::Value(numberOfFieldText(text));
    case 'D':
      return rt::Value(rt::parseDtos(text).value_or(rt::Date{}));
    default:
      return rt::Value();
  }
}

Status createTable(const std::string& path, const std::vector<FieldSpec>& rows) {
  std::vector<FieldDescriptor> fields;
  bool hasMemo = false;
  // Starts at 1 for the deletion flag before the first field.
  size_t recordLength = 1;
  for (const FieldSpec& row : rows) {
    Result<FieldDescriptor> d = descriptorOfRow(row);
    if (!d) return Status::error(d.status().code(), d.status().message(), path);
    // The min keeps the offset within 16 bits while an oversized table is still being summed; the
    // length check below refuses such a table anyway.
    d->offset = static_cast<uint16_t>(std::min(recordLength, kMaxLength));
    recordLength += d->width;
    hasMemo = hasMemo || d->type == 'M';
    fields.push_back(std::move(d).value());
  }
  // Three fields give 32 + 96 + 2 = 130.
  const size_t headerLength = kHeaderSize + fields.size() * kDescriptorSize + kTerminatorSize;
  if (fields.empty() || headerLength > kMaxLength || recordLength > kMaxLength) {
    return Status::error(StatusCode::kInvalidArgument,
                         fields.empty() ? "Una tabla necesita un campo" : "Tabla demasiado ancha",
                         path);
  }

  DbfHeader header;
  header.version = hasMemo ? kDbfVersionWithMemo : kDbfVersionPlain;
  header.recordCount = 0;
  header.headerLength = static_cast<uint16_t>(headerLength);
  header.recordLength = static_cast<uint16_t>(recordLength);
  // `header.raw` is all zero here, so the new header's reserved bytes are zero.
  std::array<uint8_t, 32> head = encodeDbfHeader(header);

  // Descriptors, the terminator 0x0D 0x00 and the end-of-file mark, written from offset 32.
  std::vector<uint8_t> body(fields.size() * kDescriptorSize + kTerminatorSize + 1, 0);
  for (size_t k = 0; k < fields.size(); ++k)
    encodeDescriptor(fields[k], std::span(body).subspan(k * kDescriptorSize, kDescriptorSize));
  body[body.size() - 3] = kDbfTerminator;
  body[body.size() - 2] = 0x00;
  body[body.size() - 1] = kDbfEndOfFile;
  const uint8_t endOfFile[1] = {kDbfEndOfFile};

  FileSystem& fs = fileSystem();
  const std::string memoPath = memoPathFor(path);
  // A file of a final name that exists already is held exclusively until the new one replaces
  // it: another process that has it open refuses the creation, as an emptying open would.
  std::vector<std::unique_ptr<File>> replaced;
  // The memo name is held only when the new table has a memo field; otherwise an existing memo
  // file is left alone.
  for (const std::string* name : {&path, &memoPath}) {
    if (name == &memoPath && !hasMemo) continue;
    // kNotFound means nothing needs replacing. Any other failure, such as the file being open
    // elsewhere, refuses the creation.
    Result<std::unique_ptr<File>> held = fs.open(*name, OpenMode::kExclusive);
    if (held) {
      // `replaced` lives to the end of the function, so the exclusive holds last until both files
      // are put in place.
      replaced.push_back(std::move(held).value());
    } else if (held.status().code() != StatusCode::kNotFound) {
      return creationError(held.status(), *name);
    }
  }

  // The new files are written beside their names (tables::FileBeside) and put in place when they
  // are complete, so that a crash in between never leaves a half-written table under its own
  // name for the next start to trip over. Each name is matched in the folder without regard to
  // case, as every path is: an existing entry wins.
  const size_t cut = path.find_last_of("/\\");
  // The folder is the path up to and including its last separator, or the empty string for a bare
  // name.
  Result<std::unique_ptr<Folder>> folder =
      fs.openFolder(cut == std::string::npos ? std::string() : path.substr(0, cut + 1));
  if (!folder) return creationError(folder.status(), path);
  // Takes the resolved name after its last '/', or all of it when there is none, so the spelling
  // of an existing entry is used.
  auto nameOnDisk = [&fs](const std::string& name) {
    const std::string resolved = fs.resolve(name);
    return resolved.substr(resolved.find_last_of('/') + 1);
  };
  // Names already put in place; `fail` removes them, so the table file and its memo file go back
  // out together.
  std::vector<std::string> inPlace;
  auto fail = [&](const Status& cause, const std::string& name) {
    for (const std::string& made : inPlace) (void)(*folder)->removeFile(made);
    return creationError(cause, name);
  };

  Result<FileBeside> data = FileBeside::create(**folder, nameOnDisk(path));
  if (!data) return creationError(data.status(), path);
  File& dataFile = data->file();
  // Writes the header, then the end-of-file mark at headerLength, then cuts the file to
  // headerLength + 1, dropping any longer content. Only after that does the body fill bytes 32 to
  // headerLength.
  if (Status s = dataFile.writeAt(0, head); !s) return fail(s, path);
  if (Status s = dataFile.writeAt(headerLength, endOfFile); !s) return fail(s, path);
  if (Status s = dataFile.truncate(headerLength + 1); !s) return fail(s, path);
  if (Status s = dataFile.writeAt(kHeaderSize, body); !s) return fail(s, path);

  std::optional<FileBeside> memo;
  if (hasMemo) {
    Result<FileBeside> made = FileBeside::create(**folder, nameOnDisk(memoPath));
    if (!made) return fail(made.status(), memoPath);
    memo.emplace(std::move(made).value());
    const auto memoHeader = newMemoHeader();
    if (Status s = memo->file().writeAt(0, memoHeader); !s) return fail(s, memoPath);
    // The memo file is cut to exactly the header from newMemoHeader().
    if (Status s = memo->file().truncate(memoHeader.size()); !s) return fail(s, memoPath);
  }

  // The data file is finished before either file is put in place.
  if (Status s = data->finish(); !s) return fail(s, path);
  if (memo) {
    // The memo file first: a table file in place always has its memo file beside it.
    Status s = memo->putInPlace();
    // The name is recorded even when putInPlace reports failure but left the file in place, so
    // `fail` still removes it.
    if (memo->isInPlace()) inPlace.push_back(memo->name());
    if (!s) return fail(s, memoPath);
  }
  if (Status s = data->putInPlace(); !s) {
    // If the table file fails after the memo file is in place, `fail` removes the memo file as
    // well.
    if (data->isInPlace()) inPlace.push_back(data->name());
    return fail(s, path);
  }
  return Status::ok();
}

}  // namespace tables
