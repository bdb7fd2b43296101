// The block copy: what reaches the target, which progress values are reported, and when the
// result says the copy could not be made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rut_backup.h"
#include "support/child_process.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "tables/file.h"

namespace {

using testing_support::FaultFileSystem;
using testing_support::FaultOp;
using testing_support::readWholeFile;
using testing_support::ScopedFileSystem;
using testing_support::ScopedTempDir;
using testing_support::writeWholeFile;

// Every entry of `folder` (hidden ones included), sorted.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes that differ from block to block, so a block written twice or out of place shows.
std::string pattern(size_t size, int seed = 0) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 8192 + seed) & 0xFF);
  return s;
}

// What the copy does to the source after its first block has been written.
enum class Change { kNone, kGrow, kShrink };

struct CopyCase {
  const char* name;
  size_t sourceSize;
  std::optional<int64_t> blockSize;
  bool withProgress;
  Change change;
  std::vector<double> progress;  // expected calls
  size_t targetSize;             // bytes the target ends with: a prefix of the (changed) source
};

// The source, after its change, is what the target's bytes are compared with.
constexpr size_t kGrowBy = 20000;
constexpr size_t kShrinkTo = 8192 + 100;

const CopyCase kCopyCases[] = {
    {"EmptySource", 0, 8192, true, Change::kNone, {}, 0},
    {"ExactlyOneBlock", 8192, 8192, true, Change::kNone, {100.0}, 8192},
    {"OneByteMoreThanABlock", 8193, 8192, true, Change::kNone, {8192 * 100.0 / 8193, 100.0}, 8193},
    {"NoBlockSizeMeans8192",
     20000,
     std::nullopt,
     true,
     Change::kNone,
     {8192 * 100.0 / 20000, 16384 * 100.0 / 20000, 100.0},
     20000},
    {"NonPositiveBlockSizeMeans8192",
     8193,
     0,
     true,
     Change::kNone,
     {8192 * 100.0 / 8193, 100.0},
     8193},
    {"SmallBlocks", 2500, 1000, true, Change::kNone, {40.0, 80.0, 100.0}, 2500},
    {"NoProgressAction", 30000, 8192, false, Change::kNone, {}, 30000},
    // Measured at 8292 bytes; the second block reads 8192 of the grown file and ends the loop.
    {"GrowingSource",
     8292,
     8192,
     true,
     Change::kGrow,
     {8192 * 100.0 / 8292, 16384 * 100.0 / 8292},
     16384},
    // Measured at three blocks; cut to 8292, the second read gives 100 bytes, the third none.
    {"ShrinkingSource",
     3 * 8192,
     8192,
     true,
     Change::kShrink,
     {8192 * 100.0 / 24576, 8292 * 100.0 / 24576},
     kShrinkTo},
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class FileCopyCases : public ::testing::TestWithParam<CopyCase> {};

TEST_P(FileCopyCases, CopiesAndReports) {
  const CopyCase& c = GetParam();
  ScopedTempDir dir;
  const std::string source = dir.file("source.bin");
  const std::string target = dir.file("target.bin");
  writeWholeFile(source, pattern(c.sourceSize));

  std::vector<double> calls;
  ProgressAction progress;
  if (c.withProgress) {
    progress = [&](double percent) {
      calls.push_back(percent);
      if (calls.size() != 1) return;
      if (c.change == Change::kGrow) {
        writeWholeFile(source, pattern(c.sourceSize + kGrowBy));
      } else if (c.change == Change::kShrink) {
        writeWholeFile(source, pattern(kShrinkTo));
      }
    };
  }
  EXPECT_TRUE(FILECOPY(source, target, c.blockSize, progress));

  ASSERT_EQ(calls.size(), c.progress.size());
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_DOUBLE_EQ(calls[i], c.progress[i]) << i;
  const std::string copied = readWholeFile(target);
  EXPECT_EQ(copied.size(), c.targetSize);
  EXPECT_TRUE(copied == readWholeFile(source).substr(0, c.targetSize));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileCopyCases, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileCopy, OneByteMoreThanABlockReportsJustUnderAHundredFirst) {
  ScopedTempDir dir;
  writeWholeFile(dir.file("s"), pattern(8193));
  std::vector<double> calls;
  ASSERT_TRUE(FILECOPY(dir.file("s"), dir.file("t"), 8192, [&](double p) { calls.push_back(p); }));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_GT(calls[0], 99.98);
  EXPECT_LT(calls[0], 99.99);
}

TEST(FileCopy, ReplacesALongerTarget) {
  ScopedTempDir dir;
  writeWholeFile(dir.file("s"), "short");
  writeWholeFile(dir.file("t"), pattern(50000));
  ASSERT_TRUE(FILECOPY(dir.file("s"), dir.file("t")));
  EXPECT_EQ(readWholeFile(dir.file("t")), "short");
}

// Failures before the first block: no target is made (or kept as it was) and no progress shows.
TEST(FileCopy, RefusedOpensGiveFalseWithoutProgress) {
  struct Case {
    const char* name;
    std::function<std::string(ScopedTempDir&)> arrange;  // returns the target path
    std::string source = "s";
  };
  ScopedTempDir dir;
  writeWholeFile(dir.file("s"), pattern(10000));
  std::unique_ptr<tables::File> holder;
  const Case cases[] = {
      {"MissingSource", [](ScopedTempDir& d) { return d.file("t1"); }, "absent"},
      {"TargetFolderMissing", [](ScopedTempDir& d) { return d.file("nowhere/t2"); }},
      {"SourceHeldExclusively",
       [&](ScopedTempDir& d) {
         holder = std::move(tables::osFileSystem().open(d.file("s"), tables::OpenMode::kExclusive))
                      .value();
         return d.file("t3");
       }},
      {"TargetHeldOpen",
       [&](ScopedTempDir& d) {
         writeWholeFile(d.file("t4"), "kept");
         holder = std::move(tables::osFileSystem().open(d.file("t4"), tables::OpenMode::kShared))
                      .value();
         return d.file("t4");
       }},
      // The source's own shared open keeps its creation as a target out: nothing is emptied.
      {"SourceIsTarget", [](ScopedTempDir& d) { return d.file("s"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.arrange(dir);
    const std::string before = tables::osFileSystem().exists(target) ? readWholeFile(target) : "";
    int calls = 0;
    EXPECT_FALSE(FILECOPY(dir.file(c.source), target, 8192, [&](double) { ++calls; }));
    EXPECT_EQ(calls, 0);
    holder.reset();
    if (before.empty()) {
      EXPECT_FALSE(tables::osFileSystem().exists(target));
    } else {
      EXPECT_EQ(readWholeFile(target), before);
    }
    // The copy closed the source again: an exclusive open of it succeeds.
    EXPECT_TRUE(tables::osFileSystem().open(dir.file("s"), tables::OpenMode::kExclusive));
  }
}

TEST(FileCopy, ASourceOthersKeepOpenForWritingIsCopied) {
  ScopedTempDir dir;
  writeWholeFile(dir.file("s"), pattern(9000));
  auto other = tables::osFileSystem().open(dir.file("s"), tables::OpenMode::kShared);
  ASSERT_TRUE(other);
  ASSERT_TRUE(FILECOPY(dir.file("s"), dir.file("t")));
  EXPECT_EQ(readWholeFile(dir.file("t")), pattern(9000));
}

// A fault in the middle of the copy is not a success, and the earlier target stays as it was:
// the copy replaces it only once it is whole and on the disk. Nothing is left beside it.
TEST(FileCopy, AFailedReadWriteOrSyncGivesFalseAndLeavesTheEarlierTarget) {
  struct Case {
    const char* name;
    FaultOp op;
    uint64_t nth;
    size_t progressCalls;
  };
  const Case cases[] = {
      {"SecondWriteShort", FaultOp::kWrite, 2, 1},
      {"FirstWriteShort", FaultOp::kWrite, 1, 0},
      {"ThirdReadFails", FaultOp::kRead, 3, 2},
      {"SyncFails", FaultOp::kSync, 1, 3},
  };
  for (const Case& c : cases) {
    for (bool earlier : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier target" : ", no target yet"));
      ScopedTempDir dir;
      writeWholeFile(dir.file("s"), pattern(20000));
      if (earlier) writeWholeFile(dir.file("t"), pattern(9000, 5));
      FaultFileSystem fault(tables::osFileSystem());
      ScopedFileSystem installed(fault);
      fault.failNth(c.op, c.nth);
      size_t calls = 0;
      EXPECT_FALSE(FILECOPY(dir.file("s"), dir.file("t"), 8192, [&](double) { ++calls; }));
      EXPECT_EQ(fault.injected(), 1u);
      EXPECT_EQ(calls, c.progressCalls);
      if (earlier) {
        EXPECT_TRUE(readWholeFile(dir.file("t")) == pattern(9000, 5));
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"s", "t"}));
      } else {
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"s"});
      }
    }
  }
}

