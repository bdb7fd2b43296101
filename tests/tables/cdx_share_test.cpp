// Two running copies sharing one index file: the index lock, the change counter and the cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "support/cdx_verifier.h"
#include "support/child_process.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "tables/cdx_journal.h"
#include "tables/internal/cdx.h"

namespace {

using tables::IndexFile;
using tables::KeyEntry;
using tables::OpenMode;
using testing_support::ChildChannel;
using testing_support::ChildProcess;

constexpr uint64_t kIndexLock = 0x7FFFFFFE;

class CdxShare : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<cdx_test::Row> rows;
    for (int i = 0; i < 500; ++i) rows.push_back({double(i), "", "", "Gasto " + std::to_string(i)});
    testing_support::writeWholeFile(dir_.file("Diario.dbf"), cdx_test::journalTable(rows));
    auto data = tables::osFileSystem().open(dir_.file("Diario.dbf"), OpenMode::kShared);
    ASSERT_TRUE(data.isOk());
    ASSERT_TRUE(IndexFile::build(path(), "Que", cdx_test::source(**data, 500, "QUE")));
  }
  std::string path() const { return dir_.file("00000003.cdx"); }
  uint32_t counterOnDisk() const {
    const std::string b = testing_support::readWholeFile(path());
    return (uint32_t(uint8_t(b[8])) << 24) | (uint32_t(uint8_t(b[9])) << 16) |
           (uint32_t(uint8_t(b[10])) << 8) | uint8_t(b[11]);
  }

  testing_support::ScopedTempDir dir_;
};

TEST_F(CdxShare, AChangeInOneCopyIsSeenByTheOthersNextSearch) {
  auto index = IndexFile::open(path(), OpenMode::kShared, cdx_test::journalFields());
  ASSERT_TRUE(index.isOk());
  auto& tag = (*index)->tag(0);
  auto before = tag.first();
  ASSERT_TRUE(before.isOk() && before->has_value());
  EXPECT_EQ((*before)->key, cdx_test::padded("Gasto 0", 100));
  ASSERT_TRUE(tag.last().isOk());
  const uint64_t warm = (*index)->pageReads();

  const std::string p = path();
  ChildProcess child([p](ChildChannel& channel) {
    auto other = IndexFile::open(p, OpenMode::kShared, cdx_test::journalFields());
    if (!other) return 1;
    // Reading changes nothing for the other copy.
    if (!(*other)->tag(0).first()) return 2;
    channel.signal();
    channel.waitFor();
    if (!(*other)->tag(0).insert({cdx_test::padded("Alquiler", 100), 501})) return 3;
    channel.signal();
    return 0;
  });
  ASSERT_TRUE(child.channel().waitFor());
  ASSERT_TRUE(tag.first().isOk());
  ASSERT_TRUE(tag.last().isOk());
  EXPECT_EQ((*index)->pageReads(), warm) << "a copy that only read made the cache drop";
  child.channel().signal();
  ASSERT_TRUE(child.channel().waitFor());
  EXPECT_EQ(child.join(), 0);
  EXPECT_EQ(counterOnDisk(), 1u);

  auto after = tag.first();
  ASSERT_TRUE(after.isOk() && after->has_value());
  EXPECT_EQ(**after, (KeyEntry{cdx_test::padded("Alquiler", 100), 501}));
  EXPECT_GT((*index)->pageReads(), warm);
  EXPECT_EQ(*tag.keyCount(), 501u);
  EXPECT_TRUE(testing_support::verifyCdxFile(path()).ok());
}

