// Searching and changing index files, checked against a sorted model and the verifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "support/cdx_verifier.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tables/cdx_journal.h"
#include "tables/internal/cdx.h"

namespace {

using cdx_test::Row;
using tables::IndexFile;
using tables::IndexTag;
using tables::KeyEntry;
using tables::KeyType;
using tables::OpenMode;
using testing_support::MemoryFile;

// Maps tag names to the key types the verifier should compare them with; only the numeric and date
// tags are listed, and the tests that work on tag 00000003 call the verifier without this map.
const std::map<std::string, KeyType> kTypes = {{"00000001", KeyType::kNumeric},
                                               {"00000002", KeyType::kDate}};

// Reference copy of one tag's contents, kept sorted in the order walks and verifier reports must
// match: by compareKeys under the tag's key type, then by record number.
struct Model {
  KeyType type;
  std::vector<KeyEntry> entries;
  // Equal keys fall back to the record number, so two entries with key K and recnos 9 and 4 sort
  // as {K,4}, {K,9}.
  bool less(const KeyEntry& a, const KeyEntry& b) const {
    const int c = tables::compareKeys(a.key, b.key, type);
    return c < 0 || (c == 0 && a.recno < b.recno);
  }
  void sort() {
    std::sort(entries.begin(), entries.end(),
              [this](const KeyEntry& a, const KeyEntry& b) { return less(a, b); });
  }
  // Inserts at the lower_bound position, so the vector stays sorted without a full re-sort after
  // each change.
  void insert(const KeyEntry& e) {
    entries.insert(
        std::lower_bound(entries.begin(), entries.end(), e,
                         [this](const KeyEntry& a, const KeyEntry& b) { return less(a, b); }),
        e);
  }
  // Requires the exact entry (key and recno) to be present, because erasing the end() iterator
  // that find returns for a missing entry is undefined.
  void remove(const KeyEntry& e) { entries.erase(std::find(entries.begin(), entries.end(), e)); }
};

// Builds one entry per row, with recno i+1 because record numbers start at 1. Rows marked deleted
// get entries too, so the index is expected to hold deleted records as well.
Model modelOf(const std::vector<Row>& rows, const cdx_test::IndexSpec& spec) {
  const auto& field = cdx_test::field(spec.field);
  // The key type comes from the field, which is the same type tag.keyType() must report (checked
  // against model.type).
  Model m{tables::keyTypeOf(field), {}};
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string r = cdx_test::record(rows[i]);
    m.entries.push_back(
        {tables::keyOfRecord(field,
                             std::span(reinterpret_cast<const uint8_t*>(r.data()), r.size())),
         static_cast<uint32_t>(i + 1)});
  }
  m.sort();
  return m;
}

// Each step asks next() for the entry after the last one returned, until an empty optional comes
// back. An error status also ends the loop; the EXPECT then reports it and the entries read so far
// are returned.
std::vector<KeyEntry> walkForward(IndexTag& tag) {
  std::vector<KeyEntry> out;
  auto e = tag.first();
  while (e.isOk() && e->has_value()) {
    out.push_back(**e);
    e = tag.next(**e);
  }
  EXPECT_TRUE(e.isOk()) << e.status().toString();
  return out;
}

// Mirror of walkForward from last() through previous(); it reverses at the end so the result
// compares directly with the ascending model.
std::vector<KeyEntry> walkBackward(IndexTag& tag) {
  std::vector<KeyEntry> out;
  auto e = tag.last();
  while (e.isOk() && e->has_value()) {
    out.push_back(**e);
    e = tag.previous(**e);
  }
  EXPECT_TRUE(e.isOk()) << e.status().toString();
  std::reverse(out.begin(), out.end());
  return out;
}

