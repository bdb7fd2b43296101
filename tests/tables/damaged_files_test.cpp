// Damaged index, memo and table files met through the work areas, as the screens meet them: a
// reading path (open, every order walked, every field read) and a writing path (append, field
// writes, delete mark, unlock, then a walk again). Each case ends in a runtime error that names
// the damaged file, or in the right data; under the sanitizer build never in a report.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "support/temp_dir.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace workarea_test {
namespace {

using testing_support::readWholeFile;
using testing_support::writeWholeFile;

constexpr uint32_t kJournalRecords = 300;
constexpr uint64_t kJournalHeader = 258;
constexpr uint64_t kJournalRecord = 257;
constexpr uint64_t kHelpHeader = 98;
constexpr uint64_t kHelpRecord = 61;
constexpr uint64_t kTagHeader = 1536;  // right after the directory's leaf

uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

void putLe(std::string& b, size_t at, uint32_t v, size_t width = 4) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

void putBe(std::string& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * (3 - i)));
}

// Changes the bytes of `path` in the working folder.
void damage(const std::string& name, const std::function<void(std::string&)>& change) {
  const std::string path = tables::osFileSystem().resolve(name);
  std::string bytes = readWholeFile(path);
  change(bytes);
  writeWholeFile(path, bytes);
}

std::string text(size_t length, char first) {
  std::string t(length, ' ');
  for (size_t i = 0; i < length; ++i) t[i] = static_cast<char>(first + i % 26);
  return t;
}

struct DamageCase {
  const char* name;
  std::function<void()> apply;
  const char* readBlame;   // the file the reading path's error names; nullptr: no error
  const char* writeBlame;  // the same for the writing path
};

// Runs `path` on the damaged files: the first runtime error names `blame`, or none comes.
void expectOutcome(const char* which, const std::function<void()>& path, const char* blame) {
  SCOPED_TRACE(which);
  std::optional<rt::ErrorRecord> error = raisedBy(path);
  closeAllAfterFault();
  if (!blame) {
    EXPECT_FALSE(error) << error->description << " | " << error->fileName;
    return;
  }
  ASSERT_TRUE(error) << "no error";
  EXPECT_NE(rt::upper(error->fileName).find(rt::upper(blame)), std::string::npos)
      << error->description << " | " << error->fileName;
}

void runCases(const std::vector<DamageCase>& cases, const std::function<void()>& prepare,
              const std::function<void()>& readPath, const std::function<void()>& writePath) {
  prepare();
  std::vector<std::pair<std::string, std::string>> good;
  for (const char* name :
       {"Bases/Diario.dbf", "Bases/00000001.cdx", "Bases/00000002.cdx", "Bases/00000003.cdx",
        "Bases/00000004.cdx", "Ayuda/Ayuda.dbf", "Ayuda/Ayuda.fpt", "Ayuda/ayuda01.cdx"}) {
    std::string path = tables::osFileSystem().resolve(name);
    if (tables::osFileSystem().exists(path)) good.emplace_back(path, readWholeFile(path));
  }
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool writing : {false, true}) {
      for (const auto& [path, bytes] : good) writeWholeFile(path, bytes);
      c.apply();
      expectOutcome(writing ? "writing" : "reading", writing ? writePath : readPath,
                    writing ? c.writeBlame : c.readBlame);
    }
  }
}

// Every order from first to last, every field of every record shown read.
void walkJournal(uint32_t expectedRecords, uint32_t shown) {
  openJournal(true);
  for (int order = 1; order <= 4; ++order) {
    tables::setOrder(order);
    uint32_t seen = 0;
    for (tables::goTop(); !tables::eof(); tables::skip()) {
      for (const char* field : {"NUMERO", "FECHA", "QUE", "COMO"}) (void)tables::fieldGet(field);
      ++seen;
    }
    EXPECT_EQ(seen, shown) << "order " << order;
  }
  EXPECT_EQ(tables::recCount(), expectedRecords);
  tables::closeAll();
}

// A new entry (its number 0, so its key goes into the first, full leaf of the number order), a
// change and a delete mark, then the walk.
void writeJournal(uint32_t expectedRecords) {
  openJournal(true);
  ASSERT_TRUE(tables::append());
  tables::fieldPut("QUE", "NUEVO");
  tables::unlock();
  tables::goTo(2);
  ASSERT_TRUE(tables::lockRecord());
  tables::fieldPut("COMO", "CAMBIADO");
  tables::deleteMark();
  tables::unlock();
  tables::closeAll();
  walkJournal(expectedRecords + 1, expectedRecords);  // one more, one marked deleted
}

class DamagedFiles : public WorkAreaTest {};

