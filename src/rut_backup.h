// The backup unit: the block copy and the progress display that the backup window uses. BVBACKUP,
// the window itself, is declared with the other units' procedures in procedures.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/callsite.h"
#include "tables/status.h"

// Called after each block written with done x 100 / size (with its fraction; above 100 when the
// source grew while it was copied).
using ProgressAction = std::function<void(double)>;

inline constexpr int64_t kFileCopyBlockSize = 8192;

// Copies `source` into `target` block by block through tables::fileSystem(). The source is opened
// read-only and shared (others may go on reading and writing it). The copy is written exclusive
// under a hidden name beside the target and takes the target's name only once it is whole and
// written through to the disk, so a copy that fails or is cut short leaves the earlier file of
// that name as it was. The target's name is taken exactly as given (never matched without regard
// to case), and a link of that name is replaced, never written through. A missing or
// non-positive block size means 8192 bytes; an empty progress action reports nothing. Returns
// false when the source cannot be opened, the earlier target is held open by another process
// (or cannot be opened for writing), the copy cannot be created, a read or a write fails, or the
// copy cannot be written through to the disk or put in place, or the folder cannot be written
// through after the rename (the whole copy then bears the name, but might not after a power
// cut); a source that shrank while it was copied ends the copy with what was read, and that is
// a success.
bool FILECOPY(const std::string& source, const std::string& target,
              std::optional<int64_t> blockSize = std::nullopt, const ProgressAction& progress = {},
              rt::CallSite site = {});

// Shows the whole part of `percent` in LABEL_1 (" % completo") and BAR_1 of the window Win_1;
// only while the backup window is open.
void SHOW_IT(double percent, rt::CallSite site = {});

namespace tables {
class Folder;
}  // namespace tables

namespace rut_backup {

// FILECOPY's copy of `source` into the file `name` of `folder`, every open, rename and removal
// made in that folder (never through a path, never through a link), with blocks of
// `blockSize` bytes. The cause when the copy could not be made.
tables::Status copyIntoFolder(const std::string& source, tables::Folder& folder,
                              const std::string& name, size_t blockSize,
                              const ProgressAction& progress);

// Removes every temporary file that a copy cut short left in `folder` (FILECOPY's hidden name
// beside a copy), except one that a copy running now still holds.
void removeLeftovers(tables::Folder& folder);

// The fourteen digits yyyymmddhhmmss of the "Incremental" subfolder, from six readings of the
// runtime's clock (rt::setClock), one for each piece: the year, month and day of the date, then
// the hour, minute and second of the time.
std::string timeStamp();

}  // namespace rut_backup
