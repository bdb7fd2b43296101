#include "tables/internal/memo.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "tables/memo_check.h"

namespace tables {
namespace {

using memo_check::Accounting;
using testing_support::FaultFileSystem;
using testing_support::FaultOp;
using testing_support::readWholeFile;
using testing_support::ScopedFileSystem;
using testing_support::ScopedTempDir;
using testing_support::writeWholeFile;

std::string newFile() {
  auto header = newMemoHeader();
  return std::string(header.begin(), header.end());
}

// A text of `length` bytes that differs from position to position and from text to text.
std::string text(size_t length, char first = 'a') {
  std::string t(length, ' ');
  for (size_t i = 0; i < length; ++i) t[i] = static_cast<char>(first + i % 26);
  return t;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

void put(std::string& file, size_t at, const std::string& bytes) {
  file.replace(at, bytes.size(), bytes);
}

class MemoTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("AYUDA.fpt"); }

  std::unique_ptr<MemoFile> openMemo(OpenMode mode = OpenMode::kExclusive) {
    auto memo = MemoFile::open(path(), mode);
    EXPECT_TRUE(memo) << memo.status().toString();
    return memo ? std::move(memo.value()) : nullptr;
  }

  uint32_t store(MemoFile& memo, uint32_t old, const std::string& t) {
    auto block = memo.store(old, t);
    EXPECT_TRUE(block) << block.status().toString();
    return block ? *block : 0;
  }

  ScopedTempDir dir_;
};

// The worked examples: 100 bytes into a new file, then 10 bytes into the same field.
TEST_F(MemoTest, WorkedExamplesByteForByte) {
  writeWholeFile(path(), newFile());
  auto memo = openMemo();
  const std::string hundred = text(100);
  ASSERT_EQ(store(*memo, 0, hundred), 16u);

  std::string expected = newFile();
  expected[3] = 18;   // next free block 18
  expected[532] = 1;  // update counter 1, little-endian
  // Block 16: type 1, length 100, the text, zeros up to the run's last byte, 0xAF.
  expected += be32(1) + be32(100) + hundred + std::string(19, '\0') + "\xAF";
  ASSERT_EQ(expected.size(), 18u * 64);
  EXPECT_EQ(readWholeFile(path()), expected);

  const std::string ten = "Hola mundo";
  ASSERT_EQ(store(*memo, 16, ten), 16u);
  std::string second = expected.substr(0, 17 * 64);
  second[3] = 17;
  second[532] = 2;
  // Block 16 again: type 1, length 10, the text; bytes 18 to 62 stay as the file held them
  // (the old text's bytes 10 to 54), byte 63 is 0xAF.
  put(second, 1024, be32(1) + be32(10) + ten);
  second[1024 + 63] = '\xAF';
  EXPECT_EQ(readWholeFile(path()), second);
  EXPECT_EQ(*memo->read(16), ten);
}

// Runs take ceil((8 + length) / 64) blocks, with 0xAF as their last byte unless filled.
TEST_F(MemoTest, RunSizeAndEndMark) {
  struct Case {
    size_t length;
    uint32_t blocks;
    bool endMark;
  };
  for (Case c : {Case{1, 1, true}, Case{55, 1, true}, Case{56, 1, false}, Case{57, 2, true},
                 Case{120, 2, false}, Case{121, 3, true}, Case{1010, 16, true}}) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    writeWholeFile(path(), newFile());
    auto memo = openMemo();
    const std::string t = text(c.length, 'A');
    ASSERT_EQ(store(*memo, 0, t), 16u);
    std::string file = readWholeFile(path());
    ASSERT_EQ(file.size(), (16 + c.blocks) * 64);
    EXPECT_EQ(file.substr(0, 4), be32(16 + c.blocks));
    EXPECT_EQ(file.back() == '\xAF', c.endMark);
    EXPECT_EQ(*memo->read(16), t);
  }
}

TEST_F(MemoTest, EmptyTextWritesNothingAndReleasesTheOldRun) {
  writeWholeFile(path(), newFile());
  auto memo = openMemo();
  ASSERT_EQ(store(*memo, 0, ""), 0u);
  EXPECT_EQ(readWholeFile(path()), newFile());  // not even the counter moved

  ASSERT_EQ(store(*memo, 0, text(100)), 16u);
  ASSERT_EQ(store(*memo, 16, ""), 0u);
  std::string expected = newFile();
  expected[532] = 2;
  EXPECT_EQ(readWholeFile(path()), expected);
  EXPECT_EQ(*memo->read(0), "");
}

