/*
 * Wraps another file system so that every file and folder opened through it shares one State,
 * which counts operations by kind and decides at each counted operation whether it goes through to
 * the inner object or gets an injected error. The arming methods store each target as the current
 * count plus an offset. FaultFile and FaultFolder call State::hit before delegating, and every
 * open, from the file system or from a folder, passes through faultyOpen before its result is
 * wrapped. Once a write reaches the stop, that State stays dead until clearFaults, and every
 * counted operation, removal and folder creation fails.
 */
#include "support/fault_file_system.h"

#include <cerrno>
#include <optional>
#include <vector>

namespace testing_support {

using tables::File;
using tables::LockKind;
using tables::LockWait;
using tables::Result;
using tables::Status;
using tables::StatusCode;

// Held through shared_ptr by the file system and by every wrapped file and folder, so the wrappers
// keep it alive after the file system is gone.
struct FaultFileSystem::State {
  struct Fault {
    bool armed = false;
    uint64_t at = 0;  // count value at which the failure starts
    FaultRepeat repeat = FaultRepeat::kOnce;
    FaultShape shape = FaultShape::kWhole;
  };
  // Indexed by the FaultOp value cast to size_t; each count is the 1-based number of the latest
  // operation of that kind since construction or resetCounts.
  std::array<uint64_t, kFaultOpCount> counts{};
  std::array<Fault, kFaultOpCount> faults{};
  bool refuse = false;
  StatusCode refuseCode = StatusCode::kSharingViolation;
  std::string refusePathPart;
  // Total of failures returned so far, of every kind; each branch that returns an injected error
  // increments it.
  uint64_t injected = 0;
  // The stop: armed at a write count; once reached, everything fails.
  Fault stop;
  // Set only by hit when the stop write is reached; only clearFaults clears it.
  bool dead = false;
  std::optional<FaultShape> diskFull;
  struct Planned {
    FaultOp op;
    uint64_t at;
    std::function<void()> action;
  };
  // Each entry runs its action at most once and is erased when it runs.
  std::vector<Planned> planned;
  // Empty means no listing is refused.
  std::string refusedListing;

