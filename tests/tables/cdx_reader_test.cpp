// The reader's checks: every shorter prefix of a valid file and every damaged byte that the
// layout forbids gives a damaged-file status naming the file and the offset, never a crash;
// I/O failures reach the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "support/cdx_verifier.h"
#include "support/fault_file_system.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tables/cdx_journal.h"
#include "tables/internal/cdx.h"
#include "tables/internal/cdx_format.h"

namespace {

using tables::IndexFile;
using tables::OpenMode;
using tables::Status;
using tables::StatusCode;
using testing_support::MemoryFile;

// A NUMERO index of 400 records: leaves under an interior root.
std::string numberIndex(size_t rows = 400) {
  // Values i * 3 % 1000 are all distinct for 400 rows. i = 0..333 gives the multiples of 3 up to
  // 999, and i = 334..399 gives 1002..1197, which wrap to 2..197 and leave remainder 2 when
  // divided by 3.
  std::vector<cdx_test::Row> r;
  for (size_t i = 0; i < rows; ++i) r.push_back({double(i * 3 % 1000), "20240101", "", ""});
  MemoryFile table(cdx_test::journalTableBytes(r));
  MemoryFile index({});
  EXPECT_TRUE(
      IndexFile::build(index, "00000001", "Numero", cdx_test::source(table, rows, "NUMERO")));
  return cdx_test::text(index.bytes());
}

// Opens the bytes and reads every entry both ways; the first failure, or ok.
Status readAll(const std::string& bytes) {
  // The file name "00000001.cdx" is the one every damaged-file status must carry, and its tag is
  // read as the NUMERO key.
  auto index = IndexFile::open(std::make_unique<MemoryFile>(cdx_test::bytes(bytes), "00000001.cdx"),
                               OpenMode::kShared, cdx_test::journalFields());
  if (!index) return index.status();
  for (size_t t = 0; t < (*index)->tagCount(); ++t) {
    tables::IndexTag& tag = (*index)->tag(t);
    auto e = tag.first();
    // The cap of 100000 steps stops a cyclic leaf chain from hanging the walk; a cut-off walk
    // still ends with an ok status.
    for (size_t n = 0; e && e->has_value() && n < 100000; ++n) e = tag.next(**e);
    if (!e) return e.status();
    e = tag.last();
    for (size_t n = 0; e && e->has_value() && n < 100000; ++n) e = tag.previous(**e);
    if (!e) return e.status();
    // Scans in batches of 7 from the last entry returned, once taking only the first entry of each
    // run of equal keys and once taking all. A batch shorter than 7 ends the scan.
    for (const bool runHeads : {true, false}) {
      std::optional<tables::KeyEntry> after;
      for (size_t n = 0; n < 100000; ++n) {
        auto batch = tag.scan(after, 7, runHeads);
        if (!batch) return batch.status();
        if (batch->size() < 7) break;
        after = batch->back();
      }
    }
    auto count = tag.keyCount();
    if (!count) return count.status();
    // Seeks one arbitrary 8-byte key, the NUMERO key length, so the search descends the tree once.
    auto s = tag.seek(std::string(8, '\x7f'));
    if (!s) return s.status();
  }
  return Status::ok();
}

// Reads a 32-bit little-endian value, as the header and tag header store positions.
uint32_t u32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}
void put(std::string& b, size_t at, std::initializer_list<int> bytes) {
  for (int v : bytes) b[at++] = static_cast<char>(v);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Every prefix, from 0 bytes up to one byte short, must fail with kCorrupt and name the file. A
// crash or an ok status on any of them fails the test.
TEST(CdxReader, ValidFileReadsAndEveryPrefixIsDamaged) {
  const std::string good = numberIndex();
  ASSERT_TRUE(readAll(good)) << readAll(good).toString();
  for (size_t length = 0; length < good.size(); ++length) {
    const Status s = readAll(good.substr(0, length));
    ASSERT_FALSE(s) << "prefix of " << length << " bytes read as valid";
    ASSERT_EQ(s.code(), StatusCode::kCorrupt) << length << ": " << s.toString();
    ASSERT_EQ(s.file(), "00000001.cdx");
  }
}

TEST(CdxReader, EveryCheckRejectsItsDamage) {
  const std::string good = numberIndex();
  const uint32_t tagHeader = 1536;
  // The tag header's first four bytes hold the root's position. The 400 keys do not fit in one
  // leaf, so the root is an interior node (kind 1).
  const uint32_t root = u32(good, tagHeader);
  const uint32_t firstLeaf = 2560;
  ASSERT_EQ(good[root], 1) << "the fixture's root is an interior node";
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* message;
    uint64_t offset;
  };
  // Each case damages one field and names a fragment of the expected message and the offset that
  // the status must report.
  const Case cases[] = {
      {"header length",
       [](std::string& b) {
         // Header length 0x0800 = 2048 instead of 1024.
         put(b, 16, {0x00, 0x08});
       },
       "longitud de cabecera", 16},
      {"page length not a power of two",
       [](std::string& b) {
         // Page length 0x03E8 = 1000, which is not a power of two.
         put(b, 18, {0xE8, 0x03});
       },
       "longitud de p\xE1gina", 18},
      {"page length beyond 8192",
       [](std::string& b) {
         // Page length 0x4000 = 16384.
         put(b, 18, {0x00, 0x40});
       },
       "longitud de p\xE1gina", 18},
      // Pages of 512 bytes read as the 1024 or the page numbers that the header claims.
      {"512-byte pages claiming 1024",
       [](std::string& b) {
         // Page length 1024 while the nodes are still 512 bytes: the first check to fail is the
         // directory leaf's free-byte count at 1024 + 12.
         put(b, 18, {0x00, 0x04});
       },
       "bytes libres de la hoja", 1024 + 12},
      {"byte positions claiming page numbers", [](std::string& b) { b[15] = 0x21; },
       "posici\xF3n de la ra\xEDz", 0},
      {"directory root 0", [](std::string& b) { put32(b, 0, 0); }, "posici\xF3n de la ra\xEDz", 0},
      {"tag key length 241",
       [&](std::string& b) {
         // 241 and 0 are refused outright; 9 passes the range check but differs from NUMERO's key
         // length of 8.
         put(b, tagHeader + 12, {241, 0});
       },
       "longitud de clave", tagHeader + 12},
      {"tag key length 0",
       [&](std::string& b) {
         put(b, tagHeader + 12, {0, 0});
       },
       "longitud de clave", tagHeader + 12},
      {"tag key length not the field's",
       [&](std::string& b) {
         put(b, tagHeader + 12, {9, 0});
       },
       "longitud de clave distinta", tagHeader + 12},
      {"tag root 0", [&](std::string& b) { put32(b, tagHeader, 0); }, "posici\xF3n de la ra\xEDz",
       tagHeader},
      {"tag root not on a page", [&](std::string& b) { put32(b, tagHeader, root + 4); },
       "posici\xF3n de la ra\xEDz", tagHeader},
      {"tag root beyond the end", [&](std::string& b) { put32(b, tagHeader, 1 << 20); },
       "posici\xF3n de la ra\xEDz", tagHeader},
      {"key text outside the text area",
       [&](std::string& b) {
         // Key text length 0x0200 = 512 runs past the text area; the error is reported at
         // tagHeader + 508.
         put(b, tagHeader + 510, {0, 2});
       },
       "fuera de su \xE1rea", tagHeader + 508},
      {"key text without its zero",
       [&](std::string& b) {
         // Length 3 counts "Nu" and a zero byte, but the third byte of "Numero" is not zero.
         put(b, tagHeader + 510, {3, 0});
       },
       "fuera de su \xE1rea", tagHeader + 508},
      {"condition outside the text area",
       [&](std::string& b) {
         put(b, tagHeader + 504, {0x00, 0x02});
       },
       "fuera de su \xE1rea", tagHeader + 508},
      {"key expression of no field", [&](std::string& b) { b[tagHeader + 512] = 'X'; },
       "no nombra ning\xFAn campo", tagHeader + 512},
      {"tag header beyond the end",
       [](std::string& b) {
         // The directory entry's low 16 bits are its record number, the tag header's position:
         // 0x7C00 lies past the end of the file.
         put(b, 1024 + 24, {0x00, 0x7C});
       },
       "posici\xF3n de la cabecera", 0x7C00},
      {"node kind", [&](std::string& b) { b[firstLeaf] = 7; }, "tipo de nodo", firstLeaf},
      {"leaf free bytes", [&](std::string& b) { b[firstLeaf + 12] ^= 1; }, "bytes libres",
       firstLeaf + 12},
      {"leaf record-number mask", [&](std::string& b) { b[firstLeaf + 14] = 0x7F; },
       "formato de las entradas", firstLeaf + 14},
      {"leaf entry width 9", [&](std::string& b) { b[firstLeaf + 23] = 9; },
       "formato de las entradas", firstLeaf + 14},
      {"leaf key count",
       [&](std::string& b) {
         // 255 keys cannot fit in one 512-byte leaf.
         put(b, firstLeaf + 2, {0xFF, 0x00});
       },
       "claves de la hoja", firstLeaf + 2},
      {"leaf counts longer than the key",
       [&](std::string& b) { b[firstLeaf + 24 + 3 + 2] = static_cast<char>(0xFF); },
       "contadores de una entrada", firstLeaf + 24 + 3},
      {"record number 0",
       [&](std::string& b) {
         put(b, firstLeaf + 24, {0, 0});
       },
       "n\xFAmero de registro 0", firstLeaf + 24},
      {"interior key count 0",
       [&](std::string& b) {
         // An interior entry takes 16 bytes after a 12-byte header, so 32 of them need 12 + 512
         // bytes, more than the page.
         put(b, root + 2, {0, 0});
       },
       "claves del nodo interior", root + 2},
      {"interior key count too high",
       [&](std::string& b) {
         put(b, root + 2, {32, 0});
       },
       "claves del nodo interior", root + 2},
      {"child not on a page", [&](std::string& b) { b[root + 12 + 8 + 4 + 3] = 1; },
       "posici\xF3n de nodo hijo", root + 12 + 8 + 4},
      {"child beyond the end", [&](std::string& b) { b[root + 12 + 8 + 4 + 1] = 0x70; },
       "m\xE1s all\xE1 del final", 0x700A00},
      {"child is the root",
       [&](std::string& b) {
         // Writes the root's own position, big-endian, as entry 0's child.
         for (int i = 0; i < 4; ++i)
           b[root + 12 + 12 + i] = static_cast<char>(root >> (24 - 8 * i));
       },
       "nodo ra\xEDz bajo", root},
      {"leaf chain", [&](std::string& b) { put32(b, firstLeaf + 8, firstLeaf); }, "cadena de hojas",
       firstLeaf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    c.damage(bad);
    const Status s = readAll(bad);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.code(), StatusCode::kCorrupt);
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.toString();
    EXPECT_EQ(s.file(), "00000001.cdx");
    EXPECT_EQ(s.offset(), c.offset) << s.toString();
  }
}

