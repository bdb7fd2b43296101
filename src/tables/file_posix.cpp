// The operating system's file system on POSIX.
//
// Share modes are emulated with an open-file-description lock on one reserved byte far beyond
// every lock the engine takes: shared opens hold it shared, exclusive opens and creations hold it
// exclusive. OFD locks belong to the open file description, not to the process, so two opens in
// one process exclude each other as two processes do, and closing one descriptor never drops the
// locks of another.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/text.h"
#include "tables/file.h"

namespace tables {
namespace {

constexpr off_t kShareLockByte = off_t{1} << 62;

bool entryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Splits the program's path into components: '/' and '\' separate; a NUL byte (put there by
// listedPath()) stands for a literal '\' inside a component.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      parts.push_back(current);
      current.clear();
    } else if (c == '\0') {
      current.push_back('\\');
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  return parts;
}

// The on-disk name in `folder` that matches `name` without regard to case: the exact name when
// it exists, otherwise the byte-wise smallest of the case-insensitive matches, so that the same
// entry is picked every time; empty when nothing matches.
std::string matchInFolder(const std::string& folder, const std::string& name) {
  std::string exact = folder.empty()         ? name
                      : folder.back() == '/' ? folder + name
                                             : folder + "/" + name;
  if (entryExists(exact)) return name;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return {};
  std::string best;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string candidate = entry->d_name;
    if (rt::equalsNoCaseAscii(candidate, name) && (best.empty() || candidate < best))
      best = candidate;
  }
  ::closedir(dir);
  return best;
}

std::string causeText(int err) {
  const std::string text = osErrorText(err);
  return text.empty() ? text : " (" + text + ")";
}

Status osError(StatusCode code, const std::string& what, const std::string& path, int err,
               std::optional<uint64_t> offset = std::nullopt) {
  return Status::error(code, what + causeText(err), path, err, offset);
}

