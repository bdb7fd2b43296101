// The runtime error records of the engine's main failures: a Spanish description (Windows-1252)
// that leaves the file name and the operating-system code to their own fields, and the error
// text the handler builds from one of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "runtime/errorlog.h"
#include "support/child_process.h"
#include "tables/dbf_format.h"
#include "work_area_fixture.h"

namespace workarea_test {
namespace {

std::vector<Entry> oneEntry() {
  Entry e;
  e.numero = 1;
  e.que = "Sueldo";
  return {e};
}

void damageByte(const std::string& path, std::streamoff offset, char value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f) << path;
  f.seekp(offset);
  f.put(value);
}

struct Case {
  const char* what;
  std::function<void()> prepare;  // outside the handler's reach: builds the files
  std::function<void()> act;      // the failing operation
  std::string description;
  std::string fileEnd;  // what the file name ends with; empty: no file name
  int osCode;
  int subcode;
};

class ErrorRecords : public WorkAreaTest {};

TEST_F(ErrorRecords, MainFailuresSpeakSpanish) {
  const Case cases[] = {
      {"open of a missing table", [] {}, [] { tables::use(kDiario, true); },
       "Error de apertura (el archivo o la carpeta no existe)", "Diario.dbf", 2, 1001},
      {"damaged header",
       [] {
         createJournal();
         damageByte("Bases/DIARIO.DBF", 0, 0x07);
       },
       [] { tables::use(kDiario, true); },
       "Cabecera de tabla da\xF1"
       "ada (byte de versi\xF3n desconocido 0x07) en la posici\xF3n 0",
       "DIARIO.DBF", 0, 1012},
      {"no table in use", [] {}, [] { tables::goTop(); }, "\xC1rea de trabajo no en uso", "", 0,
       1020},
      {"lock required",
       [] {
         fillJournal(oneEntry());
         openJournal(true);
       },
       [] { tables::fieldPut("QUE", rt::Value("Alquiler")); }, "Se requiere bloqueo", "DIARIO.DBF",
       0, 1022},
      {"data width",
       [] {
         fillJournal(oneEntry());
         openJournal(false);
       },
       [] { tables::fieldPut("PROXIMO", rt::Value(1234)); },
       "Error de anchura de dato en el campo PROXIMO", "DIARIO.DBF", 0, 1020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    closeAllAfterFault();
    std::filesystem::remove_all("Bases");
    std::filesystem::remove_all("Ayuda");
    c.prepare();
    std::optional<rt::ErrorRecord> r = raisedBy(c.act);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->description, c.description);
    EXPECT_EQ(r->subsystem, "DBFCDX");
    EXPECT_EQ(r->subcode, c.subcode);
    EXPECT_EQ(r->osCode, c.osCode);
    if (c.fileEnd.empty()) {
      EXPECT_EQ(r->fileName, "");
    } else {
      EXPECT_TRUE(r->fileName.ends_with(c.fileEnd)) << r->fileName;
      EXPECT_EQ(r->description.find(c.fileEnd), std::string::npos);
    }
  }
}

TEST_F(ErrorRecords, CreationFailureKeepsItsCauseAndCode) {
  const tables::Status s = tables::createTable("NoHay\\Diario.dbf", {{"NUMERO", 'N', 15, 0}});
  ASSERT_FALSE(s);
  const rt::ErrorRecord r = tables::toErrorRecord(s, "DBCREATE");
  EXPECT_EQ(r.description, "Error de creaci\xF3n (el archivo o la carpeta no existe)");
  EXPECT_EQ(r.fileName, "NoHay\\Diario.dbf");
  EXPECT_EQ(r.osCode, 2);
}

TEST_F(ErrorRecords, ErrorTextOfAMissingTable) {
  const auto r = raisedBy([] { tables::use("Bases\\Diario", true); });
  ASSERT_TRUE(r);
  EXPECT_EQ(rt::errorText(*r),
            "Error DBFCDX/1001  Error de apertura (el archivo o la carpeta no existe): " +
                r->fileName + " (DOS Error 2)");
  EXPECT_TRUE(r->fileName.ends_with("Diario.dbf")) << r->fileName;
}

// A journal that permissions make read-only for the user: its open is an error that names the
// file with "DOS Error 5", not a quiet sharing violation that left "\xC1rea de trabajo no en uso"
// to the next operation. Root ignores permissions: the child becomes the user "nobody" first.
TEST_F(ErrorRecords, AReadOnlyTableIsAnOpenErrorNamingTheFile) {
  createJournal();
  using std::filesystem::perms;
  std::filesystem::permissions(dir_.path(), perms::all);
  std::filesystem::permissions("Bases", perms::all);
  std::filesystem::permissions("Bases/DIARIO.DBF",
                               perms::owner_read | perms::group_read | perms::others_read);
  testing_support::ChildProcess child([](testing_support::ChildChannel&) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    const auto r = raisedBy([] { tables::use(kDiario, true); });
    if (!r) return 1;
    const std::string text = rt::errorText(*r);
    std::fprintf(stderr, "%s\n", text.c_str());
    return text == "Error DBFCDX/1001  Error de apertura (acceso denegado): Bases\\DIARIO.DBF "
                   "(DOS Error 5)"
               ? 0
               : 2;
  });
  EXPECT_EQ(child.join(), 0);
}

}  // namespace
}  // namespace workarea_test