  // Counts one operation of kind `op`; the shape of its failure, or nothing when it is to go
  // through.
  std::optional<FaultShape> hit(FaultOp op) {
    size_t i = static_cast<size_t>(op);
    // The count goes up before any check, so failed, refused and stopped operations are counted
    // too.
    uint64_t n = ++counts[i];
    for (auto it = planned.begin(); it != planned.end(); ++it) {
      if (it->op == op && it->at == n) {
        // The action is moved out and its entry erased before it runs, and the loop ends right
        // after, so an action that calls beforeNth or causes further operations never uses a stale
        // iterator; only the first matching entry runs on this operation.
        std::function<void()> action = std::move(it->action);
        planned.erase(it);
        action();
        break;
      }
    }
    // Example: stopAfterWrites(2) with 5 writes counted stores 8; writes 6 and 7 pass and write 8
    // makes the state dead.
    if (!dead && op == FaultOp::kWrite && stop.armed && n == stop.at) dead = true;
    if (dead) {
      ++injected;
      // Only the write that caused the stop can be torn; every later operation of any kind fails
      // whole.
      return op == FaultOp::kWrite && n == stop.at ? stop.shape : FaultShape::kWhole;
    }
    Fault& f = faults[i];
    if (!f.armed) return std::nullopt;
    // Example: failNth(kRead, 3) with 10 reads counted stores 13; reads 11 and 12 pass, 13 fails,
    // and with kOnce 14 passes again, while kAlways fails 13 and all after it.
    bool fail = f.repeat == FaultRepeat::kAlways ? n >= f.at : n == f.at;
    if (!fail) return std::nullopt;
    ++injected;
    return f.shape;
  }
  // For the file system's own operations that change what is on disk.
  bool deadNow() {
    if (dead) ++injected;
    return dead;
  }
};

namespace {

// All injected failures made here carry kIoError; only the errno differs.
Status injectedFailure(const std::string& what, const std::string& path, int err = EIO) {
  return Status::error(StatusCode::kIoError, "injected " + what + " failure", path, err);
}

class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> inner, std::shared_ptr<FaultFileSystem::State> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}

  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> out) override {
    if (auto shape = state_->hit(FaultOp::kRead)) {
      // A torn read fills only the first half of out, rounded down, and ignores that read's
      // result; a one-byte buffer gets nothing.
      if (*shape == FaultShape::kTorn) (void)inner_->readAt(offset, out.first(out.size() / 2));
      return injectedFailure("read", path());
    }
    return inner_->readAt(offset, out);
  }
  Status writeAt(uint64_t offset, std::span<const uint8_t> data) override {
    if (auto shape = state_->hit(FaultOp::kWrite)) {
      // Torn only above one byte, so a write is never cut to zero bytes; a 7-byte write leaves its
      // first 3 bytes.
      if (*shape == FaultShape::kTorn && data.size() > 1)
        (void)inner_->writeAt(offset, data.first(data.size() / 2));
      return injectedFailure("write", path(), ENOSPC);
    }
    // Checked only after the write got past hit. Calling inner_->size directly keeps this check
    // out of the kSize count. Example: file of 100 bytes; 10 bytes at 95 end at 105 and fail, 10
    // bytes at 90 end at 100 and go through. When the inner size call fails, the write goes
    // through.
    if (state_->diskFull) {
      auto size = inner_->size();
      if (size && offset + data.size() > *size) {
        ++state_->injected;
        if (*state_->diskFull == FaultShape::kTorn && data.size() > 1)
          (void)inner_->writeAt(offset, data.first(data.size() / 2));
        return injectedFailure("write", path(), ENOSPC);
      }
    }
    return inner_->writeAt(offset, data);
  }
  Result<uint64_t> size() override {
    // Any shape returned counts as failure; shapes only matter for reads and writes.
    if (state_->hit(FaultOp::kSize)) return injectedFailure("size", path());
    return inner_->size();
  }
  Status truncate(uint64_t length) override {
    if (state_->hit(FaultOp::kTruncate)) return injectedFailure("truncate", path());
    return inner_->truncate(length);
  }
  Status sync() override {
    if (state_->hit(FaultOp::kSync)) return injectedFailure("sync", path());
    return inner_->sync();
  }
  Status lock(uint64_t offset, uint64_t length, LockKind kind, LockWait wait) override {
    if (state_->hit(FaultOp::kLock)) return injectedFailure("lock", path());
    return inner_->lock(offset, length, kind, wait);
  }
  Status unlock(uint64_t offset, uint64_t length) override {
    if (state_->hit(FaultOp::kUnlock)) return injectedFailure("unlock", path());
    return inner_->unlock(offset, length);
  }
  const std::string& path() const override { return inner_->path(); }

 private:
  std::unique_ptr<File> inner_;
  std::shared_ptr<FaultFileSystem::State> state_;
};

// Opens through `inner` unless the state fails or refuses the open; `path` is what a refusal
// by path part looks at.
Result<std::unique_ptr<File>> faultyOpen(
    FaultFileSystem::State& state, const std::shared_ptr<FaultFileSystem::State>& shared,
    const std::string& path, const std::function<Result<std::unique_ptr<File>>()>& inner);

class FaultFolder final : public tables::Folder {
 public:
  FaultFolder(std::unique_ptr<tables::Folder> inner, std::shared_ptr<FaultFileSystem::State> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}

