// Writes, syncs, reads and locks that fail in the middle of an append, an unlock, a commit and an
// index build: each ends in the runtime error (or the internal-error exit of a build), and every
// record that was unlocked before the fault is intact after the next rebuild.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "support/cdx_verifier.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace workarea_test {
namespace {

using testing_support::FaultFileSystem;
using testing_support::FaultOp;
using testing_support::FaultRepeat;
using testing_support::FaultShape;

std::vector<Entry> stored() {
  return {{1, rt::dateFromYmd(2025, 1, 5), 30, "EFECTIVO", "LUZ", 0, 120.5},
          {2, rt::dateFromYmd(2025, 1, 6), 15, "BANCO", "SUELDO", 2500, 0},
          {3, rt::dateFromYmd(2025, 1, 7), 0, "EFECTIVO", "PAN", 0, 3.25}};
}

void expectStoredIntact() {
  tables::use(kDiario, true);
  ASSERT_GE(tables::recCount(), 3u);
  for (const Entry& e : stored()) {
    tables::goTo(static_cast<int64_t>(e.numero));
    EXPECT_EQ(tables::fieldGet("NUMERO"), rt::Value(e.numero));
    EXPECT_EQ(tables::fieldGet("FECHA"), rt::Value(e.fecha));
    // Record 2 is the one the faulty unlock writes: old or new value, nothing else.
    std::string que = tables::fieldGet("QUE").text();
    if (e.numero == 2 && que.starts_with("ALQUILER ")) continue;
    EXPECT_EQ(que, e.que + std::string(100 - e.que.size(), ' '));
    EXPECT_EQ(tables::fieldGet("EGRESO"), rt::Value(e.egreso));
    EXPECT_FALSE(tables::deleted());
  }
  tables::closeAll();
}

const char* opName(FaultOp op) {
  switch (op) {
    case FaultOp::kWrite:
      return " write ";
    case FaultOp::kSync:
      return " sync ";
    case FaultOp::kRead:
      return " read ";
    case FaultOp::kLock:
      return " lock ";
    case FaultOp::kUnlock:
      return " unlock ";
    case FaultOp::kSize:
      return " size ";
    case FaultOp::kTruncate:
      return " truncate ";
    default:
      return " other ";
  }
}

struct FaultCase {
  const char* name;
  std::function<void()> prepare;  // through the real file system
  std::function<void()> act;      // through the faulty one
  bool build = false;             // a build ends in the internal-error exit
  bool appends = false;           // a fourth record may come out of it
};

// The journal as a fault left it, before the next start: whole records only (the end-of-file
// mark after them at most), as many as the operation may have added.
void expectWholeRecords(const FaultCase& c) {
  const std::string bytes =
      testing_support::readWholeFile(tables::osFileSystem().resolve("Bases\\Diario.dbf"));
  ASSERT_GE(bytes.size(), 258u);
  const size_t records = (bytes.size() - 258) / 257;
  const size_t rest = (bytes.size() - 258) % 257;
  EXPECT_TRUE(rest == 0 || (rest == 1 && bytes.back() == '\x1A')) << bytes.size() << " bytes";
  EXPECT_TRUE(records == 3 || (c.appends && records == 4)) << records << " records";
}

// The index files as a fault left them: sound trees that hold each stored record once and no
// record beyond the table (the record being written may be missing or carry its old key).
void expectIndexFilesSound() {
  const char* names[] = {"00000001", "00000002", "00000003", "00000004"};
  const tables::KeyType types[] = {tables::KeyType::kNumeric, tables::KeyType::kDate,
                                   tables::KeyType::kCharacter, tables::KeyType::kCharacter};
  const uint64_t size =
      std::filesystem::file_size(tables::osFileSystem().resolve("Bases\\Diario.dbf"));
  const uint32_t count = static_cast<uint32_t>((size - 258) / 257);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    auto report = testing_support::verifyCdxFile(
        tables::osFileSystem().resolve(std::string("Bases\\") + names[i] + ".cdx"),
        {{names[i], types[i]}});
    ASSERT_TRUE(report.ok()) << report.text();
    ASSERT_EQ(report.tags.size(), 1u);
    std::map<uint32_t, int> seen;
    for (const tables::KeyEntry& e : report.tags[0].entries) ++seen[e.recno];
    for (uint32_t recno = 1; recno <= 3; ++recno) EXPECT_EQ(seen[recno], 1) << recno;
    for (const auto& [recno, times] : seen) {
      EXPECT_LE(recno, count);
      EXPECT_EQ(times, 1) << recno;
    }
  }
}