// Seeks of `count` keys of the model picked at random: each finds the first entry of its key.
void expectSeeksFindTheFirstOfTheirKey(IndexTag& tag, const Model& model, std::mt19937& rng,
                                       int count) {
  for (int i = 0; i < count; ++i) {
    const KeyEntry& want = model.entries[rng() % model.entries.size()];
    auto found = tag.seek(want.key);
    ASSERT_TRUE(found.isOk() && found->has_value());
    // A probe with recno 0 sorts before every real entry of the same key, because record numbers
    // start at 1. For key K held by recnos 3 and 8, lower_bound lands on {K,3}, the entry seek
    // must return.
    const auto first =
        std::lower_bound(model.entries.begin(), model.entries.end(), KeyEntry{want.key, 0},
                         [&](const KeyEntry& a, const KeyEntry& b) { return model.less(a, b); });
    ASSERT_EQ(**found, *first);
  }
}

// Rows are deterministic for a given seed. The word list mixes an empty word, upper and lower
// case, digits and high bytes, so character keys with blanks and non-ASCII bytes are compared too.
std::vector<Row> sampleRows(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"",
                         "10 KM",
                         "10 KM 22",
                         "A PIE",
                         "\xC1RBOL",
                         "AZUL",
                         "Banco",
                         "BANCO",
                         "\xD1"
                         "ANDU",
                         "NUEVO",
                         "zeta",
                         "ZORRO",
                         "Compra supermercado",
                         "Compra"};
  std::vector<Row> rows;
  for (size_t i = 0; i < n; ++i) {
    Row r;
    // rng() % 50 gives 0..49; minus 10 gives -10..39; halved this yields -5.0 to 19.5 in steps of
    // 0.5, so there are many duplicate numeric keys and some negative ones.
    r.numero = static_cast<double>(static_cast<int>(rng() % 50) - 10) / 2;
    // About one row in ten gets a blank date. The others are "2024" + 10..12 + "1" + one digit,
    // e.g. "20241115".
    r.fecha = rng() % 10 == 0
                  ? "        "
                  : "2024" + std::to_string(10 + rng() % 3) + "1" + std::to_string(rng() % 10);
    r.como = words[rng() % std::size(words)];
    // The text always ends in a blank and a number 0..39, so even the empty word yields a
    // non-blank key such as " 7".
    r.que = std::string(words[rng() % std::size(words)]) + " " + std::to_string(rng() % 40);
    // About one row in seven is marked deleted; modelOf still gives it an entry.
    r.deleted = rng() % 7 == 0;
    rows.push_back(r);
  }
  return rows;
}

// For each journal index, builds from a table written to disk, then checks the file three ways
// against the model: the verifier's report, walks and counts through an opened tag, and sampled
// positions and seeks.
TEST(CdxTree, BuiltFilesHoldEveryRecordInOrderAndSearch) {
  testing_support::ScopedTempDir dir;
  const auto rows = sampleRows(2500, 7);
  testing_support::writeWholeFile(dir.file("Diario.dbf"), cdx_test::journalTable(rows));
  auto data = tables::osFileSystem().open(dir.file("Diario.dbf"), OpenMode::kShared);
  ASSERT_TRUE(data.isOk()) << data.status().toString();
  for (const auto& spec : cdx_test::kJournalIndexes) {
    SCOPED_TRACE(spec.file);
    const std::string path = dir.file(std::string(spec.file) + ".cdx");
    ASSERT_TRUE(
        IndexFile::build(path, spec.expression, cdx_test::source(**data, rows.size(), spec.field)));
    const auto report = testing_support::verifyCdxFile(path, kTypes);
    ASSERT_TRUE(report.ok()) << report.text();
    const Model model = modelOf(rows, spec);
    // Each file holds exactly one tag, named after the file.
    ASSERT_EQ(report.tags.size(), 1u);
    EXPECT_EQ(report.tags[0].name, spec.file);
    EXPECT_EQ(report.tags[0].entries, model.entries);

    auto index = IndexFile::open(path, OpenMode::kShared, cdx_test::journalFields());
    ASSERT_TRUE(index.isOk()) << index.status().toString();
    ASSERT_EQ((*index)->tagCount(), 1u);
    IndexTag& tag = (*index)->tag(0);
    EXPECT_EQ(tag.name(), spec.file);
    EXPECT_EQ(tag.keyExpression(), spec.expression);
    EXPECT_EQ(tag.keyType(), model.type);
    EXPECT_EQ(walkForward(tag), model.entries);
    EXPECT_EQ(walkBackward(tag), model.entries);
    EXPECT_EQ(*tag.keyCount(), model.entries.size());
    // Every 97th entry is sampled. position() is the 1-based rank, so i = 97 must give 98.
    for (size_t i = 0; i < model.entries.size(); i += 97) {
      EXPECT_EQ(*tag.position(model.entries[i]), i + 1);
      // A seek for the whole key finds its first entry.
      auto found = tag.seek(model.entries[i].key);
      const auto firstEqual =
          std::find_if(model.entries.begin(), model.entries.end(),
                       [&](const KeyEntry& e) { return e.key == model.entries[i].key; });
      ASSERT_TRUE(found.isOk() && found->has_value());
      EXPECT_EQ(**found, *firstEqual);
    }
    // A key that exists paired with a record number that doesn't (999999, far above the 2500 rows)
    // has position 0.
    EXPECT_EQ(*tag.position(KeyEntry{model.entries[0].key, 999999}), 0u);
  }
}

