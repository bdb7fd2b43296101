// Resident memory of one open index file while a long session changes it: 600,000 keys of the
// "what" index (100-byte keys, in random order) inserted one change at a time on an exclusive
// open, against the same index reopened and walked from its first entry to its last (every
// page read once). Each runs in a child process of its own, so that neither inherits the
// other's heap; rss_growth_mib is the child's resident growth from before the open to the end,
// file_mib the index file's size at the end. See bench/README.md.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "resident_memory.h"
#include "tables/dbf_format.h"
#include "tables/file.h"
#include "tables/internal/cdx.h"

namespace {

constexpr uint32_t kKeys = 600000;

const std::string& folder() {
  static const std::string path = [] {
    char name[] = "/tmp/cdx_memory_bench_XXXXXX";
    if (!mkdtemp(name)) std::exit(1);
    std::string made = name;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder(), ignored);
    });
    return made;
  }();
  return path;
}

std::string tablePath() { return folder() + "/DIARIO.DBF"; }
std::string indexPath() { return folder() + "/00000003.cdx"; }

// The journal's structure, without records.
std::vector<tables::FieldDescriptor> emptyJournal() {
  if (!tables::createTable(tablePath(), {{"Numero", 'N', 15, 0},
                                         {"Fecha", 'D', 8, 0},
                                         {"Proximo", 'N', 3, 0},
                                         {"Como", 'C', 100, 0},
                                         {"Que", 'C', 100, 0},
                                         {"Ingreso", 'N', 15, 2},
                                         {"Egreso", 'N', 15, 2}})) {
    std::exit(1);
  }
  auto data = tables::osFileSystem().open(tablePath(), tables::OpenMode::kExclusive);
  if (!data) std::exit(1);
  auto header = tables::readDbfHeader(**data);
  if (!header) std::exit(1);
  tables::BuildSource source{data->get(), header->headerLength, header->recordLength, 0,
                             *header->field("QUE")};
  if (!tables::IndexFile::build(indexPath(), "Que", source)) std::exit(1);
  return header->fields;
}

// Runs `work` in a child process; its resident growth and the index file's size, in MiB.
template <typename Work>
std::array<double, 2> inChild(Work work) {
  int channel[2];
  if (pipe(channel) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const double before = residentMib();
    work();
    std::array<double, 2> figures = {residentMib() - before,
                                     double(std::filesystem::file_size(indexPath())) / (1 << 20)};
    const bool sent = write(channel[1], figures.data(), sizeof figures) == sizeof figures;
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  std::array<double, 2> figures{};
  const bool received = read(channel[0], figures.data(), sizeof figures) == sizeof figures;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  return figures;
}

std::vector<tables::FieldDescriptor>& fields() {
  static std::vector<tables::FieldDescriptor> journal = emptyJournal();
  return journal;
}

// The inserts, in a child of their own; the index they leave stays for the walk.
std::array<double, 2> insertKeys() {
  fields();
  return inChild([] {
    auto index = tables::IndexFile::open(indexPath(), tables::OpenMode::kExclusive, fields());
    if (!index) std::exit(1);
    tables::IndexTag& tag = (*index)->tag(0);
    std::mt19937 random(7);
    for (uint32_t recno = 1; recno <= kKeys; ++recno) {
      char text[40];
      std::snprintf(text, sizeof text, "Gasto de la casa numero %08u",
                    unsigned(random() % 100000000));
      std::string key = text;
      key.resize(100, ' ');
      if (!tag.insert({key, recno})) std::exit(1);
    }
  });
}

bool inserted = false;

void BM_InsertKeysInOneOpenIndex(benchmark::State& state) {
  for (auto _ : state) {
    const auto [growth, fileMib] = insertKeys();
    inserted = true;
    state.counters["rss_growth_mib"] = growth;
    state.counters["file_mib"] = fileMib;
  }
}
BENCHMARK(BM_InsertKeysInOneOpenIndex)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor: the index that the inserts left, opened again and walked.
void BM_ReopenAndWalkTheSameIndex(benchmark::State& state) {
  if (!inserted) insertKeys();
  inserted = true;
  for (auto _ : state) {
    const auto [growth, fileMib] = inChild([] {
      auto index = tables::IndexFile::open(indexPath(), tables::OpenMode::kExclusive, fields());
      if (!index) std::exit(1);
      tables::IndexTag& tag = (*index)->tag(0);
      uint32_t walked = 0;
      for (auto entry = tag.first(); entry && *entry; entry = tag.next(**entry)) ++walked;
      if (walked != kKeys) std::exit(1);
    });
    state.counters["rss_growth_mib"] = growth;
    state.counters["file_mib"] = fileMib;
  }
}
BENCHMARK(BM_ReopenAndWalkTheSameIndex)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
