// INDICES: the five index files rebuilt from the tables, identical when nothing changed, and
// the two ways a rebuild ends the program.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "globals.h"
#include "kit/wait_window.h"
#include "procedures.h"
#include "support/child_process.h"
#include "support/fault_file_system.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace workarea_test {
namespace {

using testing_support::readWholeFile;

const char* const kIndexFiles[] = {"Bases/00000001.cdx", "Bases/00000002.cdx", "Bases/00000003.cdx",
                                   "Bases/00000004.cdx", "Ayuda/ayuda01.cdx"};

class Indices : public WorkAreaTest {
 protected:
  void SetUp() override {
    WorkAreaTest::SetUp();
    CBASES = "Bases\\";
    CAYUDA = "Ayuda\\";
    fillJournal({{2, rt::dateFromYmd(2025, 3, 1), 30, "BANCO", "LUZ", 0, 40},
                 {1, rt::dateFromYmd(2025, 2, 1), 30, "EFECTIVO", "PAN", 0, 2, true},
                 {3, rt::dateFromYmd(2025, 1, 9), 0, "BANCO", "SUELDO", 900, 0}});
    createHelpTable();
    tables::use(kAyuda);
    tables::append();
    tables::fieldPut("NOMBREPRO", "(b)MAIN");
    tables::fieldPut("DESC", "Texto de ayuda");
    tables::closeAll();
  }

