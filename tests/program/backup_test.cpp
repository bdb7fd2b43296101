// The backup window and its run on the offscreen platform: which files reach which folder, what
// the user is shown, and what a cancel leaves behind. The folder chooser and the message boxes
// answer through the kit's test hooks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "globals.h"
#include "kit/folder_chooser.h"
#include "kit/internal/qt_bridge.h"
#include "kit/kit.h"
#include "procedures.h"
#include "rut_backup.h"
#include "support/child_process.h"
#include "support/fault_file_system.h"
#include "support/fixed_clock.h"
#include "support/modal_step.h"
#include "support/temp_dir.h"
#include "tables/file.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FaultFileSystem;
using testing_support::FaultOp;
using testing_support::localTimeOf;
using testing_support::readWholeFile;
using testing_support::ScopedFileSystem;
using testing_support::ScopedTempDir;
using testing_support::writeWholeFile;

constexpr char kWarning[] = "Todos los Usuarios deben abandonar el sistema !!!";
constexpr char kBoxTitle[] = "Copiar Archivos";

std::string bytesOf(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

// Every regular file under `root`, as paths relative to it, sorted.
std::vector<std::string> filesUnder(const std::string& root) {
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void click(const char* button) {
  auto* widget = static_cast<QAbstractButton*>(kit::qt(kit::control("Win_1", button).widget()));
  widget->click();
}

// Runs `step` from Win_1's own loop once the window is shown. A window that is still open long
// after is released, so that no test hangs.
void whenBackupShown(std::function<void(kit::Window&)> step) {
  testing_support::whenModalReady(
      [] {
        kit::Window* w = kit::findWindow("Win_1");
        return w && !w->isReleased() && kit::qt(w->clientArea())->isVisible();
      },
      [step] { step(*kit::findWindow("Win_1")); }, "Win_1");
  QTimer::singleShot(20000, [] {
    if (kit::Window* w = kit::findWindow("Win_1")) {
      ADD_FAILURE() << "Win_1 still open";
      w->release();
    }
  });
}

// Another running copy of the program holding a file open in `mode` until the test lets it go.
class HeldByAnotherProcess {
 public:
  HeldByAnotherProcess(const std::string& path, tables::OpenMode mode)
      : child_([path, mode](testing_support::ChildChannel& channel) {
          auto file = tables::osFileSystem().open(path, mode);
          if (!file) return 1;
          channel.signal();
          channel.waitFor();
          return 0;
        }) {}
  // Whether the other process holds the file.
  bool holding() { return child_.channel().waitFor(); }
  // Lets the file go; the other process's exit code (0 when all went well).
  int release() {
    child_.channel().signal();
    return child_.join();
  }

 private:
  testing_support::ChildProcess child_;
};

class BackupRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CBASES = "Bases\\";
    CAYUDA = "Ayuda\\";
    kit::setFolderChooserHook([this](const kit::FolderChooserSpec& spec) {
      asked.push_back(spec);
      return chooserAnswer;
    });
    kit::setMessageHook([this](const kit::MessageShown& shown) {
      messages.push_back(shown);
      return true;
    });
    chooserAnswer = destination.path();
  }

  void TearDown() override {
    kit::setFolderChooserHook({});
    kit::setMessageHook({});
    rt::setClock({});
    if (kit::Window* w = kit::findWindow("Win_1")) w->release();
    QApplication::processEvents();
  }

  void put(const std::string& relative, const std::string& bytes) {
    fs::create_directories(fs::path(work.file(relative)).parent_path());
    writeWholeFile(work.file(relative), bytes);
  }

  // Opens the backup window, chooses `option` and confirms; `before` runs first, in the window.
  void runBackup(int option, const std::function<void()>& before = {}) {
    whenBackupShown([option, before](kit::Window&) {
      if (before) before();
      kit::control("Win_1", "OPCION_DE_COPIA").setValue(option);
      click("BTN_1");
    });
    BVBACKUP();
  }

  ScopedTempDir work{ScopedTempDir::Chdir::kYes};
  ScopedTempDir destination;
  std::string chooserAnswer;
  std::vector<kit::FolderChooserSpec> asked;
  std::vector<kit::MessageShown> messages;
};

