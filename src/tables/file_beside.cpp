/*
 * Gives a new file a hidden ".tmp" name beside its real one and moves it over that name only once
 * it is whole. create() clears any leftover and creates the file, the caller writes through
 * file(), then putInPlace() syncs the file, renames it and syncs the folder. Any path that fails,
 * and the destructor, call discard(), which closes the file and removes it while beside_ says it
 * is still ours.
 */
#include <string_view>
#include <utility>

#include "tables/file.h"

namespace tables {
namespace {

constexpr std::string_view kBesideEnd = ".tmp";

}  // namespace

std::string besideName(const std::string& name) { return "." + name + std::string(kBesideEnd); }

// Needs at least one character between the dot and ".tmp": ".a.tmp" (6 > 5) matches, ".tmp" and
// "..tmp" do not.
bool isBesideName(const std::string& name) {
  return name.size() > 1 + kBesideEnd.size() && name.front() == '.' &&
         name.compare(name.size() - kBesideEnd.size(), kBesideEnd.size(), kBesideEnd) == 0;
}

FileBeside::FileBeside(Folder& folder, std::string name, std::unique_ptr<File> file)
    : folder_(&folder), name_(std::move(name)), file_(std::move(file)) {}

// Clearing beside_ in the source leaves exactly one owner to remove the file beside.
FileBeside::FileBeside(FileBeside&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      beside_(std::exchange(other.beside_, false)),
      inPlace_(other.inPlace_),
      outcome_(std::move(other.outcome_)) {}

FileBeside::~FileBeside() { discard(); }

Result<FileBeside> FileBeside::create(Folder& folder, std::string name) {
  const std::string beside = besideName(name);
  // Folder's kCreate fails when any entry bears the name, so a leftover must go first.
  if (folder.entryId(beside)) (void)folder.removeFile(beside);
  auto opened = folder.openFile(beside, OpenMode::kCreate);
  if (!opened) return opened.status();
  return FileBeside(folder, std::move(name), std::move(opened).value());
}

void FileBeside::discard() {
  file_.reset();
  if (std::exchange(beside_, false)) (void)folder_->removeFile(besideName(name_));
}

Status FileBeside::finish() {
  // A repeated call reports the first outcome again.
  if (!file_) return outcome_;
  outcome_ = file_->sync();
  file_.reset();
  if (!outcome_) discard();
  return outcome_;
}

Status FileBeside::putInPlace() {
  // Still open while it is renamed, so that its share lock keeps it from being taken for a
  // leftover of a write cut short.
  if (file_) {
    outcome_ = file_->sync();
  }
  if (!outcome_) {
    discard();
    return outcome_;
  }
  outcome_ = folder_->rename(besideName(name_), name_);
  file_.reset();
  if (!outcome_) {
    discard();
    return outcome_;
  }
  // The name beside no longer exists, so the destructor must not remove it.
  beside_ = false;
  inPlace_ = true;
  return folder_->sync();
}

}  // namespace tables
