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
#include <filesystem>
#include <functional>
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
  testing_support::ChildProcess other([held](testing_support::ChildChannel& channel) {
    auto file = tables::osFileSystem().open(held, tables::OpenMode::kExclusive);
    if (!file) return 1;
    channel.signal();
    channel.waitFor();
    return 0;
  });
  ASSERT_TRUE(other.channel().waitFor());
  runBackup(1);
  other.channel().signal();
  EXPECT_EQ(other.join(), 0);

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

 private:
  static tables::FileSystem& os() { return tables::osFileSystem(); }
  std::string fold(const std::string& path) const {
    if (path.compare(0, root_.size(), root_) != 0) return path;
    std::string folded = path;
    for (size_t i = root_.size(); i < folded.size(); ++i) {
      if (folded[i] >= 'A' && folded[i] <= 'Z')
        folded[i] = static_cast<char>(folded[i] - 'A' + 'a');
    }
    return folded;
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

// A name with backslashes is one file of the working folder and stays one file of the backup.
TEST_F(BackupRunTest, AListedNameIsOnePathComponent) {
  const std::string name = "a\\..\\..\\escape.txt";
  put(name, "inside");
  runBackup(1);
  EXPECT_EQ(filesUnder(destination.path()), std::vector<std::string>{"BackUp/" + name});
  EXPECT_EQ(readWholeFile(destination.file("BackUp/" + name)), "inside");
}

}  // namespace