TEST_F(BackupRunTest, SimpleCopiesThePlainFilesOfTheThreeFoldersAndASecondRunReplacesThem) {
  put("notes.txt", bytesOf(20000, 1));
  put("ErrorLog.Htm", bytesOf(300, 2));
  put("bases/Diario.dbf", bytesOf(8192 * 3 + 5, 3));  // found without regard to case
  put("bases/00000001.cdx", bytesOf(1024, 4));
  put("Ayuda/Ayuda.dbf", bytesOf(99, 5));
  put("Ayuda/Ayuda.fpt", bytesOf(1024, 6));
  // Left out: hidden files, other folders, subfolders of the data folders, a link to a folder
  // and a special file.
  put(".hidden", "h");
  put("bases/.lock", "h");
  put("Other/inner.txt", "o");
  put("bases/Sub/deep.txt", "d");
  ASSERT_EQ(::symlink("Other", work.file("linkdir").c_str()), 0);
  ASSERT_EQ(::mkfifo(work.file("pipe").c_str(), 0644), 0);

  runBackup(1);

  EXPECT_EQ(kit::findWindow("Win_1"), nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Destino");
  EXPECT_EQ(asked[0].invalidText, "Incorrecto");
  EXPECT_EQ(asked[0].initialFolder, "");
  EXPECT_FALSE(asked[0].newFolderButton);
  EXPECT_FALSE(asked[0].showFiles);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, kit::MessageKind::kInformation);
  EXPECT_EQ(messages[0].text, kWarning);
  EXPECT_EQ(messages[0].title, kBoxTitle);

  const std::string backup = destination.file("BackUp");
  const std::vector<std::string> expected = {"Ayuda/Ayuda.dbf",    "Ayuda/Ayuda.fpt",
                                             "Bases/00000001.cdx", "Bases/Diario.dbf",
                                             "ErrorLog.Htm",       "notes.txt"};
  EXPECT_EQ(filesUnder(backup), expected);
  EXPECT_EQ(entriesOf(backup),
            (std::vector<std::string>{"Ayuda", "Bases", "ErrorLog.Htm", "notes.txt"}));
  EXPECT_TRUE(readWholeFile(backup + "/Bases/Diario.dbf") == bytesOf(8192 * 3 + 5, 3));
  EXPECT_TRUE(readWholeFile(backup + "/notes.txt") == bytesOf(20000, 1));

  put("notes.txt", "changed");
  writeWholeFile(backup + "/old.txt", "only the first run's");
  messages.clear();
  runBackup(1);
  EXPECT_EQ(readWholeFile(backup + "/notes.txt"), "changed");
  EXPECT_EQ(readWholeFile(backup + "/old.txt"), "only the first run's");
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(BackupRunTest, IncrementalNamesTheSubfolderByTheDateAndTimeOfTheRun) {
  put("Bases/Diario.dbf", bytesOf(500, 1));
  const std::time_t run = localTimeOf(rt::dateFromYmd(2025, 3, 3), 14, 5, 9);
  rt::setClock([run] { return run; });
  runBackup(2);
  EXPECT_EQ(entriesOf(destination.path()), std::vector<std::string>{"20250303140509"});
  EXPECT_TRUE(readWholeFile(destination.file("20250303140509/Bases/Diario.dbf")) ==
              bytesOf(500, 1));
  EXPECT_EQ(filesUnder(destination.file("20250303140509/Ayuda")), std::vector<std::string>{});
}

// Each piece is a reading of its own: a run that crosses midnight mixes the two days.
TEST_F(BackupRunTest, EachPieceOfTheTimeStampIsReadAnew) {
  const std::time_t before = localTimeOf(rt::dateFromYmd(2024, 12, 31), 23, 59, 59);
  const std::time_t after = localTimeOf(rt::dateFromYmd(2025, 1, 1), 0, 0, 0);
  // The three date pieces first, then the three time pieces.
  const std::vector<std::time_t> readings = {before, before, after, before, after, after};
  size_t read = 0;
  rt::setClock([&] { return readings.at(read++); });
  EXPECT_EQ(rut_backup::timeStamp(), "20241201230000");
  EXPECT_EQ(read, 6u);
}

// Another running copy rebuilding its indexes holds the table exclusively.
TEST_F(BackupRunTest, AFileHeldExclusivelyByAnotherProcessIsSkippedAndNamedInTheFinalBox) {
  put("notes.txt", "n");
  put("Bases/Diario.dbf", bytesOf(1000, 1));
  put("Ayuda/Ayuda.dbf", bytesOf(99, 2));
  const std::string held = work.file("Bases/Diario.dbf");
  HeldByAnotherProcess other(held, tables::OpenMode::kExclusive);
  ASSERT_TRUE(other.holding());
  runBackup(1);
  EXPECT_EQ(other.release(), 0);

  EXPECT_EQ(filesUnder(destination.file("BackUp")),
            (std::vector<std::string>{"Ayuda/Ayuda.dbf", "notes.txt"}));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].kind, kit::MessageKind::kInformation);
  EXPECT_EQ(messages[1].title, kBoxTitle);
  EXPECT_NE(messages[1].text.find("Bases\\Diario.dbf"), std::string::npos) << messages[1].text;
  EXPECT_EQ(messages[1].text.find("notes.txt"), std::string::npos);
}