// Three texts of 100 bytes at blocks 16, 18 and 20; the first one released.
void releaseFirstOfThree(MemoFile& memo) {
  EXPECT_EQ(*memo.store(0, text(100, 'a')), 16u);
  EXPECT_EQ(*memo.store(0, text(100, 'b')), 18u);
  EXPECT_EQ(*memo.store(0, text(100, 'c')), 20u);
  EXPECT_EQ(*memo.store(16, ""), 0u);
}

TEST_F(MemoTest, ReleasedRunGoesIntoTheListBlocks) {
  writeWholeFile(path(), newFile());
  auto memo = openMemo();
  releaseFirstOfThree(*memo);

  // Before the release: header (next free 22, counter 3) and the three runs.
  std::string expected = newFile();
  for (char first : {'a', 'b', 'c'}) {
    expected += be32(1) + be32(100) + text(100, first) + std::string(19, '\0') + "\xAF";
  }
  // The run of blocks 16-17 is listed: its first block carries type 1001, length 128 - 8.
  put(expected, 1024, be32(1001) + be32(120));
  // No list blocks yet, and no listed run large enough: both come from the next free block
  // 22, first the one named at 528 (block 22, byte 1408), then the reversed one (block 38,
  // byte 2432); the next free block becomes 54.
  auto listBlock = [](const std::string& entry) {
    std::string block = be32(1000) + be32(1010) + std::string("\x07\x00", 2) + entry;
    block += std::string(1018 - block.size(), '\xAD');  // fill up to 8 + 1010
    return block + std::string(5, '\0') + "\xAF";       // run end of 16 blocks
  };
  expected += listBlock(le32(1024) + le32(128));  // (offset, size)
  expected += listBlock(le32(128) + le32(1024));  // (size, offset)
  put(expected, 0, be32(54));
  put(expected, 524, le32(2432));
  put(expected, 528, le32(1408));
  put(expected, 532, le32(4));
  EXPECT_EQ(readWholeFile(path()), expected);
  EXPECT_EQ(*memo->read(18), text(100, 'b'));
}

// Neighbouring released runs merge; a listed run that is used up empties the list, and list
// blocks that then end the file are given back.
TEST_F(MemoTest, MergingAndGivingBackTheListBlocks) {
  writeWholeFile(path(), newFile());
  auto memo = openMemo();
  releaseFirstOfThree(*memo);
  ASSERT_EQ(store(*memo, 20, ""), 0u);  // blocks 20-21: a second entry
  EXPECT_EQ(memo_check::listing(readWholeFile(path())).entries,
            (std::map<uint32_t, uint32_t>{{1024, 128}, {1280, 128}}));
  ASSERT_EQ(store(*memo, 18, ""), 0u);  // joins 16-17, which then absorbs 20-21
  std::string file = readWholeFile(path());
  EXPECT_EQ(memo_check::listing(file).entries, (std::map<uint32_t, uint32_t>{{1024, 384}}));
  EXPECT_EQ(memo_check::verify(file, {}, Accounting::kEveryBlock), "");

  const std::string six = text(6 * 64 - 8, 'm');  // exactly the six listed blocks
  ASSERT_EQ(store(*memo, 0, six), 16u);
  file = readWholeFile(path());
  auto listing = memo_check::listing(file);
  EXPECT_EQ(listing.nextFree, 22u);
  EXPECT_EQ(listing.listOffset, 0u);
  EXPECT_EQ(listing.reversedOffset, 0u);
  EXPECT_EQ(file.size(), 22u * 64);
  EXPECT_EQ(memo_check::verify(file, {{16, six}}, Accounting::kEveryBlock), "");
}

// The list empties while the new text goes behind the list blocks: those blocks do not end
// the file, and giving them back would cut the new text off.
TEST_F(MemoTest, ListBlocksBeforeTheNewTextStay) {
  writeWholeFile(path(), newFile());
  auto memo = openMemo();
  const std::string a = text(100, 'a'), b = text(100, 'b'), small = text(100, 'f');
  const std::string c = text(150, 'c'), e = text(150, 'e'), big = text(400, 'z');
  ASSERT_EQ(store(*memo, 0, a), 16u);
  ASSERT_EQ(store(*memo, 0, b), 18u);
  ASSERT_EQ(store(*memo, 16, ""), 0u);  // list (16, 2); list blocks at 20 and 36
  ASSERT_EQ(store(*memo, 0, c), 52u);   // too large for the listed run
  ASSERT_EQ(store(*memo, 0, e), 55u);
  ASSERT_EQ(store(*memo, 0, small), 16u);  // uses the listed run up; the list is empty
  ASSERT_EQ(store(*memo, 52, ""), 0u);     // list (52, 3)
  // Releasing 55-57 at the end takes 52-54 back to the free end too: the list is empty again,
  // and the new text of 7 blocks goes to 52.
  ASSERT_EQ(store(*memo, 55, big), 52u);
  std::string file = readWholeFile(path());
  EXPECT_EQ(memo_check::listing(file).nextFree, 59u);
  EXPECT_EQ(memo_check::verify(file, {{16, small}, {18, b}, {52, big}}, Accounting::kEveryBlock),
            "");
  EXPECT_EQ(*memo->read(52), big);
}

struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
  uint64_t offset;  // where the error must point
};

// A file with a live text at 18 and 20 and a list (blocks 22 and 38).
std::string fileWithList(const std::string& path) {
  writeWholeFile(path, newFile());
  auto memo = MemoFile::open(path, OpenMode::kExclusive);
  releaseFirstOfThree(**memo);
  return readWholeFile(path);
}

TEST_F(MemoTest, DamagedHeaderFailsTheOpen) {
  const Damage cases[] = {
      {"block size 0", [](std::string& f) { put(f, 4, be32(0)); }, 4},
      {"header cut short", [](std::string& f) { f.resize(1000); }, 1000},
  };
  const std::string good = fileWithList(path());
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    std::string file = good;
    d.apply(file);
    writeWholeFile(path(), file);
    auto memo = MemoFile::open(path(), OpenMode::kShared);
    ASSERT_FALSE(memo);
    EXPECT_EQ(memo.status().code(), StatusCode::kCorrupt);
    EXPECT_NE(memo.status().file().find("AYUDA.fpt"), std::string::npos);
    EXPECT_EQ(memo.status().offset(), d.offset);
  }
}

// A damaged next free block or free-run list keeps the texts readable: the open and every read
// go on, and only a store, which needs the list, reports the damage and changes nothing.
TEST_F(MemoTest, DamagedListFailsOnlyTheStore) {
  const Damage cases[] = {
      {"next free inside the header", [](std::string& f) { put(f, 0, be32(3)); }, 0},
      {"list block of type 999", [](std::string& f) { put(f, 1408, be32(999)); }, 1408},
      {"reversed list block of type 1", [](std::string& f) { put(f, 2432, be32(1)); }, 2432},
      {"list offset beyond the file", [](std::string& f) { put(f, 528, le32(1 << 20)); }, 1 << 20},
      {"list length beyond the file", [](std::string& f) { put(f, 1412, be32(5000)); }, 1408},
      {"entry beyond the next free block", [](std::string& f) { put(f, 1418, le32(54 * 64)); },
       1418},
      {"entry overlapping a list block",
       [](std::string& f) { put(f, 1418, le32(1408) + le32(128)); }, 1408},
      {"entry of size 0", [](std::string& f) { put(f, 1422, le32(0)); }, 1418},
  };
  const std::string good = fileWithList(path());
  for (const Damage& d : cases) {
    for (OpenMode mode : {OpenMode::kShared, OpenMode::kExclusive}) {
      SCOPED_TRACE(std::string(d.name) + (mode == OpenMode::kShared ? " shared" : " exclusive"));
      std::string file = good;
      d.apply(file);
      writeWholeFile(path(), file);
      auto memo = openMemo(mode);
      ASSERT_TRUE(memo);
      EXPECT_EQ(*memo->read(18), text(100, 'b'));
      EXPECT_EQ(*memo->read(20), text(100, 'c'));
      for (uint32_t old : {0u, 18u}) {
        auto stored = memo->store(old, "nuevo");
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.status().code(), StatusCode::kCorrupt);
        EXPECT_NE(stored.status().file().find("AYUDA.fpt"), std::string::npos);
        EXPECT_EQ(stored.status().offset(), d.offset);
      }
      EXPECT_EQ(readWholeFile(path()), file);
    }
  }
}

TEST_F(MemoTest, DamagedTextIsReportedWithItsOffset) {
  struct ReadCase {
    const char* name;
    std::function<void(std::string&)> apply;
    uint32_t block;
    uint64_t offset;
  };
  const ReadCase cases[] = {
      {"block inside the header", [](std::string&) {}, 5, 320},
      {"block in the middle of a run", [](std::string&) {}, 19, 19 * 64},
      {"block beyond the file", [](std::string&) {}, 100000, 6400000},
      {"type 2", [](std::string& f) { put(f, 1152, be32(2)); }, 18, 1152},
      {"released run", [](std::string&) {}, 16, 1024},
      {"length beyond the file", [](std::string& f) { put(f, 1156, be32(0x7FFFFFFF)); }, 18, 1152},
      {"largest block number", [](std::string&) {}, 0xFFFFFFFF, 0xFFFFFFFFull * 64},
  };
  const std::string good = fileWithList(path());
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = good;
    c.apply(file);
    writeWholeFile(path(), file);
    auto memo = openMemo();
    ASSERT_TRUE(memo);
    auto read = memo->read(c.block);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.status().code(), StatusCode::kCorrupt);
    EXPECT_EQ(read.status().offset(), c.offset);
    // Storing over such a block must not release anything.
    auto stored = memo->store(c.block, "x");
    EXPECT_EQ(stored.status().code(), StatusCode::kCorrupt);
    EXPECT_EQ(readWholeFile(path()), file);
  }
}

