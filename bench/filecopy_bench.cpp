// The backup's block copy against `cp` of the same file in the same run, and the whole "Simple"
// backup of a journal's folder against `cp` of the same files followed by a sync of each.
//
// FILECOPY reads and writes 8192-byte blocks, calls its progress action once per block and
// writes the target through to the disk before it reports success. The floor is coreutils' `cp`
// spawned on the same source, once as it is and once followed by an fdatasync of its target so
// that both sides end with the data on the disk; and the same 8192-byte loop on plain
// descriptors. `cp` runs in a child process: only wall-clock times compare.
//
// The source is TALLOMIR_BENCH_COPY_MIB mebibytes (default 1024) in a temporary folder under
// TMPDIR (default /tmp); it is written once and read from the page cache by every variant.
//
// The backup runs the real window (offscreen unless QT_QPA_PLATFORM names another platform) on
// a working folder shaped like that of a 10^6-entry journal: the table of 10^6 257-byte records,
// four index files and the help table, 281 MB in all. Each iteration is a "Simple" run into the
// same folder, so every file replaces the copy of the run before, as a user's second backup
// does; the time runs from the confirm click to the end of the copy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "globals.h"
#include "kit/folder_chooser.h"
#include "kit/internal/qt_bridge.h"
#include "kit/kit.h"
#include "procedures.h"
#include "rut_backup.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

uint64_t sourceBytes() {
  const char* mib = std::getenv("TALLOMIR_BENCH_COPY_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024) * 1024 * 1024;
}

// The folder with the source file, made once for the whole run and removed at its end.
class Fixture {
 public:
  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/tallomir-copy-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    folder_ = ::mkdtemp(name.data());
    source_ = folder_ + "/source.bin";
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4096);
    int fd = ::open(source_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uint64_t done = 0; done < sourceBytes(); done += block.size()) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        std::abort();
    }
    ::fsync(fd);
    ::close(fd);
  }
  ~Fixture() { fs::remove_all(folder_); }

  const std::string& source() const { return source_; }
  std::string target() const { return folder_ + "/target.bin"; }

 private:
  std::string folder_;
  std::string source_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void removeTarget(benchmark::State& state) {
  state.PauseTiming();
  fs::remove(fixture().target());
  state.ResumeTiming();
}

void BM_FileCopy(benchmark::State& state) {
  const Fixture& f = fixture();
  double last = 0;
  uint64_t calls = 0;
  for (auto _ : state) {
    removeTarget(state);
    bool ok = FILECOPY(f.source(), f.target(), 8192, [&](double percent) {
      last = percent;
      ++calls;
    });
    if (!ok) state.SkipWithError("FILECOPY failed");
    benchmark::DoNotOptimize(last);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sourceBytes()));
  state.counters["progress_calls"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
}

// The block loop written the simplest way, without the file layer, sharing locks or progress,
// synced at the end: what the block size itself costs. False when a write came up short.
bool plainBlockCopy(const std::string& from, const std::string& to, std::vector<char>& buffer) {
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  bool whole = in >= 0 && out >= 0;
  off_t offset = 0;
  while (whole) {
    ssize_t n = ::pread(in, buffer.data(), buffer.size(), offset);
    if (n <= 0) break;
    whole = ::pwrite(out, buffer.data(), static_cast<size_t>(n), offset) == n;
    offset += n;
  }
  if (out >= 0) {
    ::fdatasync(out);
    ::close(out);
  }
  if (in >= 0) ::close(in);
  return whole;
}

void BM_PlainBlockLoop(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<char> buffer(8192);
  for (auto _ : state) {
    removeTarget(state);
    if (!plainBlockCopy(f.source(), f.target(), buffer)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sourceBytes()));
}

bool runCp(const std::string& from, const std::string& to) {
  const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Cp(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool sync = state.range(0) != 0;
  for (auto _ : state) {
    removeTarget(state);
    if (!runCp(f.source(), f.target())) state.SkipWithError("cp failed");
    if (sync) {
      int fd = ::open(f.target().c_str(), O_RDONLY);
      ::fdatasync(fd);
      ::close(fd);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sourceBytes()));
}

QApplication& application() {
  static int argc = 1;
  static char name[] = "filecopy_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The files of a working folder holding a 10^6-entry journal, by folder and size.
struct JournalFile {
  const char* folder;
  const char* name;
  uint64_t size;
};
const JournalFile kJournalFiles[] = {
    {"", "ErrorLog.Htm", 6200},         {"Bases", "Diario.DBF", 257 + 1000000ull * 257 + 1},
    {"Bases", "00000001.cdx", 6150000}, {"Bases", "00000002.cdx", 5600000},
    {"Bases", "00000003.cdx", 6900000}, {"Bases", "00000004.cdx", 5350000},
    {"Ayuda", "Ayuda.DBF", 1090},       {"Ayuda", "Ayuda.fpt", 2560},
    {"Ayuda", "ayuda01.cdx", 1536},
};

uint64_t journalBytes() {
  uint64_t total = 0;
  for (const JournalFile& f : kJournalFiles) total += f.size;
  return total;
}

// The working folder, a destination for the backup and one for `cp`, made once for the run.
class JournalFolder {
 public:
  JournalFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/tallomir-backup-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    root_ = ::mkdtemp(name.data());
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4096);
    for (const char* sub : {"", "Bases", "Ayuda"}) {
      for (const std::string& folder : {work(), cpTarget(), copyTarget(), loopTarget()})
        fs::create_directories(folder + "/" + sub);
    }
    fs::create_directories(backupChoice());
    for (const JournalFile& f : kJournalFiles) {
      std::string path = work() + "/" + f.folder + "/" + f.name;
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      for (uint64_t done = 0; done < f.size; done += block.size()) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), f.size - done));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
      }
      ::fsync(fd);
      ::close(fd);
    }
  }
  ~JournalFolder() { fs::remove_all(root_); }

  std::string work() const { return root_ + "/work"; }
  std::string backupChoice() const { return root_ + "/chosen"; }
  std::string cpTarget() const { return root_ + "/cp"; }
  std::string copyTarget() const { return root_ + "/filecopy"; }
  std::string loopTarget() const { return root_ + "/loop"; }

 private:
  std::string root_;
};

