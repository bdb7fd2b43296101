// The file interface: every access of the table engine (and of the backup) to the operating
// system goes through FileSystem and File, so that tests can wrap them and inject faults.
//
// Share modes follow the platform the files were made for: a shared open lets others open the
// file shared too; an exclusive open (and a creation) is refused while any other open of the
// file exists, and makes every later open fail until it is closed. Refusal is
// StatusCode::kSharingViolation. Two opens inside one process exclude each other exactly as two
// processes do. An open or creation that permissions or a read-only file system refuse is
// StatusCode::kAccessDenied, never a sharing violation. Byte-range locks belong to the open File
// that took them.
//
// Paths are the program's own: "Bases\Diario.dbf". A '\' is a separator, and every component is
// matched against the disk without regard to case (an existing entry wins; a new file gets the
// name as given). Relative paths resolve against the process's current folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tables/status.h"

namespace tables {

enum class OpenMode {
  kShared,      // read and write, others may open shared too
  kExclusive,   // read and write, no other open allowed
  kCreate,      // created or emptied, exclusive
  kReadShared,  // read only, others may open shared too (a file one may read but not write)
};

enum class LockKind { kShared, kExclusive };
enum class LockWait { kFailAtOnce, kWaitUntilGranted };

class File {
 public:
  virtual ~File() = default;

  // Reads up to out.size() bytes at offset; returns the number read (short only at the end).
  virtual Result<size_t> readAt(uint64_t offset, std::span<uint8_t> out) = 0;
  // Writes all of data at offset, lengthening the file when needed.
  virtual Status writeAt(uint64_t offset, std::span<const uint8_t> data) = 0;
  virtual Result<uint64_t> size() = 0;
  virtual Status truncate(uint64_t length) = 0;
  // Writes the file's data through to the disk.
  virtual Status sync() = 0;
  // Byte-range locks. kFailAtOnce answers StatusCode::kLocked when another open holds a
  // conflicting lock.
  virtual Status lock(uint64_t offset, uint64_t length, LockKind kind, LockWait wait) = 0;
  virtual Status unlock(uint64_t offset, uint64_t length) = 0;
  // The path as resolved on disk.
  virtual const std::string& path() const = 0;
  // Copies up to buffer.size() bytes of `source` at `offset` to the same offset of this file and
  // returns the number copied (short only at the source's end), as readAt() and writeAt() would.
  // Where both are files of the operating system the bytes stay inside the kernel; elsewhere, or
  // where the kernel refuses, they pass through `buffer`.
  virtual Result<size_t> copyFrom(File& source, uint64_t offset, std::span<uint8_t> buffer);
};

// Which entry of a disk a name leads to: two names are one entry on a disk that matches names
// without regard to case.
struct EntryId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const EntryId&) const = default;
  auto operator<=>(const EntryId&) const = default;
};

struct FolderEntry {
  std::string name;  // one path component, as listed
  bool isFolder = false;
  bool isPlainFile = false;  // a regular file (not a link to a folder, not a special file)
  bool isHidden = false;     // on Linux: the name begins with '.'
  uint64_t size = 0;
};

// A folder opened once, so that whatever happens later to the path that led to it (a folder
// renamed, or swapped for a link), everything done through it happens in that same folder.
// Names are single components taken exactly as given ('/' is refused, '\' is a character of
// the name) and a link is never followed, neither to a file nor to a folder. Files opened here
// may outlive the Folder.
class Folder {
 public:
  virtual ~Folder() = default;

  // As FileSystem::openExact(): a link at the name is kNotFound, and kCreate makes a new file
  // only (it fails when any entry bears the name).
  virtual Result<std::unique_ptr<File>> openFile(const std::string& name, OpenMode mode) = 0;
  // Puts the entry `from` in the place of `to`, replacing a file or a link of that name in one
  // step; fails when `to` is a folder.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // Removes the file or link `name` (never a folder).
  virtual Status removeFile(const std::string& name) = 0;
  // Makes the subfolder `name`; an error when anything bears the name already.
  virtual Status createFolder(const std::string& name) = 0;
  // Opens the subfolder `name`, matched without regard to case (an exact name wins); a link
  // there is refused, never followed.
  virtual Result<std::unique_ptr<Folder>> openFolder(const std::string& name) = 0;
  // The folder's entries, as FileSystem::listFolder() gives them; a folder that cannot be read
  // is an error, never an empty list.
  virtual Result<std::vector<FolderEntry>> list() = 0;
  // The entry that bears the name (a link itself); none when nothing does.
  virtual std::optional<EntryId> entryId(const std::string& name) = 0;
  // The path the folder was opened by, for messages.
  virtual const std::string& path() const = 0;
  // Writes the folder's entries through to the disk: a rename or a creation inside it survives
  // a power cut only once this has succeeded.
  virtual Status sync() = 0;
};

