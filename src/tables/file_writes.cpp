/*
 * Applies a list of writes so a failure can be undone. It saves the existing bytes each write will
 * cover below fileSize, then writes in order. On the first failure it restores the saved bytes
 * newest first, and truncates to fileSize if any attempted write reached past it.
 */
#include "tables/internal/file_writes.h"

#include <algorithm>

#include "tables/file.h"

namespace tables {

WriteOutcome writeWithUndo(File& file, uint64_t fileSize, std::span<const FileWrite> writes) {
  std::vector<FileWrite> before;
  before.reserve(writes.size());
  for (const FileWrite& write : writes) {
    FileWrite old{write.offset, {}};
    if (write.offset < fileSize) {
      old.bytes.resize(
          static_cast<size_t>(std::min<uint64_t>(write.bytes.size(), fileSize - write.offset)));
      Result<size_t> got = file.readAt(write.offset, old.bytes);
      // Nothing has been written yet, so the file is reported unchanged.
      if (!got) return {got.status(), true};
      old.bytes.resize(*got);
    }
    before.push_back(std::move(old));
  }
  for (size_t i = 0; i < writes.size(); ++i) {
    Status written = file.writeAt(writes[i].offset, writes[i].bytes);
    if (written) continue;
    bool asItWas = true;
    bool lengthened = false;
    // Restoring from write i down to 0 means that where writes overlap, the earliest saved bytes
    // land last.
    for (size_t j = i + 1; j-- > 0;) {
      if (!before[j].bytes.empty())
        asItWas = file.writeAt(before[j].offset, before[j].bytes).isOk() && asItWas;
      lengthened = lengthened || writes[j].offset + writes[j].bytes.size() > fileSize;
    }
    if (lengthened) asItWas = file.truncate(fileSize).isOk() && asItWas;
    return {std::move(written), asItWas};
  }
  return {};
}

}  // namespace tables
