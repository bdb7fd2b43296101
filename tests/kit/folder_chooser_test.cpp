// The folder chooser driven as a user would: typing into its edit box, Enter, Escape, the tree.
#include "kit/folder_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "runtime/settings.h"
#include "support/modal_step.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScopedTempDir;
using testing_support::writeWholeFile;

// qobject_cast yields null while no modal widget is up or when the active modal widget is not a
// QDialog.
QDialog* openChooser() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

// Runs `steps` inside the chooser once its dialog runs its loop; returns the chooser's result.
std::string chooseWith(const kit::FolderChooserSpec& spec,
                       std::function<void(QDialog&, QLineEdit&)> steps) {
  // The steps are set up before GETFOLDER is called, since they can run only once the dialog's
  // loop is going inside that call; the readiness test also waits for the "folderName" edit box to
  // exist.
  testing_support::whenModalReady(
      [] { return openChooser() && openChooser()->findChild<QLineEdit*>("folderName"); },
      [steps] {
        QDialog* dialog = openChooser();
        steps(*dialog, *dialog->findChild<QLineEdit*>("folderName"));
        // If the steps left the dialog open, the test fails and rejects it, so that GETFOLDER
        // still returns instead of leaving the test hanging.
        if (dialog->isVisible()) {
          ADD_FAILURE() << "the chooser is still open";
          dialog->reject();
        }
      },
      "the chooser");
  return kit::GETFOLDER(spec);
}

// Text beyond ASCII is pasted: the offscreen platform types ASCII only.
void typeAndEnter(QLineEdit& edit, const std::string& text) {
  edit.clear();
  // Only bytes 1..126 are typed key by key; any other byte, such as the first byte of a multi-byte
  // UTF-8 name, which is negative where char is signed, sends the whole text through insert
  // instead.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c > 0 && c < 127; })) {
    QTest::keyClicks(&edit, QString::fromStdString(text));
  } else {
    edit.insert(QString::fromStdString(text));
  }
  // clear() above ensures no earlier text, such as a path the tree put in the box, comes before
  // the typed name; Return submits it.
  QTest::keyClick(&edit, Qt::Key_Return);
}

class FolderChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three folders and a plain file are built under a fresh temporary root; the file lets a test
    // check that a name naming a file is refused.
    std::filesystem::create_directories(root.file("Copias"));
    std::filesystem::create_directories(root.file("Datos/Sub"));
    std::filesystem::create_directories(root.file("C\xc3\xb3pias"));  // "Cópias" in UTF-8
    writeWholeFile(root.file("f.txt"), "a file");
    spec.title = "Destino";
    spec.invalidText = "Incorrecto";
    spec.root = root.path();
    // Each box the chooser would show is recorded and answered with true instead of appearing, and
    // tests read messages to see whether an error box came up.
    kit::setMessageHook([this](const kit::MessageShown& shown) {
      messages.push_back(shown);
      return true;
    });
  }
  void TearDown() override {
    // The kit language is process-wide, and the tree test sets it to "ES", so it is reset here for
    // the tests that follow.
    kit::setMessageHook({});
    rt::settings().kitLanguage = "EN";
  }

  ScopedTempDir root;
  kit::FolderChooserSpec spec;
  std::vector<kit::MessageShown> messages;
};