TEST_F(BackupRunTest, ADestinationThatCannotBeMadeNamesEveryFile) {
  put("notes.txt", "n");
  put("Bases/Diario.dbf", "d");
  put("Ayuda/Ayuda.dbf", "a");
  writeWholeFile(destination.file("BackUp"), "a file where the folder should go");
  runBackup(1);
  EXPECT_EQ(kit::findWindow("Win_1"), nullptr);
  ASSERT_EQ(messages.size(), 2u);
  for (const char* name : {"notes.txt", "Bases\\Diario.dbf", "Ayuda\\Ayuda.dbf"}) {
    EXPECT_NE(messages[1].text.find(name), std::string::npos) << name;
  }
}

// The display stays empty for an empty file and shows the whole percent of the file being copied.
TEST_F(BackupRunTest, ProgressShowsTheWholePercentOfEachNonEmptyFile) {
  struct Case {
    const char* name;
    size_t size;
    std::vector<std::string> firstAndLast;  // label texts; none for an empty file
  };
  const Case cases[] = {
      {"EmptyFile", 0, {}},
      // 8192 of 1,000,000 bytes is 0.8192 %: the first block shows 0.
      {"MoreThanAHundredBlocks", 1000000, {"0 % completo", "100 % completo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir folder(ScopedTempDir::Chdir::kYes);
    writeWholeFile(folder.file("file.bin"), bytesOf(c.size, 1));
    ScopedTempDir target;
    chooserAnswer = target.path();
    std::vector<std::string> labels;
    std::vector<double> bars;
    runBackup(1, [&] {
      kit::control("Win_1", "LABEL_1").onChange = [&] {
        labels.push_back(kit::control("Win_1", "LABEL_1").value().text());
      };
      kit::control("Win_1", "BAR_1").onChange = [&] {
        bars.push_back(kit::control("Win_1", "BAR_1").value().number());
      };
    });
    EXPECT_EQ(readWholeFile(target.file("BackUp/file.bin")).size(), c.size);
    if (c.firstAndLast.empty()) {
      EXPECT_TRUE(labels.empty());
      EXPECT_TRUE(bars.empty());
    } else {
      ASSERT_GE(labels.size(), 2u);
      EXPECT_EQ(labels.front(), c.firstAndLast[0]);
      EXPECT_EQ(labels.back(), c.firstAndLast[1]);
      // The bar starts at 0, so the first block's 0 leaves it as it was.
      ASSERT_FALSE(bars.empty());
      EXPECT_EQ(bars.front(), 1.0);
      EXPECT_EQ(bars.back(), 100.0);
    }
  }
}

TEST_F(BackupRunTest, ShowItDropsTheFraction) {
  std::vector<std::pair<std::string, double>> shown;
  whenBackupShown([&](kit::Window&) {
    for (double percent : {37.9, 0.99, 100.0, 101.5}) {
      SHOW_IT(percent);
      shown.emplace_back(kit::control("Win_1", "LABEL_1").value().text(),
                         kit::control("Win_1", "BAR_1").value().number());
    }
    click("BTN_2");
  });
  BVBACKUP();
  const std::vector<std::pair<std::string, double>> expected = {
      {"37 % completo", 37}, {"0 % completo", 0}, {"100 % completo", 100}, {"101 % completo", 101}};
  EXPECT_EQ(shown, expected);
}

TEST_F(BackupRunTest, CancelOrTheCloseBoxCreateNothing) {
  put("notes.txt", "n");
  for (bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "BTN_2");
    whenBackupShown([closeBox](kit::Window& w) {
      if (closeBox) {
        kit::qt(w.clientArea())->close();
      } else {
        click("BTN_2");
      }
    });
    BVBACKUP();
    EXPECT_EQ(kit::findWindow("Win_1"), nullptr);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(entriesOf(destination.path()).empty());
  }
}

TEST_F(BackupRunTest, ACancelledChooserEndsTheRunAndLeavesTheWindowOpen) {
  put("notes.txt", "n");
  const std::vector<std::string> before = entriesOf(work.path());
  chooserAnswer.clear();
  bool stillOpen = false;
  whenBackupShown([&](kit::Window&) {
    click("BTN_1");
    kit::Window* w = kit::findWindow("Win_1");
    stillOpen = w && !w->isReleased();
    click("BTN_2");
  });
  BVBACKUP();
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(entriesOf(work.path()), before);
  EXPECT_TRUE(entriesOf(destination.path()).empty());
}

// Links planted in the destination: the copy never writes through one. A link in a file's place
// is replaced by the copy; a linked folder is not written into and its files are named as not
// copied. What lies outside the chosen folder stays as it was, byte for byte.
TEST_F(BackupRunTest, LinksInTheDestinationAreNeverFollowed) {
  struct Case {
    const char* name;
    // Plants links in the chosen folder; `outside` is a folder beyond it.
    std::function<void(const std::string& chosen, const std::string& outside)> plant;
    std::vector<std::string> notCopied;  // as the final box names them
  };
  const Case cases[] = {
      {"LinkToAFileOutside",
       [](const std::string& chosen, const std::string& outside) {
         fs::create_directories(chosen + "/BackUp");
         fs::create_symlink(outside + "/ajeno.txt", chosen + "/BackUp/notas.txt");
       },
       {}},
      {"DanglingLinkToOutside",
       [](const std::string& chosen, const std::string& outside) {
         fs::create_directories(chosen + "/BackUp/Bases");
         fs::create_symlink(outside + "/nuevo.dbf", chosen + "/BackUp/Bases/Diario.dbf");
       },
       {}},
      {"LinkedDataFolder",
       [](const std::string& chosen, const std::string& outside) {
         fs::create_directories(chosen + "/BackUp");
         fs::create_directory_symlink(outside, chosen + "/BackUp/Bases");
       },
       {"Bases\\Diario.dbf"}},
      {"LinkedBackUpFolder",
       [](const std::string& chosen, const std::string& outside) {
         fs::create_directory_symlink(outside, chosen + "/BackUp");
       },
       {"notas.txt", "Bases\\Diario.dbf", "Ayuda\\Ayuda.dbf"}},
  };
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"notas.txt", bytesOf(9000, 1)},
      {"Bases/Diario.dbf", bytesOf(20000, 2)},
      {"Ayuda/Ayuda.dbf", bytesOf(300, 3)}};
  for (const auto& [name, bytes] : sources) put(name, bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir chosen;
    ScopedTempDir outside;
    writeWholeFile(outside.file("ajeno.txt"), "not the backup's");
    c.plant(chosen.path(), outside.path());
    chooserAnswer = chosen.path();
    messages.clear();
    runBackup(1);

    EXPECT_EQ(filesUnder(outside.path()), std::vector<std::string>{"ajeno.txt"});
    EXPECT_TRUE(readWholeFile(outside.file("ajeno.txt")) == "not the backup's");
    for (const auto& [name, bytes] : sources) {
      std::string shown = name;
      std::replace(shown.begin(), shown.end(), '/', '\\');
      if (std::find(c.notCopied.begin(), c.notCopied.end(), shown) != c.notCopied.end()) continue;
      const std::string copy = chosen.file("BackUp/" + name);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << name;
      EXPECT_TRUE(readWholeFile(copy) == bytes) << name;
    }
    if (c.notCopied.empty()) {
      EXPECT_EQ(messages.size(), 1u);
    } else {
      ASSERT_EQ(messages.size(), 2u);
      for (const std::string& name : c.notCopied) {
        EXPECT_NE(messages[1].text.find(name), std::string::npos) << name;
      }
    }
  }
}

