// The backup: the window Win_1 that copies the working folder's, the data folder's and the help
// folder's plain files into a subfolder of a folder the user chooses, file by file with the
// block copy, showing the percentage of the file being copied.
#include "rut_backup.h"

#include <set>
#include <span>
#include <utility>
#include <vector>

#include "globals.h"
#include "kit/folder_chooser.h"
#include "kit/kit.h"
#include "kit/label.h"
#include "kit/picture_button.h"
#include "kit/progress_bar.h"
#include "kit/radio_group.h"
#include "procedures.h"
#include "runtime/callstack.h"
#include "runtime/date.h"
#include "runtime/text.h"
#include "tables/file.h"

namespace rut_backup {
namespace {

Clock& installedClock() {
  static Clock clock;
  return clock;
}

std::string dateText() {
  const Clock& clock = installedClock();
  return clock.dateText ? clock.dateText() : rt::formatDate(rt::today());
}

std::string timeText() {
  const Clock& clock = installedClock();
  return clock.timeText ? clock.timeText() : rt::formatTime(rt::timeNow());
}

// Characters `from` to `to` (1-based, inclusive) of `text`; what lies beyond its end is left out.
std::string piece(const std::string& text, size_t from, size_t to) {
  if (text.size() < from) return {};
  return text.substr(from - 1, to - from + 1);
}

}  // namespace

void setClock(Clock clock) { installedClock() = std::move(clock); }

std::string timeStamp() {
  std::string stamp = piece(dateText(), 7, 10);
  stamp += piece(dateText(), 4, 5);
  stamp += piece(dateText(), 1, 2);
  stamp += piece(timeText(), 1, 2);
  stamp += piece(timeText(), 4, 5);
  stamp += piece(timeText(), 7, 8);
  return stamp;
}

}  // namespace rut_backup

namespace {

// The name beside `target` that its copy is written under until it is whole. Hidden, so that the
// backup never takes it for a file of its own to copy, and never the name of a copy.
std::string temporaryBeside(const std::string& target) {
  const size_t cut = target.find_last_of("/\\");
  std::string temporary = target;
  temporary.insert(cut == std::string::npos ? 0 : cut + 1, 1, '.');
  temporary.append(".tmp");
  return temporary;
}

}  // namespace

bool FILECOPY(const std::string& source, const std::string& target,
              std::optional<int64_t> blockSize, const ProgressAction& progress, rt::CallSite site) {
  rt::ProcedureFrame frame("FILECOPY", site);
  const size_t block =
      static_cast<size_t>(blockSize && *blockSize > 0 ? *blockSize : kFileCopyBlockSize);
  tables::FileSystem& fs = tables::fileSystem();

  auto in = fs.open(source, tables::OpenMode::kReadShared);
  if (!in) return false;
  // The earlier file of the target's name is held exclusive while it is being replaced, as a
  // target is: one that another process holds open stays as it is. A link there is no file of
  // that name; it is replaced and never written through.
  auto earlier = fs.openExact(target, tables::OpenMode::kExclusive);
  if (!earlier && earlier.status().code() != tables::StatusCode::kNotFound) return false;
  // The copy goes under a name of its own and takes the target's name only once it is whole and
  // on the disk: a copy that fails or is cut short leaves the earlier file as it was.
  const std::string temporary = temporaryBeside(target);
  auto out = fs.openExact(temporary, tables::OpenMode::kCreate);
  if (!out) {
    // What a copy cut short left behind.
    fs.removeFile(temporary);
    out = fs.openExact(temporary, tables::OpenMode::kCreate);
  }
  if (!out) return false;

  bool sound = true;
  uint64_t size = 0;
  if (auto measured = (*in)->size()) {
    size = *measured;
  } else {
    sound = false;
  }

  std::vector<uint8_t> buffer(block);
  uint64_t done = 0;
  while (sound && done < size) {
    auto read = (*in)->readAt(done, buffer);
    if (!read) {
      sound = false;
      break;
    }
    const size_t n = *read;
    // The source shrank: what was there has been copied.
    if (n == 0) break;
    // A failed or short write leaves the copy incomplete; copying on would only hide that.
    if (!(*out)->writeAt(done, std::span<const uint8_t>(buffer.data(), n))) {
      sound = false;
      break;
    }
    done += n;
    if (progress) progress(static_cast<double>(done) * 100.0 / static_cast<double>(size));
  }
  // A copy counts only once it is on the disk: a removable or network drive may report a lost
  // write only here.
  if (sound && !(*out)->sync()) sound = false;
  if (sound && !fs.renameExact(temporary, target)) sound = false;
  out.value().reset();
  if (!sound) fs.removeFile(temporary);
  return sound;
}

void SHOW_IT(double percent, rt::CallSite site) {
  rt::ProcedureFrame frame("SHOW_IT", site);
  const auto whole = static_cast<long long>(percent);
  kit::control("Win_1", "LABEL_1").setValue(std::to_string(whole) + " % completo");
  kit::control("Win_1", "BAR_1").setValue(static_cast<double>(whole));
}