class WorkAreaFaults : public WorkAreaTest {};

std::vector<FaultCase> faultCases() {
  return {
      {"append", [] {},
       [] {
         openJournal(true);
         tables::append();
         tables::fieldPut("NUMERO", 4);
         tables::unlock();
       },
       false, true},
      {"unlock", [] {},
       [] {
         openJournal(true);
         tables::goTo(2);
         tables::lockRecord();
         tables::fieldPut("QUE", "ALQUILER");
         tables::unlock();
       }},
      {"commit", [] {},
       [] {
         openJournal(false);
         tables::append();
         tables::fieldPut("NUMERO", 4);
         tables::commit();
       },
       false, true},
      {"index build", [] {}, [] { buildJournalIndexes(); }, true},
  };
}

TEST_F(WorkAreaFaults, EveryWriteAndSyncOfEachOperation) {
  const std::vector<FaultCase> cases = faultCases();
  for (const FaultCase& c : cases) {
    for (FaultOp op : {FaultOp::kWrite, FaultOp::kSync, FaultOp::kRead, FaultOp::kLock,
                       FaultOp::kUnlock, FaultOp::kSize, FaultOp::kTruncate}) {
      for (auto [repeat, shape] : {std::pair{FaultRepeat::kOnce, FaultShape::kWhole},
                                   std::pair{FaultRepeat::kOnce, FaultShape::kTorn},
                                   std::pair{FaultRepeat::kAlways, FaultShape::kWhole}}) {
        if (shape == FaultShape::kTorn && op != FaultOp::kWrite && op != FaultOp::kRead) continue;
        bool completed = false;
        int internalExits = 0;
        for (uint64_t n = 1; !completed && n < 200; ++n) {
          SCOPED_TRACE(std::string(c.name) + opName(op) + std::to_string(n) +
                       (repeat == FaultRepeat::kOnce ? " once" : " always") +
                       (shape == FaultShape::kTorn ? " torn" : ""));
          testing_support::ScopedTempDir dir(testing_support::ScopedTempDir::Chdir::kYes);
          fillJournal(stored());
          c.prepare();
          FaultFileSystem faulty(tables::osFileSystem());
          tables::setFileSystem(&faulty);
          faulty.failNth(op, n, repeat, shape);
          bool raised = false, exited = false;
          try {
            c.act();
            tables::closeAll();
          } catch (const RaisedError&) {
            raised = true;
          } catch (const InternalExit&) {
            exited = true;
          }
          closeAllAfterFault();
          tables::setFileSystem(nullptr);
          completed = faulty.injected() == 0;
          if (!completed) {
            // Releasing a lock that this copy holds is not checked where a failure could only
            // keep it held until the file closes.
            EXPECT_TRUE(raised || exited || op == FaultOp::kUnlock);
            if (exited) {
              EXPECT_TRUE(c.build);
              EXPECT_NE(
                  testing_support::readWholeFile(dir.file("vl_out.log")).find("Internal error"),
                  std::string::npos);
              ++internalExits;
            }
          }
          expectWholeRecords(c);
          // A write that failed once left every index sound for the copies still running.
          if (!completed && !c.build && op == FaultOp::kWrite && repeat == FaultRepeat::kOnce)
            expectIndexFilesSound();
          // The next start rebuilds the indexes; what was stored before is all there.
          buildJournalIndexes();
          expectStoredIntact();
          openJournal(true);
          expectJournalIndexesConsistent();
          tables::closeAll();
          expectJournalIndexFilesValid();
        }
        EXPECT_TRUE(completed) << c.name;
        // A failing write of the build itself ends through the internal-error exit.
        if (c.build && op == FaultOp::kWrite) {
          EXPECT_GT(internalExits, 0);
        }
      }
    }
  }
}

