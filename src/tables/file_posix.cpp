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
#include <array>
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

  Result<size_t> copyFrom(File& source, uint64_t offset, std::span<uint8_t> buffer) override {
    auto* from = dynamic_cast<PosixFile*>(&source);
    if (from == nullptr || kernelCopyRefused_) return File::copyFrom(source, offset, buffer);
    size_t done = 0;
    while (done < buffer.size()) {
      auto in = static_cast<off_t>(offset + done);
      auto out = in;
      ssize_t n = ::copy_file_range(from->fd_, &in, fd_, &out, buffer.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Refused for this pair of files (another file system, a kernel or file system without
        // it): the rest goes through the buffer, and so does every later copy into this file.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
          kernelCopyRefused_ = true;
          auto rest = File::copyFrom(source, offset + done, buffer.subspan(done));
          if (!rest) return rest.status();
          return done + *rest;
        }
        const bool full = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
        return osError(StatusCode::kIoError, full ? "Error de escritura" : "Error al copiar", path_,
                       errno, offset + done);
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  std::string path_;
  bool kernelCopyRefused_ = false;
};

// The entries of the open folder `fd` (read through a descriptor of their own, so that `fd`
// stays as it is); links are followed to tell files from folders, as a listing by path does.
Result<std::vector<FolderEntry>> listOpenFolder(int fd, const std::string& shown) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return osError(StatusCode::kIoError, "Error al leer la carpeta", shown, errno);
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const int err = errno;
    ::close(own);
    return osError(StatusCode::kIoError, "Error al leer la carpeta", shown, err);
  }
  ::rewinddir(dir);
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return osError(StatusCode::kIoError, "Error al leer la carpeta", shown, err);
      break;
    }
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    entry.isHidden = name[0] == '.';
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, 0) == 0) {
      entry.isFolder = S_ISDIR(st.st_mode);
      entry.isPlainFile = S_ISREG(st.st_mode);
      if (entry.isPlainFile) entry.size = static_cast<uint64_t>(st.st_size);
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

// Opens `name` relative to the folder `dirFd` (AT_FDCWD: the current folder) with the share
// lock of `mode`; `shown` names it in errors. `extraFlags` go to the system's open.
Result<std::unique_ptr<File>> openShared(int dirFd, const std::string& name,
                                         const std::string& shown, OpenMode mode, int extraFlags) {
  int flags = (mode == OpenMode::kReadShared ? O_RDONLY : O_RDWR) | O_CLOEXEC | extraFlags;
  // No O_TRUNC: a creation empties the file only once it holds the share lock, so a creation
  // refused because of another open leaves the file untouched.
  if (mode == OpenMode::kCreate) flags |= O_CREAT;
  int fd = ::openat(dirFd, name.c_str(), flags, 0644);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      return osError(StatusCode::kNotFound, "Error de apertura", shown, err);
    if (err == EACCES || err == EPERM || err == EROFS)
      return osError(StatusCode::kAccessDenied, "Error de apertura", shown, err);
    return osError(StatusCode::kIoError, "Error de apertura", shown, err);
  }
  auto file = std::make_unique<PosixFile>(fd, shown);
  short type = mode == OpenMode::kShared || mode == OpenMode::kReadShared ? F_RDLCK : F_WRLCK;
  int err = setLock(fd, type, kShareLockByte, 1, false);
  if (err == EAGAIN || err == EACCES)
    return osError(StatusCode::kSharingViolation, "Archivo en uso", shown, err);
  if (err != 0) return osError(StatusCode::kIoError, "Error de apertura", shown, err);
  if (mode == OpenMode::kCreate) {
    Status truncated = file->truncate(0);
    if (!truncated) return truncated;
  }
  return std::unique_ptr<File>(std::move(file));
}

// As openShared() for the names of the backup's copies: the name exactly as given, a link at it
// never followed (kNotFound), and a creation that makes a new file only.
Result<std::unique_ptr<File>> openNoLink(int dirFd, const std::string& name,
                                         const std::string& shown, OpenMode mode) {
  const int extra = O_NOFOLLOW | (mode == OpenMode::kCreate ? O_EXCL : 0);
  auto opened = openShared(dirFd, name, shown, mode, extra);
  if (!opened && opened.status().osError() == ELOOP) {
    return Status::error(StatusCode::kNotFound, "Error de apertura (un enlace)",
                         opened.status().file(), ELOOP);
  }
  return opened;
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// One component: no separator of the system's and nothing that leads elsewhere.
Status checkName(const std::string& name, const std::string& folder) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Status::error(StatusCode::kInvalidArgument, "Nombre incorrecto", joined(folder, name));
  return Status::ok();
}

