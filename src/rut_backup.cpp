// The backup: the window Win_1 that copies the working folder's, the data folder's and the help
// folder's plain files into a subfolder of a folder the user chooses, file by file with the
// block copy, showing the percentage of the file being copied.
#include "rut_backup.h"

#include <algorithm>
#include <memory>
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

// "dd-mm-yyyy" and "hh:mm:ss", each from a look at the clock of its own.
std::string dateText() { return rt::formatDate(rt::today()); }
std::string timeText() { return rt::formatTime(rt::timeNow()); }

// Characters `from` to `to` (1-based, inclusive) of `text`; what lies beyond its end is left out.
std::string piece(const std::string& text, size_t from, size_t to) {
  if (text.size() < from) return {};
  return text.substr(from - 1, to - from + 1);
}

}  // namespace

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

namespace rut_backup {

tables::Status copyIntoFolder(const std::string& source, tables::Folder& folder,
                              const std::string& name, size_t blockSize,
                              const ProgressAction& progress) {
  auto in = tables::fileSystem().open(source, tables::OpenMode::kReadShared);
  if (!in) return in.status();
  // The earlier file of the target's name is held exclusive while it is being replaced, as a
  // target is: one that another process holds open stays as it is. A link there is no file of
  // that name; it is replaced and never written through.
  auto earlier = folder.openFile(name, tables::OpenMode::kExclusive);
  if (!earlier && earlier.status().code() != tables::StatusCode::kNotFound) return earlier.status();
  // The copy goes beside the target's name and takes it only once it is whole and on the disk:
  // a copy that fails or is cut short leaves the earlier file as it was. The name beside is
  // hidden, so that the backup never takes it for a file of its own to copy.
  auto out = tables::FileBeside::create(folder, name);
  if (!out) return out.status();

  tables::Status outcome;
  uint64_t size = 0;
  if (auto measured = (*in)->size()) {
    size = *measured;
  } else {
    outcome = measured.status();
  }

  std::vector<uint8_t> buffer(blockSize);
  uint64_t done = 0;
  while (outcome && done < size) {
    // One block read and written, inside the kernel where it can be. A failed or short write
    // leaves the copy incomplete; copying on would only hide that.
    auto copied = out->file().copyFrom(**in, done, buffer);
    if (!copied) {
      outcome = copied.status();
      break;
    }
    // The source shrank: what was there has been copied.
    if (*copied == 0) break;
    done += *copied;
    if (progress) progress(static_cast<double>(done) * 100.0 / static_cast<double>(size));
  }
  // A copy counts only once it is on the disk: a removable or network drive may report a lost
  // write only here.
  if (outcome) outcome = out->putInPlace();
  return outcome;
}

void removeLeftovers(tables::Folder& folder) {
  auto entries = folder.list();
  if (!entries) return;
  for (const tables::FolderEntry& entry : *entries) {
    if (!entry.isPlainFile || !tables::isBesideName(entry.name)) continue;
    // Held exclusive while it goes: a copy another running backup is making right now keeps its
    // file (its open refuses this one), and a link of that name is not a file of ours.
    auto leftover = folder.openFile(entry.name, tables::OpenMode::kExclusive);
    if (leftover) (void)folder.removeFile(entry.name);
  }
}

}  // namespace rut_backup

bool FILECOPY(const std::string& source, const std::string& target,
              std::optional<int64_t> blockSize, const ProgressAction& progress, rt::CallSite site) {
  rt::ProcedureFrame frame("FILECOPY", site);
  const size_t block =
      static_cast<size_t>(blockSize && *blockSize > 0 ? *blockSize : kFileCopyBlockSize);
  // The target's folder is matched as every path is; its name is taken exactly as given.
  const size_t cut = target.find_last_of("/\\");
  std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  std::replace(name.begin(), name.end(), '\0', '\\');
  auto folder = tables::fileSystem().openFolder(
      cut == std::string::npos ? std::string() : target.substr(0, cut + 1));
  if (!folder) return false;
  return rut_backup::copyIntoFolder(source, **folder, name, block, progress).isOk();
}

void SHOW_IT(double percent, rt::CallSite site) {
  rt::ProcedureFrame frame("SHOW_IT", site);
  const auto whole = static_cast<long long>(percent);
  kit::control("Win_1", "LABEL_1").setValue(std::to_string(whole) + " % completo");
  kit::control("Win_1", "BAR_1").setValue(static_cast<double>(whole));
}

namespace {

constexpr size_t kMostLinesShown = 30;
const kit::Font kArial9{"Arial", 9, false};

bool endsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// A folder of the program's own ("Bases\\") as the one component it names.
std::string componentOf(const std::string& prefix) {
  std::string name = prefix;
  while (endsWithSeparator(name)) name.pop_back();
  return name;
}

// What the run could not do, each with its cause, for the box that ends such a run. Names on
// disk are UTF-8; the box shows Windows-1252, and a name it cannot hold stays recognisable.
struct Unfinished {
  struct Line {
    std::string name;   // UTF-8, as the program names it
    std::string cause;  // Windows-1252, the file layer's
  };
  std::vector<Line> files;
  std::vector<Line> folders;

  bool empty() const { return files.empty() && folders.empty(); }

