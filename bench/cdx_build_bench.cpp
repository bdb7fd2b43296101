// Building the journal's four index files from generated journals, against two yardsticks
// measured in the same run:
//   floor  - read the table once in 64 KiB blocks, take each record's key bytes, std::sort the
//            (key, record number) pairs by their bytes; nothing is written;
//   sqlite - SQLite creating the same four indexes on the same rows, in an in-process database.
// Arguments: the number of records. See bench/README.md for figures and how to run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "tables/file.h"
#include "tables/internal/cdx.h"

namespace {

// With the seven fields below, a record is 1 deletion byte plus 15+8+3+100+100+15+15 field bytes,
// which makes 257.
constexpr uint16_t kHeaderLength = 258;
constexpr uint16_t kRecordLength = 257;

// The last number of each descriptor is the field's offset in the record. It starts at 1 because
// byte 0 is the deletion flag, and each offset is the previous offset plus its width, e.g. QUE at
// 27+100=127.
const std::vector<tables::FieldDescriptor>& fields() {
  static const std::vector<tables::FieldDescriptor> f = {
      {"NUMERO", 'N', 15, 0, 1},  {"FECHA", 'D', 8, 0, 16},  {"PROXIMO", 'N', 3, 0, 24},
      {"COMO", 'C', 100, 0, 27},  {"QUE", 'C', 100, 0, 127}, {"INGRESO", 'N', 15, 2, 227},
      {"EGRESO", 'N', 15, 2, 242}};
  return f;
}

// One index to build: its file name without extension, its key expression, and the position in
// fields() of the field that supplies the key.
struct Spec {
  const char* file;
  const char* expression;
  size_t field;
};
constexpr Spec kIndexes[] = {{"00000001", "Numero", 0},
                             {"00000002", "Fecha", 1},
                             {"00000003", "Que", 4},
                             {"00000004", "Como", 3}};

struct Row {
  long numero;
  int year, month, day;
  std::string como, que;
};

// Draws year, month, day, "how" and "what" in a fixed order, so two generators seeded alike yield
// the same rows; journal() and sqliteFour both rely on this. Days stop at 28 so every month is
// valid, and "what" gets a number from 0 to 4999 appended.
Row rowOf(std::mt19937& rng, long i) {
  static const char* como[] = {"Efectivo",
                               "Tarjeta de cr\xE9"
                               "dito",
                               "Tarjeta de d\xE9"
                               "bito",
                               "Transferencia",
                               "Cheque",
                               "D\xE9"
                               "bito autom\xE1tico",
                               "Caja de ahorro",
                               "Mercado Pago"};
  static const char* que[] = {"Supermercado",
                              "Alquiler",
                              "Luz",
                              "Gas",
                              "Agua",
                              "Tel\xE9"
                              "fono",
                              "Internet",
                              "Sueldo",
                              "Farmacia",
                              "Nafta",
                              "Peaje",
                              "Colegio",
                              "Ropa",
                              "Regalo",
                              "Restaurante",
                              "Veterinaria",
                              "Seguro",
                              "Impuestos",
                              "Expensas",
                              "\xD1"
                              "and\xFA"
                              " Viajes"};
  Row r;
  r.numero = i;
  r.year = 2015 + static_cast<int>(rng() % 10);
  r.month = 1 + static_cast<int>(rng() % 12);
  r.day = 1 + static_cast<int>(rng() % 28);
  r.como = como[rng() % std::size(como)];
  r.que = std::string(que[rng() % std::size(que)]) + " " + std::to_string(rng() % 5000);
  return r;
}

// Truncates or space-pads to exactly n bytes, as fixed-width character fields need.
std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// A journal table file of `n` records in the temporary folder, made once per size and kept
// for later runs (the rows are the same every time).
const std::string& journal(long n) {
  // Remembers the path per size within the process; the size check below reuses a file left by an
  // earlier process.
  static std::map<long, std::string> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const std::string dir =
      std::filesystem::temp_directory_path().string() + "/tallomir-bench-" + std::to_string(n);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/Diario.dbf";
  std::error_code error;
  // The map entry is created before the file is written, so later calls for the same n return it
  // at once.
  std::string& slot = made[n];
  // An existing file is reused only if its size matches exactly, e.g. n=10000 gives 258+10000*257
  // = 2,570,258 bytes. A missing file fails this test because file_size then reports an error
  // value.
  if (std::filesystem::file_size(path, error) == kHeaderLength + uint64_t(n) * kRecordLength) {
    slot = path;
    return slot;
  }
  std::ofstream out(path, std::ios::binary);
  std::string header(kHeaderLength, '\0');
  // Bytes 8–9 and 10–11 hold the header and record lengths little-endian, e.g. 258 becomes 0x02,
  // 0x01. The byte before the last one ends the field area.
  header[0] = 0x03;
  header[8] = static_cast<char>(kHeaderLength & 0xFF);
  header[9] = static_cast<char>(kHeaderLength >> 8);
  header[10] = static_cast<char>(kRecordLength & 0xFF);
  header[11] = static_cast<char>(kRecordLength >> 8);
  header[kHeaderLength - 2] = 0x0D;
  out << header;
  std::mt19937 rng(1);
  std::string record;
  for (long i = 1; i <= n; ++i) {
    const Row r = rowOf(rng, i);
    char head[64];
    // The prefix is 27 characters: a blank deletion flag, the number right-aligned in 15, the date
    // as YYYYMMDD and " 30" for the 3-wide PROXIMO. With 100+100+15+15 after it, the record comes
    // to 257 bytes.
    std::snprintf(head, sizeof head, " %15ld%04d%02d%02d 30", r.numero, r.year, r.month, r.day);
    record = head + pad(r.como, 100) + pad(r.que, 100) + pad("", 14) + "0" + pad("", 14) + "0";
    out << record;
  }
  slot = path;
  return slot;
}

// Aborts rather than reporting, since no benchmark can run without its table.
std::unique_ptr<tables::File> openTable(const std::string& path) {
  auto file = tables::osFileSystem().open(path, tables::OpenMode::kShared);
  if (!file) std::abort();
  return std::move(*file);
}

// Each iteration reopens the table and builds all four index files next to it, so the time covers
// opening plus four builds. Items count records, not keys.
void buildFour(benchmark::State& state) {
  const long n = state.range(0);
  const std::string& table = journal(n);
  const std::string dir = std::filesystem::path(table).parent_path().string();
  for (auto _ : state) {
    auto data = openTable(table);
    for (const Spec& spec : kIndexes) {
      tables::BuildSource source{data.get(), kHeaderLength, kRecordLength, static_cast<uint32_t>(n),
                                 fields()[spec.field]};
      const auto s =
          tables::IndexFile::build(dir + "/" + spec.file + ".cdx", spec.expression, source);
      if (!s) state.SkipWithError(s.toString().c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// A lower bound for a build: it reads and extracts the same keys and sorts them, with no file
// format work and no writing.
void floor(benchmark::State& state) {
  const long n = state.range(0);
  const std::string& table = journal(n);
  for (auto _ : state) {
    auto data = openTable(table);
    for (const Spec& spec : kIndexes) {
      const auto& field = fields()[spec.field];
      // Character keys are the raw field bytes; other types take 8 key bytes from keyOfRecord.
      // Each pair carries a 4-byte record number after the key.
      const size_t keyLength = field.type == 'C' ? field.width : 8;
      const size_t size = keyLength + 4;
      std::vector<uint8_t> pairs(static_cast<size_t>(n) * size);
      // 65536/257 = 255 records, so a block is 65,535 bytes and holds whole records only. Reads
      // start at the header end, which is a record boundary.
      std::vector<uint8_t> block(65536 / kRecordLength * kRecordLength);
      uint32_t recno = 0;
      for (uint64_t at = kHeaderLength; recno < n;) {
        auto got = data->readAt(at, block);
        if (!got || *got < kRecordLength) std::abort();
        at += *got;
        for (size_t r = 0; r + kRecordLength <= *got && recno < n; r += kRecordLength) {
          const auto rec = std::span<const uint8_t>(block.data() + r, kRecordLength);
          uint8_t* out = pairs.data() + size_t{recno} * size;
          if (field.type == 'C') {
            std::memcpy(out, rec.data() + field.offset, keyLength);
          } else {
            std::memcpy(out, tables::keyOfRecord(field, rec).data(), keyLength);
          }
          ++recno;
          // The record number is stored after the increment, so it counts from 1, and it is kept
          // in the machine's own byte order.
          std::memcpy(out + keyLength, &recno, 4);
        }
      }
      // Sorting pointers moves 8 bytes per swap instead of the whole pair, e.g. 104 bytes for a
      // QUE key.
      std::vector<const uint8_t*> order(static_cast<size_t>(n));
      for (long i = 0; i < n; ++i) order[i] = pairs.data() + i * size;
      std::sort(order.begin(), order.end(),
                [size](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, size) < 0; });
      // Keeps the sorted order observable so the sort is not optimised away.
      benchmark::DoNotOptimize(order.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// SQLITE_DONE is accepted because sqlite3_step on the INSERT returns it on success.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// The table is filled once, outside the timed loop, from the same seed and rowOf sequence, so
// SQLite indexes the same rows.
void sqliteFour(benchmark::State& state) {
  const long n = state.range(0);
  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db), db);
  // Journal and sync are off, so SQLite spends nothing on durability in its in-memory database.
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE diario(numero REAL, fecha INTEGER, proximo INTEGER, como TEXT,"
                     " que TEXT, ingreso REAL, egreso REAL);",
                     nullptr, nullptr, nullptr),
        db);
  // One transaction around all inserts, so they commit once.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO diario VALUES(?,?,30,?,?,0,0)", -1, &insert, nullptr),
        db);
  std::mt19937 rng(1);
  for (long i = 1; i <= n; ++i) {
    const Row r = rowOf(rng, i);
    sqlite3_bind_double(insert, 1, static_cast<double>(r.numero));
    // The date becomes one integer, e.g. 2019-03-07 gives 20190307, which sorts like the 8-byte
    // date text.
    sqlite3_bind_int(insert, 2, r.year * 10000 + r.month * 100 + r.day);
    // Padded to 100 bytes so the compared keys are as long as the fixed-width character keys.
    const std::string como = pad(r.como, 100), que = pad(r.que, 100);
    // SQLITE_TRANSIENT makes SQLite copy the text, because como and que go away at the end of this
    // loop body.
    sqlite3_bind_text(insert, 3, como.data(), static_cast<int>(como.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, que.data(), static_cast<int>(que.size()), SQLITE_TRANSIENT);
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  for (auto _ : state) {
    check(sqlite3_exec(db,
                       "CREATE INDEX i1 ON diario(numero); CREATE INDEX i2 ON diario(fecha);"
                       "CREATE INDEX i3 ON diario(que); CREATE INDEX i4 ON diario(como);",
                       nullptr, nullptr, nullptr),
          db);
    // Dropping is untimed; it returns the table to its index-free state so the next iteration
    // creates the same four indexes again.
    state.PauseTiming();
    check(sqlite3_exec(db, "DROP INDEX i1; DROP INDEX i2; DROP INDEX i3; DROP INDEX i4;", nullptr,
                       nullptr, nullptr),
          db);
    state.ResumeTiming();
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

int main(int argc, char** argv) {
  // Every size is registered for all three benchmarks; journal() makes each size's table on its
  // first use and shares it.
  for (long n : {10000L, 100000L, 1000000L}) {
    benchmark::RegisterBenchmark("Floor", floor)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BuildFourIndexFiles", buildFour)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SqliteFourIndexes", sqliteFour)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
  }
  // 10^7 records (a 2.5 GB table in the temporary folder) only on request, for peak memory.
  if (std::getenv("TALLOMIR_BENCH_HUGE") != nullptr) {
    // A single iteration, since one build at this size already shows peak memory.
    benchmark::RegisterBenchmark("BuildFourIndexFiles", buildFour)
        ->Arg(10000000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