// The copy bears the name before its folder is written through to the disk; a folder that cannot
// be written through is no success, although the whole copy is already in place.
TEST(FileCopy, AFolderThatCannotBeWrittenThroughAfterTheRenameGivesFalse) {
  ScopedTempDir dir;
  writeWholeFile(dir.file("s"), pattern(20000));
  writeWholeFile(dir.file("t"), pattern(9000, 5));
  FaultFileSystem fault(tables::osFileSystem());
  ScopedFileSystem installed(fault);
  fault.failNth(FaultOp::kSyncFolder, 1);
  EXPECT_FALSE(FILECOPY(dir.file("s"), dir.file("t"), 8192));
  EXPECT_EQ(fault.injected(), 1u);
  EXPECT_TRUE(readWholeFile(dir.file("t")) == pattern(20000));
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"s", "t"}));
}

// A copy that ends abruptly half way (the process killed) leaves the earlier target whole; the
// next copy succeeds and leaves nothing of the broken one behind.
TEST(FileCopy, ACopyCutShortLeavesTheEarlierTarget) {
  ScopedTempDir dir;
  writeWholeFile(dir.file("s"), pattern(5 * 8192));
  writeWholeFile(dir.file("t"), pattern(3 * 8192, 5));
  const std::string source = dir.file("s");
  const std::string target = dir.file("t");
  testing_support::ChildProcess child([source, target](testing_support::ChildChannel&) {
    int blocks = 0;
    FILECOPY(source, target, 8192, [&](double) {
      if (++blocks == 2) ::_exit(7);
    });
    return 0;
  });
  ASSERT_EQ(child.join(), 7);
  EXPECT_TRUE(readWholeFile(target) == pattern(3 * 8192, 5));
  ASSERT_TRUE(FILECOPY(source, target));
  EXPECT_TRUE(readWholeFile(target) == pattern(5 * 8192));
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"s", "t"}));
}