// What one fresh open answers to each operation: every entry forwards, every entry backwards,
// the seek of each interior key of the root; each with the failure that ended it, if any.
struct Answer {
  std::vector<std::string> lines;
  Status status;
};

// Opens the bytes afresh for each operation, so one operation's failure or cached nodes cannot
// change another's answer. Answers come in a fixed order: forward walk, backward walk, scan of run
// heads, scan of all entries, then one seek per key in `seeks`.
std::vector<Answer> answersOf(const std::string& bytes, const std::vector<std::string>& seeks) {
  std::vector<Answer> answers;
  const auto run = [&](auto&& op) {
    Answer& a = answers.emplace_back();
    auto index =
        IndexFile::open(std::make_unique<MemoryFile>(cdx_test::bytes(bytes), "00000001.cdx"),
                        OpenMode::kShared, cdx_test::journalFields());
    // A failed open is recorded as that answer's status, with no lines.
    a.status = index ? op((*index)->tag(0), a.lines) : index.status();
  };
  const auto line = [](const tables::KeyEntry& e) { return e.key + ":" + std::to_string(e.recno); };
  run([&](tables::IndexTag& tag, std::vector<std::string>& lines) -> Status {
    auto e = tag.first();
    for (; e && e->has_value(); e = tag.next(**e)) lines.push_back(line(**e));
    // A failed step returns its status; the lines gathered so far stay in the answer.
    return e ? Status::ok() : e.status();
  });
  run([&](tables::IndexTag& tag, std::vector<std::string>& lines) -> Status {
    auto e = tag.last();
    for (; e && e->has_value(); e = tag.previous(**e)) lines.push_back(line(**e));
    return e ? Status::ok() : e.status();
  });
  // Batches of entries, and of the first entries of runs (every key here is distinct).
  for (const bool runHeads : {true, false}) {
    run([&](tables::IndexTag& tag, std::vector<std::string>& lines) -> Status {
      for (std::optional<tables::KeyEntry> after;;) {
        auto batch = tag.scan(after, 5, runHeads);
        if (!batch) return batch.status();
        for (const tables::KeyEntry& e : *batch) lines.push_back(line(e));
        if (batch->size() < 5) return Status::ok();
        after = batch->back();
      }
    });
  }
  for (const std::string& key : seeks) {
    run([&](tables::IndexTag& tag, std::vector<std::string>& lines) -> Status {
      auto e = tag.seek(key);
      if (e && e->has_value()) lines.push_back(line(**e));
      return e ? Status::ok() : e.status();
    });
  }
  return answers;
}