TEST_F(CdxShare, ReadsWaitWhileAnotherCopyChangesTheIndex) {
  auto index = IndexFile::open(path(), OpenMode::kShared, cdx_test::journalFields());
  ASSERT_TRUE(index.isOk());
  const std::string p = path();
  ChildProcess child([p](ChildChannel& channel) {
    auto file = tables::osFileSystem().open(p, OpenMode::kShared);
    if (!file) return 1;
    if (!(*file)->lock(kIndexLock, 1, tables::LockKind::kExclusive,
                       tables::LockWait::kWaitUntilGranted)) {
      return 2;
    }
    channel.signal();
    channel.waitFor();
    (*file)->unlock(kIndexLock, 1);
    return 0;
  });
  ASSERT_TRUE(child.channel().waitFor());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    EXPECT_TRUE((*index)->tag(0).first().isOk());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "a read went on while another copy held the index lock exclusive";
  child.channel().signal();
  reader.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(child.join(), 0);
}

TEST_F(CdxShare, AnExclusiveOpenTakesNoLockAndKeepsTheCounter) {
  testing_support::FaultFileSystem counting(tables::osFileSystem());
  {
    testing_support::ScopedFileSystem installed(counting);
    auto index = IndexFile::open(path(), OpenMode::kExclusive, cdx_test::journalFields());
    ASSERT_TRUE(index.isOk());
    ASSERT_TRUE((*index)->tag(0).insert({cdx_test::padded("Alquiler", 100), 501}));
    ASSERT_TRUE((*index)->tag(0).remove({cdx_test::padded("Gasto 7", 100), 8}));
    ASSERT_TRUE((*index)->tag(0).first().isOk());
  }
  EXPECT_EQ(counting.count(testing_support::FaultOp::kLock), 0u);
  EXPECT_EQ(counterOnDisk(), 0u);
  const auto report = testing_support::verifyCdxFile(path());
  ASSERT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.tags[0].entries.size(), 500u);
}

// A change whose writes fail, on a full disk or once anywhere, whole or torn: the file is left
// as it was, and another copy that had read the index goes on reading and changing the old
// tree.
TEST_F(CdxShare, AFailedChangeLeavesTheOldTreeForEveryCopy) {
  using testing_support::FaultFileSystem;
  using testing_support::FaultOp;
  using testing_support::FaultShape;
  const std::string original = testing_support::readWholeFile(path());
  // "Alquiler" goes into the first leaf, which the build filled: the leaf splits.
  const KeyEntry added{cdx_test::padded("Alquiler", 100), 501};
  for (FaultShape shape : {FaultShape::kWhole, FaultShape::kTorn}) {
    for (uint64_t n = 0;; ++n) {  // n = 0: the disk is full; n > 0: write n fails once
      SCOPED_TRACE((shape == FaultShape::kTorn ? "torn, " : "whole, ") +
                   (n == 0 ? std::string("disk full") : "write " + std::to_string(n)));
      ASSERT_LT(n, 40u);
      testing_support::writeWholeFile(path(), original);
      auto other = IndexFile::open(path(), OpenMode::kShared, cdx_test::journalFields());
      ASSERT_TRUE(other.isOk());
      ASSERT_EQ(*(*other)->tag(0).keyCount(), 500u);
      FaultFileSystem faults(tables::osFileSystem());
      auto file = faults.open(path(), OpenMode::kShared);
      ASSERT_TRUE(file.isOk());
      auto index = IndexFile::open(std::move(*file), OpenMode::kShared, cdx_test::journalFields());
      ASSERT_TRUE(index.isOk());
      if (n == 0) {
        faults.fillDisk(shape);
      } else {
        faults.failNth(FaultOp::kWrite, n, testing_support::FaultRepeat::kOnce, shape);
      }
      tables::Status inserted = (*index)->tag(0).insert(added);
      if (inserted) {
        ASSERT_GT(n, 0u) << "a full disk let the split through";
        EXPECT_EQ(faults.injected(), 0u);
        break;
      }
      EXPECT_EQ(inserted.code(), tables::StatusCode::kIoError);
      EXPECT_EQ(testing_support::readWholeFile(path()), original);
      auto& tag = (*other)->tag(0);
      EXPECT_EQ(*tag.keyCount(), 500u);
      auto first = tag.first();
      ASSERT_TRUE(first.isOk() && first->has_value());
      EXPECT_EQ((*first)->key, cdx_test::padded("Gasto 0", 100));
      EXPECT_TRUE(tag.insert({cdx_test::padded("Agua", 100), 502}));
      const auto report = testing_support::verifyCdxFile(path());
      ASSERT_TRUE(report.ok()) << report.text();
      EXPECT_EQ(report.tags[0].entries.size(), 501u);
    }
  }
}

