/*
 * Gives the work-area tests their shared steps: a handler that turns non-quiet runtime errors into
 * RaisedError exceptions and lets quiet ones pass, builders that create and fill the journal and
 * help tables through the engine, openers that open them the way the program does, and checks that
 * walk each index order and test the closed index files against the table's bytes. fillJournal
 * relies on createJournal and then buildJournalIndexes. The order checks expect the journal open
 * with its four indexes in place. SetUp saves the settings and TearDown puts them back after
 * closing every work area.
 */
#include "tables/work_area_fixture.h"

#include <algorithm>
#include <map>
#include <utility>

#include "runtime/text.h"
#include "support/cdx_verifier.h"
#include "tables/dbf_format.h"
#include "tables/file.h"
#include "tables/internal/cdx.h"
#include "tables/internal/internal_error.h"

namespace workarea_test {

void installTestHandlers(std::vector<rt::ErrorRecord>* quiet) {
  // Quiet records get kDefault as the production handler gives them, and they are collected only
  // when a vector is passed; every other record is thrown so the test can catch it.
  rt::setErrorHandler([quiet](const rt::ErrorRecord& record) {
    if (rt::isQuiet(record)) {
      if (quiet) quiet->push_back(record);
      return rt::ErrorAction::kDefault;
    }
    throw RaisedError(record);
  });
  // A failed build throws InternalExit instead of ending the test process, so tests can count
  // these exits.
  tables::setInternalErrorExit([](const std::string& report) { throw InternalExit(report); });
}

void createJournal() {
  tables::fileSystem().createFolder("Bases");
  ASSERT_TRUE(tables::createTable("BASES\\DIARIO.DBF", {{"Numero", 'N', 15, 0},
                                                        {"Fecha", 'D', 8, 0},
                                                        {"Proximo", 'N', 3, 0},
                                                        {"Como", 'C', 100, 0},
                                                        {"Que", 'C', 100, 0},
                                                        {"Ingreso", 'N', 15, 2},
                                                        {"Egreso", 'N', 15, 2}}));
}

void createHelpTable() {
  tables::fileSystem().createFolder("Ayuda");
  ASSERT_TRUE(
      tables::createTable("AYUDA\\AYUDA.DBF", {{"NombrePro", 'C', 50, 0}, {"DESC", 'M', 10, 0}}));
}

// The order of these calls gives the order numbers the other helpers use: 1 is Numero, 2 Fecha, 3
// Que, 4 Como.
void buildJournalIndexes() {
  tables::use(kDiario);
  tables::createIndex("Bases\\00000001", "Numero");
  tables::createIndex("Bases\\00000002", "Fecha");
  tables::createIndex("Bases\\00000003", "Que");
  tables::createIndex("Bases\\00000004", "Como");
  tables::closeArea();
}

void fillJournal(const std::vector<Entry>& entries) {
  createJournal();
  tables::use(kDiario);
  for (const Entry& e : entries) {
    tables::append();
    tables::fieldPut("NUMERO", e.numero);
    tables::fieldPut("FECHA", e.fecha);
    tables::fieldPut("PROXIMO", e.proximo);
    tables::fieldPut("COMO", e.como);
    tables::fieldPut("QUE", e.que);
    tables::fieldPut("INGRESO", e.ingreso);
    tables::fieldPut("EGRESO", e.egreso);
    if (e.deleted) tables::deleteMark();
  }
  tables::closeArea();
  // The indexes are built once the area is closed, from the records as finally stored.
  buildJournalIndexes();
}

void openJournal(bool shared) {
  tables::use(kDiario, shared);
  for (const char* name : {"00000001", "00000002", "00000003", "00000004"})
    tables::openIndex(std::string("Bases\\") + name);
  // Order 1 is the Numero index, the first one opened.
  tables::setOrder(1);
}

void openHelp(bool shared) {
  tables::use(kAyuda, shared);
  tables::openIndex("Ayuda\\ayuda01");
}

void expectJournalIndexesConsistent() {
  const char* fields[] = {"NUMERO", "FECHA", "QUE", "COMO"};
  const uint32_t count = tables::recCount();
  // Walk every entry, those of records marked deleted too.
  const bool hiding = std::exchange(rt::settings().deletedHidden, false);
  for (int order = 1; order <= 4; ++order) {
    SCOPED_TRACE(fields[order - 1]);
    tables::setOrder(order);
    EXPECT_EQ(tables::keyCount(), count);
    std::vector<uint32_t> seen;
    std::string previousKey;
    uint32_t previousRecno = 0;
    // Orders 3 and 4 are both character keys; this must follow the index order set in
    // buildJournalIndexes.
    tables::KeyType type = order == 1   ? tables::KeyType::kNumeric
                           : order == 2 ? tables::KeyType::kDate
                                        : tables::KeyType::kCharacter;
    for (tables::goTop(); !tables::eof(); tables::skip()) {
      const uint32_t recno = tables::recNo();
      seen.push_back(recno);
      EXPECT_EQ(tables::keyNo(), seen.size()) << "record " << recno;
      // The order follows the records' present values: no stale key survived an edit.
      rt::Value value = tables::fieldGet(fields[order - 1]);
      std::string key = order == 1   ? tables::numericKey(value.number())
                        : order == 2 ? tables::dateKey(value.date())
                                     : value.text();
      // Equal keys must come in ascending record number: two entries dated 2025-01-05 in records 1
      // and 3 must be visited as 1 then 3.
      if (seen.size() > 1) {
        int c = tables::compareKeys(previousKey, key, type);
        EXPECT_TRUE(c < 0 || (c == 0 && previousRecno < recno)) << "record " << recno;
      }
      previousKey = key;
      previousRecno = recno;
    }
    // After sorting, any neighbours that are equal mean a record was visited twice; together with
    // the size check, each record is visited once.
    std::sort(seen.begin(), seen.end());
    EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end());
    EXPECT_EQ(seen.size(), count);
  }
  tables::setOrder(1);
  rt::settings().deletedHidden = hiding;
}