// seek compares only over the length of the search text and returns the first entry at or after
// it, or an empty optional when every key sorts before it.
TEST(CdxTree, SeekComparesOverTheSearchLength) {
  MemoryFile table(cdx_test::journalTableBytes({{1, "", "", "BANCO NACION"},
                                                {2, "", "", "BANCO"},
                                                {3, "", "", "AZUL"},
                                                {4, "", "", "\xC1RBOL"}}));
  MemoryFile file({});
  ASSERT_TRUE(IndexFile::build(file, "00000003", "Que", cdx_test::source(table, 4, "QUE")));
  auto index = IndexFile::open(std::make_unique<MemoryFile>(file.bytes()), OpenMode::kExclusive,
                               cdx_test::journalFields());
  ASSERT_TRUE(index.isOk()) << index.status().toString();
  IndexTag& tag = (*index)->tag(0);
  const auto recnoOf = [&](std::string_view search) -> uint32_t {
    auto r = tag.seek(search);
    EXPECT_TRUE(r.isOk());
    return r->has_value() ? (*r)->recno : 0;
  };
  EXPECT_EQ(recnoOf("BANCO"), 2u);  // "BANCO" + blanks sorts before "BANCO NACION"
  EXPECT_EQ(recnoOf("BANCO N"), 1u);
  // "B" is a prefix of both BANCO keys; the shorter "BANCO" sorts first, so recno 2 is returned.
  EXPECT_EQ(recnoOf("B"), 2u);
  EXPECT_EQ(recnoOf("AZ"), 3u);
  // Together with "AZZ" finding recno 4 and "B" finding recno 2, this places the high-byte key
  // after "AZUL" and before the BANCO keys.
  EXPECT_EQ(recnoOf("\xC1"), 4u);
  EXPECT_EQ(recnoOf("AZZ"), 4u);  // the next larger key: the caller decides on an exact match
  // "C" sorts after every key, so the seek comes back empty and the lambda gives 0.
  EXPECT_EQ(recnoOf("C"), 0u);
  // An empty search text matches the start of every key, so the first entry in order (AZUL, recno
  // 3) is returned.
  EXPECT_EQ(recnoOf(""), 3u);
}

// The two builds of each index differ only in BuildOptions{4096}; the files must be equal byte for
// byte.
TEST(CdxTree, MergedRunsGiveTheSameFileAsOneRun) {
  const auto rows = sampleRows(3000, 11);
  MemoryFile table(cdx_test::journalTableBytes(rows));
  for (const auto& spec : cdx_test::kJournalIndexes) {
    SCOPED_TRACE(spec.file);
    MemoryFile whole({}), merged({});
    ASSERT_TRUE(IndexFile::build(whole, spec.file, spec.expression,
                                 cdx_test::source(table, rows.size(), spec.field)));
    ASSERT_TRUE(IndexFile::build(merged, spec.file, spec.expression,
                                 cdx_test::source(table, rows.size(), spec.field),
                                 tables::BuildOptions{4096}));
    EXPECT_EQ(whole.bytes(), merged.bytes());
  }
}

