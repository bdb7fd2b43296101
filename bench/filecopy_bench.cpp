// The backup's block copy against `cp` of the same file in the same run.
//
// FILECOPY reads and writes 8192-byte blocks, calls its progress action once per block and
// writes the target through to the disk before it reports success. The floor is coreutils' `cp`
// spawned on the same source, once as it is and once followed by an fdatasync of its target so
// that both sides end with the data on the disk; and the same 8192-byte loop on plain
// descriptors. `cp` runs in a child process: only wall-clock times compare.
//
// The source is TALLOMIR_BENCH_COPY_MIB mebibytes (default 1024) in a temporary folder under
// TMPDIR (default /tmp); it is written once and read from the page cache by every variant.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// The same 8192-byte loop written the simplest way, without the file layer, sharing locks or
// progress: what the block size itself costs.
void BM_PlainBlockLoop(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<char> buffer(8192);
  for (auto _ : state) {
    removeTarget(state);
    int in = ::open(f.source().c_str(), O_RDONLY);
    int out = ::open(f.target().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    off_t offset = 0;
    for (;;) {
      ssize_t n = ::pread(in, buffer.data(), buffer.size(), offset);
      if (n <= 0) break;
      if (::pwrite(out, buffer.data(), static_cast<size_t>(n), offset) != n) {
        state.SkipWithError("write failed");
        break;
      }
      offset += n;
    }
    ::fdatasync(out);
    ::close(out);
    ::close(in);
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

BENCHMARK(BM_FileCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainBlockLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cp)
    ->ArgName("fdatasync")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
