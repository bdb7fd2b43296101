// Feeds arbitrary bytes to the index reader as an index file of the journal or the help table,
// walks every tag both ways, searches, and changes it once; any crash, overflow or endless loop
// is a fault. Seeds: fuzz/corpus/cdx_reader (files the engine built; see fuzz/README.md).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/memory_file.h"
#include "tables/internal/cdx.h"

namespace {

const std::vector<tables::FieldDescriptor>& fields() {
  static const std::vector<tables::FieldDescriptor> f = {
      {"NUMERO", 'N', 15, 0, 1}, {"FECHA", 'D', 8, 0, 16},     {"COMO", 'C', 100, 0, 27},
      {"QUE", 'C', 100, 0, 127}, {"NOMBREPRO", 'C', 50, 0, 1},
  };
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the open mode, the rest is the file.
  const auto mode = data[0] & 1 ? tables::OpenMode::kShared : tables::OpenMode::kExclusive;
  auto file = std::make_unique<testing_support::MemoryFile>(
      std::vector<uint8_t>(data + 1, data + size), "00000001.cdx");
  auto index = tables::IndexFile::open(std::move(file), mode, fields());
  if (!index) return 0;
  for (size_t t = 0; t < (*index)->tagCount(); ++t) {
    tables::IndexTag& tag = (*index)->tag(t);
    auto e = tag.first();
    for (int n = 0; e && e->has_value() && n < 2000; ++n) e = tag.next(**e);
    e = tag.last();
    for (int n = 0; e && e->has_value() && n < 2000; ++n) e = tag.previous(**e);
    // Batches of entries and of the first entries of runs, as the value lists read them.
    for (const bool runHeads : {true, false}) {
      std::optional<tables::KeyEntry> after;
      for (int n = 0; n < 200; ++n) {
        auto batch = tag.scan(after, 9, runHeads);
        if (!batch || batch->size() < 9) break;
        after = batch->back();
      }
    }
    (void)tag.keyCount();
    (void)tag.seek(std::string(tag.keyLength() / 2, 'M'));
    const tables::KeyEntry entry{std::string(tag.keyLength(), 'Q'), 77};
    if (tag.insert(entry)) {
      (void)tag.position(entry);
      (void)tag.remove(entry);
    }
    auto first = tag.first();
    if (first && first->has_value()) (void)tag.remove(**first);
  }
  return 0;
}
