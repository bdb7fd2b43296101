// Building index files from key shapes that take different ways through the build's sort: keys
// already in order, keys that agree on all but their last bytes, long runs of one value, every
// byte value where the collation weights decide, and many distinct keys followed by repeats. Each
// built file must hold exactly the entries of a model sorted by the collation, with or without
// sorted runs in a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>

#include "support/cdx_verifier.h"
#include "support/memory_file.h"
#include "tables/cdx_journal.h"
#include "tables/internal/cdx.h"

namespace {

using cdx_test::Row;
using tables::IndexFile;
using tables::KeyEntry;
using testing_support::MemoryFile;

const std::map<std::string, tables::KeyType> kTypes = {{"00000001", tables::KeyType::kNumeric},
                                                       {"00000002", tables::KeyType::kDate}};

std::vector<KeyEntry> sortedEntries(const std::vector<Row>& rows, const cdx_test::IndexSpec& spec) {
  const auto& field = cdx_test::field(spec.field);
  const tables::KeyType type = tables::keyTypeOf(field);
  std::vector<KeyEntry> entries;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string r = cdx_test::record(rows[i]);
    entries.push_back({tables::keyOfRecord(
                           field, std::span(reinterpret_cast<const uint8_t*>(r.data()), r.size())),
                       static_cast<uint32_t>(i + 1)});
  }
  std::sort(entries.begin(), entries.end(), [type](const KeyEntry& a, const KeyEntry& b) {
    const int c = tables::compareKeys(a.key, b.key, type);
    return c < 0 || (c == 0 && a.recno < b.recno);
  });
  return entries;
}

struct Shape {
  const char* name;
  std::function<Row(size_t i, std::mt19937& rng)> row;
};

// A valid date for every day number, 28 days a month.
std::string dateOf(size_t day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04zu%02zu%02zu", 2010 + day / 336 % 80, 1 + day / 28 % 12,
                1 + day % 28);
  return text;
}

const Shape kShapes[] = {
    {"every key larger than the one before",
     [](size_t i, std::mt19937&) {
       return Row{static_cast<double>(i), dateOf(i), "A" + std::to_string(100000 + i),
                  "B" + std::to_string(100000 + i)};
     }},
    {"every key smaller than the one before, negative numbers among them",
     [](size_t i, std::mt19937&) {
       return Row{1000.0 - static_cast<double>(i), dateOf(5000 - i),
                  "Z" + std::to_string(900000 - i), "Y" + std::to_string(900000 - i)};
     }},
    {"keys that agree on all but their last bytes",
     [](size_t, std::mt19937& rng) {
       std::string tail(2 + rng() % 3, '\0');
       for (char& c : tail) c = static_cast<char>('a' + rng() % 3);
       return Row{static_cast<double>(rng() % 4), dateOf(rng() % 3),
                  std::string(100 - 1, 'k') + tail[0], std::string(100 - tail.size(), 'q') + tail};
     }},
    {"one value in nearly every record",
     [](size_t i, std::mt19937& rng) {
       const bool odd = i % 997 == 996;
       return Row{7, "20240101", odd ? "Efectivo " + std::to_string(rng() % 3) : "Efectivo",
                  odd ? "Tarjeta"
                      : "Tarjeta de cr\xE9"
                        "dito"};
     }},
    {"every byte value where the weights decide, before and after the eighth byte",
     [](size_t i, std::mt19937& rng) {
       const char b = static_cast<char>(rng() % 256);
       return Row{static_cast<double>(rng() % 100000) - 50000, dateOf(rng() % 40000),
                  std::string(1, b) + "abc", "PREFIJO " + std::string(1 + i % 3, b) + "z"};
     }},
    {"runs of one prefix of every size around the small ones",
     [](size_t, std::mt19937& rng) {
       const unsigned group = rng() % 64;
       const std::string prefix = "Grupo" + std::to_string(100 + group);
       return Row{static_cast<double>(group), dateOf(group),
                  prefix + std::to_string(rng() % (1 + group)),
                  prefix + std::string(rng() % 3, ' ') + std::to_string(rng() % 7)};
     }},
};

TEST(CdxBuild, EveryKeyShapeGivesItsEntriesInCollationOrder) {
  for (const Shape& shape : kShapes) {
    std::mt19937 rng(3);
    std::vector<Row> rows;
    for (size_t i = 0; i < 3000; ++i) rows.push_back(shape.row(i, rng));
    MemoryFile table(cdx_test::journalTableBytes(rows));
    for (const auto& spec : cdx_test::kJournalIndexes) {
      SCOPED_TRACE(std::string(shape.name) + ", " + spec.file);
      MemoryFile whole({}), merged({});
      const auto source = cdx_test::source(table, static_cast<uint32_t>(rows.size()), spec.field);
      ASSERT_TRUE(IndexFile::build(whole, spec.file, spec.expression, source));
      const auto report = testing_support::verifyCdx(whole.bytes(), kTypes);
      ASSERT_TRUE(report.ok()) << report.text();
      ASSERT_EQ(report.tags.size(), 1u);
      EXPECT_EQ(report.tags[0].entries, sortedEntries(rows, spec));
      // Runs of 30 records in a temporary file, merged: the same file.
      ASSERT_TRUE(IndexFile::build(merged, spec.file, spec.expression, source,
                                   tables::BuildOptions{30 * 150}));
      EXPECT_EQ(whole.bytes(), merged.bytes());
    }
  }
}

// Past 65536 records of nearly all distinct keys the build stops looking for equal keys, so the
// repeats that follow are kept apart from their first copies; they must still come out after
// them, in record-number order.
TEST(CdxBuild, RepeatsAfterManyDistinctKeysKeepRecordNumberOrder) {
  std::vector<Row> rows;
  for (size_t i = 0; i < 72000; ++i) {
    const size_t k = i % 60000;
    // "QUE": 20 keys to each 8-byte beginning, so a beginning with its repeats makes a group of
    // 40 that is sorted by comparison.
    char que[32];
    std::snprintf(que, sizeof que, "P%07zu-%zu", k / 20, k % 20);
    rows.push_back(
        Row{static_cast<double>(k), dateOf(k), "C" + std::to_string(k * 7919 % 60000), que});
  }
  MemoryFile table(cdx_test::journalTableBytes(rows));
  for (const auto& spec : cdx_test::kJournalIndexes) {
    SCOPED_TRACE(spec.file);
    MemoryFile built({});
    ASSERT_TRUE(
        IndexFile::build(built, spec.file, spec.expression,
                         cdx_test::source(table, static_cast<uint32_t>(rows.size()), spec.field)));
    const auto report = testing_support::verifyCdx(built.bytes(), kTypes);
    ASSERT_TRUE(report.ok()) << report.text();
    ASSERT_EQ(report.tags.size(), 1u);
    EXPECT_EQ(report.tags[0].entries, sortedEntries(rows, spec));
  }
}

// A source that describes no records of any length is refused before the file is touched, with
// or without records to read (the block reader divides by the record length).
TEST(CdxBuild, ARecordLengthOfZeroIsRefusedAndTheFileKept) {
  MemoryFile table(cdx_test::journalTableBytes({}));
  for (const uint32_t count : {0u, 3u}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> before{1, 2, 3};
    MemoryFile built(before);
    tables::BuildSource source = cdx_test::source(table, count, "QUE");
    source.recordLength = 0;
    const tables::Status s = IndexFile::build(built, "00000003", "Que", source);
    EXPECT_FALSE(s);
    EXPECT_EQ(built.bytes(), before);
  }
}

}  // namespace