// Names that differ only in case are two files of the working folder and two of the backup.
TEST_F(BackupRunTest, CaseTwinsAreCopiedEachUnderItsOwnName) {
  put("caso.txt", bytesOf(9000, 1));
  put("CASO.TXT", bytesOf(12000, 2));
  put("Bases/Diario.dbf", bytesOf(100, 3));
  put("Bases/DIARIO.DBF", bytesOf(200, 4));
  runBackup(1);
  const std::string backup = destination.file("BackUp");
  EXPECT_EQ(filesUnder(backup), (std::vector<std::string>{"Bases/DIARIO.DBF", "Bases/Diario.dbf",
                                                          "CASO.TXT", "caso.txt"}));
  EXPECT_TRUE(readWholeFile(backup + "/caso.txt") == bytesOf(9000, 1));
  EXPECT_TRUE(readWholeFile(backup + "/CASO.TXT") == bytesOf(12000, 2));
  EXPECT_TRUE(readWholeFile(backup + "/Bases/Diario.dbf") == bytesOf(100, 3));
  EXPECT_TRUE(readWholeFile(backup + "/Bases/DIARIO.DBF") == bytesOf(200, 4));
  EXPECT_EQ(messages.size(), 1u);
}

// A destination on a disk that matches names without regard to case: every name under `root`
// is found in lower case, as such a disk finds it whatever the case asked for.
class FoldingFileSystem final : public tables::FileSystem {
 public:
  explicit FoldingFileSystem(std::string root) : root_(std::move(root)) {}