namespace {

constexpr size_t kMostNamesShown = 30;
const kit::Font kArial9{"Arial", 9, false};

bool endsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// The names of the files that were not copied, for the box that ends such a run. Names on disk
// are UTF-8; the box shows Windows-1252.
std::string notCopiedText(const std::vector<std::string>& names) {
  std::string text = "Estos archivos no se copiaron:\n";
  for (size_t i = 0; i < names.size() && i < kMostNamesShown; ++i) {
    text += '\n';
    text += rt::utf8ToCp1252(names[i]);
  }
  if (names.size() > kMostNamesShown) {
    text += "\n... y " + std::to_string(names.size() - kMostNamesShown) + " m\xe1s";
  }
  return text;
}

// The copy run. False when the user cancelled the folder chooser: nothing was created or copied,
// and the window stays open.
bool BVCOPY(rt::CallSite site = {}) {
  rt::ProcedureFrame frame("BVCOPY", site);
  kit::FolderChooserSpec chooser;
  chooser.title = "Destino";
  chooser.invalidText = "Incorrecto";
  chooser.newFolderButton = false;
  chooser.showFiles = false;
  std::string destination = kit::GETFOLDER(chooser);
  if (destination.empty()) return false;

  if (!endsWithSeparator(destination)) destination += "\\";
  const int option = static_cast<int>(kit::control("Win_1", "OPCION_DE_COPIA").value().number());
  destination += option == 2 ? rut_backup::timeStamp() : "BackUp";
  tables::FileSystem& fs = tables::fileSystem();
  fs.createFolder(destination);
  // A link in the chosen folder under the subfolder's name leads out of it.
  const bool destinationLinked = fs.isLink(destination);
  if (!endsWithSeparator(destination)) destination += "\\";
  if (!destinationLinked) {
    fs.createFolder(destination + CBASES);
    fs.createFolder(destination + CAYUDA);
  }

  kit::MSGINFO("Todos los Usuarios deben abandonar el sistema !!!", "Copiar Archivos");

  std::vector<std::string> notCopied;
  // Entries this run has put in place: on a disk that matches names without regard to case,
  // a twin whose name differs only in case would land on the same entry and replace it.
  std::set<tables::EntryId> placed;
  // The whole percent on display: a block that leaves it as it is would change nothing there.
  std::optional<long long> shown;
  const ProgressAction progress = [&shown](double percent) {
    const auto whole = static_cast<long long>(percent);
    if (shown != whole) {
      shown = whole;
      SHOW_IT(percent);
    }
    // Where the box the user closed, or another window, lay over the window, it is drawn anew.
    kit::paintPending();
  };
  for (const std::string& prefix : {std::string(), CBASES, CAYUDA}) {
    // Nothing is written through a link: a linked destination folder takes no copies.
    const bool writable =
        !destinationLinked && (prefix.empty() || !fs.isLink(destination + prefix));
    const std::vector<tables::FolderEntry> listing = fs.listFolder(rt::upper(prefix));
    for (const tables::FolderEntry& entry : listing) {
      if (!entry.isPlainFile || entry.isHidden) continue;
      const std::string target = tables::listedPath(destination + prefix, entry.name);
      const auto there = fs.entryIdExact(target);
      const bool copied =
          writable && !(there && placed.count(*there) != 0) &&
          FILECOPY(tables::listedPath(prefix, entry.name), target, kFileCopyBlockSize, progress);
      if (!copied) {
        notCopied.push_back(prefix + entry.name);
      } else if (auto id = fs.entryIdExact(target)) {
        placed.insert(*id);
      }
    }
  }
  if (!notCopied.empty()) kit::MSGINFO(notCopiedText(notCopied), "Copiar Archivos");
  return true;
}

// An action block defined by BVBACKUP, named so in the error log's "Called from" lines.
template <class Body>
kit::Action block(Body body) {
  return [body] {
    rt::ProcedureFrame frame(rt::actionBlockName("BVBACKUP"));
    body();
  };
}

}  // namespace

void BVBACKUP(rt::CallSite site) {
  rt::ProcedureFrame frame("BVBACKUP", site);
  kit::WindowSpec spec = kit::WindowSpec::modal("Copiar archivos", 600, 220);
  kit::Window& w = kit::defineWindow("Win_1", spec);

  kit::ProgressBarOptions bar;
  bar.minimum = 1;
  bar.maximum = 100;
  bar.value = 0;
  w.add<kit::ProgressBar>("BAR_1", kit::Rect{20, 15, 540, 20}, bar);

  kit::LabelOptions label;
  label.font = kArial9;
  label.width = 180;
  label.height = 24;
  w.add<kit::Label>("LABEL_1", 20, 40, "", label);

  kit::RadioGroupOptions options;
  options.value = 1;
  options.optionWidth = 120;
  options.optionHeight = 28;
  options.spacing = 25;
  options.font = kArial9;
  w.add<kit::RadioGroup>("OPCION_DE_COPIA", 20, 65,
                         std::vector<std::string>{"Simple", "Incremental"}, options);

  kit::PictureButtonOptions confirmOptions;
  confirmOptions.tooltip = "Confirmar Acci\xf3n";
  auto& confirm =
      w.add<kit::PictureButton>("BTN_1", kit::Rect{440, 120, 50, 50}, "CONFIRMAR", confirmOptions);
  confirm.onClick = block([] {
    if (BVCOPY()) kit::window("Win_1").release();
  });

  kit::PictureButtonOptions cancelOptions;
  cancelOptions.tooltip = "Salir sin Confirmar";
  auto& cancel =
      w.add<kit::PictureButton>("BTN_2", kit::Rect{520, 120, 50, 50}, "CANCELAR", cancelOptions);
  cancel.onClick = block([] { kit::window("Win_1").release(); });

  w.center();
  w.activate();
}