// The writes of a shared change in the order other copies rely on. Cut after any write, the
// file's pointer and counter (bytes 4 to 11) are either as they were, with every byte of the
// old file unchanged (only pages past its end written), or say that a change is unfinished:
// FE FF FF FF, then the counter + 1, 00 00 00 01. Such a file is reported damaged when opened.
// The complete change ends with the pointer 00 00 00 00 and the counter 00 00 00 01, and leaves
// the same bytes as the change done on an exclusive open apart from the counter.
TEST_F(CdxShare, AChangeMarksTheFileUnfinishedBeforeItRewritesAPageOfTheOldTree) {
  using testing_support::FaultFileSystem;
  const std::string original = testing_support::readWholeFile(path());
  // "Alquiler" goes into the first leaf, which the build filled: the leaf splits.
  const KeyEntry added{cdx_test::padded("Alquiler", 100), 501};
  const std::string unchanged("\x00\x00\x00\x00\x00\x00\x00\x00", 8);
  const std::string unfinished("\xFE\xFF\xFF\xFF\x00\x00\x00\x01", 8);
  const std::string finished("\x00\x00\x00\x00\x00\x00\x00\x01", 8);

  {
    auto index = IndexFile::open(path(), OpenMode::kExclusive, cdx_test::journalFields());
    ASSERT_TRUE(index.isOk());
    ASSERT_TRUE((*index)->tag(0).insert(added));
  }
  std::string expected = testing_support::readWholeFile(path());
  expected.replace(4, 8, finished);

  bool cutBeforeTheMark = false, cutAfterIt = false;
  for (uint64_t n = 0;; ++n) {
    SCOPED_TRACE("stopped after write " + std::to_string(n));
    ASSERT_LT(n, 40u);
    testing_support::writeWholeFile(path(), original);
    FaultFileSystem faults(tables::osFileSystem());
    auto file = faults.open(path(), OpenMode::kShared);
    ASSERT_TRUE(file.isOk());
    auto index = IndexFile::open(std::move(*file), OpenMode::kShared, cdx_test::journalFields());
    ASSERT_TRUE(index.isOk());
    faults.stopAfterWrites(n);
    const bool inserted = (*index)->tag(0).insert(added).isOk();
    index->reset();
    const std::string now = testing_support::readWholeFile(path());
    if (inserted) {
      EXPECT_FALSE(faults.stopped());
      EXPECT_TRUE(now == expected);
      break;
    }
    if (now.substr(4, 8) == unchanged) {
      EXPECT_TRUE(now.compare(0, original.size(), original) == 0);
      cutBeforeTheMark = cutBeforeTheMark || now.size() > original.size();
      continue;
    }
    EXPECT_EQ(now.substr(4, 8), unfinished);
    cutAfterIt = true;
    auto reopened = IndexFile::open(path(), OpenMode::kShared, cdx_test::journalFields());
    ASSERT_FALSE(reopened.isOk());
    EXPECT_EQ(reopened.status().code(), tables::StatusCode::kCorrupt);
    EXPECT_NE(reopened.status().toString().find("cambio interrumpido"), std::string::npos)
        << reopened.status().toString();
    EXPECT_NE(reopened.status().toString().find(path()), std::string::npos);
  }
  EXPECT_TRUE(cutBeforeTheMark);
  EXPECT_TRUE(cutAfterIt);
}