class PosixFolder final : public Folder {
 public:
  PosixFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFolder() override { ::close(fd_); }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  Result<std::unique_ptr<File>> openFile(const std::string& name, OpenMode mode) override {
    if (Status bad = checkName(name, path_); !bad) return bad;
    return openNoLink(fd_, name, joined(path_, name), mode);
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (Status bad = checkName(from, path_); !bad) return bad;
    if (Status bad = checkName(to, path_); !bad) return bad;
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0) return Status::ok();
    return osError(StatusCode::kIoError, "Error al renombrar", joined(path_, from), errno);
  }

  Status removeFile(const std::string& name) override {
    if (Status bad = checkName(name, path_); !bad) return bad;
    if (::unlinkat(fd_, name.c_str(), 0) == 0) return Status::ok();
    return osError(StatusCode::kIoError, "Error al borrar", joined(path_, name), errno);
  }

  Status createFolder(const std::string& name) override {
    if (Status bad = checkName(name, path_); !bad) return bad;
    if (::mkdirat(fd_, name.c_str(), 0755) == 0) return Status::ok();
    return osError(StatusCode::kIoError, "Error al crear la carpeta", joined(path_, name), errno);
  }

  Result<std::unique_ptr<Folder>> openFolder(const std::string& name) override {
    if (Status bad = checkName(name, path_); !bad) return bad;
    std::string match = name;
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      auto entries = list();
      if (!entries) return entries.status();
      std::string best;
      for (const FolderEntry& entry : *entries) {
        if (rt::equalsNoCaseAscii(entry.name, name) && (best.empty() || entry.name < best))
          best = entry.name;
      }
      if (!best.empty()) match = best;
    }
    const std::string shown = joined(path_, match);
    const int fd = ::openat(fd_, match.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      // A link there is refused as a folder that is none; it is told as what it is.
      if (err == ENOTDIR && ::fstatat(fd_, match.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        err = ELOOP;
      return osError(err == ENOENT ? StatusCode::kNotFound : StatusCode::kIoError,
                     "Error al abrir la carpeta", shown, err);
    }
    return std::unique_ptr<Folder>(std::make_unique<PosixFolder>(fd, shown));
  }

  Result<std::vector<FolderEntry>> list() override { return listOpenFolder(fd_, path_); }

  std::optional<EntryId> entryId(const std::string& name) override {
    if (!checkName(name, path_)) return std::nullopt;
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return EntryId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

  const std::string& path() const override { return path_; }

  Status sync() override {
    for (;;) {
      if (::fsync(fd_) == 0) return Status::ok();
      if (errno != EINTR)
        return osError(StatusCode::kIoError, "Error al escribir en el disco", path_, errno);
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override {
    const std::string resolved = resolve(path);
    return openShared(AT_FDCWD, resolved, resolved, mode, 0);
  }

  Result<std::unique_ptr<File>> openExact(const std::string& path, OpenMode mode) override {
    const std::string resolved = resolveExact(path);
    return openNoLink(AT_FDCWD, resolved, resolved, mode);
  }

  bool exists(const std::string& path) override {
    struct stat st;
    return ::stat(resolve(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool createFolder(const std::string& path) override {
    return ::mkdir(resolve(path).c_str(), 0755) == 0;
  }

  std::vector<FolderEntry> listFolder(const std::string& path) override {
    auto folder = openFolder(path);
    if (!folder) return {};
    auto entries = (*folder)->list();
    if (!entries) return {};
    return std::move(entries).value();
  }

  Result<std::unique_ptr<Folder>> openFolder(const std::string& path) override {
    std::string resolved = resolve(path);
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    if (resolved.empty()) resolved.assign(1, '.');
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      return osError(err == ENOENT ? StatusCode::kNotFound : StatusCode::kIoError,
                     "Error al abrir la carpeta", resolved, err);
    }
    return std::unique_ptr<Folder>(std::make_unique<PosixFolder>(fd, resolved));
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

Result<size_t> File::copyFrom(File& source, uint64_t offset, std::span<uint8_t> buffer) {
  auto read = source.readAt(offset, buffer);
  if (!read || *read == 0) return read;
  if (Status written = writeAt(offset, buffer.first(*read)); !written) return written;
  return *read;
}

std::string systemPath(const std::string& path) {
  std::string program = path;
  std::replace(program.begin(), program.end(), '\\', '\0');
  return program;
}

std::string listedPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  for (char c : name) path += c == '\\' ? '\0' : c;
  return path;
}

}  // namespace tables