// Interior keys that disagree with their children (zeroed, swapped, cross-linked) would send a
// search past entries that are there: every walk and seek either answers as on the sound file
// or reports the file damaged, and at least one of them reports it.
TEST(CdxReader, InteriorKeysOutOfOrderAreReportedNotPassedOver) {
  const std::string good = numberIndex();
  const uint32_t root = u32(good, 1536);
  ASSERT_EQ(good[root], 1);
  const size_t entry = 8 + 8;  // key, record number, child
  const auto at = [&](size_t i) { return root + 12 + i * entry; };
  const size_t count = static_cast<uint8_t>(good[root + 2]);
  ASSERT_GE(count, 3u);
  std::vector<std::string> seeks;
  // Each interior key of the root is an 8-byte key at entry offset 0.
  for (size_t i = 0; i < count; ++i) seeks.push_back(good.substr(at(i), 8));
  const std::vector<Answer> sound = answersOf(good, seeks);
  for (const Answer& a : sound) ASSERT_TRUE(a.status) << a.status.toString();

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"second interior key zeroed", [&](std::string& b) { b.replace(at(1), 8, 8, '\0'); }},
      {"first interior key zeroed", [&](std::string& b) { b.replace(at(0), 8, 8, '\0'); }},
      {"first interior key raised to the second",
       [&](std::string& b) { b.replace(at(0), 12, good.substr(at(1), 12)); }},
      {"two interior entries swapped",
       [&](std::string& b) {
         b.replace(at(0), entry, good.substr(at(1), entry));
         b.replace(at(1), entry, good.substr(at(0), entry));
       }},
      {"child cross-linked to its neighbour's",
       [&](std::string& b) { b.replace(at(1) + 12, 4, good.substr(at(2) + 12, 4)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    c.damage(bad);
    const std::vector<Answer> damaged = answersOf(bad, seeks);
    bool reported = false;
    // Each answer must either match the sound file exactly, or fail with kCorrupt. A failed
    // answer's lines must be a prefix of the sound answer, so no wrong entry is returned before
    // the damage is reported.
    for (size_t op = 0; op < damaged.size(); ++op) {
      SCOPED_TRACE(op);
      const Answer& a = damaged[op];
      if (a.status) {
        EXPECT_EQ(a.lines, sound[op].lines) << "an answer other than the sound file's";
        continue;
      }
      reported = true;
      EXPECT_EQ(a.status.code(), StatusCode::kCorrupt) << a.status.toString();
      EXPECT_EQ(a.status.file(), "00000001.cdx");
      ASSERT_LE(a.lines.size(), sound[op].lines.size());
      EXPECT_TRUE(std::equal(a.lines.begin(), a.lines.end(), sound[op].lines.begin()));
    }
    EXPECT_TRUE(reported) << "the damage passed unnoticed";
  }
}

// The same index laid out in pages of `pageLength` bytes, its node pointers counting pages when
// `pageNumbers` is set: every node decoded and written again, as another program may write it
// (in 512-byte pages with byte positions, the very bytes this system wrote).
std::string relaidOut(const std::string& good, uint32_t pageLength, bool pageNumbers) {
  using namespace tables::cdx;
  // Old positions: directory leaf 1024, tag header 1536, nodes from 2560 on.
  const uint64_t directoryLeaf = std::max<uint64_t>(1024, pageLength);
  const uint64_t tagHeader = directoryLeaf + pageLength;
  const uint64_t firstNode = tagHeader + std::max<uint64_t>(1024, pageLength);
  const auto place = [&](uint32_t old) -> uint64_t {
    if (old == kNoNode) return kNoNode;
    if (old == 1024) return directoryLeaf;
    if (old == 1536) return tagHeader;
    return firstNode + (old - 2560) / 512 * pageLength;
  };
  // With page numbers a position is divided by the page length: 32768 in 8192-byte pages becomes
  // 4.
  const auto pointer = [&](uint32_t old) -> uint32_t {
    if (old == kNoNode) return kNoNode;
    return static_cast<uint32_t>(pageNumbers ? place(old) / pageLength : place(old));
  };
  const size_t pages = (good.size() - 2560) / 512;
  std::string out(place(2560) + pages * pageLength, '\0');
  // Copies the directory header and the tag header whole, including the key text, then patches the
  // page length and the two roots.
  out.replace(0, 1024, good.substr(0, 1024));
  out.replace(place(1536), 1024, good.substr(1536, 1024));
  put(out, 18, {int(pageLength & 0xFF), int(pageLength >> 8)});
  if (pageNumbers) out[15] = 0x21;
  put32(out, 0, pointer(u32(good, 0)));
  put32(out, place(1536), pointer(u32(good, 1536)));
  std::vector<uint32_t> nodes = {1024};
  for (size_t p = 0; p < pages; ++p) nodes.push_back(static_cast<uint32_t>(2560 + 512 * p));
  for (uint32_t old : nodes) {
    const bool directory = old == 1024;
    const LeafFormat format = LeafFormat::of(
        directory ? 10 : 8, directory ? tables::KeyType::kCharacter : tables::KeyType::kNumeric);
    // The directory leaf's "record numbers" are tag header positions, which is why they are moved
    // with place() below.
    auto n = decodeNode(cdx_test::bytes(good.substr(old, 512)), old, format, "x");
    EXPECT_TRUE(n.isOk()) << n.status().toString();
    std::string page(pageLength, '\0');
    put(page, 0, {n->kind, 0});
    put(page, 2, {int(n->entries.size() & 0xFF), int(n->entries.size() >> 8)});
    put32(page, 4, pointer(n->left));
    put32(page, 8, pointer(n->right));
    // Interior entries are rewritten with big-endian record numbers and child pointers, the same
    // byte order the damage cases above rely on.
    if (!n->isLeaf()) {
      for (size_t i = 0; i < n->entries.size(); ++i) {
        const size_t at = 12 + i * 16;
        page.replace(at, 8, n->entries[i].key);
        for (int k = 0; k < 4; ++k) {
          page[at + 8 + k] = static_cast<char>(n->entries[i].recno >> (24 - 8 * k));
          page[at + 12 + k] = static_cast<char>(pointer(n->children[i]) >> (24 - 8 * k));
        }
      }
    } else {
      // 3-byte entries: 16 record-number bits, 4 bits for each count.
      size_t keyEnd = pageLength;
      std::string previous;
      size_t previousSignificant = 0;
      for (size_t i = 0; i < n->entries.size(); ++i) {
        std::string key = n->entries[i].key;
        uint32_t recno = n->entries[i].recno;
        if (directory) recno = static_cast<uint32_t>(place(recno));
        size_t trail = 0;
        while (trail < key.size() && key[key.size() - 1 - trail] == char(format.fill)) ++trail;
        const size_t significant = key.size() - trail;
        size_t dup = 0;
        // `dup` is the prefix shared with the previous key, bounded by both keys' non-fill
        // lengths. After "ABCD", the key "ABX" gets dup 2 and stores only "X".
        while (i > 0 && dup < std::min(previousSignificant, significant) &&
               previous[dup] == key[dup])
          ++dup;
        const size_t stored = significant - dup;
        keyEnd -= stored;
        page.replace(keyEnd, stored, key.substr(dup, stored));
        previous = key;
        previousSignificant = significant;
        // 16 record-number bits, then 4 bits of dup and 4 of trail, matching the mask and bit
        // counts written at 14 and 18.
        const uint32_t v = recno | (uint32_t(dup) << 16) | (uint32_t(trail) << 20);
        for (int k = 0; k < 3; ++k) page[24 + 3 * i + k] = static_cast<char>(v >> (8 * k));
      }
      const size_t free = keyEnd - 24 - 3 * n->entries.size();
      put(page, 12, {int(free & 0xFF), int(free >> 8)});
      put32(page, 14, 0xFFFF);
      put(page, 18, {15, 15, 16, 4, 4, 3});
    }
    out.replace(place(old), pageLength, page);
  }
  return out;
}

// Files in pages of other lengths and with pointers counting pages read entry for entry as the
// file this system writes; a change to them is refused with an error naming the file.
TEST(CdxReader, OtherPageLengthsAndPageNumbersAreRead) {
  // Seeks are the root's interior keys, so each descent goes through a different child.
  const std::string good = numberIndex();
  const uint32_t root = u32(good, 1536);
  std::vector<std::string> seeks;
  for (size_t i = 0; i < static_cast<uint8_t>(good[root + 2]); ++i)
    seeks.push_back(good.substr(root + 12 + i * 16, 8));
  const std::vector<Answer> sound = answersOf(good, seeks);
  for (uint32_t pageLength : {512u, 1024u, 8192u}) {
    for (bool pageNumbers : {false, true}) {
      SCOPED_TRACE(testing::Message() << pageLength << (pageNumbers ? " page numbers" : ""));
      const std::string other = relaidOut(good, pageLength, pageNumbers);
      // With 512-byte pages and byte positions, the relaid file must be byte-identical to the
      // original, which checks relaidOut itself.
      if (pageLength == 512 && !pageNumbers) {
        EXPECT_EQ(other, good);
      }
      ASSERT_TRUE(readAll(other)) << readAll(other).toString();
      const std::vector<Answer> answers = answersOf(other, seeks);
      ASSERT_EQ(answers.size(), sound.size());
      for (size_t op = 0; op < answers.size(); ++op) {
        EXPECT_TRUE(answers[op].status) << answers[op].status.toString();
        EXPECT_EQ(answers[op].lines, sound[op].lines) << op;
      }
      auto index =
          IndexFile::open(std::make_unique<MemoryFile>(cdx_test::bytes(other), "00000001.cdx"),
                          OpenMode::kShared, cdx_test::journalFields());
      ASSERT_TRUE(index.isOk());
      EXPECT_EQ(*(*index)->tag(0).keyCount(), 400u);
      // Only the native layout accepts changes; every other layout must refuse the insert and name
      // the file.
      if (pageLength == 512 && !pageNumbers) continue;
      const Status change = (*index)->tag(0).insert({tables::numericKey(5), 401});
      EXPECT_FALSE(change);
      EXPECT_EQ(change.file(), "00000001.cdx");
    }
  }
}

// The reversed marker is accepted like the usual one.
TEST(CdxReader, MarkerReversedOrAbsentIsAccepted) {
  std::string b = numberIndex(5);
  b.replace(20, 4, "LVCR");
  EXPECT_TRUE(readAll(b));
  // Without the marker the lengths in bytes 16 to 19 are not consulted.
  b.replace(20, 4, std::string(4, '\0'));
  put(b, 16, {0, 0, 0, 0});
  EXPECT_TRUE(readAll(b));
}

// Each read, write, truncate and sync of a build and of a change failing once: the operation
// reports the I/O error, and the file then still reads (a failed build is rebuilt at the next
// start, so only the change is checked for what survives).
TEST(CdxReader, InputOutputFailuresReachTheCaller) {
  testing_support::ScopedTempDir dir;
  std::vector<cdx_test::Row> rows;
  // The empty date string is padded to eight blanks by record().
  for (int i = 0; i < 300; ++i) rows.push_back({double(i), "", "", "Gasto " + std::to_string(i)});
  testing_support::writeWholeFile(dir.file("Diario.dbf"), cdx_test::journalTable(rows));
  // Installing the fault file system for this scope routes tables::fileSystem(), and so the builds
  // and opens below, through it.
  testing_support::FaultFileSystem faults(tables::osFileSystem());
  testing_support::ScopedFileSystem installed(faults);
  const std::string path = dir.file("00000003.cdx");
  using testing_support::FaultOp;
  for (FaultOp op : {FaultOp::kRead, FaultOp::kWrite, FaultOp::kTruncate, FaultOp::kSync}) {
    // Fails the n-th operation of this kind. Each failed build must report kIoError, and the loop
    // ends at the first n past the build's count of such operations, where the build succeeds with
    // no fault injected.
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      auto data = tables::fileSystem().open(dir.file("Diario.dbf"), OpenMode::kShared);
      ASSERT_TRUE(data.isOk());
      const uint64_t before = faults.injected();
      faults.failNth(op, n);
      const Status s = IndexFile::build(path, "Que", cdx_test::source(**data, 300, "QUE"));
      const bool injected = faults.injected() > before;
      // Clearing the faults and resetting the counts makes the next try count from the first
      // operation again.
      faults.clearFaults();
      faults.resetCounts();
      if (s) {
        ASSERT_FALSE(injected);
        break;
      }
      EXPECT_EQ(s.code(), StatusCode::kIoError) << s.toString();
    }
  }
  // The last build succeeded, so its file must verify.
  ASSERT_TRUE(testing_support::verifyCdxFile(path).ok());
  for (FaultOp op : {FaultOp::kRead, FaultOp::kWrite, FaultOp::kLock}) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      auto index = IndexFile::open(path, OpenMode::kShared, cdx_test::journalFields());
      ASSERT_TRUE(index.isOk()) << index.status().toString();
      const uint64_t before = faults.injected();
      faults.failNth(op, n);
      // Inserts a 301st entry, with recno 1000 and a key equal to an existing key.
      const Status s = (*index)->tag(0).insert({cdx_test::padded("Gasto 1", 100), 1000});
      const bool injected = faults.injected() > before;
      faults.clearFaults();
      faults.resetCounts();
      if (s) {
        ASSERT_FALSE(injected);
        // Removes the entry again, so later checks see exactly 300 entries.
        ASSERT_TRUE((*index)->tag(0).remove({cdx_test::padded("Gasto 1", 100), 1000}));
        break;
      }
      EXPECT_EQ(s.code(), StatusCode::kIoError) << s.toString();
      // A read or lock that failed left the file as it was.
      if (op != FaultOp::kWrite) {
        // After a failed read or lock, the file must still verify with its 300 entries.
        const auto report = testing_support::verifyCdxFile(path);
        ASSERT_TRUE(report.ok()) << report.text();
        ASSERT_EQ(report.tags[0].entries.size(), 300u);
      }
    }
  }
}

}  // namespace