JournalFolder& journalFolder() {
  static JournalFolder f;
  return f;
}

// One "Simple" run of the backup window: the chooser answers the chosen folder, the box closes
// at once, and the confirm button is clicked from the window's own loop once it shows.
double runSimpleBackup(const std::string& chosen) {
  kit::setFolderChooserHook([chosen](const kit::FolderChooserSpec&) { return chosen; });
  kit::setMessageHook([](const kit::MessageShown&) { return true; });
  QElapsedTimer clock;
  double seconds = 0;
  auto* poll = new QTimer;
  poll->setInterval(1);
  QObject::connect(poll, &QTimer::timeout, [poll, &clock, &seconds] {
    kit::Window* w = kit::findWindow("Win_1");
    if (QThread::currentThread()->loopLevel() == 0 || !w || w->isReleased() ||
        !kit::qt(w->clientArea())->isVisible())
      return;
    poll->stop();
    poll->deleteLater();
    clock.start();
    static_cast<QAbstractButton*>(kit::qt(kit::control("Win_1", "BTN_1").widget()))->click();
    seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  });
  poll->start();
  BVBACKUP();
  kit::setFolderChooserHook({});
  kit::setMessageHook({});
  return seconds;
}

void BM_SimpleBackup(benchmark::State& state) {
  application();
  const JournalFolder& f = journalFolder();
  CBASES = "Bases\\";
  CAYUDA = "Ayuda\\";
  const fs::path previous = fs::current_path();
  fs::current_path(f.work());
  for (auto _ : state) {
    state.SetIterationTime(runSimpleBackup(f.backupChoice()));
  }
  fs::current_path(previous);
  const std::string copy = f.backupChoice() + "/BackUp/Bases/Diario.DBF";
  if (fs::file_size(copy) != kJournalFiles[1].size) state.SkipWithError("incomplete backup");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * journalBytes()));
}

// FILECOPY of each file of the folder into the same kind of folder, as the run makes them but
// without the window: what the copy itself costs, its rename and sync included.
void BM_FileCopyJournalFolder(benchmark::State& state) {
  const JournalFolder& f = journalFolder();
  for (auto _ : state) {
    for (const JournalFile& j : kJournalFiles) {
      const std::string name = std::string(j.folder) + "/" + j.name;
      if (!FILECOPY(f.work() + "/" + name, f.copyTarget() + "/" + name, 8192, [](double) {}))
        state.SkipWithError("FILECOPY failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * journalBytes()));
}

// The floor of the copy: a pread/pwrite loop of the given block size on plain descriptors for
// each file, over the earlier copy, then an fdatasync of it. At 8192 bytes it is the loop that
// the block copy must make.
void BM_PlainBlockLoopJournalFolder(benchmark::State& state) {
  const JournalFolder& f = journalFolder();
  std::vector<char> buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (const JournalFile& j : kJournalFiles) {
      const std::string name = std::string(j.folder) + "/" + j.name;
      if (!plainBlockCopy(f.work() + "/" + name, f.loopTarget() + "/" + name, buffer)) {
        state.SkipWithError("write failed");
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * journalBytes()));
}

bool runCpFiles(const std::vector<std::string>& sources, const std::string& folder) {
  std::vector<const char*> argv = {"cp"};
  for (const std::string& s : sources) argv.push_back(s.c_str());
  argv.push_back(folder.c_str());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0)
    return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The floor of the backup: one `cp` per folder with its files, into the same kind of folder
// (so from the second iteration on it overwrites), then an fdatasync of every copy.
void BM_CpAndSyncJournalFolder(benchmark::State& state) {
  const JournalFolder& f = journalFolder();
  for (auto _ : state) {
    for (const char* sub : {"", "Bases", "Ayuda"}) {
      std::vector<std::string> sources;
      for (const JournalFile& j : kJournalFiles) {
        if (std::string(j.folder) == sub) sources.push_back(f.work() + "/" + sub + "/" + j.name);
      }
      if (!runCpFiles(sources, f.cpTarget() + "/" + sub)) state.SkipWithError("cp failed");
    }
    for (const JournalFile& j : kJournalFiles) {
      std::string copy = f.cpTarget() + "/" + j.folder + "/" + j.name;
      int fd = ::open(copy.c_str(), O_RDONLY);
      ::fdatasync(fd);
      ::close(fd);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * journalBytes()));
}

BENCHMARK(BM_FileCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainBlockLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cp)
    ->ArgName("fdatasync")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SimpleBackup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FileCopyJournalFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainBlockLoopJournalFolder)
    ->ArgName("block")
    ->Arg(8192)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_CpAndSyncJournalFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
