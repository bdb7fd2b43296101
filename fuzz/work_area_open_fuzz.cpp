// Feeds arbitrary bytes as a table, its memo file and one index file, written to a scratch
// folder, to the work-area open path, then walks the table along the index and by record number
// reading every field. A damaged trio must end in a runtime error, never in a crash, an overflow
// or an endless loop; so must appending to it, writing its fields and marking a record deleted.
// Input: a mode byte, the table's and the index's lengths (4 bytes each,
// little-endian), the table, the index, and the rest as the memo file (absent when empty).
// Seeds: fuzz/corpus/work_area_open (see fuzz/README.md).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/date.h"
#include "runtime/error.h"
#include "tables/internal/internal_error.h"
#include "tables/work_area.h"

namespace {

struct Raised {};

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("tallomir_fuzz_" + std::to_string(::getpid()));
    rt::setErrorHandler([](const rt::ErrorRecord&) -> rt::ErrorAction { throw Raised{}; });
    tables::setInternalErrorExit([](const std::string&) { throw Raised{}; });
    return d;
  }();
  return dir;
}

void put(const std::filesystem::path& path, const uint8_t* data, size_t size, bool keep) {
  if (!keep) return;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), size);
}

uint32_t load32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void walk() {
  const uint32_t count = tables::recCount();
  tables::goTop();
  for (int n = 0; n < 300 && !tables::eof(); ++n) {
    for (const char* name : {"NUMERO", "FECHA", "COMO", "NOMBREPRO", "DESC"}) {
      try {
        (void)tables::fieldGet(name);
      } catch (const Raised&) {
      }
    }
    tables::skip(1);
  }
  tables::goBottom();
  tables::skip(-3);
  (void)tables::keyNo();
  (void)tables::keyCount();
  (void)tables::seek(rt::Value("M"));
  for (uint32_t r = 1; r <= count + 1 && r <= 50; ++r) {
    tables::goTo(r);
    (void)tables::deleted();
  }
}

// What the screens do to a table besides reading it: an append with its fields written, a
// change and a delete mark under the record lock.
void change() {
  const std::pair<const char*, rt::Value> fields[] = {
      {"NUMERO", rt::Value(7.0)},          {"FECHA", rt::Value(rt::dateFromYmd(2025, 3, 1))},
      {"QUE", rt::Value("LUZ")},           {"COMO", rt::Value("BANCO")},
      {"NOMBREPRO", rt::Value("(b)MAIN")}, {"DESC", rt::Value("Texto de ayuda")},
  };
  const auto writeAll = [&] {
    for (const auto& [name, value] : fields) {
      try {
        tables::fieldPut(name, value);
      } catch (const Raised&) {
      }
    }
  };
  try {
    if (tables::append()) {
      writeAll();
      tables::unlock();
    }
  } catch (const Raised&) {
  }
  try {
    tables::goTop();
    if (tables::lockRecord()) {
      writeAll();
      tables::deleteMark();
      tables::unlock();
    }
  } catch (const Raised&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  // Made afresh and removed after each input: libFuzzer ends without running exit handlers.
  const std::filesystem::path& dir = folder();
  std::filesystem::create_directories(dir);
  const bool shared = data[0] & 1;
  const size_t dbfLength = std::min<size_t>(load32(data + 1), size - 9);
  const size_t cdxLength = std::min<size_t>(load32(data + 5), size - 9 - dbfLength);
  const uint8_t* dbf = data + 9;
  const uint8_t* cdx = dbf + dbfLength;
  const uint8_t* fpt = cdx + cdxLength;
  const size_t fptLength = size - 9 - dbfLength - cdxLength;
  put(dir / "FUZZ.dbf", dbf, dbfLength, true);
  put(dir / "FUZZ.cdx", cdx, cdxLength, cdxLength > 0);
  put(dir / "FUZZ.fpt", fpt, fptLength, fptLength > 0);
  try {
    tables::use((dir / "FUZZ").string(), shared);
    if (cdxLength > 0) tables::openIndex((dir / "FUZZ").string());
    walk();
  } catch (const Raised&) {
  }
  try {
    change();
    walk();
  } catch (const Raised&) {
  }
  try {
    tables::closeAll();
  } catch (const Raised&) {
  }
  std::filesystem::remove_all(dir);
  return 0;
}