int setLock(int fd, short type, off_t offset, off_t length, bool wait) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;  // required for OFD locks
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return osError(StatusCode::kIoError, "Error de lectura", path_, errno, offset + done);
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  Status writeAt(uint64_t offset, std::span<const uint8_t> data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n =
          ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return osError(StatusCode::kIoError, "Error de escritura", path_, errno, offset + done);
      }
      // A write that stores nothing would loop for ever; the disk is full.
      if (n == 0)
        return osError(StatusCode::kIoError, "Error de escritura", path_, ENOSPC, offset + done);
      done += static_cast<size_t>(n);
    }
    return Status::ok();
  }

  Result<uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0)
      return osError(StatusCode::kIoError, "Error al leer el tama\xF1o", path_, errno);
    return static_cast<uint64_t>(st.st_size);
  }

  Status truncate(uint64_t length) override {
    for (;;) {
      if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return Status::ok();
      if (errno != EINTR)
        return osError(StatusCode::kIoError, "Error al truncar", path_, errno, length);
    }
  }

  Status sync() override {
    if (::fdatasync(fd_) == 0) return Status::ok();
    int err = errno;
    // Some file systems support only the full sync.
    if (err == EINVAL && ::fsync(fd_) == 0) return Status::ok();
    return osError(StatusCode::kIoError, "Error al escribir en el disco", path_, err);
  }

  Status lock(uint64_t offset, uint64_t length, LockKind kind, LockWait wait) override {
    int err =
        setLock(fd_, kind == LockKind::kShared ? F_RDLCK : F_WRLCK, static_cast<off_t>(offset),
                static_cast<off_t>(length), wait == LockWait::kWaitUntilGranted);
    if (err == 0) return Status::ok();
    if (err == EAGAIN || err == EACCES)
      return osError(StatusCode::kLocked, "Bloqueo en poder de otro proceso", path_, err, offset);
    return osError(StatusCode::kIoError, "Error de bloqueo", path_, err, offset);
  }

  Status unlock(uint64_t offset, uint64_t length) override {
    int err = setLock(fd_, F_UNLCK, static_cast<off_t>(offset), static_cast<off_t>(length), false);
    if (err == 0) return Status::ok();
    return osError(StatusCode::kIoError, "Error de desbloqueo", path_, err, offset);
  }

  const std::string& path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override {
    return openResolved(resolve(path), mode, 0);
  }

  Result<std::unique_ptr<File>> openExact(const std::string& path, OpenMode mode) override {
    const int extra = O_NOFOLLOW | (mode == OpenMode::kCreate ? O_EXCL : 0);
    auto opened = openResolved(resolveExact(path), mode, extra);
    if (!opened && opened.status().osError() == ELOOP) {
      return Status::error(StatusCode::kNotFound, "Error de apertura (un enlace)",
                           opened.status().file(), ELOOP);
    }
    return opened;
  }

  // Opens a path already matched against the disk; `extraFlags` go to the system's open.
  Result<std::unique_ptr<File>> openResolved(const std::string& resolved, OpenMode mode,
                                             int extraFlags) {
    int flags = (mode == OpenMode::kReadShared ? O_RDONLY : O_RDWR) | O_CLOEXEC | extraFlags;
    // No O_TRUNC: a creation empties the file only once it holds the share lock, so a creation
    // refused because of another open leaves the file untouched.
    if (mode == OpenMode::kCreate) flags |= O_CREAT;
    int fd = ::open(resolved.c_str(), flags, 0644);
    if (fd < 0) {
      int err = errno;
      if (err == ENOENT || err == ENOTDIR)
        return osError(StatusCode::kNotFound, "Error de apertura", resolved, err);
      if (err == EACCES || err == EPERM || err == EROFS)
        return osError(StatusCode::kAccessDenied, "Error de apertura", resolved, err);
      return osError(StatusCode::kIoError, "Error de apertura", resolved, err);
    }
    auto file = std::make_unique<PosixFile>(fd, resolved);
    short type = mode == OpenMode::kShared || mode == OpenMode::kReadShared ? F_RDLCK : F_WRLCK;
    int err = setLock(fd, type, kShareLockByte, 1, false);
    if (err == EAGAIN || err == EACCES)
      return osError(StatusCode::kSharingViolation, "Archivo en uso", resolved, err);
    if (err != 0) return osError(StatusCode::kIoError, "Error de apertura", resolved, err);
    if (mode == OpenMode::kCreate) {
      Status truncated = file->truncate(0);
      if (!truncated) return truncated;
    }
    return std::unique_ptr<File>(std::move(file));
  }

  bool exists(const std::string& path) override {
    struct stat st;
    return ::stat(resolve(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool createFolder(const std::string& path) override {
    return ::mkdir(resolve(path).c_str(), 0755) == 0;
  }

  std::vector<FolderEntry> listFolder(const std::string& path) override {
    std::vector<FolderEntry> entries;
    std::string folder = resolve(path);
    if (folder.empty()) folder.assign(1, '.');
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return entries;
    while (struct dirent* d = ::readdir(dir)) {
      std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry entry;
      entry.name = name;
      entry.isHidden = name[0] == '.';
      struct stat st;
      if (::stat((folder + "/" + name).c_str(), &st) == 0) {
        entry.isFolder = S_ISDIR(st.st_mode);
        entry.isPlainFile = S_ISREG(st.st_mode);
        if (entry.isPlainFile) entry.size = static_cast<uint64_t>(st.st_size);
      }
      entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
  }

  bool isFolder(const std::string& path) override {
    struct stat st;
    return ::stat(resolve(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool removeFile(const std::string& path) override { return ::unlink(resolve(path).c_str()) == 0; }

  Status rename(const std::string& from, const std::string& to) override {
    const std::string target = resolve(to);
    if (::rename(resolve(from).c_str(), target.c_str()) == 0) return Status::ok();
    return osError(StatusCode::kIoError, "Error al renombrar", target, errno);
  }

  Status renameExact(const std::string& from, const std::string& to) override {
    const std::string source = resolveExact(from);
    if (::rename(source.c_str(), resolveExact(to).c_str()) == 0) return Status::ok();
    return osError(StatusCode::kIoError, "Error al renombrar", source, errno);
  }

  std::optional<EntryId> entryIdExact(const std::string& path) override {
    struct stat st;
    if (::lstat(resolveExact(path).c_str(), &st) != 0) return std::nullopt;
    return EntryId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

  bool isLink(const std::string& path) override {
    struct stat st;
    return ::lstat(resolve(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  // The path with its folders matched as resolve() matches them and its last component exactly
  // as given.
  std::string resolveExact(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    std::replace(name.begin(), name.end(), '\0', '\\');
    if (cut == std::string::npos) return name;
    std::string exact = resolve(path.substr(0, cut + 1));
    if (exact.empty() || exact.back() != '/') exact.push_back('/');
    exact.append(name);
    return exact;
  }

  std::string resolve(const std::string& path) override {
    std::vector<std::string> parts = splitPath(path);
    std::string result;
    bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    bool onDisk = true;  // every component so far exists, so matching can go on
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      if (part.empty()) {
        // Keeps a trailing separator ("Bases\") and a leading one; drops doubled ones.
        if (i == 0 && absolute) result.assign(1, '/');
        continue;
      }
      std::string name = part;
      if (onDisk && part != "." && part != "..") {
        std::string match = matchInFolder(result, part);
        if (match.empty()) {
          onDisk = false;
        } else {
          name = match;
        }
      }
      if (!result.empty() && result.back() != '/') result += '/';
      result += name;
    }
    return result;
  }
};

FileSystem* installed = nullptr;

}  // namespace

FileSystem& osFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

FileSystem& fileSystem() { return installed != nullptr ? *installed : osFileSystem(); }

FileSystem* setFileSystem(FileSystem* fs) { return std::exchange(installed, fs); }

std::string listedPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  for (char c : name) path += c == '\\' ? '\0' : c;
  return path;
}

}  // namespace tables