void expectIndexFileMatchesTable(const std::string& table, const std::string& index,
                                 const std::string& field) {
  SCOPED_TRACE(index);
  auto data = tables::osFileSystem().open(table, tables::OpenMode::kShared);
  ASSERT_TRUE(data) << data.status().toString();
  auto header = tables::readDbfHeader(**data);
  ASSERT_TRUE(header) << header.status().toString();
  const tables::FieldDescriptor* key = header->field(field);
  ASSERT_NE(key, nullptr);
  // "Bases/00000001.cdx" becomes the tag name "00000001". With no '/', npos+1 is 0, so the whole
  // name is kept.
  std::string base = index.substr(index.find_last_of('/') + 1);
  base = base.substr(0, base.find('.'));
  base = rt::upper(base);
  auto report = testing_support::verifyCdxFile(index, {{base, tables::keyTypeOf(*key)}});
  ASSERT_TRUE(report.ok()) << report.text();
  ASSERT_EQ(report.tags.size(), 1u);
  // Every record once, under the key its field holds now.
  uint64_t size = (*data)->size().value();
  // The count comes from the file size, not from the header. With a 258-byte header and 257-byte
  // records, 1029 bytes or 1030 bytes (with an end mark) both give 3.
  uint32_t count = static_cast<uint32_t>((size - header->headerLength) / header->recordLength);
  std::map<uint32_t, std::string> keys;
  for (const tables::KeyEntry& entry : report.tags[0].entries) keys[entry.recno] = entry.key;
  EXPECT_EQ(report.tags[0].entries.size(), count);
  // Fewer distinct record numbers than entries means a record appears under two keys.
  EXPECT_EQ(keys.size(), count);
  std::vector<uint8_t> record(header->recordLength);
  for (uint32_t recno = 1; recno <= count; ++recno) {
    (void)(*data)->readAt(header->headerLength + uint64_t(recno - 1) * header->recordLength,
                          record);
    EXPECT_EQ(keys[recno], tables::keyOfRecord(*key, record)) << "record " << recno;
  }
}

void expectJournalIndexFilesValid() {
  const char* names[] = {"00000001", "00000002", "00000003", "00000004"};
  const char* fields[] = {"NUMERO", "FECHA", "QUE", "COMO"};
  for (int i = 0; i < 4; ++i)
    expectIndexFileMatchesTable(tables::osFileSystem().resolve("Bases\\Diario.dbf"),
                                std::string("Bases/") + names[i] + ".cdx", fields[i]);
}

void closeAllAfterFault() {
  // It returns at the first closeAll that throws nothing. After 64 failures it reports the fault
  // instead of looping forever.
  for (int attempt = 0; attempt < 64; ++attempt) {
    try {
      tables::closeAll();
      return;
    } catch (const std::exception&) {
    }
  }
  ADD_FAILURE() << "work areas still open after repeated closes";
}

void WorkAreaTest::SetUp() {
  saved_ = rt::settings();
  rt::settings().deletedHidden = true;
  installTestHandlers(&quiet_);
}

void WorkAreaTest::TearDown() {
  // Areas are closed while the test handlers and the file system are still in place, so close
  // errors arrive as exceptions that closeAllAfterFault catches.
  closeAllAfterFault();
  tables::setFileSystem(nullptr);
  rt::setErrorHandler(nullptr);
  tables::setInternalErrorExit(nullptr);
  rt::settings() = saved_;
}

}  // namespace workarea_test