// The name a file is written under beside `name`, in the same folder, until it is whole: hidden,
// so that no listing of a folder's own files takes it for one of them, and ending in ".tmp", so
// that what a write cut short left behind is known for what it is.
std::string besideName(const std::string& name);
// Whether `name` is of that naming.
bool isBesideName(const std::string& name);

// A new file for the name `name` in `folder`, written beside it (besideName) and put in its place
// only once it is whole and on the disk, so that a failure or a crash at any moment leaves either
// what bore the name before or the whole new file: write through file(), then putInPlace().
// Until putInPlace() has renamed it, the file beside is removed when this goes. The folder must
// outlive it.
class FileBeside {
 public:
  // Creates the file beside `name` (what a write cut short left there is removed first).
  static Result<FileBeside> create(Folder& folder, std::string name);
  FileBeside(FileBeside&& other) noexcept;
  FileBeside& operator=(FileBeside&&) = delete;
  ~FileBeside();

  // REQUIRES: neither finish() nor putInPlace() has been called.
  File& file() { return *file_; }
  const std::string& name() const { return name_; }
  // Writes the file through to the disk and closes it; it stays beside its name. A failure
  // removes it.
  Status finish();
  // Finishes the file when that is not done yet, renames it over `name` and writes the folder
  // through to the disk, so that the rename survives a power cut. A failure before the rename
  // removes the file beside; a failing folder sync is reported although the whole file already
  // bears the name.
  Status putInPlace();
  // Whether putInPlace() has renamed the file (whatever the folder's sync gave).
  bool isInPlace() const { return inPlace_; }

 private:
  FileBeside(Folder& folder, std::string name, std::unique_ptr<File> file);
  void discard();

  Folder* folder_;
  std::string name_;
  std::unique_ptr<File> file_;
  bool beside_ = true;  // the file beside exists and is ours to remove
  bool inPlace_ = false;
  Status outcome_;  // the first failure of finish(), which putInPlace() reports again
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) = 0;
  virtual bool exists(const std::string& path) = 0;
  // Creates one folder level; false when it could not be created or exists already.
  virtual bool createFolder(const std::string& path) = 0;
  // Entries of a folder; empty when it cannot be listed.
  virtual std::vector<FolderEntry> listFolder(const std::string& path) = 0;
  virtual bool isFolder(const std::string& path) = 0;
  // Removes a file; false when it could not be removed.
  virtual bool removeFile(const std::string& path) {
    (void)path;
    return false;
  }
  // Renames the file `from` to `to`, replacing a file of that name, in one step: a reader sees
  // either the old file or the new one under `to`.
  virtual Status rename(const std::string& from, const std::string& to) {
    (void)from;
    return Status::error(StatusCode::kIoError, "Error al renombrar", to);
  }
  // The path with separators mapped and each existing component matched without regard to case.
  virtual std::string resolve(const std::string& path) = 0;

  // For files written beside others that must not be mixed up with them (the backup's copies):
  // the path's folders are matched as everywhere, its last component is taken exactly as given
  // and a link there is never followed.
  //
  // As open(); a link at the name counts as no file (kNotFound), and kCreate makes a new file
  // only: it fails when any entry bears the name, a link included.
  virtual Result<std::unique_ptr<File>> openExact(const std::string& path, OpenMode mode) {
    (void)mode;
    return Status::error(StatusCode::kIoError, "not supported", path);
  }
  // Puts the entry `from` in the place of `to`, replacing what bore that name (a file, or a
  // link itself and not what it leads to); fails when `to` is a folder.
  virtual Status renameExact(const std::string& from, const std::string& to) {
    (void)to;
    return Status::error(StatusCode::kIoError, "not supported", from);
  }
  // The entry that bears the name (a link itself); none when nothing does.
  virtual std::optional<EntryId> entryIdExact(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // Whether the path names a link (to a file or a folder); its folders matched as everywhere.
  virtual bool isLink(const std::string& path) {
    (void)path;
    return false;
  }
  // Opens the folder the path names, its components matched as everywhere; a link there is
  // followed (a folder the user chose may well be one). kNotFound when there is none.
  virtual Result<std::unique_ptr<Folder>> openFolder(const std::string& path) {
    return Status::error(StatusCode::kIoError, "not supported", path);
  }
};

// The process-wide file system: the operating system's unless a test installed another.
FileSystem& fileSystem();
// Installs `fs` (not owned) as the process-wide file system; nullptr restores the real one.
// Returns the one it replaces (nullptr when that was the real one).
FileSystem* setFileSystem(FileSystem* fs);
// The operating system's file system.
FileSystem& osFileSystem();

// The path of the entry `name`, as a folder listing gave it, inside `folder`. The name stays one
// component: a '\' inside it is kept as a character and never becomes a separator.
std::string listedPath(const std::string& folder, const std::string& name);
// The program's path for a path as the operating system writes it: '/' separates and a '\' is a
// character of its component, as in a name a folder listing gave.
std::string systemPath(const std::string& path);

}  // namespace tables