// Thousands of inserts, key changes and removals against a sorted model, on shared and
// exclusive opens, with the verifier over the file along the way.
TEST(CdxTree, RandomChangesKeepTheTreeRules) {
  // Each index is tried under both open modes with the same rows and the same seed, 42, so every
  // combination sees the same sequence of operations.
  for (const auto& spec : cdx_test::kJournalIndexes) {
    for (OpenMode mode : {OpenMode::kExclusive, OpenMode::kShared}) {
      SCOPED_TRACE(std::string(spec.file) + (mode == OpenMode::kShared ? " shared" : " exclusive"));
      const auto rows = sampleRows(300, 3);
      MemoryFile table(cdx_test::journalTableBytes(rows));
      MemoryFile built({});
      ASSERT_TRUE(IndexFile::build(built, spec.file, spec.expression,
                                   cdx_test::source(table, rows.size(), spec.field)));
      // The MemoryFile is moved into the index, and the raw pointer is kept so the bytes the index
      // writes can be given to the verifier.
      auto owned = std::make_unique<MemoryFile>(built.bytes());
      MemoryFile* file = owned.get();
      auto index = IndexFile::open(std::move(owned), mode, cdx_test::journalFields());
      ASSERT_TRUE(index.isOk()) << index.status().toString();
      IndexTag& tag = (*index)->tag(0);
      Model model = modelOf(rows, spec);
      // Maps each recno to its current key, so replace and remove can pick a live entry at random
      // and rebuild its exact KeyEntry.
      std::map<uint32_t, std::string> keyOf;
      for (const auto& e : model.entries) keyOf[e.recno] = e.key;
      // New record numbers start just past the table's rows, so they never collide with the built
      // entries.
      uint32_t nextRecno = static_cast<uint32_t>(rows.size()) + 1;
      uint32_t changes = 0;  // a replace by the same entry changes nothing
      std::mt19937 rng(42);
      const auto randomKey = [&] {
        Row r = sampleRows(1, rng())[0];
        const std::string rec = cdx_test::record(r);
        return tables::keyOfRecord(
            cdx_test::field(spec.field),
            std::span(reinterpret_cast<const uint8_t*>(rec.data()), rec.size()));
      };
      for (int step = 0; step < 3000; ++step) {
        // Growth first, then a phase of removals that empties the tree, then growth again.
        const bool shrinking = step > 1500 && step < 2600;
        // Outside the shrink phase, op 0..4 inserts, 5..7 replaces a key and 8..9 removes. During
        // steps 1501..2599 every step removes, until keyOf is empty; after that the empty() test
        // turns the step into an insert.
        const unsigned op = shrinking ? 9 : rng() % 10;
        if (keyOf.empty() || op < 5) {
          // About one insert in five gets a record number 70000 above the running one, far beyond
          // every other number in the tag.
          const KeyEntry e{randomKey(), rng() % 5 == 0 ? nextRecno + 70000 : nextRecno};
          ++nextRecno;
          ASSERT_TRUE(tag.insert(e)) << step;
          ++changes;
          model.insert(e);
          keyOf[e.recno] = e.key;
        } else if (op < 8) {
          auto it = keyOf.begin();
          std::advance(it, rng() % keyOf.size());
          const KeyEntry oldEntry{it->second, it->first};
          const KeyEntry newEntry{randomKey(), it->first};
          ASSERT_TRUE(tag.replace(oldEntry, newEntry)) << step;
          // A random key can equal the old one. Replacing an entry with itself is not counted,
          // which matches the change counter compared after the loop.
          changes += oldEntry == newEntry ? 0 : 1;
          model.remove(oldEntry);
          model.insert(newEntry);
          it->second = newEntry.key;
        } else {
          auto it = keyOf.begin();
          std::advance(it, rng() % keyOf.size());
          const KeyEntry e{it->second, it->first};
          ASSERT_TRUE(tag.remove(e)) << step;
          ++changes;
          model.remove(e);
          keyOf.erase(it);
        }
        // Besides every 250th step, the file is verified whenever fewer than three entries remain,
        // so the nearly empty and empty trees of the shrink phase are checked.
        if (step % 250 == 0 || keyOf.size() < 3) {
          const auto report = testing_support::verifyCdx(file->bytes(), kTypes);
          ASSERT_TRUE(report.ok()) << "step " << step << "\n" << report.text();
          ASSERT_EQ(report.tags[0].entries, model.entries) << step;
        }
      }
      const auto report = testing_support::verifyCdx(file->bytes(), kTypes);
      ASSERT_TRUE(report.ok()) << report.text();
      EXPECT_EQ(report.tags[0].entries, model.entries);
      EXPECT_EQ(walkForward(tag), model.entries);
      EXPECT_EQ(walkBackward(tag), model.entries);
      // A shared open counts every change; an exclusive one leaves the counter.
      const auto& b = file->bytes();
      // Reads bytes 8..11 of the file as a big-endian 32-bit number. Under a shared open it must
      // equal the number of effective changes; under an exclusive open it must stay 0.
      const uint32_t counter =
          (uint32_t{b[8]} << 24) | (uint32_t{b[9]} << 16) | (uint32_t{b[10]} << 8) | b[11];
      EXPECT_EQ(counter, mode == OpenMode::kShared ? changes : 0u);
    }
  }
}

