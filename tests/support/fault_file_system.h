// A FileSystem for tests that wraps another one and injects faults: the Nth read, write, sync,
// truncate or lock (counted from the moment the fault is armed, over every File opened through
// this wrapper) fails once or from then on, and opens can be refused. It also counts each kind
// of operation so a test can loop "fail operation N, N + 1, ..." until the work completes.
//
// Files opened through the wrapper share its state; they may outlive the wrapper.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tables/file.h"

namespace testing_support {

enum class FaultOp { kRead, kWrite, kSync, kTruncate, kLock, kOpen };
inline constexpr size_t kFaultOpCount = 6;

enum class FaultRepeat { kOnce, kAlways };

class FaultFileSystem final : public tables::FileSystem {
 public:
  explicit FaultFileSystem(tables::FileSystem& inner);

  // The `n`th operation of kind `op` from now on (1 = the next one) fails; with kAlways every
  // later one of that kind fails too. Failures are StatusCode::kIoError with errno EIO (ENOSPC
  // for writes); a failed lock is kIoError too, a failed open kSharingViolation unless
  // refuseOpens() chose another code.
  void failNth(FaultOp op, uint64_t n, FaultRepeat repeat = FaultRepeat::kOnce);
  // Every open (of a path containing `pathPart`, when given) fails with `code`.
  void refuseOpens(tables::StatusCode code = tables::StatusCode::kSharingViolation,
                   std::string pathPart = {});
  // Removes every armed fault and refusal; the counts stay.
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
  std::string resolve(const std::string& path) override;
  // Counted, refused and failed as open().
  tables::Result<std::unique_ptr<tables::File>> openExact(const std::string& path,
                                                          tables::OpenMode mode) override;
  tables::Status renameExact(const std::string& from, const std::string& to) override;
  std::optional<tables::EntryId> entryIdExact(const std::string& path) override;
  bool isLink(const std::string& path) override;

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