  tables::Result<std::unique_ptr<tables::File>> open(const std::string& path,
                                                     tables::OpenMode mode) override {
    return os().open(fold(path), mode);
  }
  tables::Result<std::unique_ptr<tables::File>> openExact(const std::string& path,
                                                          tables::OpenMode mode) override {
    return os().openExact(fold(path), mode);
  }
  tables::Status renameExact(const std::string& from, const std::string& to) override {
    return os().renameExact(fold(from), fold(to));
  }
  std::optional<tables::EntryId> entryIdExact(const std::string& path) override {
    return os().entryIdExact(fold(path));
  }
  bool isLink(const std::string& path) override { return os().isLink(fold(path)); }
  bool exists(const std::string& path) override { return os().exists(fold(path)); }
  bool createFolder(const std::string& path) override { return os().createFolder(fold(path)); }
  std::vector<tables::FolderEntry> listFolder(const std::string& path) override {
    return os().listFolder(fold(path));
  }
  bool isFolder(const std::string& path) override { return os().isFolder(fold(path)); }
  bool removeFile(const std::string& path) override { return os().removeFile(fold(path)); }
  std::string resolve(const std::string& path) override { return os().resolve(fold(path)); }
  tables::Result<std::unique_ptr<tables::Folder>> openFolder(const std::string& path) override {
    auto opened = os().openFolder(fold(path));
    if (!opened || path.compare(0, root_.size(), root_) != 0) return opened;
    return std::unique_ptr<tables::Folder>(
        std::make_unique<FoldingFolder>(std::move(opened).value()));
  }

 private:
  // A folder of that disk: every name in it is found in lower case.
  class FoldingFolder final : public tables::Folder {
   public:
    explicit FoldingFolder(std::unique_ptr<tables::Folder> inner) : inner_(std::move(inner)) {}
    tables::Result<std::unique_ptr<tables::File>> openFile(const std::string& name,
                                                           tables::OpenMode mode) override {
      return inner_->openFile(lower(name), mode);
    }
    tables::Status rename(const std::string& from, const std::string& to) override {
      return inner_->rename(lower(from), lower(to));
    }
    tables::Status removeFile(const std::string& name) override {
      return inner_->removeFile(lower(name));
    }
    tables::Status createFolder(const std::string& name) override {
      return inner_->createFolder(lower(name));
    }
    tables::Result<std::unique_ptr<tables::Folder>> openFolder(const std::string& name) override {
      auto opened = inner_->openFolder(lower(name));
      if (!opened) return opened.status();
      return std::unique_ptr<tables::Folder>(
          std::make_unique<FoldingFolder>(std::move(opened).value()));
    }
    tables::Result<std::vector<tables::FolderEntry>> list() override { return inner_->list(); }
    std::optional<tables::EntryId> entryId(const std::string& name) override {
      return inner_->entryId(lower(name));
    }
    const std::string& path() const override { return inner_->path(); }
    tables::Status sync() override { return inner_->sync(); }

   private:
    std::unique_ptr<tables::Folder> inner_;
  };

  static tables::FileSystem& os() { return tables::osFileSystem(); }
  static std::string lower(std::string name) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
  }
  std::string fold(const std::string& path) const {
    if (path.compare(0, root_.size(), root_) != 0) return path;
    return root_ + lower(path.substr(root_.size()));
  }

  std::string root_;
};

// There the second of two case twins would replace the first: it is left out and named.
TEST_F(BackupRunTest, OnADiskBlindToCaseTheSecondTwinIsNamedAsNotCopied) {
  put("CASO.TXT", bytesOf(12000, 2));
  put("caso.txt", bytesOf(9000, 1));
  FoldingFileSystem folding(destination.path());
  ScopedFileSystem installed(folding);
  runBackup(1);
  // Listed in byte order: "CASO.TXT" first.
  EXPECT_EQ(filesUnder(destination.path()), std::vector<std::string>{"backup/caso.txt"});
  EXPECT_TRUE(readWholeFile(destination.file("backup/caso.txt")) == bytesOf(12000, 2));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[1].text.find("caso.txt"), std::string::npos) << messages[1].text;
  EXPECT_EQ(messages[1].text.find("CASO.TXT"), std::string::npos) << messages[1].text;
}