// Builds 200 "Gasto n" entries, inserts one with record number 5000 and the key of "Gasto 0", then
// checks that the width byte takes exactly two values across the pages.
TEST(CdxTree, ALargeRecordNumberWidensOnlyItsLeaf) {
  std::vector<Row> rows;
  for (int i = 0; i < 200; ++i) rows.push_back({double(i), "", "", "Gasto " + std::to_string(i)});
  MemoryFile table(cdx_test::journalTableBytes(rows));
  MemoryFile built({});
  ASSERT_TRUE(IndexFile::build(built, "00000003", "Que", cdx_test::source(table, 200, "QUE")));
  auto owned = std::make_unique<MemoryFile>(built.bytes());
  MemoryFile* file = owned.get();
  auto index = IndexFile::open(std::move(owned), OpenMode::kExclusive, cdx_test::journalFields());
  ASSERT_TRUE(index.isOk());
  // Padding the key to 100 characters makes it equal to the built key of record 1, so the new
  // entry goes into the first leaf, next to it.
  ASSERT_TRUE((*index)->tag(0).insert({cdx_test::padded("Gasto 0", 100), 5000}));
  const auto report = testing_support::verifyCdx(file->bytes());
  ASSERT_TRUE(report.ok()) << report.text();
  std::set<int> widths;
  // Scans the file in 512-byte pages from offset 2560. Each page whose first byte is 2 or 3
  // contributes its byte at offset 23, and the set must be exactly {3, 4}.
  for (size_t page = 2560; page < file->bytes().size(); page += 512) {
    if (file->bytes()[page] == 2 || file->bytes()[page] == 3)
      widths.insert(file->bytes()[page + 23]);
  }
  EXPECT_EQ(widths, (std::set<int>{3, 4}));
}