// A disk that fills up before an operation: what the operation could not write is not there,
// no record is half-written, and every index is sound for the copies still running.
TEST_F(WorkAreaFaults, AFullDiskLeavesWholeRecordsAndSoundIndexes) {
  for (const FaultCase& c : faultCases()) {
    if (c.build) continue;
    for (FaultShape shape : {FaultShape::kWhole, FaultShape::kTorn}) {
      SCOPED_TRACE(std::string(c.name) + (shape == FaultShape::kTorn ? " torn" : ""));
      testing_support::ScopedTempDir dir(testing_support::ScopedTempDir::Chdir::kYes);
      fillJournal(stored());
      c.prepare();
      FaultFileSystem faulty(tables::osFileSystem());
      tables::setFileSystem(&faulty);
      faulty.fillDisk(shape);
      try {
        c.act();
        tables::closeAll();
      } catch (const RaisedError&) {
      }
      closeAllAfterFault();
      tables::setFileSystem(nullptr);
      expectWholeRecords(FaultCase{c.name, {}, {}, false, false});
      expectIndexFilesSound();
      buildJournalIndexes();
      expectStoredIntact();
    }
  }
}

// A record changed in both its halves (COMO at byte 27, EGRESO at byte 242) whose write fails,
// whole or torn after its first half, or whose later writes fail: the record in the file is the
// old one or the new one, never the new first half over the old second half.
TEST_F(WorkAreaFaults, AFailedRecordWriteLeavesTheOldRecordOrTheNewOneWhole) {
  constexpr size_t kHeader = 258, kRecord = 257;
  const auto recordTwo = [&] {
    const std::string bytes =
        testing_support::readWholeFile(tables::osFileSystem().resolve("Bases\\Diario.dbf"));
    return bytes.substr(kHeader + kRecord, kRecord);
  };
  const auto change = [] {
    openJournal(true);
    tables::goTo(2);
    tables::lockRecord();
    tables::fieldPut("COMO", "TARJETA");
    tables::fieldPut("EGRESO", 99.5);
    tables::unlock();
  };
  std::string oldRecord, newRecord;
  {
    testing_support::ScopedTempDir dir(testing_support::ScopedTempDir::Chdir::kYes);
    fillJournal(stored());
    oldRecord = recordTwo();
    change();
    tables::closeAll();
    newRecord = recordTwo();
  }
  ASSERT_NE(oldRecord.substr(0, kRecord / 2), newRecord.substr(0, kRecord / 2));
  ASSERT_NE(oldRecord.substr(kRecord / 2), newRecord.substr(kRecord / 2));
  for (FaultShape shape : {FaultShape::kWhole, FaultShape::kTorn}) {
    bool completed = false;
    for (uint64_t n = 1; !completed && n < 100; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + (shape == FaultShape::kTorn ? " torn" : ""));
      testing_support::ScopedTempDir dir(testing_support::ScopedTempDir::Chdir::kYes);
      fillJournal(stored());
      FaultFileSystem faulty(tables::osFileSystem());
      tables::setFileSystem(&faulty);
      faulty.failNth(FaultOp::kWrite, n, FaultRepeat::kOnce, shape);
      bool raised = false;
      try {
        change();
        tables::closeAll();
      } catch (const RaisedError&) {
        raised = true;
      }
      // As other copies see the file at once, before anything else is written.
      const std::string record = recordTwo();
      EXPECT_TRUE(record == oldRecord || record == newRecord) << record;
      closeAllAfterFault();
      tables::setFileSystem(nullptr);
      completed = faulty.injected() == 0;
      EXPECT_EQ(raised, !completed);
    }
    EXPECT_TRUE(completed);
  }
}