  // The path matched by refuseOpens is this folder's path joined to name with '/'; the lambda
  // captures by reference and faultyOpen calls it before returning.
  Result<std::unique_ptr<File>> openFile(const std::string& name, tables::OpenMode mode) override {
    return faultyOpen(*state_, state_, inner_->path() + "/" + name,
                      [&] { return inner_->openFile(name, mode); });
  }
  Status rename(const std::string& from, const std::string& to) override {
    if (state_->hit(FaultOp::kRename)) return injectedFailure("rename", to);
    return inner_->rename(from, to);
  }
  Status removeFile(const std::string& name) override {
    // Removals and folder creations are not counted; they fail only after a stop.
    if (state_->deadNow()) return injectedFailure("remove", name);
    return inner_->removeFile(name);
  }
  Status createFolder(const std::string& name) override {
    if (state_->deadNow()) return injectedFailure("folder creation", name);
    return inner_->createFolder(name);
  }
  Result<std::unique_ptr<tables::Folder>> openFolder(const std::string& name) override {
    // Opening a subfolder is neither counted nor failed; wrapping it makes its files share the
    // same state.
    auto opened = inner_->openFolder(name);
    if (!opened) return opened.status();
    return std::unique_ptr<tables::Folder>(
        std::make_unique<FaultFolder>(std::move(opened).value(), state_));
  }
  Result<std::vector<tables::FolderEntry>> list() override {
    // The inner folder's path must equal the refused folder exactly.
    if (!state_->refusedListing.empty() && inner_->path() == state_->refusedListing) {
      ++state_->injected;
      return Status::error(StatusCode::kAccessDenied, "injected listing refusal", path(), EACCES);
    }
    return inner_->list();
  }
  std::optional<tables::EntryId> entryId(const std::string& name) override {
    return inner_->entryId(name);
  }
  const std::string& path() const override { return inner_->path(); }
  Status sync() override {
    if (state_->hit(FaultOp::kSyncFolder)) return injectedFailure("folder sync", path());
    return inner_->sync();
  }

 private:
  std::unique_ptr<tables::Folder> inner_;
  std::shared_ptr<FaultFileSystem::State> state_;
};

Result<std::unique_ptr<File>> faultyOpen(
    FaultFileSystem::State& state, const std::shared_ptr<FaultFileSystem::State>& shared,
    const std::string& path, const std::function<Result<std::unique_ptr<File>>()>& inner) {
  // hit runs first so the open is counted, and a planned action runs, even when a stop or refusal
  // decides the result. The checks then go in order: stop, refusal, armed open fault.
  bool failNow = state.hit(FaultOp::kOpen).has_value();
  if (state.dead) return Status::error(StatusCode::kIoError, "injected stop", path, EIO);
  if (state.refuse &&
      (state.refusePathPart.empty() || path.find(state.refusePathPart) != std::string::npos)) {
    ++state.injected;
    return Status::error(state.refuseCode, "injected open refusal", path, EACCES);
  }
  if (failNow)
    return Status::error(StatusCode::kSharingViolation, "injected open failure", path, EACCES);
  auto opened = inner();
  if (!opened) return opened.status();
  // The wrapped file gets the shared pointer so it can keep the state alive.
  return std::unique_ptr<File>(std::make_unique<FaultFile>(std::move(opened).value(), shared));
}

}  // namespace

FaultFileSystem::FaultFileSystem(tables::FileSystem& inner)
    : inner_(inner), state_(std::make_shared<State>()) {}

void FaultFileSystem::failNth(FaultOp op, uint64_t n, FaultRepeat repeat, FaultShape shape) {
  size_t i = static_cast<size_t>(op);
  // The target is the current count plus n, so n = 1 is the next operation; it replaces any fault
  // already armed for that kind.
  state_->faults[i] = State::Fault{true, state_->counts[i] + n, repeat, shape};
}

void FaultFileSystem::stopAfterWrites(uint64_t n, FaultShape shape) {
  size_t i = static_cast<size_t>(FaultOp::kWrite);
  // Plus one because the first n writes pass and the following write is the stop: with 4 writes
  // counted and n = 2, writes 5 and 6 pass and write 7 stops.
  state_->stop = State::Fault{true, state_->counts[i] + n + 1, FaultRepeat::kAlways, shape};
}

void FaultFileSystem::fillDisk(FaultShape shape) { state_->diskFull = shape; }

bool FaultFileSystem::stopped() const { return state_->dead; }

void FaultFileSystem::refuseOpens(StatusCode code, std::string pathPart) {
  state_->refuse = true;
  state_->refuseCode = code;
  state_->refusePathPart = std::move(pathPart);
}

void FaultFileSystem::clearFaults() {
  // The counts and the injected total are left as they are.
  state_->faults = {};
  state_->refuse = false;
  state_->stop = {};
  state_->dead = false;
  state_->diskFull.reset();
  state_->planned.clear();
  state_->refusedListing.clear();
}