// A free-page chain that comes back to a page in use, or to a page it handed out already, is
// damage: a split that needs two pages (the root's) must not get one page twice.
TEST(CdxTree, ALoopingFreeChainIsDamage) {
  std::vector<Row> rows;
  std::vector<uint8_t> built;
  // The most records whose keys still fit into the one leaf that is the root.
  for (int n = 1; n < 200; ++n) {
    rows.push_back({double(n), "", "", "Gasto " + std::to_string(n)});
    MemoryFile table(cdx_test::journalTableBytes(rows));
    MemoryFile file({});
    ASSERT_TRUE(IndexFile::build(file, "00000003", "Que", cdx_test::source(table, n, "QUE")));
    const auto& b = file.bytes();
    // Reads the root's file offset as a little-endian 32-bit value at 1536..1539.
    const uint32_t root = b[1536] | b[1537] << 8 | b[1538] << 16 | uint32_t(b[1539]) << 24;
    if (b[root] != 3) break;
    built = b;
  }
  // Fails only if even a single row left the root without byte 3.
  ASSERT_FALSE(built.empty());
  // Writes a little-endian 32-bit value at the given byte offset.
  const auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const auto freePages = [&](std::vector<uint8_t>& b, std::vector<int> next) {
    // Free pages appended at the end; next[i] < 0 names the root, else the i-th free page.
    const uint32_t first = static_cast<uint32_t>(b.size());
    const uint32_t root = b[1536] | b[1537] << 8 | b[1538] << 16 | uint32_t(b[1539]) << 24;
    b.resize(b.size() + 512 * next.size(), 0);
    for (size_t i = 0; i < next.size(); ++i)
      put(b, first + 512 * i, next[i] < 0 ? root : first + 512 * uint32_t(next[i]));
    // Offset 4 is set to the first appended page, making it the head of the free chain.
    put(b, 4, first);
  };
  const struct {
    const char* name;
    std::vector<int> next;
  } cases[] = {
      {"a free page pointing at itself", {0}},
      {"two free pages pointing at each other", {1, 0}},
      {"a free page pointing at the root", {-1}},
  };
  for (const auto& c : cases) {
    for (OpenMode mode : {OpenMode::kExclusive, OpenMode::kShared}) {
      SCOPED_TRACE(std::string(c.name) + (mode == OpenMode::kShared ? ", shared" : ""));
      std::vector<uint8_t> damaged = built;
      freePages(damaged, c.next);
      // The file is given a name so the status must report it (checked against inserted.file()).
      auto owned = std::make_unique<MemoryFile>(damaged, "Bases/00000003.cdx");
      MemoryFile* file = owned.get();
      auto index = IndexFile::open(std::move(owned), mode, cdx_test::journalFields());
      ASSERT_TRUE(index.isOk()) << index.status().toString();
      // The root leaf is already full, so this insert must take pages from the damaged chain.
      tables::Status inserted = (*index)->tag(0).insert({cdx_test::padded("Alquiler", 100), 999});
      ASSERT_FALSE(inserted);
      EXPECT_EQ(inserted.code(), tables::StatusCode::kCorrupt);
      EXPECT_EQ(inserted.file(), "Bases/00000003.cdx");
      // The refused insert must leave every byte of the file as it was.
      EXPECT_EQ(file->bytes(), damaged);
      // rows gained one more row in the pass that ended the loop, so the index holds rows.size() -
      // 1 keys.
      EXPECT_EQ(*(*index)->tag(0).keyCount(), rows.size() - 1);
    }
  }
}

// An index whose nodes take more memory decoded than the engine keeps decoded: walks and seeks
// that go back to nodes dropped to their page bytes answer as the first time, and the second
// walk reads no page from the file again.
TEST(CdxTree, NodesDroppedToTheirBytesAnswerAsBefore) {
  // Builds 150000 entries drawn from 400000 numbers, so duplicate keys are common, then checks
  // that repeated walks read no pages and that random seeks still find the first entry of their
  // key.
  testing_support::ScopedTempDir dir;
  std::vector<Row> rows;
  std::mt19937 rng(11);
  for (int i = 0; i < 150000; ++i) {
    char text[48];
    std::snprintf(text, sizeof text, "Gasto de la casa numero %08u", unsigned(rng() % 400000));
    rows.push_back({double(i), "", "", text});
  }
  testing_support::writeWholeFile(dir.file("Diario.dbf"), cdx_test::journalTable(rows));
  const std::string path = dir.file("00000003.cdx");
  {
    auto data = tables::osFileSystem().open(dir.file("Diario.dbf"), OpenMode::kShared);
    ASSERT_TRUE(data.isOk());
    ASSERT_TRUE(IndexFile::build(path, "Que", cdx_test::source(**data, rows.size(), "QUE")));
  }
  // The spec is given inline: file 00000003, expression "Que", field QUE.
  const Model model = modelOf(rows, {"00000003", "Que", "QUE"});
  auto index = IndexFile::open(path, OpenMode::kExclusive, cdx_test::journalFields());
  ASSERT_TRUE(index.isOk());
  IndexTag& tag = (*index)->tag(0);
  EXPECT_EQ(walkForward(tag), model.entries);
  EXPECT_EQ(walkBackward(tag), model.entries);
  // The count is taken after the first pair of walks; the second pair must not add to it.
  const uint64_t reads = (*index)->pageReads();
  EXPECT_EQ(walkForward(tag), model.entries);
  EXPECT_EQ(walkBackward(tag), model.entries);
  EXPECT_EQ((*index)->pageReads(), reads);
  expectSeeksFindTheFirstOfTheirKey(tag, model, rng, 3000);
}