TEST_F(FolderChooserTest, ATypedFolderIsChosenWithEnter) {
  // Neighbours of "Copias" and "Datos/Sub" that a trimmed name or a '\' read as a separator
  // would lead to.
  std::filesystem::create_directories(root.file("Copias "));
  // On this platform a backslash is an ordinary character in a file name, so this creates one
  // folder named "Datos\Sub" beside "Datos", not a subfolder.
  std::filesystem::create_directories(root.file("Datos\\Sub"));
  struct Case {
    std::string typed;
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {root.file("Copias"), root.file("Copias")},
      {root.file("Copias") + "/", root.file("Copias")},
      {"copias", root.file("Copias")},  // relative to the tree's root, matched without case
      {"DATOS/sub", root.file("Datos/Sub")},
      // A name is taken as typed: a blank at its end and a '\\' belong to it.
      {"Copias ", root.file("Copias ")},
      {"Datos\\Sub", root.file("Datos\\Sub")},
      {"/", "/"},
      // The file system's own bytes come back, not Windows-1252.
      {"c\xc3\xb3pias", root.file("C\xc3\xb3pias")},
  };
  // messages is never cleared inside the loop, so its staying empty means no case up to this one
  // showed an error box.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    bool editHadFocus = false;
    const std::string result = chooseWith(spec, [&](QDialog&, QLineEdit& edit) {
      // The chooser must put focus in its edit box by itself; this waits up to 3 s for that.
      editHadFocus = QTest::qWaitFor([&] { return QApplication::focusWidget() == &edit; }, 3000);
      typeAndEnter(edit, c.typed);
    });
    EXPECT_TRUE(editHadFocus);
    EXPECT_EQ(result, c.chosen);
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(FolderChooserTest, ANameThatIsNoFolderShowsTheErrorBoxAndTheChooserStaysOpen) {
  for (const std::string& typed :
       {std::string("f.txt"), std::string("missing"), root.file("x/y"),
        // Neither is trimmed to "Copias", nor is "Copias\" the folder "Copias".
        std::string(" Copias"), std::string("Copias  "), std::string("Copias\\")}) {
    SCOPED_TRACE(typed);
    messages.clear();
    bool stayedOpen = false;
    // Escape is sent only after the dialog's visibility is noted, so the result is empty because
    // the chooser was dismissed, not because the name was accepted.
    const std::string result = chooseWith(spec, [&](QDialog& dialog, QLineEdit& edit) {
      typeAndEnter(edit, typed);
      stayedOpen = dialog.isVisible();
      QTest::keyClick(&edit, Qt::Key_Escape);
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, "");
    // ASSERT rather than EXPECT, since messages[0] is read on the next lines.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, kit::MessageKind::kStop);
    EXPECT_EQ(messages[0].text, "Incorrecto");
    EXPECT_EQ(messages[0].title, "Destino");
  }
}

TEST_F(FolderChooserTest, TheTreeShowsFoldersOnlyAndChoosingOneFillsTheEditBox) {
  // Spanish makes the button texts "Aceptar" and "Cancelar" that the steps look for; TearDown
  // resets the language.
  rt::settings().kitLanguage = "ES";
  std::vector<std::string> rows, buttons;
  std::string title;
  const std::string result = chooseWith(spec, [&](QDialog& dialog, QLineEdit& edit) {
    title = dialog.windowTitle().toStdString();
    for (auto* b : dialog.findChildren<QPushButton*>()) buttons.push_back(b->text().toStdString());
    auto* tree = dialog.findChild<QTreeView*>("folderTree");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    const QModelIndex top = tree->rootIndex();
    // QFileSystemModel fills its rows in the background, so this waits until at least the three
    // folders have arrived.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount(top) >= 3; }, 5000));
    QTest::qWait(100);  // a file, were it listed, would have arrived with the folders
    for (int r = 0; r < model->rowCount(top); ++r) {
      rows.push_back(model->fileName(model->index(r, 0, top)).toStdString());
    }
    // Selecting a folder in the tree writes its full path into the edit box, and clicking the
    // accept button returns that path.
    tree->setCurrentIndex(model->index(QString::fromStdString(root.file("Datos"))));
    EXPECT_EQ(edit.text().toStdString(), root.file("Datos"));
    for (auto* b : dialog.findChildren<QPushButton*>()) {
      if (b->text() == "Aceptar") b->click();
    }
  });
  std::sort(rows.begin(), rows.end());
  std::sort(buttons.begin(), buttons.end());
  EXPECT_EQ(title, "Destino");
  // Exactly the three folders made in SetUp, without f.txt, which shows the tree lists folders
  // only.
  EXPECT_EQ(rows, (std::vector<std::string>{"Copias", "C\xc3\xb3pias", "Datos"}));
  EXPECT_EQ(buttons, (std::vector<std::string>{"Aceptar", "Cancelar"}));  // no new-folder button
  EXPECT_EQ(result, root.file("Datos"));
}

TEST_F(FolderChooserTest, WithoutARootTheTreeStartsAtTheFileSystemsRoot) {
  // With no root the tree opens at "/", while a typed absolute path is still accepted.
  spec.root.clear();
  std::string top;
  const std::string result = chooseWith(spec, [&](QDialog& dialog, QLineEdit& edit) {
    auto* tree = dialog.findChild<QTreeView*>("folderTree");
    top = qobject_cast<QFileSystemModel*>(tree->model())->filePath(tree->rootIndex()).toStdString();
    typeAndEnter(edit, root.file("Copias"));
  });
  EXPECT_EQ(top, "/");
  EXPECT_EQ(result, root.file("Copias"));
}

TEST_F(FolderChooserTest, TheHookAnswersWithoutADialog) {
  kit::FolderChooserHook previous =
      kit::setFolderChooserHook([](const kit::FolderChooserSpec& s) { return s.title + "!"; });
  EXPECT_EQ(kit::GETFOLDER(spec), "Destino!");
  kit::setFolderChooserHook(previous);
}

}  // namespace