TEST(FileCopy, GoesThroughTheInstalledFileSystemWithOneReadAndOneWritePerBlock) {
  ScopedTempDir dir;
  writeWholeFile(dir.file("s"), pattern(3 * 8192 + 1));
  FaultFileSystem counting(tables::osFileSystem());
  ScopedFileSystem installed(counting);
  ASSERT_TRUE(FILECOPY(dir.file("s"), dir.file("t")));
  EXPECT_EQ(counting.count(FaultOp::kRead), 4u);
  EXPECT_EQ(counting.count(FaultOp::kWrite), 4u);
}

// A source beyond 4 GiB, made up as it is read, and a target that checks each write lands where
// the bytes belong: sizes and counts must not wrap at 32 bits.
class BigFileSystem final : public tables::FileSystem {
 public:
  static constexpr uint64_t kSize = (uint64_t{5} << 30) + 3;
  static uint8_t byteAt(uint64_t offset) { return static_cast<uint8_t>(offset >> 20); }

  uint64_t written = 0;
  bool inOrder = true;

  class Source final : public tables::File {
   public:
    tables::Result<size_t> readAt(uint64_t offset, std::span<uint8_t> out) override {
      if (offset >= kSize) return size_t{0};
      const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), kSize - offset));
      // Blocks are 1 MiB and aligned: one byte value per block.
      std::memset(out.data(), byteAt(offset), n);
      return n;
    }
    tables::Status writeAt(uint64_t, std::span<const uint8_t>) override {
      return tables::Status::error(tables::StatusCode::kIoError, "read only");
    }
    tables::Result<uint64_t> size() override { return kSize; }
    tables::Status truncate(uint64_t) override { return tables::Status::ok(); }
    tables::Status sync() override { return tables::Status::ok(); }
    tables::Status lock(uint64_t, uint64_t, tables::LockKind, tables::LockWait) override {
      return tables::Status::ok();
    }
    tables::Status unlock(uint64_t, uint64_t) override { return tables::Status::ok(); }
    const std::string& path() const override { return path_; }

   private:
    std::string path_ = "big";
  };

  class Target final : public tables::File {
   public:
    explicit Target(BigFileSystem& fs) : fs_(fs) {}
    tables::Result<size_t> readAt(uint64_t, std::span<uint8_t>) override { return size_t{0}; }
    tables::Status writeAt(uint64_t offset, std::span<const uint8_t> data) override {
      if (offset != fs_.written || data.empty() || data.front() != byteAt(offset) ||
          data.back() != byteAt(offset)) {
        fs_.inOrder = false;
      }
      fs_.written += data.size();
      return tables::Status::ok();
    }
    tables::Result<uint64_t> size() override { return fs_.written; }
    tables::Status truncate(uint64_t) override { return tables::Status::ok(); }
    tables::Status sync() override { return tables::Status::ok(); }
    tables::Status lock(uint64_t, uint64_t, tables::LockKind, tables::LockWait) override {
      return tables::Status::ok();
    }
    tables::Status unlock(uint64_t, uint64_t) override { return tables::Status::ok(); }
    const std::string& path() const override { return path_; }

   private:
    BigFileSystem& fs_;
    std::string path_ = "copy";
  };

  tables::Result<std::unique_ptr<tables::File>> open(const std::string& path,
                                                     tables::OpenMode) override {
    if (path == "big") return std::unique_ptr<tables::File>(std::make_unique<Source>());
    return tables::Status::error(tables::StatusCode::kNotFound, "no such file", path);
  }
  // The copy is written under a name of its own in the target's folder and then takes the name
  // "copy".
  class TargetFolder final : public tables::Folder {
   public:
    explicit TargetFolder(BigFileSystem& fs) : fs_(fs) {}
    tables::Result<std::unique_ptr<tables::File>> openFile(const std::string& name,
                                                           tables::OpenMode mode) override {
      if (mode == tables::OpenMode::kCreate && name != "copy" && name != "big")
        return std::unique_ptr<tables::File>(std::make_unique<Target>(fs_));
      return tables::Status::error(tables::StatusCode::kNotFound, "no such file", name);
    }
    tables::Status rename(const std::string&, const std::string& to) override {
      fs_.renamedTo = to;
      return tables::Status::ok();
    }
    tables::Status removeFile(const std::string&) override { return tables::Status::ok(); }
    tables::Status createFolder(const std::string& name) override {
      return tables::Status::error(tables::StatusCode::kIoError, "read only", name);
    }
    tables::Result<std::unique_ptr<tables::Folder>> openFolder(const std::string& name) override {
      return tables::Status::error(tables::StatusCode::kNotFound, "no such folder", name);
    }
    tables::Result<std::vector<tables::FolderEntry>> list() override {
      return std::vector<tables::FolderEntry>{};
    }
    std::optional<tables::EntryId> entryId(const std::string&) override { return std::nullopt; }
    const std::string& path() const override { return path_; }
    tables::Status sync() override { return tables::Status::ok(); }

   private:
    BigFileSystem& fs_;
    std::string path_;
  };
  tables::Result<std::unique_ptr<tables::Folder>> openFolder(const std::string&) override {
    return std::unique_ptr<tables::Folder>(std::make_unique<TargetFolder>(*this));
  }
  std::string renamedTo;
  bool exists(const std::string& path) override { return path == "big"; }
  bool createFolder(const std::string&) override { return false; }
  std::vector<tables::FolderEntry> listFolder(const std::string&) override { return {}; }
  bool isFolder(const std::string&) override { return false; }
  std::string resolve(const std::string& path) override { return path; }
};

TEST(FileCopy, SizesAndCountsGoBeyondFourGibibytes) {
  BigFileSystem big;
  ScopedFileSystem installed(big);
  uint64_t calls = 0;
  double last = 0;
  ASSERT_TRUE(FILECOPY("big", "copy", int64_t{1} << 20, [&](double percent) {
    ++calls;
    last = percent;
  }));
  EXPECT_EQ(big.renamedTo, "copy");
  EXPECT_EQ(big.written, BigFileSystem::kSize);
  EXPECT_TRUE(big.inOrder);
  EXPECT_EQ(calls, (uint64_t{5} << 10) + 1);
  EXPECT_DOUBLE_EQ(last, 100.0);
}

}  // namespace
