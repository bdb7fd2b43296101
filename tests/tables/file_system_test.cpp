/*
 * Tests the engine's file layer as its callers use it: sharing modes and byte-range locks, both
 * within one process and against a forked child, read and write edges, case-insensitive path
 * resolution and its exact-name variants, folder handles that keep their directory, block copies,
 * listings and the write-beside-then-rename scheme. Most tests work in a ScopedTempDir, and some
 * change into it so that relative backslash paths resolve there. In the cross-process cases,
 * parent and child take turns through signal and waitFor on the child's channel, and each nonzero
 * child return code names the step that failed. FaultFileSystem wraps the real file system to
 * count operations, run hooks before the nth one and fail chosen ones, which lets the FileBeside
 * tests check step order and what each failure leaves behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "tables/file.h"

namespace tables {
namespace {

using testing_support::ChildChannel;
using testing_support::ChildProcess;
using testing_support::FaultFileSystem;
using testing_support::FaultOp;
using testing_support::FaultRepeat;
using testing_support::readWholeFile;
using testing_support::ScopedTempDir;
using testing_support::writeWholeFile;

// The record lock of journal record 1: lock base + header length.
constexpr uint64_t kRecordOneLock = 0x40000000u + 258u;

// Views the string's characters as bytes without copying, so the span is valid only while the
// string lives and is unchanged.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Gives a readable label for SCOPED_TRACE; the switch has no default, so a value outside the
// enumerators falls through to "?".
const char* modeName(OpenMode m) {
  switch (m) {
    case OpenMode::kShared:
      return "shared";
    case OpenMode::kExclusive:
      return "exclusive";
    case OpenMode::kCreate:
      return "create";
    case OpenMode::kReadShared:
      return "read shared";
  }
  return "?";
}

// One row of the sharing matrix: the mode already held, the mode tried next, and whether the
// second open must succeed.
struct SharingCase {
  OpenMode first;
  OpenMode second;
  bool granted;
};

// Only shared-then-shared is granted; every pairing that involves exclusive or create is refused.
// Read-shared is not part of this matrix.
const SharingCase kSharingCases[] = {
    {OpenMode::kShared, OpenMode::kShared, true},
    {OpenMode::kShared, OpenMode::kExclusive, false},
    {OpenMode::kShared, OpenMode::kCreate, false},
    {OpenMode::kExclusive, OpenMode::kShared, false},
    {OpenMode::kExclusive, OpenMode::kExclusive, false},
    {OpenMode::kExclusive, OpenMode::kCreate, false},
    {OpenMode::kCreate, OpenMode::kShared, false},
};

// Two opens in one process exclude each other as two processes would; a refused creation leaves
// the file as it was.
TEST(FileSharing, OpensInOneProcessExcludeEachOther) {
  // Each case gets a fresh directory so that a file left by one pairing cannot affect the next.
  for (const SharingCase& c : kSharingCases) {
    SCOPED_TRACE(std::string(modeName(c.first)) + " then " + modeName(c.second));
    ScopedTempDir dir;
    std::string path = dir.file("t.dbf");
    writeWholeFile(path, "contents");
    auto first = osFileSystem().open(path, c.first);
    ASSERT_TRUE(first) << first.status().toString();
    // A create open empties the file, so the contents are written back; the later check that the
    // file still reads "contents" then tests the refused second open and not the first one.
    if (c.first == OpenMode::kCreate) {
      ASSERT_TRUE((*first)->writeAt(0, bytes("contents")));
    }
    auto second = osFileSystem().open(path, c.second);
    EXPECT_EQ(second.isOk(), c.granted);
    // A refused open must be reported as a sharing violation and must leave the bytes untouched,
    // which matters most when the refused mode is create.
    if (!c.granted) {
      EXPECT_EQ(second.status().code(), StatusCode::kSharingViolation);
      EXPECT_EQ(readWholeFile(path), "contents");
    }
  }
}

TEST(FileSharing, ClosingTheOtherOpenLetsAnExclusiveOpenIn) {
  ScopedTempDir dir;
  std::string path = dir.file("t.dbf");
  writeWholeFile(path, "x");
  {
    // The shared open lives only inside this block; its destruction at the closing brace is what
    // lets the exclusive open below succeed.
    auto shared = osFileSystem().open(path, OpenMode::kShared);
    ASSERT_TRUE(shared);
    EXPECT_FALSE(osFileSystem().open(path, OpenMode::kExclusive));
  }
  EXPECT_TRUE(osFileSystem().open(path, OpenMode::kExclusive));
}

// The same matrix with the first open held by another process.
TEST(FileSharing, OpensInTwoProcessesExcludeEachOther) {
  for (const SharingCase& c : kSharingCases) {
    SCOPED_TRACE(std::string(modeName(c.first)) + " elsewhere, then " + modeName(c.second));
    ScopedTempDir dir;
    std::string path = dir.file("t.dbf");
    writeWholeFile(path, "contents");
    // The child holds its open until the parent signals, so the parent's attempt is guaranteed to
    // overlap it; child codes 1 and 2 mean the child's own open or write failed.
    ChildProcess child([&](ChildChannel& ch) {
      auto f = osFileSystem().open(path, c.first);
      if (!f) return 1;
      if (c.first == OpenMode::kCreate && !(*f)->writeAt(0, bytes("contents"))) return 2;
      ch.signal();
      ch.waitFor();
      return 0;
    });
    // Blocks until the child reports that its open is in place, which is the required order: the
    // parent must not try before the child holds the file.
    ASSERT_TRUE(child.channel().waitFor());
    auto second = osFileSystem().open(path, c.second);
    EXPECT_EQ(second.isOk(), c.granted);
    if (!c.granted) {
      EXPECT_EQ(second.status().code(), StatusCode::kSharingViolation);
      EXPECT_EQ(readWholeFile(path), "contents");
    }
    // Releases the child so that it returns and closes the file; join then yields 0 only if every
    // step in the child succeeded.
    child.channel().signal();
    EXPECT_EQ(child.join(), 0);
  }
}

// A file that the parent closes after the fork is free for the child: the child holds no copy
// of the parent's open file.
TEST(FileSharing, FileClosedByTheParentIsFreeInTheChild) {
  ScopedTempDir dir;
  std::string path = dir.file("t.dbf");
  writeWholeFile(path, "x");
  auto exclusive = osFileSystem().open(path, OpenMode::kExclusive);
  ASSERT_TRUE(exclusive);
  ChildProcess child([&](ChildChannel& ch) {
    ch.waitFor();
    return osFileSystem().open(path, OpenMode::kExclusive) ? 0 : 1;
  });
  // Assigning an error result replaces the held File, so the parent's exclusive open is gone
  // before the child is signalled to try its own.
  exclusive = Status::error(StatusCode::kNotFound, "closed");
  child.channel().signal();
  EXPECT_EQ(child.join(), 0);
}

TEST(FileSharing, CreationEmptiesAnUnopenedFile) {
  ScopedTempDir dir;
  std::string path = dir.file("t.dbf");
  writeWholeFile(path, "old contents");
  // The file held "old contents" and was not open elsewhere, so a create open truncates it to size
  // 0.
  auto f = osFileSystem().open(path, OpenMode::kCreate);
  ASSERT_TRUE(f);
  EXPECT_EQ(*(*f)->size(), 0u);
}

// A file or folder that permissions close is refused as such, never as a sharing violation
// (which would make the open quiet). Root ignores permissions: then a child process that has
// become the unprivileged user "nobody" tries, as a user of the program would.
TEST(FileOpen, DeniedAccessIsAnAccessErrorNotASharingViolation) {
  ScopedTempDir dir;
  const std::string file = dir.file("t.dbf");
  const std::string closed = dir.file("cerrada");
  writeWholeFile(file, "x");
  std::filesystem::create_directory(closed);
  using std::filesystem::perms;
  // The directory itself stays fully writable, so any refusal below comes from the file's or the
  // folder's own permissions.
  std::filesystem::permissions(dir.path(), perms::all);
  std::filesystem::permissions(file, perms::owner_read | perms::group_read | perms::others_read);
  std::filesystem::permissions(
      closed, perms::owner_read | perms::owner_exec | perms::others_read | perms::others_exec);
  struct Case {
    std::string path;
    OpenMode mode;
  };
  const std::vector<Case> cases = {{file, OpenMode::kShared},
                                   {file, OpenMode::kExclusive},
                                   {file, OpenMode::kCreate},
                                   {closed + "/NUEVA.DBF", OpenMode::kCreate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + modeName(c.mode));
    // The child answers: 0 when refused as an access error with EACCES and the file named.
    ChildProcess child([&c](ChildChannel&) {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
      auto f = osFileSystem().open(c.path, c.mode);
      if (f) return 1;
      if (f.status().code() != StatusCode::kAccessDenied) return 2;
      if (f.status().osError() != EACCES) return 3;
      if (f.status().file().empty()) return 4;
      return 0;
    });
    EXPECT_EQ(child.join(), 0);
  }
  // None of the refused opens, the create opens included, may have emptied the read-only file.
  EXPECT_EQ(readWholeFile(file), "x");
}

TEST(FileOpen, MissingFileIsNotFoundUnlessCreated) {
  ScopedTempDir dir;
  for (OpenMode m : {OpenMode::kShared, OpenMode::kExclusive}) {
    auto f = osFileSystem().open(dir.file("missing.dbf"), m);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.status().code(), StatusCode::kNotFound);
  }
  // A create open cannot make the missing folder, so it is also reported as not found, and the
  // status still carries the file name.
  auto inMissingFolder = osFileSystem().open(dir.file("nofolder/t.dbf"), OpenMode::kCreate);
  ASSERT_FALSE(inMissingFolder);
  EXPECT_EQ(inMissingFolder.status().code(), StatusCode::kNotFound);
  EXPECT_FALSE(inMissingFolder.status().file().empty());
  EXPECT_TRUE(osFileSystem().open(dir.file("new.dbf"), OpenMode::kCreate));
}

TEST(FileIo, ReadsShortOnlyAtTheEnd) {
  ScopedTempDir dir;
  auto f = osFileSystem().open(dir.file("t.bin"), OpenMode::kCreate);
  ASSERT_TRUE(f);
  File& file = **f;
  // Writing 4 bytes at offset 4 into an empty file extends it to 4 + 4 = 8 bytes.
  ASSERT_TRUE(file.writeAt(4, bytes("abcd")));
  EXPECT_EQ(*file.size(), 8u);
  std::array<uint8_t, 6> out{};
  // A 6-byte buffer read at offset 4 gets only the 4 bytes up to the end at 8: a short count here
  // marks the end of the file and is not an error.
  auto n = file.readAt(4, out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(out[0], 'a');
  ASSERT_TRUE(file.truncate(5));
  EXPECT_EQ(*file.size(), 5u);
  // After truncating to 5 bytes, a read at offset 10, past the end, returns a count of 0 rather
  // than failing.
  EXPECT_EQ(*file.readAt(10, out), 0u);
  EXPECT_TRUE(file.sync());
}

// Record-style locks belong to the open File: a second open in the same process is refused
// and granted after the unlock; closing the second open does not drop the first one's lock.
TEST(FileLocks, TwoOpensInOneProcessExcludeEachOther) {
  ScopedTempDir dir;
  std::string path = dir.file("t.dbf");
  writeWholeFile(path, "x");
  auto a = osFileSystem().open(path, OpenMode::kShared);
  ASSERT_TRUE(a);
  // File a holds the exclusive one-byte lock on record 1 for the rest of the test.
  ASSERT_TRUE((*a)->lock(kRecordOneLock, 1, LockKind::kExclusive, LockWait::kFailAtOnce));
  {
    auto b = osFileSystem().open(path, OpenMode::kShared);
    ASSERT_TRUE(b);
    Status refused = (*b)->lock(kRecordOneLock, 1, LockKind::kExclusive, LockWait::kFailAtOnce);
    EXPECT_EQ(refused.code(), StatusCode::kLocked);
    // Locks cover only their own byte range, so the neighbouring byte is still free for b.
    EXPECT_TRUE((*b)->lock(kRecordOneLock + 1, 1, LockKind::kExclusive, LockWait::kFailAtOnce));
  }
  // b was destroyed at the closing brace above; a new open c is still refused, which shows that
  // closing b did not drop a's lock.
  auto c = osFileSystem().open(path, OpenMode::kShared);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->lock(kRecordOneLock, 1, LockKind::kExclusive, LockWait::kFailAtOnce).code(),
            StatusCode::kLocked);
  ASSERT_TRUE((*a)->unlock(kRecordOneLock, 1));
  EXPECT_TRUE((*c)->lock(kRecordOneLock, 1, LockKind::kExclusive, LockWait::kFailAtOnce));
}

TEST(FileLocks, SharedLocksAdmitEachOtherButNotAnExclusiveOne) {
  ScopedTempDir dir;
  std::string path = dir.file("t.cdx");
  writeWholeFile(path, "x");
  auto a = osFileSystem().open(path, OpenMode::kShared);
  auto b = osFileSystem().open(path, OpenMode::kShared);
  ASSERT_TRUE(a && b);
  // A one-byte lock at a fixed offset in the index file, shared here between two opens.
  constexpr uint64_t kIndexLock = 0x7FFFFFFE;
  ASSERT_TRUE((*a)->lock(kIndexLock, 1, LockKind::kShared, LockWait::kFailAtOnce));
  EXPECT_TRUE((*b)->lock(kIndexLock, 1, LockKind::kShared, LockWait::kFailAtOnce));
  // After b releases its own shared lock, a's shared lock still blocks b's exclusive request.
  ASSERT_TRUE((*b)->unlock(kIndexLock, 1));
  EXPECT_EQ((*b)->lock(kIndexLock, 1, LockKind::kExclusive, LockWait::kFailAtOnce).code(),
            StatusCode::kLocked);
}

TEST(FileLocks, RecordLockHeldByAnotherProcessIsRefusedThenGranted) {
  ScopedTempDir dir;
  std::string path = dir.file("t.dbf");
  writeWholeFile(path, "x");
  ChildProcess child([&](ChildChannel& ch) {
    auto f = osFileSystem().open(path, OpenMode::kShared);
    if (!f) return 1;
    // Child code 2 means the child could not take the lock, 3 that it could not release it; each
    // signal and wait pair marks one phase for the parent.
    if (!(*f)->lock(kRecordOneLock, 1, LockKind::kExclusive, LockWait::kFailAtOnce)) return 2;
    ch.signal();
    ch.waitFor();
    if (!(*f)->unlock(kRecordOneLock, 1)) return 3;
    ch.signal();
    ch.waitFor();
    return 0;
  });
  ASSERT_TRUE(child.channel().waitFor());
  auto f = osFileSystem().open(path, OpenMode::kShared);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)->lock(kRecordOneLock, 1, LockKind::kExclusive, LockWait::kFailAtOnce).code(),
            StatusCode::kLocked);
  child.channel().signal();
  // Waits for the child to confirm its unlock; only after that may the parent's lock succeed.
  ASSERT_TRUE(child.channel().waitFor());
  EXPECT_TRUE((*f)->lock(kRecordOneLock, 1, LockKind::kExclusive, LockWait::kFailAtOnce));
  child.channel().signal();
  EXPECT_EQ(child.join(), 0);
}

TEST(FileLocks, WaitingLockIsGrantedWhenTheHolderReleases) {
  ScopedTempDir dir;
  std::string path = dir.file("t.dbf");
  writeWholeFile(path, "x");
  constexpr uint64_t kAppendLock = 0x40000000;
  auto holder = osFileSystem().open(path, OpenMode::kShared);
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->lock(kAppendLock, 1, LockKind::kExclusive, LockWait::kFailAtOnce));
  ChildProcess child([&](ChildChannel& ch) {
    auto f = osFileSystem().open(path, OpenMode::kShared);
    if (!f) return 1;
    // The first try must fail at once because the parent holds the lock; a success would return 2.
    if ((*f)->lock(kAppendLock, 1, LockKind::kExclusive, LockWait::kFailAtOnce)) return 2;
    ch.signal();
    // This call blocks until the parent unlocks, and the signal after it tells the parent that the
    // lock was granted.
    if (!(*f)->lock(kAppendLock, 1, LockKind::kExclusive, LockWait::kWaitUntilGranted)) return 3;
    ch.signal();
    return 0;
  });
  ASSERT_TRUE(child.channel().waitFor());
  // The child is now waiting (or about to); it must not get the lock before the release.
  EXPECT_FALSE(child.channel().waitFor(200));
  ASSERT_TRUE((*holder)->unlock(kAppendLock, 1));
  EXPECT_TRUE(child.channel().waitFor());
  EXPECT_EQ(child.join(), 0);
}

TEST(FilePaths, ComponentsResolveWithoutRegardToCase) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  std::filesystem::create_directory("bases");
  writeWholeFile("bases/diario.dbf", "journal");
  FileSystem& fs = osFileSystem();
  // Each component is matched against the existing entries regardless of case, and backslashes
  // become slashes in the resolved path.
  EXPECT_EQ(fs.resolve("BASES\\DIARIO.DBF"), "bases/diario.dbf");
  EXPECT_TRUE(fs.exists("BASES\\DIARIO.DBF"));
  EXPECT_TRUE(fs.exists("Bases\\Diario.dbf"));
  // exists is true only for files, so the folder Bases answers false here while isFolder answers
  // true.
  EXPECT_FALSE(fs.exists("Bases"));
  EXPECT_TRUE(fs.isFolder("BASES\\"));
  auto f = fs.open("BASES\\DIARIO.DBF", OpenMode::kShared);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)->path(), "bases/diario.dbf");
  // A new file keeps the name as given, inside the folder as found.
  ASSERT_TRUE(fs.open("BASES\\00000001.cdx", OpenMode::kCreate));
  EXPECT_TRUE(std::filesystem::exists("bases/00000001.cdx"));
  // Components that do not exist keep their spelling as given; only the separators change.
  EXPECT_EQ(fs.resolve("Nuevo\\Sub\\X.DBF"), "Nuevo/Sub/X.DBF");
  // An absolute path resolves too: the temp directory prefix is kept and only the components below
  // it are case-matched.
  EXPECT_EQ(fs.resolve(dir.path() + "/BASES/Diario.DBF"), dir.path() + "/bases/diario.dbf");
}

TEST(FilePaths, AnExactMatchWinsAndCaseTwinsResolveTheSameWayEveryTime) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  writeWholeFile("ayuda.fpt", "lower");
  writeWholeFile("AYUDA.fpt", "upper");
  FileSystem& fs = osFileSystem();
  EXPECT_EQ(fs.resolve("ayuda.fpt"), "ayuda.fpt");
  EXPECT_EQ(fs.resolve("AYUDA.fpt"), "AYUDA.fpt");
  // With two case twins, a spelling that matches neither exactly resolves to one of them; the next
  // line requires differently cased spellings to agree on the same twin.
  EXPECT_EQ(fs.resolve("Ayuda.FPT"), "AYUDA.fpt");
  EXPECT_EQ(fs.resolve("Ayuda.FPT"), fs.resolve("aYUDA.fpt"));
}

TEST(FilePaths, AListedNameStaysOneComponent) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  std::filesystem::create_directory("Bases");
  std::filesystem::create_directory("Bases/a");
  // On this file system the backslash is an ordinary character, so this is one file named
  // "a\b.txt" inside Bases, beside the folder "a".
  writeWholeFile("Bases/a\\b.txt", "odd name");
  FileSystem& fs = osFileSystem();
  std::vector<FolderEntry> entries = fs.listFolder("bases\\");
  auto it = std::find_if(entries.begin(), entries.end(),
                         [](const FolderEntry& e) { return e.name == "a\\b.txt"; });
  ASSERT_NE(it, entries.end());
  // listedPath joins the listed name so that its backslash stays part of the name instead of
  // reaching into the folder "a"; the 8 bytes opened are "odd name".
  std::string path = listedPath("bases\\", it->name);
  EXPECT_EQ(fs.resolve(path), "Bases/a\\b.txt");
  auto f = fs.open(path, OpenMode::kShared);
  ASSERT_TRUE(f) << f.status().toString();
  EXPECT_EQ(*(*f)->size(), 8u);
}

// The exact names: the folders are matched as everywhere, the last component is not, and a link
// there is never followed.
TEST(FilePaths, ExactNamesNeitherFoldCaseNorFollowLinks) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  ScopedTempDir outside;
  std::filesystem::create_directory("Bases");
  writeWholeFile("Bases/caso.txt", "lower");
  writeWholeFile(outside.file("ajeno.txt"), "outside");
  std::filesystem::create_symlink(outside.file("ajeno.txt"), "Bases/enlace.txt");
  FileSystem& fs = osFileSystem();

  // Not the twin "caso.txt", and a new file under the name as given.
  EXPECT_EQ(fs.openExact("BASES\\CASO.TXT", OpenMode::kExclusive).status().code(),
            StatusCode::kNotFound);
  ASSERT_TRUE(fs.openExact("BASES\\CASO.TXT", OpenMode::kCreate));
  EXPECT_EQ(readWholeFile("Bases/caso.txt"), "lower");
  EXPECT_TRUE(std::filesystem::exists("Bases/CASO.TXT"));
  // The two spellings now name two distinct entries, so their ids differ.
  EXPECT_NE(fs.entryIdExact("bases\\caso.txt"), fs.entryIdExact("bases\\CASO.TXT"));
  // A creation makes a new file only.
  EXPECT_FALSE(fs.openExact("bases\\caso.txt", OpenMode::kCreate));
  EXPECT_EQ(readWholeFile("Bases/caso.txt"), "lower");

  // A link counts as no file and is not created through; a rename replaces the link itself.
  EXPECT_TRUE(fs.isLink("bases\\enlace.txt"));
  EXPECT_FALSE(fs.isLink("bases\\caso.txt"));
  // A symlink is treated as no file for an open, and a create refuses to write through it, so
  // outside/ajeno.txt is never reached.
  EXPECT_EQ(fs.openExact("bases\\enlace.txt", OpenMode::kExclusive).status().code(),
            StatusCode::kNotFound);
  EXPECT_FALSE(fs.openExact("bases\\enlace.txt", OpenMode::kCreate));
  // The rename replaces the link entry itself: afterwards enlace.txt is a plain file holding
  // "lower", the link target is unchanged, and caso.txt no longer exists.
  ASSERT_TRUE(fs.renameExact("bases\\caso.txt", "bases\\enlace.txt"));
  EXPECT_FALSE(fs.isLink("bases\\enlace.txt"));
  EXPECT_EQ(readWholeFile("Bases/enlace.txt"), "lower");
  EXPECT_EQ(readWholeFile(outside.file("ajeno.txt")), "outside");
  EXPECT_FALSE(fs.entryIdExact("bases\\caso.txt"));
}

// A folder opened once stays the folder it was: renamed away and replaced by a link to
// elsewhere, everything done through it still happens in it.
TEST(FileFolders, AnOpenFolderStaysTheFolderWhateverBecomesOfItsPath) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  ScopedTempDir outside;
  std::filesystem::create_directories("Copias/Bases");
  FileSystem& fs = osFileSystem();
  auto top = fs.openFolder("COPIAS");
  ASSERT_TRUE(top) << top.status().toString();
  auto bases = (*top)->openFolder("bases");  // matched without regard to case
  ASSERT_TRUE(bases) << bases.status().toString();
  // The folder handle opened above now refers to the directory that has become Copias/Antes, while
  // the path Copias/Bases points outside through a new symlink.
  std::filesystem::rename("Copias/Bases", "Copias/Antes");
  std::filesystem::create_directory_symlink(outside.path(), "Copias/Bases");

  auto made = (*bases)->openFile("nuevo.dbf", OpenMode::kCreate);
  ASSERT_TRUE(made) << made.status().toString();
  const std::string bytes = "copied";
  ASSERT_TRUE(
      (*made)->writeAt(0, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  // Resetting the file closes it before the rename and the checks of the contents.
  made.value().reset();
  ASSERT_TRUE((*bases)->rename("nuevo.dbf", "Diario.dbf"));
  // The file was created, renamed and then removed inside Copias/Antes; the empty outside
  // directory shows the symlink was never followed.
  EXPECT_EQ(readWholeFile("Copias/Antes/Diario.dbf"), "copied");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  ASSERT_TRUE((*bases)->removeFile("Diario.dbf"));
  EXPECT_TRUE(std::filesystem::is_empty("Copias/Antes"));

  // Through the opened parent, the link is refused as a folder and named as a link.
  auto linked = (*top)->openFolder("Bases");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.status().osError(), ELOOP);
  EXPECT_NE(linked.status().message().find("(es un enlace)"), std::string::npos);
  // A name is one component.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    SCOPED_TRACE(bad);
    // Empty names, dot names and names with a slash would not be single entries of this folder, so
    // they are rejected as invalid arguments before any file system call.
    EXPECT_EQ((*top)->openFile(bad, OpenMode::kCreate).status().code(),
              StatusCode::kInvalidArgument);
  }
  // A listing failure is an error, never an empty list: the folder is gone.
  std::filesystem::remove_all("Copias/Antes");
  std::filesystem::rename("Copias", "Gone");
  std::filesystem::remove_all("Gone");
  // The directory behind top has been deleted, so creating in it fails instead of reporting
  // success.
  EXPECT_FALSE((*top)->createFolder("Otra"));
  EXPECT_EQ(fs.openFolder("Copias").status().code(), StatusCode::kNotFound);
}

// The kernel's copy of a block gives what a read and a write of it give, a short count at the
// source's end included, and a source that is no file of the system goes through the buffer.
TEST(FileCopyFrom, CopiesABlockAsAReadAndAWriteWould) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  // 20000 patterned bytes let any misplaced or missing block show up in the final comparison.
  std::string bytes(20000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  writeWholeFile("s", bytes);
  FileSystem& fs = osFileSystem();
  FaultFileSystem wrapped(fs);
  // The plain FileSystem lets the kernel copy the block; the FaultFileSystem wrapper is a source
  // that is no file of the system, so the copy goes through the buffer.
  for (FileSystem* through : {&fs, static_cast<FileSystem*>(&wrapped)}) {
    SCOPED_TRACE(through == &fs ? "in the kernel" : "through the buffer");
    auto in = through->open("s", OpenMode::kReadShared);
    auto out = fs.open("t", OpenMode::kCreate);
    ASSERT_TRUE(in && out);
    std::vector<uint8_t> buffer(8192);
    std::vector<size_t> steps;
    uint64_t done = 0;
    for (;;) {
      // Copies from offset done at most one buffer's worth of bytes, and a return of 0 marks the
      // end of the source.
      auto copied = (*out)->copyFrom(**in, done, buffer);
      ASSERT_TRUE(copied) << copied.status().toString();
      if (*copied == 0) break;
      steps.push_back(*copied);
      done += *copied;
    }
    // 20000 bytes in 8192-byte steps: 8192 + 8192 = 16384, and the last step is 20000 − 16384 =
    // 3616 bytes.
    EXPECT_EQ(steps, (std::vector<size_t>{8192, 8192, 3616}));
    out.value().reset();
    EXPECT_TRUE(readWholeFile("t") == bytes);
  }
}

TEST(FileFolders, ListingAndOneLevelCreation) {
  ScopedTempDir dir(ScopedTempDir::Chdir::kYes);
  FileSystem& fs = osFileSystem();
  EXPECT_TRUE(fs.createFolder("Bases\\"));
  // Creating an existing folder fails, even though it is spelled in a different case.
  EXPECT_FALSE(fs.createFolder("BASES"));  // exists already
  // Only one level is created at a time: One does not exist, so One\Two cannot be made.
  EXPECT_FALSE(fs.createFolder("One\\Two"));
  writeWholeFile("Bases/Diario.DBF", std::string(259, 'x'));
  writeWholeFile("Bases/.hidden", "");
  std::filesystem::create_directory("Bases/sub");
  std::vector<FolderEntry> entries = fs.listFolder("bases");
  // Hidden entries are listed too; the expected order ".hidden", "Diario.DBF", "sub" follows byte
  // comparison of the names.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, ".hidden");
  EXPECT_TRUE(entries[0].isHidden);
  EXPECT_EQ(entries[1].name, "Diario.DBF");
  EXPECT_TRUE(entries[1].isPlainFile);
  EXPECT_FALSE(entries[1].isHidden);
  EXPECT_EQ(entries[1].size, 259u);
  EXPECT_EQ(entries[2].name, "sub");
  EXPECT_TRUE(entries[2].isFolder);
  EXPECT_FALSE(entries[2].isPlainFile);
  // Through this path call, a missing folder gives an empty list; the folder-handle test above
  // checks that a handle whose folder is gone reports an error instead.
  EXPECT_TRUE(fs.listFolder("missing").empty());
}

TEST(FileSystemHook, InstalledFileSystemIsUsedUntilReset) {
  FaultFileSystem fault(osFileSystem());
  {
    // While the scope lives, fileSystem() returns the fault wrapper; its destruction puts the real
    // file system back.
    testing_support::ScopedFileSystem scope(fault);
    EXPECT_EQ(&fileSystem(), &fault);
  }
  EXPECT_EQ(&fileSystem(), &osFileSystem());
}

// Entries of `folder`, hidden ones included, sorted.
std::vector<std::string> entryNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileBeside, TheNameBesideIsHiddenAndEndsInTmp) {
  // The beside name is the name with a dot in front and ".tmp" after it.
  const std::pair<std::string, std::string> names[] = {
      {"Diario.DBF", ".Diario.DBF.tmp"}, {"a", ".a.tmp"}, {"Hoja_0001.jpg", ".Hoja_0001.jpg.tmp"}};
  for (const auto& [name, beside] : names) {
    EXPECT_EQ(besideName(name), beside);
    EXPECT_TRUE(isBesideName(beside)) << beside;
  }
  // Each is rejected: ".tmp" and "..tmp" have no name between the dot and the suffix, "a.tmp"
  // lacks the leading dot, and ".a.tmpx" has the wrong ending.
  for (const char* other : {".tmp", "..tmp", "a.tmp", ".oculto", ".a.tmpx", "", "."}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(isBesideName(other));
  }
}

// The file takes the name only once it is synced, and the folder is synced after the rename:
// what a write cut short left beside the name goes first.
TEST(FileBeside, TheRenameFollowsTheFilesSyncAndTheFoldersSyncFollowsTheRename) {
  ScopedTempDir dir;
  writeWholeFile(dir.file("t"), "old");
  writeWholeFile(dir.file(".t.tmp"), "left behind by a write cut short");
  FaultFileSystem fault(osFileSystem());
  auto folder = fault.openFolder(dir.path());
  ASSERT_TRUE(folder);
  auto beside = FileBeside::create(**folder, "t");
  ASSERT_TRUE(beside) << beside.status().toString();
  ASSERT_TRUE(beside->file().writeAt(0, bytes("new")));
  // Writing into the beside file leaves the real name untouched until putInPlace.
  EXPECT_EQ(readWholeFile(dir.file("t")), "old");
  // The hooks check the order: by the first rename exactly one file sync has happened, and by the
  // first folder sync the rename is done and t already holds "new".
  fault.beforeNth(FaultOp::kRename, 1, [&] { EXPECT_EQ(fault.count(FaultOp::kSync), 1u); });
  fault.beforeNth(FaultOp::kSyncFolder, 1, [&] {
    EXPECT_EQ(fault.count(FaultOp::kRename), 1u);
    EXPECT_EQ(readWholeFile(dir.file("t")), "new");
  });
  const Status placed = beside->putInPlace();
  ASSERT_TRUE(placed) << placed.toString();
  EXPECT_TRUE(beside->isInPlace());
  EXPECT_EQ(fault.count(FaultOp::kSyncFolder), 1u);
  // The stale .t.tmp is gone as well, so the folder ends with only the name itself.
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"t"});
}

// Each step that fails is reported, and the name bears a whole file: the earlier one while the
// rename has not happened, the new one after it. A failing folder sync is never told as a success.
TEST(FileBeside, EachFailingStepIsReportedAndLeavesAWholeFileUnderTheName) {
  struct Case {
    const char* name;
    FaultOp op;
    const char* under;  // what bears the name afterwards
  };
  const Case cases[] = {
      {"create", FaultOp::kOpen, "old"},
      {"write", FaultOp::kWrite, "old"},
      {"file sync", FaultOp::kSync, "old"},
      {"rename", FaultOp::kRename, "old"},
      {"folder sync", FaultOp::kSyncFolder, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    writeWholeFile(dir.file("t"), "old");
    FaultFileSystem fault(osFileSystem());
    auto folder = fault.openFolder(dir.path());
    ASSERT_TRUE(folder);
    // Fails only the first operation of the chosen kind, so exactly one fault is injected in each
    // case.
    fault.failNth(c.op, 1);
    Status outcome;
    {
      auto beside = FileBeside::create(**folder, "t");
      outcome = beside.status();
      if (beside) outcome = beside->file().writeAt(0, bytes("new"));
      if (outcome) {
        outcome = beside->putInPlace();
        // Only a folder sync failure comes after the rename, so only then is the file in place
        // even though putInPlace reports an error.
        EXPECT_EQ(beside->isInPlace(), c.op == FaultOp::kSyncFolder);
      }
    }
    EXPECT_FALSE(outcome);
    EXPECT_NE(outcome.osError(), 0);
    EXPECT_EQ(fault.injected(), 1u);
    // Every failure before the rename leaves "old" under the name; a failure of the folder sync
    // leaves "new".
    EXPECT_EQ(readWholeFile(dir.file("t")), c.under);
    EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"t"});
  }
}

TEST(FaultFileSystem, FailsTheNthOperationOnceOrAlways) {
  ScopedTempDir dir;
  FaultFileSystem fault(osFileSystem());
  auto f = fault.open(dir.file("t.bin"), OpenMode::kCreate);
  ASSERT_TRUE(f);
  File& file = **f;
  // Fails only the second write: the first and third succeed, and the count includes the failed
  // one, giving 3.
  fault.failNth(FaultOp::kWrite, 2);
  EXPECT_TRUE(file.writeAt(0, bytes("a")));
  Status failed = file.writeAt(1, bytes("b"));
  EXPECT_EQ(failed.code(), StatusCode::kIoError);
  EXPECT_TRUE(file.writeAt(2, bytes("c")));
  EXPECT_EQ(fault.count(FaultOp::kWrite), 3u);

  // With kAlways, every sync from the first one on fails until clearFaults; the faults injected
  // total 1 write + 2 syncs = 3.
  fault.failNth(FaultOp::kSync, 1, FaultRepeat::kAlways);
  EXPECT_FALSE(file.sync());
  EXPECT_FALSE(file.sync());
  fault.clearFaults();
  EXPECT_TRUE(file.sync());
  EXPECT_EQ(fault.injected(), 3u);

  // Refuses opens only for paths naming t.bin, with the given code; an open of another file still
  // goes through.
  fault.refuseOpens(StatusCode::kSharingViolation, "t.bin");
  auto refused = fault.open(dir.file("t.bin"), OpenMode::kShared);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.status().code(), StatusCode::kSharingViolation);
  EXPECT_TRUE(fault.open(dir.file("other.bin"), OpenMode::kCreate));
}

}  // namespace
}  // namespace tables
