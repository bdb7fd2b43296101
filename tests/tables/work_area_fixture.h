// What the work-area tests share: a fresh working folder per test, a handler that throws for
// every runtime error the production handler would end the program with (and answers the quiet
// ones as it does), and journal and help tables filled through the engine itself.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/settings.h"
#include "support/temp_dir.h"
#include "tables/work_area.h"

namespace workarea_test {

// A runtime error that would have ended the program.
struct RaisedError : std::runtime_error {
  explicit RaisedError(rt::ErrorRecord r)
      : std::runtime_error(r.description + " " + r.fileName), record(std::move(r)) {}
  rt::ErrorRecord record;
};

// The internal-error exit of a failed index build.
struct InternalExit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Entry {
  double numero = 0;
  rt::Date fecha;
  double proximo = 30;
  std::string como;
  std::string que;
  double ingreso = 0;
  double egreso = 0;
  bool deleted = false;
};

inline const std::string kDiario = "Bases\\Diario";
inline const std::string kAyuda = "Ayuda\\Ayuda";

// Installs the handlers for the scope of a test (also in a forked child, which inherits them).
void installTestHandlers(std::vector<rt::ErrorRecord>* quiet = nullptr);

// Creates the empty journal (and help table) with its folders.
void createJournal();
void createHelpTable();
// Appends `entries` through an exclusive open, then builds the four journal indexes.
void fillJournal(const std::vector<Entry>& entries);
void buildJournalIndexes();
// Opens the journal as the journal window does (four index files, order 1).
void openJournal(bool shared);
// Opens the help table with its index.
void openHelp(bool shared);

// Every record of the journal once in each of its orders, in the key order of the records'
// present values (records marked deleted included).
void expectJournalIndexesConsistent();

// The index verifier on a closed index file: its tree and pages as the format requires, and
// every record of `table` once, under its field's present key.
void expectIndexFileMatchesTable(const std::string& table, const std::string& index,
                                 const std::string& field);
// The same for the journal's four index files (every table closed).
void expectJournalIndexFilesValid();

// Closes every work area as the error handler does; a close that fails again (the fault still
// there) leaves its work area free, so repeating ends with all of them free.
void closeAllAfterFault();

// A runtime error's subcode from `fn`, or nullopt when it raised none.
template <typename F>
std::optional<rt::ErrorRecord> raisedBy(F&& fn) {
  try {
    fn();
  } catch (const RaisedError& e) {
    return e.record;
  }
  return std::nullopt;
}

class WorkAreaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  testing_support::ScopedTempDir dir_{testing_support::ScopedTempDir::Chdir::kYes};
  std::vector<rt::ErrorRecord> quiet_;
  rt::Settings saved_;
};

}  // namespace workarea_test