// A walk that steps from where the last answer stood and one that searches from the root for
// every step agree entry by entry, forwards and backwards, while a second copy inserts and
// removes keys between the steps and this copy changes the index itself. Keys repeat in runs
// longer than a leaf, so steps cross leaves inside a run of equal keys.
TEST(CdxWalkModel, SteppingAgreesWithSearchingFromTheRootUnderChangesByAnotherCopy) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    testing_support::ScopedTempDir dir;
    std::mt19937 random(seed);
    const int rows = 300 + static_cast<int>(random() % 600);
    const int values = 1 + static_cast<int>(random() % 40);
    std::vector<cdx_test::Row> table;
    for (int i = 0; i < rows; ++i) {
      table.push_back({double(i), "", "", "Valor " + std::to_string(random() % values)});
    }
    testing_support::writeWholeFile(dir.file("Diario.dbf"), cdx_test::journalTable(table));
    const std::string path = dir.file("00000003.cdx");
    {
      auto data = tables::osFileSystem().open(dir.file("Diario.dbf"), OpenMode::kShared);
      ASSERT_TRUE(data.isOk());
      ASSERT_TRUE(IndexFile::build(path, "Que", cdx_test::source(**data, rows, "QUE")));
    }
    auto walking = IndexFile::open(path, OpenMode::kShared, cdx_test::journalFields());
    auto searching = IndexFile::open(path, OpenMode::kShared, cdx_test::journalFields());
    ASSERT_TRUE(walking.isOk() && searching.isOk());
    tables::IndexTag& walk = (*walking)->tag(0);
    tables::IndexTag& search = (*searching)->tag(0);

    ChildProcess child([path, seed, rows, values](ChildChannel& channel) {
      auto other = IndexFile::open(path, OpenMode::kShared, cdx_test::journalFields());
      if (!other) return 1;
      std::mt19937 r(seed * 7919);
      uint32_t next = static_cast<uint32_t>(rows) + 1000;
      std::vector<KeyEntry> added;
      while (channel.waitFor()) {
        for (int n = 0; n < 20; ++n) {
          if (!added.empty() && r() % 3 == 0) {
            const size_t i = r() % added.size();
            if (!(*other)->tag(0).remove(added[i])) return 2;
            added.erase(added.begin() + static_cast<long>(i));
          } else {
            const KeyEntry e{cdx_test::padded("Valor " + std::to_string(r() % values), 100),
                             next++};
            if (!(*other)->tag(0).insert(e)) return 3;
            added.push_back(e);
          }
        }
        channel.signal();
      }
      return 0;
    });

    uint32_t own = 100000;
    for (int round = 0; round < 6; ++round) {
      const bool forward = round % 2 == 0;
      auto at = forward ? walk.first() : walk.last();
      ASSERT_TRUE(at.isOk()) << at.status().toString();
      size_t steps = 0;
      while (at->has_value()) {
        const KeyEntry from = **at;
        if (random() % 50 == 0) {
          child.channel().signal();
          ASSERT_TRUE(child.channel().waitFor());
        }
        if (random() % 200 == 0) {
          ASSERT_TRUE(walk.insert(
              {cdx_test::padded("Valor " + std::to_string(random() % values), 100), own++}));
        }
        // Moving the searching copy's own position elsewhere first makes it search from the root.
        ASSERT_TRUE((forward ? search.last() : search.first()).isOk());
        auto expected = forward ? search.next(from) : search.previous(from);
        at = forward ? walk.next(from) : walk.previous(from);
        ASSERT_TRUE(at.isOk() && expected.isOk()) << at.status().toString();
        ASSERT_EQ(*at, *expected) << "step " << steps;
        ++steps;
      }
      EXPECT_GT(steps, size_t(rows / 2));
    }
    child.channel().close();
    EXPECT_EQ(child.join(), 0);
    const auto report = testing_support::verifyCdxFile(path);
    EXPECT_TRUE(report.ok()) << report.text();
  }
}

}  // namespace
