// Index files that this engine builds and changes, read by an independent reader: Debian's
// index_dump (libdbd-xbase-perl), run as a black box. It prints one line per entry in tree
// order: the key (numbers and dates as numbers, text without trailing blanks) and the record
// number.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "support/cdx_verifier.h"
#include "support/temp_dir.h"
#include "tables/cdx_journal.h"
#include "tables/internal/cdx.h"

namespace {

using tables::KeyEntry;
using tables::KeyType;

constexpr const char* kIndexDump = "/usr/bin/index_dump";

// Runs the command through the shell and returns everything it printed; the command passed in
// already merges standard error with " 2>&1". A failed popen gives an empty string, so the
// comparison with the expected listing fails instead of crashing. The exit status from pclose is
// ignored, so the tool's errors show only through its output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The line index_dump prints for an entry of our tag.
std::string expectedLine(const KeyEntry& e, KeyType type,
                         const std::map<std::string, double>& numbers) {
  // Character keys lose their trailing blanks, as index_dump prints them. Numeric and date keys
  // are looked up by their encoded bytes in `numbers` and printed with "%.0f": NUMERO -12 prints
  // "-12", and a date prints its Julian day number. A key missing from the map makes at() throw.
  std::string key = e.key;
  if (type == KeyType::kCharacter) {
    while (!key.empty() && key.back() == ' ') key.pop_back();
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", numbers.at(e.key));
    key = text;
  }
  return key + " " + std::to_string(e.recno) + "\n";
}

// Builds each of the four journal indexes, changes them through the engine, and then requires
// index_dump's listing to match, line for line, the entries that the verifier reads in tree order.
TEST(CdxIndependentReader, IndexDumpReadsBuiltAndChangedFiles) {
  if (!std::filesystem::exists(kIndexDump)) GTEST_SKIP() << "index_dump is not installed";
  testing_support::ScopedTempDir dir;
  // A fixed seed keeps the 3000 rows the same on every run, so a mismatch can be reproduced.
  std::mt19937 rng(5);
  std::vector<cdx_test::Row> rows;
  std::map<std::string, double> numbers;  // key bytes -> value, for the numeric and date keys
  // The empty word, the accented bytes and the pair "10 KM" / "10 KM 22" (one a prefix of the
  // other) exercise blank keys, the collation and shared-prefix storage.
  const std::string words[] = {"",
                               "Efectivo",
                               "Tarjeta",
                               "\xD1"
                               "and\xFA",
                               "\xC1rbol",
                               "10 KM",
                               "10 KM 22",
                               "zeta"};
  for (int i = 0; i < 3000; ++i) {
    cdx_test::Row r;
    // NUMERO falls in -1000..999, so negative keys are included.
    r.numero = static_cast<int>(rng() % 2000) - 1000;
    const int day = 1 + static_cast<int>(rng() % 28);
    // About one row in twenty gets the blank date. The others are days in May 2023, zero-padded:
    // day 7 gives "2023050" + "7" = "20230507".
    r.fecha = rng() % 20 == 0 ? "        "
                              : "2023" + std::string(day < 10 ? "050" : "05") + std::to_string(day);
    r.como = words[rng() % std::size(words)];
    // A space and a number always follow the word, so QUE is never blank, even when the word is
    // empty.
    r.que = words[rng() % std::size(words)] + " " + std::to_string(rng() % 300);
    // Maps each numeric key's bytes back to its value, for expectedLine.
    numbers[tables::numericKey(r.numero)] = r.numero;
    rows.push_back(r);
  }
  // Day 0 stands for the blank date. Days 1 to 31 cover every date the rows can hold, because rows
  // use only 1 to 28.
  for (int day = 0; day <= 31; ++day) {
    const rt::Date date = day == 0 ? rt::Date{} : rt::dateFromYmd(2023, 5, day);
    numbers[tables::dateKey(date)] = date.julianDay;
  }
  testing_support::writeWholeFile(dir.file("Diario.dbf"), cdx_test::journalTable(rows));
  auto data = tables::osFileSystem().open(dir.file("Diario.dbf"), tables::OpenMode::kShared);
  ASSERT_TRUE(data.isOk());
  for (const auto& spec : cdx_test::kJournalIndexes) {
    SCOPED_TRACE(spec.file);
    const std::string path = dir.file(std::string(spec.file) + ".cdx");
    ASSERT_TRUE(tables::IndexFile::build(path, spec.expression,
                                         cdx_test::source(**data, rows.size(), spec.field)));
    const KeyType type = tables::keyTypeOf(cdx_test::field(spec.field));
    {
      // Changes through the engine: removals, inserts that split leaves, a wide record number.
      auto index =
          tables::IndexFile::open(path, tables::OpenMode::kShared, cdx_test::journalFields());
      ASSERT_TRUE(index.isOk());
      auto& tag = (*index)->tag(0);
      // Odd record numbers 1 to 599 give 300 entries. Each is removed and reinserted under recno +
      // 100000, a number wider than the build needed, so the remaining entries stay at
      // rows.size().
      for (uint32_t recno = 1; recno <= 600; recno += 2) {
        const std::string rec = cdx_test::record(rows[recno - 1]);
        const auto span = std::span(reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
        const std::string key = tables::keyOfRecord(cdx_test::field(spec.field), span);
        ASSERT_TRUE(tag.remove({key, recno}));
        ASSERT_TRUE(tag.insert({key, recno + 100000}));
      }
    }
    const std::string typeArg = type == KeyType::kCharacter ? "--type=char" : "--type=num";
    // The path is quoted in single quotes, so the shell passes it as one argument.
    const std::string dumped =
        run(std::string(kIndexDump) + " " + typeArg + " '" + path + "' " + spec.file + " 2>&1");
    // The map gives the verifier the key types of the number and date tags. Any other tag is read
    // as character keys.
    const auto report = testing_support::verifyCdxFile(
        path, {{"00000001", KeyType::kNumeric}, {"00000002", KeyType::kDate}});
    ASSERT_TRUE(report.ok()) << report.text();
    std::string expected;
    // Builds the expected listing from the verifier's entries, so the engine's tree order and
    // index_dump's order must agree.
    for (const KeyEntry& e : report.tags[0].entries) expected += expectedLine(e, type, numbers);
    EXPECT_EQ(report.tags[0].entries.size(), rows.size());
    EXPECT_EQ(dumped, expected);
  }
}

}  // namespace