// Nodes changed in this copy count under the same cap once their change is written: after more
// inserts into one open index than the cap keeps decoded, and removals that empty leaves and
// give their pages back, walks and seeks answer as the model does, no page is read back from
// the file (each page written here is kept as its bytes), and the file holds the same entries.
TEST(CdxTree, NodesChangedHereAreDroppedToTheirBytesAndAnswerAsBefore) {
  testing_support::ScopedTempDir dir;
  // Starts from an empty table, so every entry comes from inserts made through the open index.
  testing_support::writeWholeFile(dir.file("Diario.dbf"), cdx_test::journalTable({}));
  const std::string path = dir.file("00000003.cdx");
  {
    auto data = tables::osFileSystem().open(dir.file("Diario.dbf"), OpenMode::kShared);
    ASSERT_TRUE(data.isOk());
    ASSERT_TRUE(IndexFile::build(path, "Que", cdx_test::source(**data, 0, "QUE")));
  }
  // The model receives only the entries that survive the removals.
  Model model{KeyType::kCharacter, {}};
  std::mt19937 rng(5);
  {
    auto index = IndexFile::open(path, OpenMode::kExclusive, cdx_test::journalFields());
    ASSERT_TRUE(index.isOk());
    IndexTag& tag = (*index)->tag(0);
    uint64_t reads = 0;  // the pages read up to the first insert (its empty root)
    std::vector<KeyEntry> inserted;
    for (uint32_t recno = 1; recno <= 120000; ++recno) {
      char text[48];
      std::snprintf(text, sizeof text, "Gasto de la casa numero %08u", unsigned(rng() % 100000000));
      inserted.push_back({cdx_test::padded(text, 100), recno});
      ASSERT_TRUE(tag.insert(inserted.back()));
      // The read count is taken after the first insert; from then on no insert, remove, walk or
      // seek may read a page.
      if (recno == 1) reads = (*index)->pageReads();
    }
    // The keys below "...numero 3": whole leaves go back to the free chain.
    const std::string cut = cdx_test::padded("Gasto de la casa numero 3", 100);
    for (const KeyEntry& e : inserted) {
      // std::string comparison is bytewise, which for these digit-and-blank keys agrees with the
      // order of the tag.
      if (e.key < cut) {
        ASSERT_TRUE(tag.remove(e));
      } else {
        model.entries.push_back(e);
      }
    }
    model.sort();
    EXPECT_EQ(walkForward(tag), model.entries);
    EXPECT_EQ(walkBackward(tag), model.entries);
    expectSeeksFindTheFirstOfTheirKey(tag, model, rng, 2000);
    // Equality with the count taken after the first insert shows that every page touched since
    // then was served from memory.
    EXPECT_EQ((*index)->pageReads(), reads);
  }
  // The index scope has closed, so the verifier reads what was written to disk.
  const auto report = testing_support::verifyCdxFile(path);
  ASSERT_TRUE(report.ok()) << report.text();
  EXPECT_EQ(report.tags[0].entries, model.entries);
}

}  // namespace