  std::string boxText() const {
    std::vector<std::string> lines;
    const auto section = [&lines](const char* heading, const std::vector<Line>& items) {
      if (items.empty()) return;
      if (!lines.empty()) lines.emplace_back();
      lines.emplace_back(heading);
      lines.emplace_back();
      for (const Line& item : items)
        lines.push_back(rt::utf8ToCp1252Shown(item.name) + ": " + item.cause);
    };
    section("Estos archivos no se copiaron:", files);
    section("Estas carpetas no se pudieron leer o abrir:", folders);
    std::string text;
    for (size_t i = 0; i < lines.size() && i < kMostLinesShown; ++i) {
      if (i > 0) text += '\n';
      text += lines[i];
    }
    if (lines.size() > kMostLinesShown) {
      text += "\n... y " + std::to_string(lines.size() - kMostLinesShown) + " m\xe1s";
    }
    return text;
  }
};

// The subfolder `name` of `parent`, made when there is none; never reached through a link.
tables::Result<std::unique_ptr<tables::Folder>> openOrMake(tables::Folder& parent,
                                                           const std::string& name) {
  auto opened = parent.openFolder(name);
  if (opened || opened.status().code() != tables::StatusCode::kNotFound) return opened;
  // A failure to make it is told by the open that follows.
  (void)parent.createFolder(name);
  return parent.openFolder(name);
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
  const std::string chosen = kit::GETFOLDER(chooser);
  if (chosen.empty()) return false;

  const int option = static_cast<int>(kit::control("Win_1", "OPCION_DE_COPIA").value().number());
  const std::string subfolder = option == 2 ? rut_backup::timeStamp() : "BackUp";
  // The destination as the program writes it, for the final box.
  std::string destination = chosen;
  if (!endsWithSeparator(destination)) destination += "\\";
  destination += subfolder + "\\";

  // The three folders written into are opened once, each inside the one before and never
  // through a link: whatever becomes of their paths during the run, every copy lands in them.
  Unfinished unfinished;
  const std::vector<std::string> prefixes = {std::string(), CBASES, CAYUDA};
  std::vector<std::unique_ptr<tables::Folder>> targets(prefixes.size());
  std::vector<tables::Status> targetFailures(prefixes.size());
  {
    // The folder the user chose is taken as it is, a link included.
    auto top = tables::fileSystem().openFolder(tables::systemPath(chosen));
    tables::Result<std::unique_ptr<tables::Folder>> backup = top.status();
    if (top) backup = openOrMake(**top, subfolder);
    if (backup) {
      targets[0] = std::move(backup).value();
    } else {
      targetFailures[0] = backup.status();
      unfinished.folders.push_back({destination, backup.status().message()});
    }
    for (size_t i = 1; i < prefixes.size(); ++i) {
      if (!targets[0]) {
        targetFailures[i] = targetFailures[0];
        continue;
      }
      auto opened = openOrMake(*targets[0], componentOf(prefixes[i]));
      if (opened) {
        targets[i] = std::move(opened).value();
      } else {
        targetFailures[i] = opened.status();
        unfinished.folders.push_back({destination + prefixes[i], opened.status().message()});
      }
    }
  }

  kit::MSGINFO("Todos los Usuarios deben abandonar el sistema !!!", "Copiar Archivos");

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
  for (size_t i = 0; i < prefixes.size(); ++i) {
    const std::string& prefix = prefixes[i];
    tables::Folder* target = targets[i].get();
    if (target != nullptr) rut_backup::removeLeftovers(*target);
    // The folder is listed and copied from under one name: the one the program writes, matched
    // on the disk as every path is (an exact name wins over one that differs in case).
    auto source = tables::fileSystem().openFolder(prefix);
    if (!source) {
      // A folder that is not there holds nothing to copy.
      if (source.status().code() != tables::StatusCode::kNotFound)
        unfinished.folders.push_back({prefix, source.status().message()});
      continue;
    }
    auto listing = (*source)->list();
    if (!listing) {
      unfinished.folders.push_back({prefix, listing.status().message()});
      continue;
    }
    for (const tables::FolderEntry& entry : *listing) {
      if (!entry.isPlainFile || entry.isHidden) continue;
      tables::Status outcome = targetFailures[i];
      if (target != nullptr) {
        const auto there = target->entryId(entry.name);
        if (there && placed.count(*there) != 0) {
          outcome = tables::Status::error(tables::StatusCode::kSharingViolation,
                                          "Otro archivo copiado lleva el mismo nombre");
        } else {
          outcome = rut_backup::copyIntoFolder(tables::listedPath((*source)->path(), entry.name),
                                               *target, entry.name, kFileCopyBlockSize, progress);
        }
      }
      if (!outcome) {
        unfinished.files.push_back({prefix + entry.name, outcome.message()});
      } else if (auto id = target->entryId(entry.name)) {
        placed.insert(*id);
      }
    }
  }
  if (!unfinished.empty()) kit::MSGINFO(unfinished.boxText(), "Copiar Archivos");
  return true;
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
  confirm.onClick = rt::actionBlock("BVBACKUP", [] {
    if (BVCOPY()) kit::window("Win_1").release();
  });

  kit::PictureButtonOptions cancelOptions;
  cancelOptions.tooltip = "Salir sin Confirmar";
  auto& cancel =
      w.add<kit::PictureButton>("BTN_2", kit::Rect{520, 120, 50, 50}, "CANCELAR", cancelOptions);
  cancel.onClick = rt::actionBlock("BVBACKUP", [] { kit::window("Win_1").release(); });

  // The window opens ready to confirm: Return starts the run.
  w.setOpeningFocus("BTN_1");
  w.center();
  w.activate();
}