void FaultFileSystem::refuseListings(std::string folder) {
  state_->refusedListing = std::move(folder);
}

uint64_t FaultFileSystem::count(FaultOp op) const {
  return state_->counts[static_cast<size_t>(op)];
}

void FaultFileSystem::resetCounts() {
  // Armed faults keep their distance from the current count.
  for (size_t i = 0; i < kFaultOpCount; ++i) {
    // Example: a fault at 13 with a count of 10 becomes 3 while the count becomes 0, so it is
    // still the third operation from now.
    if (state_->faults[i].armed) state_->faults[i].at -= state_->counts[i];
    if (i == static_cast<size_t>(FaultOp::kWrite) && state_->stop.armed)
      state_->stop.at -= state_->counts[i];
    for (State::Planned& planned : state_->planned) {
      if (static_cast<size_t>(planned.op) == i) planned.at -= state_->counts[i];
    }
    state_->counts[i] = 0;
  }
}

uint64_t FaultFileSystem::injected() const { return state_->injected; }

Result<std::unique_ptr<File>> FaultFileSystem::open(const std::string& path,
                                                    tables::OpenMode mode) {
  // open and openExact differ only in the inner call; both are counted and failed as kOpen.
  return wrapOpen(path, [&] { return inner_.open(path, mode); });
}

Result<std::unique_ptr<File>> FaultFileSystem::openExact(const std::string& path,
                                                         tables::OpenMode mode) {
  return wrapOpen(path, [&] { return inner_.openExact(path, mode); });
}

Result<std::unique_ptr<File>> FaultFileSystem::wrapOpen(
    const std::string& path, const std::function<Result<std::unique_ptr<File>>()>& inner) {
  return faultyOpen(*state_, state_, path, inner);
}

Result<std::unique_ptr<tables::Folder>> FaultFileSystem::openFolder(const std::string& path) {
  // Not counted and never failed; only wrapped.
  auto opened = inner_.openFolder(path);
  if (!opened) return opened.status();
  return std::unique_ptr<tables::Folder>(
      std::make_unique<FaultFolder>(std::move(opened).value(), state_));
}

void FaultFileSystem::beforeNth(FaultOp op, uint64_t n, std::function<void()> action) {
  // The action runs inside hit after the count is raised but before the failure decision, so a
  // fault or stop armed for the same operation still applies.
  state_->planned.push_back(
      State::Planned{op, state_->counts[static_cast<size_t>(op)] + n, std::move(action)});
}

// exists, listFolder, isFolder, resolve, entryIdExact and isLink go straight to the inner file
// system, uncounted and never failed; refuseListings does not affect listFolder.
bool FaultFileSystem::exists(const std::string& path) { return inner_.exists(path); }
bool FaultFileSystem::createFolder(const std::string& path) {
  // Reports failure as false once stopped, without counting.
  if (state_->deadNow()) return false;
  return inner_.createFolder(path);
}
std::vector<tables::FolderEntry> FaultFileSystem::listFolder(const std::string& path) {
  return inner_.listFolder(path);
}
bool FaultFileSystem::isFolder(const std::string& path) { return inner_.isFolder(path); }
bool FaultFileSystem::removeFile(const std::string& path) {
  if (state_->deadNow()) return false;
  return inner_.removeFile(path);
}
Status FaultFileSystem::rename(const std::string& from, const std::string& to) {
  // rename, renameExact and the folders' renames all share the kRename count.
  if (state_->hit(FaultOp::kRename)) return injectedFailure("rename", to);
  return inner_.rename(from, to);
}
std::string FaultFileSystem::resolve(const std::string& path) { return inner_.resolve(path); }
Status FaultFileSystem::renameExact(const std::string& from, const std::string& to) {
  if (state_->hit(FaultOp::kRename)) return injectedFailure("rename", to);
  return inner_.renameExact(from, to);
}
std::optional<tables::EntryId> FaultFileSystem::entryIdExact(const std::string& path) {
  return inner_.entryIdExact(path);
}
bool FaultFileSystem::isLink(const std::string& path) { return inner_.isLink(path); }

}  // namespace testing_support
