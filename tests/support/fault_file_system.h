// A FileSystem for tests that wraps another one and injects faults: the Nth read, write, sync,
// truncate, size, lock, unlock, open, rename or folder sync (counted from the moment the fault is
// armed, over every File opened through this wrapper) fails once or from then on, and opens can be
// refused. A failing write or read may be torn: a prefix of it reaches the file (or the buffer)
// before the error. The wrapper can also stop dead after its Nth write, as a process killed at that
// moment would: nothing after it reaches the files. It counts each kind of operation so a test can
// loop "fail operation N, N + 1, ..." until the work completes.
//
// Files and folders opened through the wrapper share its state; they may outlive the wrapper.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tables/file.h"

namespace testing_support {

// kSync is a file's sync, kSyncFolder the sync of a folder opened through openFolder().
enum class FaultOp {
  kRead,
  kWrite,
  kSync,
  kTruncate,
  kLock,
  kOpen,
  kUnlock,
  kSize,
  kRename,
  kSyncFolder
};
inline constexpr size_t kFaultOpCount = 10;

enum class FaultRepeat { kOnce, kAlways };

// What a failing write or read does before it reports the error.
enum class FaultShape {
  kWhole,  // nothing of it happens
  kTorn,   // the first half of its bytes are written (read), then the error
};

class FaultFileSystem final : public tables::FileSystem {
 public:
  explicit FaultFileSystem(tables::FileSystem& inner);

  // The `n`th operation of kind `op` from now on (1 = the next one) fails; with kAlways every
  // later one of that kind fails too. Failures are StatusCode::kIoError with errno EIO (ENOSPC
  // for writes); a failed lock is kIoError too, a failed open kSharingViolation unless
  // refuseOpens() chose another code.
  void failNth(FaultOp op, uint64_t n, FaultRepeat repeat = FaultRepeat::kOnce,
               FaultShape shape = FaultShape::kWhole);
  // The first `n` writes from now on reach the files; the next one (torn when `shape` says so)
  // and every operation after it fail, opens, renames and removals included: the files stay as
  // they were at that moment.
  void stopAfterWrites(uint64_t n, FaultShape shape = FaultShape::kWhole);
  // From now on the disk is full: every write that would lengthen its file fails with ENOSPC
  // (torn when `shape` says so); writes inside a file go through.
  void fillDisk(FaultShape shape = FaultShape::kWhole);
  // Runs `action` just before the `n`th operation of kind `op` from now on (1 = the next one),
  // once: a test changes the disk at that moment, as another process might.
  void beforeNth(FaultOp op, uint64_t n, std::function<void()> action);
  // Whether the wrapper has stopped.
  bool stopped() const;
  // Every open (of a path containing `pathPart`, when given) fails with `code`.
  void refuseOpens(tables::StatusCode code = tables::StatusCode::kSharingViolation,
                   std::string pathPart = {});
  // Every listing of the folder opened through openFolder() under the path `folder` (as the
  // inner file system resolved it) fails as a folder one may not read fails.
  void refuseListings(std::string folder);
  // Removes every armed fault and refusal, a stop and a full disk; the counts stay.
  void clearFaults();
  // Operations of kind `op` that were attempted (failed ones included) since construction or
  // the last resetCounts().
  uint64_t count(FaultOp op) const;
  void resetCounts();
  // Number of failures injected so far.
  uint64_t injected() const;

  tables::Result<std::unique_ptr<tables::File>> open(const std::string& path,
                                                     tables::OpenMode mode) override;
  bool exists(const std::string& path) override;
  bool createFolder(const std::string& path) override;
  std::vector<tables::FolderEntry> listFolder(const std::string& path) override;
  bool isFolder(const std::string& path) override;
  bool removeFile(const std::string& path) override;
  tables::Status rename(const std::string& from, const std::string& to) override;
  std::string resolve(const std::string& path) override;
  // Counted, refused and failed as open().
  tables::Result<std::unique_ptr<tables::File>> openExact(const std::string& path,
                                                          tables::OpenMode mode) override;
  tables::Status renameExact(const std::string& from, const std::string& to) override;
  std::optional<tables::EntryId> entryIdExact(const std::string& path) override;
  bool isLink(const std::string& path) override;
  // Folders opened through the wrapper: their files are wrapped, their opens counted, refused
  // and failed as open(), their renames as rename(), their syncs as kSyncFolder, their removals
  // and creations stop.
  tables::Result<std::unique_ptr<tables::Folder>> openFolder(const std::string& path) override;

  struct State;

 private:
  tables::Result<std::unique_ptr<tables::File>> wrapOpen(
      const std::string& path,
      const std::function<tables::Result<std::unique_ptr<tables::File>>()>& inner);

  tables::FileSystem& inner_;
  std::shared_ptr<State> state_;
};

// Installs a file system for the lifetime of the scope and restores the real one afterwards.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(tables::FileSystem& fs) { tables::setFileSystem(&fs); }
  ~ScopedFileSystem() { tables::setFileSystem(nullptr); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
};

}  // namespace testing_support
