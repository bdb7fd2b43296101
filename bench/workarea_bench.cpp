// Work areas on a journal of 10^5 entries: a skip along the date order, a seek in the "what"
// order and a full walk reading one field per entry, on a shared and on an exclusive open,
// against the floor of the system calls a shared skip must make (index lock, 8-byte read of the
// change counter, unlock, record read), measured in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/settings.h"
#include "support/fault_file_system.h"
#include "tables/dbf_format.h"
#include "tables/work_area.h"

namespace {

constexpr int kEntries = 100000;

std::string queOf(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "COSA %06d", (i * 7919) % kEntries);
  return text;
}

// Builds the journal once in a temporary working folder.
void prepareJournal() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  rt::setErrorHandler([](const rt::ErrorRecord& r) -> rt::ErrorAction {
    std::fprintf(stderr, "runtime error: %s %s\n", r.description.c_str(), r.fileName.c_str());
    std::exit(1);
  });
  rt::settings().deletedHidden = true;
  static char folder[] = "/tmp/workarea_bench_XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) std::exit(1);
  tables::db();  // constructed first, so it is destroyed after the cleanup below
  std::atexit([] {
    tables::closeAll();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  tables::fileSystem().createFolder("Bases");
  tables::createTable("BASES\\DIARIO.DBF", {{"Numero", 'N', 15, 0},
                                            {"Fecha", 'D', 8, 0},
                                            {"Proximo", 'N', 3, 0},
                                            {"Como", 'C', 100, 0},
                                            {"Que", 'C', 100, 0},
                                            {"Ingreso", 'N', 15, 2},
                                            {"Egreso", 'N', 15, 2}});
  std::mt19937 random(1);
  tables::use("Bases\\Diario");
  for (int i = 1; i <= kEntries; ++i) {
    tables::append();
    tables::fieldPut("NUMERO", i);
    tables::fieldPut("FECHA",
                     rt::dateFromYmd(2015 + random() % 10, 1 + random() % 12, 1 + random() % 28));
    tables::fieldPut("COMO", i % 2 ? "EFECTIVO" : "BANCO");
    tables::fieldPut("QUE", queOf(i));
    tables::fieldPut("EGRESO", double(random() % 100000) / 100);
  }
  tables::createIndex("Bases\\00000001", "Numero");
  tables::createIndex("Bases\\00000002", "Fecha");
  tables::createIndex("Bases\\00000003", "Que");
  tables::createIndex("Bases\\00000004", "Como");
  tables::closeAll();
}

void openJournal(bool shared) {
  tables::use("Bases\\Diario", shared);
  for (const char* name : {"00000001", "00000002", "00000003", "00000004"})
    tables::openIndex(std::string("Bases\\") + name);
}

const char* modeName(int64_t shared) { return shared ? "shared" : "exclusive"; }

// System calls per operation, counted outside the timed loop through a counting wrapper (which
// would add its own cost to the timing).
template <typename Op>
void countCalls(benchmark::State& state, bool shared, int order, Op op) {
  testing_support::FaultFileSystem counting(tables::osFileSystem());
  tables::setFileSystem(&counting);
  openJournal(shared);
  tables::setOrder(order);
  tables::goTop();
  counting.resetCounts();
  constexpr int kRounds = 1000;
  for (int i = 0; i < kRounds; ++i) op(i);
  state.counters["reads"] = double(counting.count(testing_support::FaultOp::kRead)) / kRounds;
  state.counters["locks"] = double(counting.count(testing_support::FaultOp::kLock)) / kRounds;
  tables::closeAll();
  tables::setFileSystem(nullptr);
}

void BM_SkipOrder2(benchmark::State& state) {
  prepareJournal();
  openJournal(state.range(0));
  tables::setOrder(2);
  tables::goTop();
  for (auto _ : state) {
    tables::skip();
    if (tables::eof()) {
      state.PauseTiming();
      tables::goTop();
      state.ResumeTiming();
    }
  }
  tables::closeAll();
  countCalls(state, state.range(0), 2, [](int) { tables::skip(); });
  state.SetLabel(modeName(state.range(0)));
}
BENCHMARK(BM_SkipOrder2)->Arg(1)->Arg(0);

void BM_SeekOrder3(benchmark::State& state) {
  prepareJournal();
  openJournal(state.range(0));
  tables::setOrder(3);
  std::mt19937 random(2);
  std::vector<std::string> keys;
  for (int i = 0; i < 1024; ++i) keys.push_back(queOf(1 + random() % kEntries));
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tables::seek(keys[next++ % keys.size()]));
  }
  tables::closeAll();
  countCalls(state, state.range(0), 3, [&](int i) { tables::seek(keys[i % keys.size()]); });
  state.SetLabel(modeName(state.range(0)));
}
BENCHMARK(BM_SeekOrder3)->Arg(1)->Arg(0);

void BM_FullWalkOrder2(benchmark::State& state) {
  prepareJournal();
  openJournal(state.range(0));
  tables::setOrder(2);
  for (auto _ : state) {
    double sum = 0;
    for (tables::goTop(); !tables::eof(); tables::skip())
      sum += tables::fieldGet("NUMERO").number();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.SetLabel(modeName(state.range(0)));
  tables::closeAll();
}
BENCHMARK(BM_FullWalkOrder2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The floor of one shared skip: take the index lock shared, read the 8 bytes of the free-page
// pointer and change counter, release it, read the record.
void BM_FloorOfASharedSkip(benchmark::State& state) {
  prepareJournal();
  int index = ::open("Bases/00000002.cdx", O_RDWR);
  int data = ::open("Bases/DIARIO.DBF", O_RDWR);
  std::mt19937 random(3);
  uint8_t counter[8];
  uint8_t record[257];
  for (auto _ : state) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x7FFFFFFE;
    lock.l_len = 1;
    ::fcntl(index, F_OFD_SETLKW, &lock);
    benchmark::DoNotOptimize(::pread(index, counter, sizeof counter, 4));
    lock.l_type = F_UNLCK;
    ::fcntl(index, F_OFD_SETLK, &lock);
    off_t at = 258 + off_t(random() % kEntries) * 257;
    benchmark::DoNotOptimize(::pread(data, record, sizeof record, at));
  }
  ::close(index);
  ::close(data);
}
BENCHMARK(BM_FloorOfASharedSkip);

}  // namespace

BENCHMARK_MAIN();
