// INDICES: the five index files rebuilt from the tables, identical when nothing changed, and
// the two ways a rebuild ends the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <map>

#include "globals.h"
#include "kit/wait_window.h"
#include "procedures.h"
#include "support/child_process.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "tables/work_area.h"
#include "tables/work_area_fixture.h"

namespace workarea_test {
namespace {

using testing_support::readWholeFile;

// The kit's wait window needs an application object.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "crearindices_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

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
  EXPECT_THROW(INDICES(), InternalExit);
  std::string log = readWholeFile(dir_.file("vl_out.log"));
  EXPECT_NE(log.find("Internal error"), std::string::npos);
  EXPECT_NE(log.find("00000001"), std::string::npos);
}

}  // namespace
}  // namespace workarea_test