  std::map<std::string, std::string> indexBytes() {
    std::map<std::string, std::string> bytes;
    for (const char* name : kIndexFiles) bytes[name] = readWholeFile(dir_.file(name));
    return bytes;
  }
};

TEST_F(Indices, RebuildsEveryIndexFileAndLeavesNothingOpen) {
  INDICES();
  EXPECT_FALSE(kit::isWaitWindowShown());
  EXPECT_TRUE(raisedBy([] { tables::recCount(); }));  // no table open
  expectJournalIndexFilesValid();
  expectIndexFileMatchesTable(dir_.file("Ayuda/AYUDA.DBF"), "Ayuda/ayuda01.cdx", "NOMBREPRO");
  auto first = indexBytes();
  for (const auto& [name, bytes] : first) EXPECT_GE(bytes.size(), 2048u + 512u) << name;

  openJournal(true);
  expectJournalIndexesConsistent();
  tables::setOrder(2);
  tables::goTop();
  EXPECT_EQ(tables::fieldGet("NUMERO"), rt::Value(3));
  tables::closeAll();
  openHelp(true);
  EXPECT_TRUE(tables::seek("(b)MAIN"));
  tables::closeAll();

  // Nothing changed: a second rebuild writes the same bytes.
  INDICES();
  EXPECT_EQ(indexBytes(), first);
}

TEST_F(Indices, HelpTableHeldByAnotherCopyEndsTheRebuild) {
  INDICES();
  auto before = indexBytes();
  testing_support::ChildProcess child([](testing_support::ChildChannel& ch) {
    openHelp(true);
    ch.signal();
    ch.waitFor();
    tables::closeAll();
    return 0;
  });
  ASSERT_TRUE(child.channel().waitFor());
  // Change the journal so its rebuilt files differ from the old ones.
  openJournal(false);
  tables::goTo(2);
  tables::fieldPut("QUE", "AGUA");
  tables::closeAll();
  auto error = raisedBy([] { INDICES(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->operation, "INDEX ON");
  EXPECT_TRUE(tables::networkError());
  EXPECT_EQ(kit::waitWindowText(), "Reordenando archivos");  // the error came mid-rebuild
  auto after = indexBytes();
  EXPECT_NE(after["Bases/00000003.cdx"], before["Bases/00000003.cdx"]);
  EXPECT_EQ(after["Ayuda/ayuda01.cdx"], before["Ayuda/ayuda01.cdx"]);
  child.channel().signal();
  EXPECT_EQ(child.join(), 0);
}

TEST_F(Indices, WriteFailingDuringABuildEndsThroughTheInternalErrorExit) {
  testing_support::FaultFileSystem faulty(tables::osFileSystem());
  testing_support::ScopedFileSystem scoped(faulty);
  faulty.failNth(testing_support::FaultOp::kWrite, 1, testing_support::FaultRepeat::kAlways);
  testing_support::ScopedToday day(rt::dateFromYmd(2024, 12, 14));
  EXPECT_THROW(INDICES(), InternalExit);
  std::string log = readWholeFile(dir_.file("vl_out.log"));
  // Stamped by the runtime's clock, which the test fixed.
  EXPECT_EQ(log.rfind("14-12-2024 12:00:00 Internal error: ", 0), 0u) << log;
  EXPECT_NE(log.find("00000001"), std::string::npos);
}

// A copy killed at its Nth write (the last one torn or not): the files stay as they were at that
// moment, and the next start from them works, loses nothing stored before, and leaves no table
// half-made.
class Crashes : public WorkAreaTest {
 protected:
  void SetUp() override {
    WorkAreaTest::SetUp();
    CBASES = "Bases\\";
    CAYUDA = "Ayuda\\";
  }
};

const std::vector<Entry>& storedEntries() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> e;
    for (int i = 1; i <= 300; ++i)
      e.push_back({double(i), rt::dateFromYmd(2025, 1 + i % 12, 1 + i % 28), 30, "BANCO",
                   "GASTO " + std::to_string(i), 0, double(i) / 4});
    return e;
  }();
  return entries;
}

const std::string kStoredHelp = "Texto de ayuda guardado";

// The first start, then 300 entries and a help text.
void startedAndUsed() {
  CREARBASES();
  fillJournal(storedEntries());
  tables::use(kAyuda);
  tables::append();
  tables::fieldPut("NOMBREPRO", "(b)MAIN");
  tables::fieldPut("DESC", kStoredHelp);
  tables::closeAll();
  INDICES();
}

// After the next start: every entry stored before reads as stored, except `changed`, which may
// also read as the crashed operation left it; the help text likewise.
void expectStoredAfterRestart(bool used, uint32_t changed = 0) {
  tables::use(kDiario, true);
  if (!used) {
    EXPECT_EQ(tables::recCount(), 0u);
  } else {
    ASSERT_GE(tables::recCount(), storedEntries().size());
    for (const Entry& e : storedEntries()) {
      const uint32_t recno = static_cast<uint32_t>(e.numero);
      tables::goTo(recno);
      if (recno == changed && tables::fieldGet("NUMERO") == rt::Value(0)) continue;
      EXPECT_EQ(tables::fieldGet("NUMERO"), rt::Value(e.numero)) << recno;
      EXPECT_EQ(tables::fieldGet("QUE").text(), e.que + std::string(100 - e.que.size(), ' '));
    }
  }
  tables::closeAll();
  expectJournalIndexFilesValid();
  tables::use(kAyuda, true);
  EXPECT_EQ(tables::recCount(), used ? 1u : 0u);
  if (used) {
    tables::goTo(1);
    const std::string help = tables::fieldGet("DESC").text();
    EXPECT_TRUE(help == kStoredHelp || help == "Texto nuevo") << help;
  }
  tables::closeAll();
}

TEST_F(Crashes, TheNextStartWorksFromWhatACrashLeft) {
  struct CrashCase {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> act;
    bool used;         // entries and a help text were stored before
    uint32_t changed;  // the entry the operation changes
  };
  const CrashCase cases[] = {
      {"first start", [] {},
       [] {
         CREARBASES();
         INDICES();
       },
       false, 0},
      {"append", startedAndUsed,
       [] {
         openJournal(true);
         tables::append();
         tables::fieldPut("NUMERO", 301);
         tables::fieldPut("QUE", "NUEVO");
         tables::unlock();
         tables::closeAll();
       },
       true, 0},
      {"help text save", startedAndUsed,
       [] {
         openHelp(true);
         tables::goTo(1);
         tables::lockRecord();
         tables::fieldPut("DESC", "Texto nuevo");
         tables::unlock();
         tables::closeAll();
       },
       true, 0},
      {"index update", startedAndUsed,
       [] {
         openJournal(true);
         tables::goTo(7);
         tables::lockRecord();
         tables::fieldPut("NUMERO", 0);  // into the first, full leaf of the number order
         tables::fieldPut("QUE", "AAA");
         tables::unlock();
         tables::closeAll();
       },
       true, 7},
  };
  for (const CrashCase& c : cases) {
    for (auto shape : {testing_support::FaultShape::kWhole, testing_support::FaultShape::kTorn}) {
      bool stopped = true;
      for (uint64_t n = 0; stopped; ++n) {
        SCOPED_TRACE(std::string(c.name) + ", killed at write " + std::to_string(n + 1) +
                     (shape == testing_support::FaultShape::kTorn ? " (torn)" : ""));
        ASSERT_LT(n, 400u);
        testing_support::ScopedTempDir dir(testing_support::ScopedTempDir::Chdir::kYes);
        c.prepare();
        testing_support::FaultFileSystem faulty(tables::osFileSystem());
        tables::setFileSystem(&faulty);
        faulty.stopAfterWrites(n, shape);
        try {
          c.act();
        } catch (const RaisedError&) {
        } catch (const InternalExit&) {
        }
        closeAllAfterFault();
        tables::setFileSystem(nullptr);
        stopped = faulty.stopped();
        auto error = raisedBy([] {
          CREARBASES();
          INDICES();
        });
        ASSERT_FALSE(error) << error->description << " | " << error->fileName;
        for (const char* folder : {"Bases", "Ayuda"}) {
          for (const auto& entry : tables::osFileSystem().listFolder(folder))
            EXPECT_FALSE(entry.name.ends_with(".tmp")) << entry.name;
        }
        expectStoredAfterRestart(c.used, c.changed);
      }
    }
  }
}

}  // namespace
}  // namespace workarea_test
