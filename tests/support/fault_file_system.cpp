#include "support/fault_file_system.h"

#include <cerrno>

namespace testing_support {

using tables::File;
using tables::LockKind;
using tables::LockWait;
using tables::Result;
using tables::Status;
using tables::StatusCode;

struct FaultFileSystem::State {
  struct Fault {
    bool armed = false;
    uint64_t at = 0;  // count value at which the failure starts
    FaultRepeat repeat = FaultRepeat::kOnce;
  };
  std::array<uint64_t, kFaultOpCount> counts{};
  std::array<Fault, kFaultOpCount> faults{};
  bool refuse = false;
  StatusCode refuseCode = StatusCode::kSharingViolation;
  std::string refusePathPart;
  uint64_t injected = 0;

  // Counts one operation of kind `op`; true when it is to fail.
  bool hit(FaultOp op) {
    size_t i = static_cast<size_t>(op);
    uint64_t n = ++counts[i];
    Fault& f = faults[i];
    if (!f.armed) return false;
    bool fail = f.repeat == FaultRepeat::kAlways ? n >= f.at : n == f.at;
    if (fail) ++injected;
    return fail;
  }
};

namespace {

Status injectedFailure(const std::string& what, const std::string& path, int err = EIO) {
  return Status::error(StatusCode::kIoError, "injected " + what + " failure", path, err);
}

class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> inner, std::shared_ptr<FaultFileSystem::State> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}

  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> out) override {
    if (state_->hit(FaultOp::kRead)) return injectedFailure("read", path());
    return inner_->readAt(offset, out);
  }
  Status writeAt(uint64_t offset, std::span<const uint8_t> data) override {
    if (state_->hit(FaultOp::kWrite)) return injectedFailure("write", path(), ENOSPC);
    return inner_->writeAt(offset, data);
  }
  Result<uint64_t> size() override { return inner_->size(); }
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
    return inner_->unlock(offset, length);
  }
  const std::string& path() const override { return inner_->path(); }

 private:
  std::unique_ptr<File> inner_;
  std::shared_ptr<FaultFileSystem::State> state_;
};

}  // namespace

FaultFileSystem::FaultFileSystem(tables::FileSystem& inner)
    : inner_(inner), state_(std::make_shared<State>()) {}

void FaultFileSystem::failNth(FaultOp op, uint64_t n, FaultRepeat repeat) {
  size_t i = static_cast<size_t>(op);
  state_->faults[i] = State::Fault{true, state_->counts[i] + n, repeat};
}

void FaultFileSystem::refuseOpens(StatusCode code, std::string pathPart) {
  state_->refuse = true;
  state_->refuseCode = code;
  state_->refusePathPart = std::move(pathPart);
}

void FaultFileSystem::clearFaults() {
  state_->faults = {};
  state_->refuse = false;
}

uint64_t FaultFileSystem::count(FaultOp op) const {
  return state_->counts[static_cast<size_t>(op)];
}

void FaultFileSystem::resetCounts() {
  // Armed faults keep their distance from the current count.
  for (size_t i = 0; i < kFaultOpCount; ++i) {
    if (state_->faults[i].armed) state_->faults[i].at -= state_->counts[i];
    state_->counts[i] = 0;
  }
}

uint64_t FaultFileSystem::injected() const { return state_->injected; }

Result<std::unique_ptr<File>> FaultFileSystem::open(const std::string& path,
                                                    tables::OpenMode mode) {
  return wrapOpen(path, [&] { return inner_.open(path, mode); });
}

Result<std::unique_ptr<File>> FaultFileSystem::openExact(const std::string& path,
                                                         tables::OpenMode mode) {
  return wrapOpen(path, [&] { return inner_.openExact(path, mode); });
}

Result<std::unique_ptr<File>> FaultFileSystem::wrapOpen(
    const std::string& path, const std::function<Result<std::unique_ptr<File>>()>& inner) {
  bool failNow = state_->hit(FaultOp::kOpen);
  if (state_->refuse &&
      (state_->refusePathPart.empty() || path.find(state_->refusePathPart) != std::string::npos)) {
    ++state_->injected;
    return Status::error(state_->refuseCode, "injected open refusal", path, EACCES);
  }
  if (failNow)
    return Status::error(StatusCode::kSharingViolation, "injected open failure", path, EACCES);
  auto opened = inner();
  if (!opened) return opened.status();
  return std::unique_ptr<File>(std::make_unique<FaultFile>(std::move(opened).value(), state_));
}

bool FaultFileSystem::exists(const std::string& path) { return inner_.exists(path); }
bool FaultFileSystem::createFolder(const std::string& path) { return inner_.createFolder(path); }
std::vector<tables::FolderEntry> FaultFileSystem::listFolder(const std::string& path) {
  return inner_.listFolder(path);
}
bool FaultFileSystem::isFolder(const std::string& path) { return inner_.isFolder(path); }
bool FaultFileSystem::removeFile(const std::string& path) { return inner_.removeFile(path); }
std::string FaultFileSystem::resolve(const std::string& path) { return inner_.resolve(path); }
Status FaultFileSystem::renameExact(const std::string& from, const std::string& to) {
  return inner_.renameExact(from, to);
}
std::optional<tables::EntryId> FaultFileSystem::entryIdExact(const std::string& path) {
  return inner_.entryIdExact(path);
}
bool FaultFileSystem::isLink(const std::string& path) { return inner_.isLink(path); }

}  // namespace testing_support