// Every prefix of a sound file opens with kCorrupt or reads its texts right or as kCorrupt.
TEST_F(MemoTest, TruncatedFileNeverReadsWrong) {
  const std::string good = fileWithList(path());
  for (size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    writeWholeFile(path(), good.substr(0, length));
    auto memo = MemoFile::open(path(), OpenMode::kExclusive);
    if (!memo) {
      ASSERT_EQ(memo.status().code(), StatusCode::kCorrupt);
      continue;
    }
    for (auto [block, first] : {std::pair{18u, 'b'}, std::pair{20u, 'c'}}) {
      auto read = (*memo)->read(block);
      if (read) {
        EXPECT_EQ(*read, text(100, first));
      } else {
        EXPECT_EQ(read.status().code(), StatusCode::kCorrupt);
      }
    }
  }
}

// A write that fails (the disk is full) at any point of a store leaves the file as it was, so
// the field's old block still names its old text, and every other text is still there.
TEST_F(MemoTest, FailedWriteLeavesTheFileAsItWas) {
  struct Scenario {
    const char* name;
    std::function<uint32_t(MemoFile&)> setUp;  // returns the field's old block
    std::map<uint32_t, std::string> texts;     // what the file holds before the store
  };
  const Scenario scenarios[] = {
      {"old run at the end grows in place",
       [](MemoFile& m) { return *m.store(0, text(100, 'a')); },
       {{16, text(100, 'a')}}},
      {"old run joins the list and the list blocks are taken",
       [](MemoFile& m) {
         m.store(0, text(100, 'b'));
         m.store(0, text(100, 'c'));
         return 16u;
       },
       {{16, text(100, 'b')}, {18, text(100, 'c')}}},
      {"the old run joins a listed run that is reused",
       [](MemoFile& m) {
         m.store(0, text(100, 'a'));
         m.store(0, text(100, 'b'));
         m.store(0, text(600, 'c'));  // blocks 20-29
         m.store(0, text(100, 'd'));  // blocks 30-31
         m.store(20, "");
         return 18u;  // joins 20-29, and the new text takes 18-25 of it
       },
       {{16, text(100, 'a')}, {18, text(100, 'b')}, {30, text(100, 'd')}}},
  };
  FaultFileSystem faults(osFileSystem());
  ScopedFileSystem scope(faults);
  for (const Scenario& s : scenarios) {
    bool stored = false;
    for (uint64_t n = 1; n < 30 && !stored; ++n) {
      SCOPED_TRACE(std::string(s.name) + ", write " + std::to_string(n) + " fails");
      writeWholeFile(path(), newFile());
      uint32_t old = 0;
      {
        auto memo = openMemo(OpenMode::kShared);
        old = s.setUp(*memo);
      }
      const std::string before = readWholeFile(path());
      auto memo = openMemo(OpenMode::kShared);
      faults.failNth(FaultOp::kWrite, n);
      const std::string next = text(500, 'n');
      auto result = memo->store(old, next);
      faults.clearFaults();
      if (result) {
        stored = true;
        EXPECT_EQ(*memo->read(*result), next);
        continue;
      }
      EXPECT_EQ(result.status().code(), StatusCode::kIoError);
      EXPECT_EQ(readWholeFile(path()), before);
      for (const auto& [block, t] : s.texts) EXPECT_EQ(*memo->read(block), t);
    }
    EXPECT_TRUE(stored) << s.name;
  }
}

// A shared open stores under the memo lock; an exclusive open takes none.
TEST_F(MemoTest, OnlySharedOpensLock) {
  FaultFileSystem faults(osFileSystem());
  ScopedFileSystem scope(faults);
  for (OpenMode mode : {OpenMode::kShared, OpenMode::kExclusive}) {
    writeWholeFile(path(), newFile());
    auto memo = openMemo(mode);
    uint64_t locks = faults.count(FaultOp::kLock);
    store(*memo, 0, "texto");
    EXPECT_EQ(faults.count(FaultOp::kLock) > locks, mode == OpenMode::kShared);
  }
}

}  // namespace
}  // namespace tables