// A second "Simple" run that fails half way through a file: the first run's copy of that file
// stays whole, the file is named in the final box, and no partial copy is left beside it.
TEST_F(BackupRunTest, AFailedSimpleRunLeavesTheEarlierCopyIntact) {
  struct Case {
    const char* name;
    FaultOp op;
    uint64_t nth;  // counted over the second run: notas.txt, 00000001.cdx, then Diario.dbf
  };
  const Case cases[] = {
      {"WriteFailsInTheMiddle", FaultOp::kWrite, 4},
      {"SyncFails", FaultOp::kSync, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir chosen;
    chooserAnswer = chosen.path();
    put("notas.txt", "first");
    put("Bases/00000001.cdx", bytesOf(500, 1));
    put("Bases/Diario.dbf", bytesOf(3 * 8192, 2));
    messages.clear();
    runBackup(1);
    const std::string copy = chosen.file("BackUp/Bases/Diario.dbf");
    ASSERT_TRUE(readWholeFile(copy) == bytesOf(3 * 8192, 2));

    put("notas.txt", "second");
    put("Bases/Diario.dbf", bytesOf(3 * 8192 + 100, 3));
    FaultFileSystem fault(tables::osFileSystem());
    ScopedFileSystem installed(fault);
    fault.failNth(c.op, c.nth);
    messages.clear();
    runBackup(1);

    EXPECT_EQ(fault.injected(), 1u);
    EXPECT_TRUE(readWholeFile(copy) == bytesOf(3 * 8192, 2));
    EXPECT_EQ(readWholeFile(chosen.file("BackUp/notas.txt")), "second");
    EXPECT_EQ(entriesOf(chosen.file("BackUp/Bases")),
              (std::vector<std::string>{"00000001.cdx", "Diario.dbf"}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[1].text.find("Bases\\Diario.dbf"), std::string::npos) << messages[1].text;
    EXPECT_EQ(messages[1].text.find("notas.txt"), std::string::npos);
  }
}

// A folder whose name differs only in case from the data or the help folder is another folder:
// the run lists and copies the program's own, and nothing of the stray one.
TEST_F(BackupRunTest, AStrayFolderBesideTheDataOrHelpFolderIsNotTheOneCopied) {
  put("Bases/Diario.DBF", bytesOf(9000, 1));
  put("BASES/Ajeno.DBF", bytesOf(100, 2));
  put("Ayuda/Ayuda.DBF", bytesOf(300, 3));
  put("AYUDA/Otra.DBF", bytesOf(50, 4));
  runBackup(1);
  const std::string backup = destination.file("BackUp");
  EXPECT_EQ(filesUnder(backup), (std::vector<std::string>{"Ayuda/Ayuda.DBF", "Bases/Diario.DBF"}));
  EXPECT_TRUE(readWholeFile(backup + "/Bases/Diario.DBF") == bytesOf(9000, 1));
  EXPECT_TRUE(readWholeFile(backup + "/Ayuda/Ayuda.DBF") == bytesOf(300, 3));
  EXPECT_EQ(messages.size(), 1u);
}

// A data or help folder that cannot be read is a failure, named in the final box; the other
// folders are copied all the same.
TEST_F(BackupRunTest, AFolderThatCannotBeListedIsNamedInTheFinalBox) {
  put("notas.txt", bytesOf(100, 1));
  put("Bases/Diario.dbf", bytesOf(9000, 2));
  put("Ayuda/Ayuda.dbf", bytesOf(300, 3));
  for (const char* unreadable : {"Bases", "Ayuda"}) {
    SCOPED_TRACE(unreadable);
    ScopedTempDir chosen;
    chooserAnswer = chosen.path();
    FaultFileSystem fault(tables::osFileSystem());
    ScopedFileSystem installed(fault);
    fault.refuseListings(unreadable);
    messages.clear();
    runBackup(1);
    EXPECT_EQ(fault.injected(), 1u);
    const std::string other =
        std::string(unreadable) == "Bases" ? "Ayuda/Ayuda.dbf" : "Bases/Diario.dbf";
    EXPECT_EQ(filesUnder(chosen.file("BackUp")), (std::vector<std::string>{other, "notas.txt"}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[1].text.find(std::string("\n") + unreadable + "\\: "), std::string::npos)
        << messages[1].text;
  }
}

// A folder of the backup swapped for a link between two files of the run: the copies still land
// in the folder the run opened, and nothing reaches the place the link leads to.
TEST_F(BackupRunTest, AFolderSwappedForALinkDuringTheRunIsNotWrittenThrough) {
  struct Case {
    const char* name;
    const char* swapped;  // under the chosen folder
    uint64_t beforeOpen;  // three opens a file: its source, the earlier copy, the new one
    std::vector<std::string> files;  // under the chosen folder afterwards
  };
  const Case cases[] = {
      {"BackUpFolder",
       "BackUp",
       4,
       {"BackUp.antes/Bases/00000001.cdx", "BackUp.antes/Bases/Diario.dbf", "BackUp.antes/a.txt",
        "BackUp.antes/b.txt"}},
      {"DataFolder",
       "BackUp/Bases",
       10,
       {"BackUp/Bases.antes/00000001.cdx", "BackUp/Bases.antes/Diario.dbf", "BackUp/a.txt",
        "BackUp/b.txt"}},
  };
  put("a.txt", bytesOf(100, 1));
  put("b.txt", bytesOf(9000, 2));
  put("Bases/00000001.cdx", bytesOf(500, 3));
  put("Bases/Diario.dbf", bytesOf(20000, 4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir chosen;
    ScopedTempDir outside;
    writeWholeFile(outside.file("ajeno.txt"), "not the backup's");
    chooserAnswer = chosen.path();
    FaultFileSystem fault(tables::osFileSystem());
    ScopedFileSystem installed(fault);
    const std::string swapped = chosen.file(c.swapped);
    const std::string target = outside.path();
    fault.beforeNth(FaultOp::kOpen, c.beforeOpen, [swapped, target] {
      fs::rename(swapped, swapped + ".antes");
      fs::create_directory_symlink(target, swapped);
    });
    messages.clear();
    runBackup(1);

    EXPECT_TRUE(fs::is_symlink(swapped));
    EXPECT_EQ(filesUnder(outside.path()), std::vector<std::string>{"ajeno.txt"});
    EXPECT_TRUE(readWholeFile(outside.file("ajeno.txt")) == "not the backup's");
    EXPECT_EQ(filesUnder(chosen.path()), c.files);
    EXPECT_EQ(messages.size(), 1u);
  }
}

// The hidden entries of `folder`, sorted.
std::vector<std::string> hiddenEntriesOf(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : entriesOf(folder)) {
    if (name[0] == '.') hidden.push_back(name);
  }
  return hidden;
}

// Each run removes the hidden temporary files that copies cut short left in the folders it
// writes, whichever files it copies now; one that a copy running right now holds stays, and so
// does what is not of that naming.
TEST_F(BackupRunTest, EachRunRemovesTheLeftoversOfCopiesCutShort) {
  put("notas.txt", bytesOf(100, 1));
  put("Bases/Diario.dbf", bytesOf(5 * 8192, 2));
  put("grande.bin", bytesOf(5 * 8192, 3));
  const std::string backup = destination.file("BackUp");
  fs::create_directories(backup + "/Bases");
  fs::create_directories(backup + "/Ayuda");
  // A run killed in the middle of a file that is gone from the working folder since.
  const std::string big = work.file("grande.bin");
  testing_support::ChildProcess killed([big, backup](testing_support::ChildChannel&) {
    int blocks = 0;
    FILECOPY(big, backup + "/grande.bin", 8192, [&](double) {
      if (++blocks == 2) ::_exit(7);
    });
    return 0;
  });
  ASSERT_EQ(killed.join(), 7);
  ASSERT_EQ(hiddenEntriesOf(backup), std::vector<std::string>{".grande.bin.tmp"});
  fs::remove(big);
  writeWholeFile(backup + "/Bases/.viejo.dbf.tmp", "left behind");
  writeWholeFile(backup + "/Ayuda/.Ayuda.dbf.tmp", "left behind");
  // Not of the copies' naming.
  writeWholeFile(backup + "/.oculto", "the user's");
  fs::create_directories(backup + "/.carpeta.tmp");
  // Another running copy's backup making that file now.
  const std::string inProgress = backup + "/Bases/.otro.dbf.tmp";
  HeldByAnotherProcess copying(inProgress, tables::OpenMode::kCreate);
  ASSERT_TRUE(copying.holding());
  runBackup(1);
  EXPECT_EQ(copying.release(), 0);

  EXPECT_EQ(hiddenEntriesOf(backup), (std::vector<std::string>{".carpeta.tmp", ".oculto"}));
  EXPECT_EQ(hiddenEntriesOf(backup + "/Bases"), std::vector<std::string>{".otro.dbf.tmp"});
  EXPECT_EQ(hiddenEntriesOf(backup + "/Ayuda"), std::vector<std::string>{});
  EXPECT_TRUE(readWholeFile(backup + "/Bases/Diario.dbf") == bytesOf(5 * 8192, 2));
  EXPECT_EQ(messages.size(), 1u);
}

// A small file system of its own (tmpfs) at `folder`, for a full or a read-only disk; nothing
// when mounting is refused here.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
    const std::string command =
        "mount -t tmpfs -o size=" + size + " tmpfs '" + folder + "' 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) (void)std::system(("umount '" + folder_ + "'").c_str());
  }
  bool mounted() const { return mounted_; }
  bool makeReadOnly() {
    return std::system(("mount -o remount,ro '" + folder_ + "' 2>/dev/null").c_str()) == 0;
  }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// The final box says why each file was not copied, in the file layer's Spanish, and shows a
// name that Windows-1252 cannot hold by the numbers of its letters.
TEST_F(BackupRunTest, TheFinalBoxGivesEachFileItsCause) {
  put("Bases/Diario.dbf", bytesOf(300000, 1));
  // "Notas" with a Chinese letter in it, in UTF-8.
  const std::string unheld = "Notas\xe4\xb8\xad.txt";
  put(unheld, bytesOf(100, 2));
  const std::string held = work.file(unheld);
  HeldByAnotherProcess other(held, tables::OpenMode::kExclusive);
  ASSERT_TRUE(other.holding());

  struct Case {
    const char* name;
    // Prepares the chosen folder; false when this machine cannot.
    std::function<bool(const std::string& chosen, std::optional<SmallDisk>& disk)> arrange;
    std::vector<std::string> lines;  // expected in the box, besides the held file's
  };
  ScopedTempDir outside;
  const Case cases[] = {
      {"DataFolderIsALink",
       [&](const std::string& chosen, std::optional<SmallDisk>&) {
         fs::create_directories(chosen + "/BackUp");
         fs::create_directory_symlink(outside.path(), chosen + "/BackUp/Bases");
         return true;
       },
       {"Bases\\Diario.dbf: Error al abrir la carpeta (es un enlace)",
        "\\BackUp\\Bases\\: Error al abrir la carpeta (es un enlace)"}},
      {"DiskFull",
       [](const std::string& chosen, std::optional<SmallDisk>& disk) {
         disk.emplace(chosen, "64k");
         return disk->mounted();
       },
       {"Bases\\Diario.dbf: Error de escritura (disco lleno)"}},
      {"ReadOnlyDisk",
       [](const std::string& chosen, std::optional<SmallDisk>& disk) {
         disk.emplace(chosen, "1m");
         if (!disk->mounted()) return false;
         fs::create_directories(chosen + "/BackUp/Bases");
         fs::create_directories(chosen + "/BackUp/Ayuda");
         return disk->makeReadOnly();
       },
       {"Bases\\Diario.dbf: Error de apertura (disco protegido contra escritura)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir chosen;
    std::optional<SmallDisk> disk;
    if (!c.arrange(chosen.path(), disk)) {
      std::cout << "[  SKIPPED ] " << c.name << ": no tmpfs can be mounted here\n";
      continue;
    }
    chooserAnswer = chosen.path();
    messages.clear();
    runBackup(1);
    ASSERT_EQ(messages.size(), 2u);
    const std::string& text = messages[1].text;
    EXPECT_NE(text.find("Notas<U+4E2D>.txt: Archivo en uso"), std::string::npos) << text;
    for (const std::string& line : c.lines) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
  }
  EXPECT_EQ(other.release(), 0);
}

// A name with backslashes is one file of the working folder and stays one file of the backup.
TEST_F(BackupRunTest, AListedNameIsOnePathComponent) {
  const std::string name = "a\\..\\..\\escape.txt";
  put(name, "inside");
  runBackup(1);
  EXPECT_EQ(filesUnder(destination.path()), std::vector<std::string>{"BackUp/" + name});
  EXPECT_EQ(readWholeFile(destination.file("BackUp/" + name)), "inside");
}

}  // namespace