TEST_F(DamagedFiles, IndexFiles) {
  const std::string index = "Bases/00000001.cdx";
  const std::vector<DamageCase> cases = {
      {"free chain pointing at the root",
       [&] { damage(index, [](std::string& b) { putLe(b, 4, le32(b, kTagHeader)); }); }, nullptr,
       "00000001.cdx"},
      {"free chain pointing at the directory's leaf",
       [&] { damage(index, [](std::string& b) { putLe(b, 4, 1024); }); }, nullptr, "00000001.cdx"},
      {"free page pointing at itself",
       [&] {
         damage(index, [](std::string& b) {
           const uint32_t page = static_cast<uint32_t>(b.size());
           b.append(512, '\0');
           putLe(b, page, page);
           putLe(b, 4, page);
         });
       },
       nullptr, "00000001.cdx"},
      {"record numbers beyond the table",
       [] {
         damage("Bases/Diario.dbf",
                [](std::string& b) { b.resize(kJournalHeader + 50 * kJournalRecord); });
       },
       "00000001.cdx", "00000001.cdx"},
      {"directory without a tag",
       [&] {
         damage(index, [](std::string& b) {
           std::fill(b.begin() + 1024 + 24, b.begin() + 1536, '\0');
           putLe(b, 1024 + 2, 0, 2);
           putLe(b, 1024 + 12, 488, 2);
         });
       },
       "00000001.cdx", "00000001.cdx"},
  };
  std::vector<Entry> entries;
  for (uint32_t i = 1; i <= kJournalRecords; ++i)
    entries.push_back({double(i), rt::dateFromYmd(2025, 1, 1 + i % 28), 30, "BANCO",
                       "GASTO " + std::to_string(i), 0, double(i)});
  runCases(
      cases, [&] { fillJournal(entries); }, [] { walkJournal(kJournalRecords, kJournalRecords); },
      [] { writeJournal(kJournalRecords); });
}

// The help table with texts in records 2 and 3 and a free-run list: record 1's text released.
void prepareHelp() {
  createHelpTable();
  tables::use(kAyuda);
  for (const char* key : {"(b)MAIN", "(b)DIARIO", "(b)OTRO"}) {
    tables::append();
    tables::fieldPut("NOMBREPRO", key);
    tables::fieldPut("DESC", text(100, key[3]));
  }
  tables::goTo(1);
  tables::fieldPut("DESC", "");
  tables::createIndex("Ayuda\\ayuda01", "NombrePro");
  tables::closeAll();
}

void readHelp() {
  openHelp(true);
  EXPECT_EQ(tables::recCount(), 3u);
  const std::string expected[] = {"", text(100, 'D'), text(100, 'O')};
  for (uint32_t r = 1; r <= 3; ++r) {
    tables::goTo(r);
    EXPECT_EQ(tables::fieldGet("DESC").text(), expected[r - 1]) << "record " << r;
  }
  EXPECT_TRUE(tables::seek(rt::Value("(b)DIARIO")));
  tables::closeAll();
}

void writeHelp() {
  const std::string before = readWholeFile(tables::osFileSystem().resolve("Ayuda/Ayuda.fpt"));
  openHelp(true);
  ASSERT_TRUE(tables::append());
  tables::fieldPut("NOMBREPRO", "(b)NUEVO");
  tables::unlock();
  tables::goTo(2);
  ASSERT_TRUE(tables::lockRecord());
  try {
    tables::fieldPut("DESC", "Texto nuevo");
  } catch (const RaisedError&) {
    // A store that fails leaves the memo file as it was.
    EXPECT_EQ(readWholeFile(tables::osFileSystem().resolve("Ayuda/Ayuda.fpt")), before);
    throw;
  }
  tables::unlock();
  EXPECT_EQ(tables::fieldGet("DESC").text(), "Texto nuevo");
  tables::closeAll();
}

TEST_F(DamagedFiles, MemoFiles) {
  const std::string memo = "Ayuda/Ayuda.fpt";
  const std::vector<DamageCase> cases = {
      {"list block of another type",
       [&] { damage(memo, [](std::string& b) { putBe(b, 22 * 64, 999); }); }, nullptr, "Ayuda.fpt"},
      {"list entry beyond the next free block",
       [&] { damage(memo, [](std::string& b) { putLe(b, 22 * 64 + 10, 54 * 64); }); }, nullptr,
       "Ayuda.fpt"},
      {"next free block inside the header",
       [&] { damage(memo, [](std::string& b) { putBe(b, 0, 3); }); }, nullptr, "Ayuda.fpt"},
      {"text of another type", [&] { damage(memo, [](std::string& b) { putBe(b, 18 * 64, 2); }); },
       "Ayuda.fpt", "Ayuda.fpt"},
      {"block size 0", [&] { damage(memo, [](std::string& b) { putBe(b, 4, 0); }); }, "Ayuda.fpt",
       "Ayuda.fpt"},
  };
  runCases(cases, prepareHelp, readHelp, writeHelp);
}

TEST_F(DamagedFiles, TableFiles) {
  const auto memoField = [](const char* digits) {
    return [digits] {
      damage("Ayuda/Ayuda.dbf",
             [digits](std::string& b) { b.replace(kHelpHeader + kHelpRecord + 51, 10, digits); });
    };
  };
  const std::vector<DamageCase> cases = {
      {"memo block number of 33 bits", memoField("4294967296"), "Ayuda.dbf", "Ayuda.dbf"},
      {"negative memo block number", memoField("        -1"), "Ayuda.dbf", "Ayuda.dbf"},
      {"memo block number with a fraction", memoField("      18.5"), "Ayuda.dbf", "Ayuda.dbf"},
      {"part of a record behind the last one",
       [] {
         damage("Ayuda/Ayuda.dbf", [](std::string& b) {
           b.resize(kHelpHeader + 3 * kHelpRecord);
           b.append(40, 'x');
         });
       },
       nullptr, nullptr},
  };
  runCases(cases, prepareHelp, readHelp, writeHelp);
}

}  // namespace
}  // namespace workarea_test
