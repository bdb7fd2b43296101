#include "kit/folder_chooser.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <utility>

#include "kit/internal/qt_text.h"
#include "kit/kit.h"
#include "runtime/settings.h"
#include "tables/file.h"

namespace kit {
namespace {

FolderChooserHook& folderChooserHook() {
  static FolderChooserHook hook;
  return hook;
}

bool spanish() { return rt::settings().kitLanguage == "ES"; }

// Paths travel between Qt and the file layer as the file system's own bytes, so that a folder
// whose name holds letters beyond ASCII is found again under the same bytes.
QString fromDisk(const std::string& bytes) {
  return QFile::decodeName(QByteArray::fromStdString(bytes));
}
std::string toDisk(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The folder's path as the system writes it: '/' is its only separator, and a '\\' or a blank
// belongs to the name it stands in.
std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The dialog owns its model and widgets (Qt parents); it lives for one GETFOLDER call.
class FolderDialog final : public QDialog {
 public:
  FolderDialog(const FolderChooserSpec& spec, QWidget* parent) : QDialog(parent), spec_(spec) {
    setWindowTitle(toQt(spec.title));
    setModal(true);
    resize(440, 480);
    auto* layout = new QVBoxLayout(this);

    root_ = spec.root.empty() ? QDir::rootPath() : fromDisk(spec.root);
    model_ = new QFileSystemModel(this);
    QDir::Filters filters = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives;
    if (spec.showFiles) filters |= QDir::Files;
    model_->setFilter(filters);
    model_->setReadOnly(!spec.newFolderButton);
    model_->setRootPath(root_);

    tree_ = new QTreeView(this);
    tree_->setObjectName("folderTree");
    tree_->setModel(model_);
    tree_->setRootIndex(model_->index(root_));
    for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
    tree_->setHeaderHidden(true);
    layout->addWidget(tree_);

    layout->addWidget(new QLabel(spanish() ? "Carpeta:" : "Folder:", this));
    edit_ = new QLineEdit(this);
    edit_->setObjectName("folderName");
    layout->addWidget(edit_);

    auto* buttons = new QDialogButtonBox(this);
    if (spec.newFolderButton) {
      QPushButton* make = buttons->addButton(spanish() ? "&Nueva carpeta" : "&Make New Folder",
                                             QDialogButtonBox::ActionRole);
      connect(make, &QPushButton::clicked, this, [this] { makeFolder(); });
    }
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setText(spanish() ? "Aceptar" : "OK");
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setText(spanish() ? "Cancelar" : "Cancel");
    // Enter is the dialog's own (keyPressEvent); no button may take it first.
    for (QAbstractButton* b : buttons->buttons()) {
      if (auto* push = qobject_cast<QPushButton*>(b)) {
        push->setAutoDefault(false);
        push->setDefault(false);
      }
    }
    connect(ok, &QPushButton::clicked, this, [this] { tryAccept(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) {
              if (index.isValid()) edit_->setText(model_->filePath(index));
            });
    if (!spec.initialFolder.empty()) {
      QModelIndex index = model_->index(fromDisk(spec.initialFolder));
      if (index.isValid()) {
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index);
      }
    }
    edit_->setFocus(Qt::OtherFocusReason);
  }

  const std::string& chosen() const { return chosen_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      tryAccept();
      return;
    }
    QDialog::keyPressEvent(event);
  }

 private:
  // The folder chosen in the tree, or the root when none is.
  std::string treeFolder() const {
    QModelIndex index = tree_->currentIndex();
    return toDisk(index.isValid() ? model_->filePath(index) : root_);
  }

  void tryAccept() {
    // Taken as typed: "Copias " is not "Copias", and "a\\b" is one folder's name.
    const std::string typed = toDisk(edit_->text());
    std::string path;
    if (typed.empty()) {
      if (tree_->currentIndex().isValid()) path = treeFolder();
    } else if (typed.front() == '/') {
      path = typed;
    } else {
      path = treeFolder() + "/" + typed;
    }
    tables::FileSystem& fs = tables::fileSystem();
    const std::string folder = tables::systemPath(path);
    if (path.empty() || !fs.isFolder(folder)) {
      MSGSTOP(spec_.invalidText, spec_.title);
      edit_->setFocus(Qt::OtherFocusReason);
      return;
    }
    chosen_ = withoutTrailingSeparators(fs.resolve(folder));
    accept();
  }

  void makeFolder() {
    QModelIndex parent = tree_->currentIndex();
    if (!parent.isValid()) parent = model_->index(root_);
    QModelIndex made = model_->mkdir(parent, spanish() ? "Nueva carpeta" : "New Folder");
    if (made.isValid()) tree_->setCurrentIndex(made);
  }

  FolderChooserSpec spec_;
  QString root_;
  QFileSystemModel* model_ = nullptr;
  QTreeView* tree_ = nullptr;
  QLineEdit* edit_ = nullptr;
  std::string chosen_;
};

}  // namespace

std::string GETFOLDER(const FolderChooserSpec& spec) {
  if (const FolderChooserHook& hook = folderChooserHook()) return hook(spec);
  FolderDialog dialog(spec, QApplication::activeWindow());
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.chosen();
}

FolderChooserHook setFolderChooserHook(FolderChooserHook hook) {
  return std::exchange(folderChooserHook(), std::move(hook));
}

}  // namespace kit
