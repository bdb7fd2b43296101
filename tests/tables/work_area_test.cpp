// Work areas in one process: the edges of positioning, fields, locks, appends and failures.
#include "tables/work_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

#include "support/temp_dir.h"
#include "tables/internal/cdx.h"
#include "tables/internal/table.h"
#include "tables/work_area_fixture.h"

namespace workarea_test {
namespace {

using testing_support::readWholeFile;

// Builds count entries numbered 1 to count with QUE "COSA i" and COMO "EFECTIVO". The day is i %
// 28 + 1, so entry 1 falls on January 2, entry 27 on January 28 and entry 28 wraps to January 1.
std::vector<Entry> numbered(int count) {
  std::vector<Entry> entries;
  for (int i = 1; i <= count; ++i)
    entries.push_back({double(i), rt::dateFromYmd(2025, 1, i % 28 + 1), 30, "EFECTIVO",
                       "COSA " + std::to_string(i)});
  return entries;
}

// Reads four bytes at offset as a little-endian unsigned number; for example, bytes 02 00 00 00
// give 2. The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more
// does not shift into an int's sign bit.
uint32_t u32At(const std::string& bytes, size_t offset) {
  return uint8_t(bytes[offset]) | uint8_t(bytes[offset + 1]) << 8 |
         uint8_t(bytes[offset + 2]) << 16 | uint32_t(uint8_t(bytes[offset + 3])) << 24;
}

// The positioning edges, each on its own journal.
struct PositionCase {
  const char* name;
  std::vector<Entry> entries;
  // Runs against the journal opened once shared and once exclusive on the same files, so it must
  // read only and not depend on the mode.
  std::function<void()> check;
};

class WorkAreaPositioning : public WorkAreaTest {};

TEST_F(WorkAreaPositioning, EdgesOfTheJournal) {
  std::vector<Entry> twenty = numbered(20);
  // Index 19 is record 20, the last one.
  twenty[19].deleted = true;
  std::vector<PositionCase> cases = {
      {"empty journal: last entry is the blank end record",
       {},
       [] {
         // On an empty journal the bottom is the blank end record, number recCount() + 1 = 1, with
         // blank fields: NUMERO 0, QUE 100 spaces, an empty date, and keyNo 0.
         tables::goBottom();
         EXPECT_TRUE(tables::eof());
         EXPECT_EQ(tables::fieldGet("NUMERO"), rt::Value(0));
         EXPECT_EQ(tables::fieldGet("QUE"), rt::Value(std::string(100, ' ')));
         EXPECT_EQ(tables::fieldGet("FECHA"), rt::Value(rt::Date{}));
         EXPECT_EQ(tables::recNo(), 1u);
         EXPECT_EQ(tables::recCount(), 0u);
         EXPECT_EQ(tables::keyNo(), 0u);
       }},
      {"deleted last record hidden from positioning, reachable by number", twenty,
       [] {
         // Positioning passes over deleted record 20, yet recCount and keyCount still count it,
         // since the order keeps its entry. goTo reaches it by number, and one skip from there
         // lands on end record 21.
         tables::goBottom();
         EXPECT_EQ(tables::recNo(), 19u);
         EXPECT_EQ(tables::recCount(), 20u);
         EXPECT_EQ(tables::keyCount(), 20u);
         tables::goTo(20);
         EXPECT_TRUE(tables::deleted());
         EXPECT_FALSE(tables::eof());
         EXPECT_EQ(tables::fieldGet("NUMERO"), rt::Value(20));
         tables::skip(1);
         EXPECT_TRUE(tables::eof());
         EXPECT_EQ(tables::recNo(), 21u);
       }},
      {"skip -13 from the last of five stops on the first with bof", numbered(5),
       [] {
         // From record 5, a skip of -13 overshoots and stops on record 1 with bof set and eof
         // clear. One skip past the last gives eof at record 6, and one step back returns to
         // record 5 at key position 5.
         tables::goBottom();
         tables::skip(-13);
         EXPECT_EQ(tables::recNo(), 1u);
         EXPECT_TRUE(tables::bof());
         EXPECT_FALSE(tables::eof());
         tables::goBottom();
         tables::skip(1);
         EXPECT_TRUE(tables::eof());
         EXPECT_EQ(tables::recNo(), 6u);
         tables::skip(-1);
         EXPECT_EQ(tables::recNo(), 5u);
         EXPECT_EQ(tables::keyNo(), 5u);
       }},
      {"skip along the date order passes over deleted records",
       [] {
         // By date the records run 2, 3, 4, 1, because numbered() gives January 3 to 5 to records
         // 2 to 4 and record 1 moves to March 1. Deleted record 2 is skipped, so the visit order
         // is 3, 4, 1, but record 1 still has keyNo 4 because record 2 keeps its key slot.
         std::vector<Entry> e = numbered(4);
         e[0].fecha = rt::dateFromYmd(2025, 3, 1);  // record 1 sorts last by date
         e[1].deleted = true;
         return e;
       }(),
       [] {
         tables::setOrder(2);
         tables::goTop();
         EXPECT_EQ(tables::recNo(), 3u);
         tables::skip(1);
         EXPECT_EQ(tables::recNo(), 4u);
         tables::skip(1);
         EXPECT_EQ(tables::recNo(), 1u);
         EXPECT_EQ(tables::keyNo(), 4u);
         tables::skip(-2);
         EXPECT_EQ(tables::recNo(), 3u);
         EXPECT_FALSE(tables::bof());
       }},
      {"seek: prefix match, no fallback, deleted match not found",
       [] {
         // Records 1 and 2 both hold LUZ, but record 2 is deleted, so a match must land on record
         // 1.
         std::vector<Entry> e = numbered(3);
         e[0].que = "LUZ";
         e[1].que = "LUZ";
         e[1].deleted = true;
         e[2].que = "MERCADO";
         return e;
       }(),
       [] {
         tables::setOrder(3);
         // "LU" matches record 1 as a prefix of the padded key. "LUZA" matches nothing and leaves
         // the area at end record 4 with eof set. "B" sorts before LUZ but still fails, because a
         // failed seek does not stop on the next key. goTop clears found.
         EXPECT_TRUE(tables::seek("LU"));
         EXPECT_EQ(tables::recNo(), 1u);
         EXPECT_TRUE(tables::found());
         EXPECT_FALSE(tables::seek("LUZA"));
         EXPECT_TRUE(tables::eof());
         EXPECT_EQ(tables::recNo(), 4u);
         EXPECT_FALSE(tables::seek("B"));  // no fallback to LUZ
         EXPECT_TRUE(tables::seek(""));    // an empty text matches the first key
         tables::goTop();
         EXPECT_FALSE(tables::found());
         tables::setOrder(1);
         // Numeric seek on order 1: 3 finds record 3, while 2 fails because its only record is
         // deleted.
         EXPECT_TRUE(tables::seek(3));
         EXPECT_EQ(tables::recNo(), 3u);
         EXPECT_FALSE(tables::seek(2));  // record 2 is marked deleted
       }},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh directory, made current, so the journal files of one case never reach
    // the next.
    testing_support::ScopedTempDir dir(testing_support::ScopedTempDir::Chdir::kYes);
    fillJournal(c.entries);
    for (bool shared : {true, false}) {
      SCOPED_TRACE(shared ? "shared" : "exclusive");
      openJournal(shared);
      c.check();
      // The area is closed between the shared and exclusive runs so the next open starts clean.
      tables::closeAll();
    }
  }
}

TEST_F(WorkAreaTest, SeekInTheHelpTable) {
  // The index is built on a plain use() and closed before openHelp(true) reopens the table with
  // it.
  createHelpTable();
  tables::use(kAyuda);
  tables::createIndex("Ayuda\\ayuda01", "NombrePro");
  tables::closeArea();
  openHelp(true);
  // The help table is empty, so the seek fails onto blank end record 1. DESC then reads as an
  // empty value, while NOMBREPRO below reads padded.
  EXPECT_FALSE(tables::seek("(b)DIARIO"));
  EXPECT_TRUE(tables::eof());
  EXPECT_EQ(tables::recNo(), 1u);
  EXPECT_EQ(tables::fieldGet("DESC"), rt::Value(""));

  // Each append locks its new record. deleteMark and unlock then store record 2 as deleted, so
  // only "(b)MAIN" can be found.
  ASSERT_TRUE(tables::append());
  tables::fieldPut("NOMBREPRO", "(b)MAIN");
  tables::fieldPut("DESC", "Ayuda de la ventana principal");
  ASSERT_TRUE(tables::append());
  tables::fieldPut("NOMBREPRO", "(b)DIARIO");
  tables::deleteMark();
  tables::unlock();
  EXPECT_FALSE(tables::seek("(b)DIARIO"));
  EXPECT_TRUE(tables::seek("(b)MAIN"));
  EXPECT_EQ(tables::recNo(), 1u);
  EXPECT_EQ(tables::fieldGet("DESC"), rt::Value("Ayuda de la ventana principal"));
  // Field names match without regard to case; the value is padded to the field's 50 characters
  // ("(b)MAIN" is 7 plus 43 spaces).
  EXPECT_EQ(tables::fieldGet("nombrepro"), rt::Value("(b)MAIN" + std::string(50 - 7, ' ')));
}

// Numbers that another program wrote with a plus sign, trailing bytes or an exponent: the index
// holds the number that the field reads, so seeking that number finds the record.
TEST_F(WorkAreaTest, SeekFindsNumberTextOfOtherPrograms) {
  fillJournal(numbered(3));
  const std::string path = dir_.file("Bases/DIARIO.DBF");
  std::string bytes = readWholeFile(path);
  const std::pair<std::string, double> written[] = {
      {"             +5", 5}, {"            12x", 12}, {"            1e3", 1}};
  // Each record starts 258 + i * 257 into the file. The + 1 skips the DBF delete flag, so the 15
  // NUMERO bytes of records 1 to 3 are replaced.
  for (size_t i = 0; i < 3; ++i) bytes.replace(258 + i * 257 + 1, 15, written[i].first);
  testing_support::writeWholeFile(path, bytes);
  // The indexes are rebuilt so their keys come from the altered text. The expected numbers are
  // what the field reads: "12x" reads as 12 and "1e3" as 1.
  buildJournalIndexes();
  openJournal(false);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(written[i].first);
    EXPECT_TRUE(tables::seek(written[i].second));
    EXPECT_EQ(tables::recNo(), i + 1);
    EXPECT_EQ(tables::fieldGet("NUMERO"), rt::Value(written[i].second));
  }
  tables::closeArea();
}

TEST_F(WorkAreaTest, LockRules) {
  fillJournal(numbered(3));
  openJournal(true);
  tables::goTo(1);
  EXPECT_TRUE(tables::lockRecord());
  tables::goTo(2);
  EXPECT_TRUE(tables::lockRecord());
  // Locking record 2 gave up the lock on record 1, so the list holds at most the current record.
  EXPECT_EQ(tables::db().table("TEST").lockList(), std::set<uint32_t>{2});
  EXPECT_TRUE(tables::lockRecord());  // asked again: kept, never given up in between
  EXPECT_EQ(tables::db().table("TEST").lockList(), std::set<uint32_t>{2});

  // Writing without the lock of the current record ends the program.
  tables::goTo(3);
  // In a shared open, record 3 has no lock, so both writes raise instead of storing.
  auto error = raisedBy([] { tables::fieldPut("QUE", "X"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->subcode, 1022);
  EXPECT_TRUE(raisedBy([] { tables::deleteMark(); }));
  tables::closeAll();

  // An exclusive open needs no lock. The change is stored when the area moves to record 1, and
  // rereading record 3 shows it padded: 11 characters plus 89 spaces.
  openJournal(false);
  tables::goTo(3);
  tables::fieldPut("QUE", "SIN BLOQUEO");
  tables::goTo(1);
  tables::goTo(3);
  EXPECT_EQ(tables::fieldGet("QUE"), rt::Value("SIN BLOQUEO" + std::string(89, ' ')));
}

TEST_F(WorkAreaTest, BlankEndRecordStoresNothing) {
  fillJournal(numbered(2));
  const std::string before = readWholeFile(dir_.file("Bases/DIARIO.DBF"));
  for (bool shared : {true, false}) {
    openJournal(shared);
    tables::goBottom();
    // One skip past the last of two records reaches blank end record 3. It accepts a lock and
    // writes, but they change neither its fields nor the file's bytes in either mode.
    tables::skip();
    ASSERT_TRUE(tables::eof());
    EXPECT_TRUE(tables::lockRecord());
    EXPECT_EQ(tables::recNo(), 3u);
    tables::fieldPut("NUMERO", 99);
    tables::deleteMark();
    EXPECT_EQ(tables::fieldGet("NUMERO"), rt::Value(0));
    EXPECT_FALSE(tables::deleted());
    tables::unlock();
    tables::closeAll();
    EXPECT_EQ(readWholeFile(dir_.file("Bases/DIARIO.DBF")), before);
  }
}

TEST_F(WorkAreaTest, PendingChangesReachFileAndIndexesAtTheNextMove) {
  fillJournal(numbered(3));
  openJournal(true);
  tables::goTo(2);
  ASSERT_TRUE(tables::lockRecord());
  tables::fieldPut("QUE", "ZAPATOS");
  tables::fieldPut("NUMERO", 50);
  // Not yet written: the record sits in the buffer.
  const std::string file = dir_.file("Bases/DIARIO.DBF");
  // 258 + 257 is the start of record 2, and the next 127 bytes lead to QUE, whose first seven
  // bytes still read "COSA 2 " until unlock flushes the buffer.
  EXPECT_EQ(readWholeFile(file).substr(258 + 257 + 127, 7), "COSA 2 ");
  tables::unlock();
  EXPECT_EQ(readWholeFile(file).substr(258 + 257 + 127, 7), "ZAPATOS");
  tables::setOrder(3);
  // The new QUE is found in order 3. In order 1 record 2 is now last because 50 is the largest
  // number, and no record holds 2 any longer.
  EXPECT_TRUE(tables::seek("ZAP"));
  EXPECT_EQ(tables::recNo(), 2u);
  tables::setOrder(1);
  tables::goBottom();
  EXPECT_EQ(tables::recNo(), 2u);
  EXPECT_FALSE(tables::seek(2));
  expectJournalIndexesConsistent();
  tables::closeAll();
  expectJournalIndexFilesValid();
}

TEST_F(WorkAreaTest, AppendedRecordEntersTheOrdersAtTheNextWrite) {
  fillJournal(numbered(2));
  openJournal(true);
  ASSERT_TRUE(tables::append());
  // The new record is counted in the table at once, but its key enters the order only when unlock
  // writes it: keyCount goes from 2 to 3.
  EXPECT_EQ(tables::recNo(), 3u);
  EXPECT_EQ(tables::recCount(), 3u);
  EXPECT_EQ(tables::keyCount(), 2u);
  tables::fieldPut("NUMERO", 3);
  tables::unlock();
  EXPECT_EQ(tables::keyCount(), 3u);
  expectJournalIndexesConsistent();
  tables::closeAll();
  expectJournalIndexFilesValid();
}

TEST_F(WorkAreaTest, HeaderAndEndOfFileMark) {
  createJournal();
  const std::string path = dir_.file("Bases/DIARIO.DBF");
  // Exclusive appends: the header and the mark are written at commit.
  tables::use(kDiario);
  tables::append();
  tables::fieldPut("NUMERO", 1);
  tables::append();
  // After the second append the file holds only the first record, written over the end mark; the
  // second record is still in the buffer.
  EXPECT_EQ(readWholeFile(path).size(), 258u + 257u);  // the first record over the mark
  tables::commit();
  std::string bytes = readWholeFile(path);
  // The commit writes the second record and the 0x1A mark, stores the count 2 at offset 4, and
  // stores today's date in bytes 1 to 3 as year - 1900, month and day.
  ASSERT_EQ(bytes.size(), 258u + 2 * 257u + 1u);
  EXPECT_EQ(u32At(bytes, 4), 2u);
  EXPECT_EQ(uint8_t(bytes.back()), 0x1A);
  rt::Ymd today = rt::ymdOf(rt::today());
  EXPECT_EQ(uint8_t(bytes[1]), today.year - 1900);
  EXPECT_EQ(uint8_t(bytes[2]), today.month);
  EXPECT_EQ(uint8_t(bytes[3]), today.day);
  tables::closeArea();

  // A shared append overwrites the mark and rewrites the header at once.
  tables::use(kDiario, true);
  // A shared append grows the file by one blank record at once, sets the count to 3, and writes no
  // mark, not even at closeArea.
  ASSERT_TRUE(tables::append());
  bytes = readWholeFile(path);
  ASSERT_EQ(bytes.size(), 258u + 3 * 257u);
  EXPECT_EQ(u32At(bytes, 4), 3u);
  EXPECT_EQ(bytes.substr(258 + 2 * 257), std::string(257, ' '));
  tables::closeArea();
  EXPECT_EQ(readWholeFile(path).size(), 258u + 3 * 257u);
}

TEST_F(WorkAreaTest, AliasSelectsForOneOperation) {
  fillJournal(numbered(2));
  createHelpTable();
  tables::use(kAyuda);
  tables::createIndex("Ayuda\\ayuda01", "NombrePro");
  tables::closeArea();
  openJournal(true);
  openHelp(true);
  // The help table was opened second and is current. alias() runs one operation on the journal and
  // leaves area 2 selected, still at its own end record 1.
  EXPECT_EQ(tables::db().current(), 2);
  tables::alias("Diario").goBottom();
  EXPECT_EQ(tables::alias("diario").fieldGet("NUMERO"), rt::Value(2));
  EXPECT_EQ(tables::db().current(), 2);
  EXPECT_EQ(tables::recNo(), 1u);  // the help table's blank end record
  tables::select("DIARIO");
  EXPECT_EQ(tables::db().current(), 1);

  // An unknown alias raises and leaves the current area unchanged; select() of an unknown name
  // raises too.
  auto error = raisedBy([] { tables::alias("NADA").goTop(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(tables::db().current(), 1);
  EXPECT_TRUE(raisedBy([] { tables::select("NADA"); }));

  // A closed work area is reused by the next open.
  tables::closeArea();
  // The closed area raises on any operation until use() fills area 1 again.
  EXPECT_TRUE(raisedBy([] { tables::goTop(); }));
  tables::use(kDiario, true);
  EXPECT_EQ(tables::db().current(), 1);
}

TEST_F(WorkAreaTest, FailuresAreRuntimeErrors) {
  fillJournal(numbered(1));
  struct Case {
    const char* name;
    std::function<void()> op;
  };
  // Each lambda chains its calls with the comma operator. Every case must raise, and closeAll
  // afterwards resets the areas for the next one. Order 5 is out of range because the journal
  // opens with orders 1 to 4.
  std::vector<Case> cases = {
      {"no table in use", [] { tables::closeAll(), tables::recCount(); }},
      {"missing table", [] { tables::use("Bases\\Nada"); }},
      {"missing index file", [] { tables::use(kDiario), tables::openIndex("Bases\\nada"); }},
      {"unknown field", [] { tables::use(kDiario), tables::fieldGet("NADA"); }},
      {"wrong type", [] { tables::use(kDiario), tables::fieldPut("NUMERO", "uno"); }},
      {"number too wide", [] { tables::use(kDiario), tables::fieldPut("PROXIMO", 1000); }},
      {"seek without order", [] { tables::use(kDiario), tables::seek(1); }},
      {"key count without order", [] { tables::use(kDiario), tables::keyCount(); }},
      {"order out of range", [] { openJournal(true), tables::setOrder(5); }},
      {"seek of the wrong type", [] { openJournal(true), tables::seek("1"); }},
      {"memo file missing",
       [] {
         createHelpTable();
         std::remove("Ayuda/AYUDA.fpt");
         tables::use(kAyuda);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(raisedBy(c.op));
    tables::closeAll();
  }
}

TEST_F(WorkAreaTest, DamagedHeaderIsAnOpenError) {
  fillJournal(numbered(1));
  std::string bytes = readWholeFile(dir_.file("Bases/DIARIO.DBF"));
  // Only the first header byte changes; a shared open must then raise.
  bytes[0] = 0x42;
  testing_support::writeWholeFile(dir_.file("Bases/DIARIO.DBF"), bytes);
  EXPECT_TRUE(raisedBy([] { tables::use(kDiario, true); }));
}

TEST_F(WorkAreaTest, ErrorNamesTheProgramLineOfTheFailingCall) {
  std::vector<std::string> stack;
  // The handler saves the call stack at the moment of the error, then throws so raisedBy catches
  // it instead of the program ending.
  rt::setErrorHandler([&](const rt::ErrorRecord& record) -> rt::ErrorAction {
    stack = rt::callStackLines();
    throw RaisedError(record);
  });
  rt::ProcedureFrame frame("PRUEBA");
  // The expected line is that of the raisedBy call just below, reported under the PRUEBA frame.
  const int line = __LINE__ + 1;
  EXPECT_TRUE(raisedBy([] { tables::goTop(); }));
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack.front(), "Called from PRUEBA(" + std::to_string(line) + ")");
}

// The distinct keys of an order are the values of the entries shown, each once and in key order,
// with runs that span leaves, runs whose first entries or all entries are deleted, a blank value
// and case twins: on few runs (delete marks read one record at a time) and on many (every mark
// read in blocks), shared and exclusive, and with deleted records shown.
class DistinctKeys
    : public WorkAreaTest,
      public testing::WithParamInterface<std::tuple<bool, std::pair<uint32_t, int>>> {};

TEST_P(DistinctKeys, AreTheValuesOfTheEntriesShown) {
  const auto [shared, size] = GetParam();
  const auto [words, count] = size;
  std::vector<Entry> entries;
  uint32_t seed = 11;
  // A linear congruential step whose low 8 bits are dropped. A fixed seed of 11 makes the journal
  // the same on every run.
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int i = 1; i <= count; ++i) {
    // One draw in three forces w = 1 ("agua 0"), giving one long run. w = 0 gives the blank value.
    // Odd and even w give lower- and upper-case twins, for example w = 3 "agua 1" and w = 2 "AGUA
    // 1".
    const uint32_t w = next() % 3 == 0 ? 1 : next() % words;
    const std::string que = w == 0 ? "" : (w % 2 ? "agua " : "AGUA ") + std::to_string(w / 2);
    const std::string como = i % 11 == 0 ? "" : i % 4 ? "BANCO" : "Banco";
    // w == 1 for i < 300 deletes the first entries of the long run. w % 7 == 3 deletes every entry
    // of some values, and one draw in five deletes at random.
    const bool deleted = w % 7 == 3 || next() % 5 == 0 || (w == 1 && i < 300);
    entries.push_back({double(i), rt::dateFromYmd(2025, 1, 1), 30, como, que, 1, 0, deleted});
  }
  fillJournal(entries);
  openJournal(shared);
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "deleted hidden" : "deleted shown");
    rt::settings().deletedHidden = hidden;
    // The expected list is each field padded to 100, without deleted entries when hidden, sorted
    // by the index's own comparison and then made unique.
    const auto distinct = [&](std::string Entry::*field) {
      std::vector<std::string> values;
      for (const Entry& e : entries) {
        const std::string& v = e.*field;
        if (!e.deleted || !hidden) values.push_back(v + std::string(100 - v.size(), ' '));
      }
      std::sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
        return tables::compareKeys(a, b, tables::KeyType::kCharacter) < 0;
      });
      values.erase(std::unique(values.begin(), values.end()), values.end());
      return values;
    };
    std::vector<std::string> listed[2];
    // Orders 3 and 4 are walked together; which is 0 for QUE and 1 for COMO.
    tables::alias("DIARIO").forEachDistinctKey(
        {3, 4}, [&](size_t which, std::string_view key) { listed[which].emplace_back(key); });
    EXPECT_EQ(listed[0], distinct(&Entry::que));
    EXPECT_EQ(listed[1], distinct(&Entry::como));
    // The walk leaves the area at its end with order 1 selected.
    EXPECT_TRUE(tables::eof());
    EXPECT_EQ(tables::indexOrd(), 1);
  }
}

// Every word count is run shared and exclusive, six instances in all.
INSTANTIATE_TEST_SUITE_P(
    FewAndManyRuns, DistinctKeys,
    testing::Combine(testing::Bool(), testing::Values(std::pair{12u, 3000}, std::pair{4000u, 3000},
                                                      std::pair{40000u, 9000})));

// The walk to the end meets the entries that skip(1) meets one after another, from wherever the
// table stands, each with the record as stored: in each order, shared and exclusive, with deleted
// records hidden and shown, on an empty journal, one whose records are all deleted, and one of
// more entries than a batch of the walk holds; it ends at the blank end record.
TEST_F(WorkAreaTest, WalkToTheEndMeetsWhatSkipsMeet) {
  struct Case {
    const char* name;
    int count;
    int deletedEvery;  // 0: none deleted
  };
  // deletedEvery 1 deletes every record; 3 deletes records 1, 4, 7 and so on. The last case passes
  // one batch by 500 entries.
  const Case cases[] = {{"empty", 0, 0},
                        {"all deleted", 30, 1},
                        {"some deleted", 300, 3},
                        {"more than a batch", int(tables::Table::kWalkBatchEntries) + 500, 7}};
  for (const Case& c : cases) {
    std::vector<Entry> entries = numbered(c.count);
    for (int i = 0; i < c.count; ++i)
      entries[i].deleted = c.deletedEvery && i % c.deletedEvery == 0;
    fillJournal(entries);
    for (const bool shared : {true, false}) {
      openJournal(shared);
      // Lower case and a trailing blank still name NUMERO, as the comparison with
      // fieldGet("NUMERO") shows.
      const tables::FieldDescriptor numero = tables::field("numero "), que = tables::field("QUE");
      for (const bool hidden : {true, false}) {
        rt::settings().deletedHidden = hidden;
        for (const int order : {0, 1, 2, 3}) {
          for (const int start : {0, 5}) {
            SCOPED_TRACE(std::string(c.name) + (shared ? " shared" : " exclusive") +
                         (hidden ? " hidden" : " shown") + " order " + std::to_string(order) +
                         " from " + std::to_string(start));
            tables::setOrder(order);
            // Both passes start from the same place: the top, or five skips past it.
            const auto startAt = [&] {
              tables::goTop();
              tables::skip(start);
            };
            std::vector<std::pair<double, std::string>> skipped, walked;
            for (startAt(); !tables::eof(); tables::skip(1))
              skipped.emplace_back(tables::fieldGet("NUMERO").number(),
                                   tables::fieldGet("QUE").text());
            startAt();
            tables::walkToEnd([&](const tables::RecordView& r) {
              walked.emplace_back(r.number(numero), std::string(r.text(que)));
            });
            EXPECT_EQ(walked, skipped);
            EXPECT_TRUE(tables::eof());
            // The walk ends on the blank end record, number recCount() + 1.
            EXPECT_EQ(tables::recNo(), tables::recCount() + 1);
          }
        }
      }
      tables::closeAll();
    }
  }
  // field() of an unknown name raises.
  EXPECT_TRUE(raisedBy([] {
    openJournal(true);
    tables::field("NADA");
  }));
}

}  // namespace
}  // namespace workarea_test
