// Writes, syncs, reads and locks that fail in the middle of an append, an unlock, a commit and an
// index build: each ends in the runtime error (or the internal-error exit of a build), and every
// record that was unlocked before the fault is intact after the next rebuild.
#include <gtest/gtest.h>

#include <functional>

#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace workarea_test {
namespace {

using testing_support::FaultFileSystem;
using testing_support::FaultOp;
using testing_support::FaultRepeat;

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
    default:
      return " other ";
  }
}

struct FaultCase {
  const char* name;
  std::function<void()> prepare;  // through the real file system
  std::function<void()> act;      // through the faulty one
  bool build = false;             // a build ends in the internal-error exit
};

class WorkAreaFaults : public WorkAreaTest {};

TEST_F(WorkAreaFaults, EveryWriteAndSyncOfEachOperation) {
  std::vector<FaultCase> cases = {
      {"append", [] {},
       [] {
         openJournal(true);
         tables::append();
         tables::fieldPut("NUMERO", 4);
         tables::unlock();
       }},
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
       }},
      {"index build", [] {}, [] { buildJournalIndexes(); }, true},
  };
  for (const FaultCase& c : cases) {
    for (FaultOp op : {FaultOp::kWrite, FaultOp::kSync, FaultOp::kRead, FaultOp::kLock}) {
      for (FaultRepeat repeat : {FaultRepeat::kOnce, FaultRepeat::kAlways}) {
        bool completed = false;
        int internalExits = 0;
        for (uint64_t n = 1; !completed && n < 200; ++n) {
          SCOPED_TRACE(std::string(c.name) + opName(op) + std::to_string(n) +
                       (repeat == FaultRepeat::kOnce ? " once" : " always"));
          testing_support::ScopedTempDir dir(testing_support::ScopedTempDir::Chdir::kYes);
          fillJournal(stored());
          c.prepare();
          FaultFileSystem faulty(tables::osFileSystem());
          tables::setFileSystem(&faulty);
          faulty.failNth(op, n, repeat);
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
            EXPECT_TRUE(raised || exited);
            if (exited) {
              EXPECT_TRUE(c.build);
              EXPECT_NE(
                  testing_support::readWholeFile(dir.file("vl_out.log")).find("Internal error"),
                  std::string::npos);
              ++internalExits;
            }
          }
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
