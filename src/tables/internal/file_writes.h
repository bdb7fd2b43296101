// Writes that leave a file whole: the bytes they cover are read first, so that when one of them
// fails the file is given back as it was. The table's records, the index file's pages and the
// memo file's blocks are all written this way.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tables/internal/engine_only.h"
#include "tables/status.h"

namespace tables {

class File;

// Bytes to write at an offset of a file.
struct FileWrite {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// What came of writeWithUndo(): success, or the failure that stopped it (never success when any
// write failed) and whether the file is as it was.
struct WriteOutcome {
  Status status;
  // False only when putting back the old bytes or cutting the file failed as well: part of the
  // writes may have stayed.
  bool fileAsItWas = true;
};

// Writes `writes` in order to `file`, which is `fileSize` bytes long. When one fails (a torn
// write included), the bytes the writes so far covered are put back, last first, and the file is
// cut to `fileSize` when they lengthened it. A failure to read the old bytes writes nothing.
WriteOutcome writeWithUndo(File& file, uint64_t fileSize, std::span<const FileWrite> writes);

}  // namespace tables