// A shared append cut at its header write leaves 41 records under a header that counts 40. The
// next start's rebuild, which opens the journal exclusively, writes the count that the file size
// gives (29 00 00 00 at offset 4), with the end-of-file mark after the last record, so that
// readers trusting the header see the last entry. A journal whose header is right is left as it
// is, byte for byte.
TEST_F(WorkAreaFaults, TheRebuildPutsRightTheCountOfAnAppendCutAtItsHeader) {
  constexpr size_t kHeader = 258, kRecord = 257;
  for (bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut at the header write" : "whole");
    testing_support::ScopedTempDir dir(testing_support::ScopedTempDir::Chdir::kYes);
    std::vector<Entry> entries;
    for (int i = 1; i <= 40; ++i)
      entries.push_back({double(i), rt::dateFromYmd(2025, 4, i % 28 + 1), 30, "COMO", "QUE"});
    fillJournal(entries);
    FaultFileSystem faulty(tables::osFileSystem());
    tables::setFileSystem(&faulty);
    openJournal(true);
    if (cut) faulty.stopAfterWrites(1);  // the new record reaches the file, its header does not
    EXPECT_EQ(raisedBy([] { tables::append(); }).has_value(), cut);
    if (!cut) {
      tables::fieldPut("NUMERO", 41);
      tables::unlock();
    }
    closeAllAfterFault();
    tables::setFileSystem(nullptr);
    const std::string left = testing_support::readWholeFile(dir.file("Bases/DIARIO.DBF"));
    ASSERT_EQ(left.size(), kHeader + 41 * kRecord);
    EXPECT_EQ(left.substr(4, 4), std::string(cut ? "\x28\x00\x00\x00" : "\x29\x00\x00\x00", 4));

    buildJournalIndexes();
    const std::string rebuilt = testing_support::readWholeFile(dir.file("Bases/DIARIO.DBF"));
    if (!cut) {
      EXPECT_TRUE(rebuilt == left);
      continue;
    }
    EXPECT_EQ(rebuilt.substr(4, 4), std::string("\x29\x00\x00\x00", 4));
    EXPECT_EQ(rebuilt.size(), kHeader + 41 * kRecord + 1);
    EXPECT_EQ(rebuilt.back(), '\x1A');
    EXPECT_TRUE(rebuilt.compare(kHeader, 41 * kRecord, left, kHeader, 41 * kRecord) == 0);
    if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") == 0) {
      ASSERT_EQ(std::system("/usr/bin/python3 -c 'import dbfread\n"
                            "records = list(dbfread.DBF(\"Bases/DIARIO.DBF\"))\n"
                            "print(len(records), records[-1][\"NUMERO\"])' > out.txt"),
                0);
      // The appended record is blank: its number reads as none.
      EXPECT_EQ(testing_support::readWholeFile("out.txt"), "41 None\n");
    }
  }
}

// The kit's handler answers kDefault to errors raised while it closes the tables for another
// error: every work area ends closed, and nothing escapes.
TEST_F(WorkAreaFaults, ClosingForTheErrorHandlerGivesUpQuietly) {
  fillJournal(stored());
  createHelpTable();
  FaultFileSystem faulty(tables::osFileSystem());
  tables::setFileSystem(&faulty);
  openJournal(true);
  tables::use(kAyuda, true);
  faulty.failNth(FaultOp::kSync, 1, FaultRepeat::kAlways);
  int reported = 0;
  rt::setErrorHandler([&](const rt::ErrorRecord&) {
    ++reported;
    return rt::ErrorAction::kDefault;
  });
  EXPECT_NO_THROW(tables::closeAll());
  EXPECT_GT(reported, 0);
  installTestHandlers();
  EXPECT_TRUE(raisedBy([] { tables::alias("DIARIO").recCount(); }));
  EXPECT_TRUE(raisedBy([] { tables::alias("AYUDA").recCount(); }));
}

}  // namespace
}  // namespace workarea_test
