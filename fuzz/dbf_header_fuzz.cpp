// Feeds arbitrary bytes to the table header reader as a whole table file, then decodes every
// field of the first records through the descriptors it accepted; any crash, overflow or
// endless loop is a fault. Seeds: fuzz/corpus/dbf_header (see fuzz/README.md).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/memory_file.h"
#include "tables/dbf_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing_support::MemoryFile file(std::vector<uint8_t>(data, data + size), "DIARIO.DBF");
  auto header = tables::readDbfHeader(file);
  if (!header) return 0;
  // An accepted header promises that every field lies inside a record of recordLength bytes.
  const std::vector<uint8_t>& bytes = file.bytes();
  for (size_t at = header->headerLength, n = 0; n < 8 && at < bytes.size();
       at += header->recordLength, ++n) {
    const size_t length = std::min<size_t>(header->recordLength, bytes.size() - at);
    std::span<const uint8_t> record(bytes.data() + at, length);
    for (const tables::FieldDescriptor& field : header->fields) {
      (void)tables::decodeField(field, record);
    }
  }
  std::vector<uint8_t> record(header->recordLength, tables::kRecordLive);
  for (const tables::FieldDescriptor& field : header->fields) {
    (void)tables::encodeField(field, rt::Value(1234.5), record);
  }
  (void)tables::encodeDbfHeader(*header);
  return 0;
}
