// Index files compared byte for byte with pages written out by hand from the documented layout,
// and the key orders of the collation and the key encodings.
#include "tables/internal/cdx_format.h"

#include <gtest/gtest.h>

#include <map>

#include "support/cdx_verifier.h"
#include "support/memory_file.h"
#include "tables/cdx_journal.h"
#include "tables/internal/cdx.h"

namespace {

using cdx_test::Row;
using tables::KeyType;
using testing_support::MemoryFile;

std::string buildOne(const std::vector<Row>& rows, const cdx_test::IndexSpec& spec) {
  MemoryFile table(cdx_test::journalTableBytes(rows), "Diario.dbf");
  MemoryFile index({});
  const auto s = tables::IndexFile::build(index, spec.file, spec.expression,
                                          cdx_test::source(table, rows.size(), spec.field));
  EXPECT_TRUE(s) << s.toString();
  return cdx_test::text(index.bytes());
}

void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void putBytes(std::string& b, size_t at, std::initializer_list<int> bytes) {
  for (int v : bytes) b[at++] = static_cast<char>(v);
}

// The node header of a root leaf without neighbours, then the leaf's bit layout.
void leafHeader(std::string& b, size_t at, uint16_t keys, uint16_t freeBytes, uint32_t recMask,
                int countMask, int recBits, int countBits, int width) {
  put16(b, at + 0, 3);  // kind: leaf (2) + root (1)
  put16(b, at + 2, keys);
  put32(b, at + 4, 0xFFFFFFFF);  // no left neighbour
  put32(b, at + 8, 0xFFFFFFFF);  // no right neighbour
  put16(b, at + 12, freeBytes);
  put32(b, at + 14, recMask);
  putBytes(b, at + 18, {countMask, countMask, recBits, countBits, countBits, width});
}

// An index file of an empty journal as the layout gives it, page by page.
std::string emptyJournalIndex(const std::string& tagName, const std::string& expression,
                              uint16_t keyLength, uint32_t recMask, int countMask, int recBits,
                              int countBits) {
  std::string b(3072, '\0');
  // Directory header at 0: root = its leaf at 1024, no free page, counter 0, key length 10,
  // options 0xE0, signature 1, header length 1024, page length 512, marker "RCVL".
  put32(b, 0, 1024);
  put16(b, 12, 10);
  putBytes(b, 14, {0xE0, 0x01});
  put16(b, 16, 1024);
  put16(b, 18, 512);
  b.replace(20, 4, "RCVL");
  put16(b, 504, 1);  // condition text right after the empty key text
  put16(b, 506, 1);
  put16(b, 508, 0);
  put16(b, 510, 1);
  // Directory leaf at 1024: one entry, the tag name padded to 10, record number = the tag
  // header's offset 1536 (0x600); 16 record-number bits, 4 count bits, 3-byte entries.
  // Entry: 0x600 | dup 0 << 16 | trailing 2 << 20 = 0x200600; the name's 8 bytes end at 511.
  leafHeader(b, 1024, 1, 488 - 3 - 8, 0xFFFF, 0x0F, 16, 4, 3);
  putBytes(b, 1024 + 24, {0x00, 0x06, 0x20});
  b.replace(1024 + 512 - 8, 8, tagName);
  // Tag header at 1536: root at 2560, options 0x60, the key text and its zero byte at 512.
  put32(b, 1536, 2560);
  put16(b, 1536 + 12, keyLength);
  putBytes(b, 1536 + 14, {0x60, 0x01});
  put16(b, 1536 + 16, 1024);
  put16(b, 1536 + 18, 512);
  const auto textLength = static_cast<uint16_t>(expression.size() + 1);
  put16(b, 1536 + 504, textLength);
  put16(b, 1536 + 506, 1);
  put16(b, 1536 + 508, 0);
  put16(b, 1536 + 510, textLength);
  b.replace(1536 + 512, expression.size(), expression);
  // The tag's only node at 2560: a root leaf with 0 keys and 488 free bytes.
  leafHeader(b, 2560, 0, 488, recMask, countMask, recBits, countBits, 3);
  return b;
}

TEST(CdxFormat, EmptyJournalGivesTheDocumentedBytes) {
  struct Case {
    cdx_test::IndexSpec spec;
    uint16_t keyLength;
    uint32_t recMask;
    int countMask, recBits, countBits;
  };
  const Case cases[] = {
      {cdx_test::kJournalIndexes[0], 8, 0xFFFF, 0x0F, 16, 4},
      {cdx_test::kJournalIndexes[1], 8, 0xFFFF, 0x0F, 16, 4},
      {cdx_test::kJournalIndexes[2], 100, 0x3FF, 0x7F, 10, 7},
      {cdx_test::kJournalIndexes[3], 100, 0x3FF, 0x7F, 10, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.file);
    const std::string built = buildOne({}, c.spec);
    const std::string expected = emptyJournalIndex(c.spec.file, c.spec.expression, c.keyLength,
                                                   c.recMask, c.countMask, c.recBits, c.countBits);
    ASSERT_EQ(built.size(), expected.size());
    for (size_t i = 0; i < built.size(); ++i) {
      ASSERT_EQ(static_cast<uint8_t>(built[i]), static_cast<uint8_t>(expected[i])) << "byte " << i;
    }
    const auto report = testing_support::verifyCdx(built);
    EXPECT_TRUE(report.ok()) << report.text();
  }
}

TEST(CdxFormat, BlankKeyStoresNothingAndDuplicatesStopAtThePreviousKeysFill) {
  const std::string built = buildOne(
      {{1, "20240101", "", "10 KM 22"}, {2, "20240101", "", ""}, {3, "20240101", "", "10 KM"}},
      cdx_test::kJournalIndexes[2]);
  std::string leaf = built.substr(2560, 512);
  std::string expected(512, '\0');
  // 10 record-number bits, 7 count bits (mask 0x7F), 3-byte entries; 471 = 488 - 9 - 8.
  leafHeader(expected, 0, 3, 471, 0x3FF, 0x7F, 10, 7, 3);
  // Blank key, record 2: trailing 100 << 17 | 2 = 0xC80002, no key bytes.
  putBytes(expected, 24, {0x02, 0x00, 0xC8});
  // "10 KM", record 3: trailing 95 << 17 | 3 = 0xBE0003; "10 KM" ends at 511.
  putBytes(expected, 27, {0x03, 0x00, 0xBE});
  expected.replace(507, 5, "10 KM");
  // "10 KM 22", record 1: duplicate 5 << 10, trailing 92 << 17 | 1 = 0xB81401; " 22" before.
  putBytes(expected, 30, {0x01, 0x14, 0xB8});
  expected.replace(504, 3, " 22");
  for (size_t i = 0; i < 512; ++i) {
    ASSERT_EQ(static_cast<uint8_t>(leaf[i]), static_cast<uint8_t>(expected[i])) << "byte " << i;
  }
  const auto report = testing_support::verifyCdx(built);
  EXPECT_TRUE(report.ok()) << report.text();
}

// A leaf whose equal keys are stored both as this system writes them (nothing stored, the fill
// implied) and in full, as another program may store them: decoding only the first entry of
// each run of equal keys keeps exactly those, and every entry when asked for all.
TEST(CdxFormat, FirstEntryOfEachKeyWhateverHowEqualKeysAreStored) {
  std::string leaf(512, '\0');
  // 10 record-number bits, 7 count bits, 3-byte entries: recno | dup << 10 | trail << 17.
  const auto entry = [&](size_t i, uint32_t recno, uint32_t dup, uint32_t trail) {
    const uint32_t v = recno | dup << 10 | trail << 17;
    putBytes(leaf, 24 + 3 * i, {int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16)});
  };
  const std::string ab = "AB" + std::string(98, ' ');
  const std::string abc = "ABC" + std::string(97, ' ');
  entry(0, 1, 0, 98);  // "AB", stored at 510
  leaf.replace(510, 2, "AB");
  entry(1, 2, 2, 98);  // the same key, nothing stored
  entry(2, 3, 0, 0);   // the same key stored whole, its blanks included, at 410
  leaf.replace(410, 100, ab);
  entry(3, 4, 2, 98);  // the same again
  entry(4, 5, 2, 97);  // "ABC": "C" at 409
  leaf[409] = 'C';
  entry(5, 6, 100, 0);  // "ABC" repeated whole through the duplicate count
  leafHeader(leaf, 0, 6, 409 - (24 + 6 * 3), 0x3FF, 0x7F, 10, 7, 3);
  const auto format = tables::cdx::LeafFormat::of(100, KeyType::kCharacter);
  const std::span<const uint8_t> page(reinterpret_cast<const uint8_t*>(leaf.data()), leaf.size());
  using tables::KeyEntry;
  using tables::cdx::LeafKeys;
  tables::cdx::Node node;
  ASSERT_TRUE(tables::cdx::decodeNodeInto(page, 2560, format, "x.cdx", {}, node, LeafKeys::kEvery));
  EXPECT_EQ(node.entries,
            (std::vector<KeyEntry>{{ab, 1}, {ab, 2}, {ab, 3}, {ab, 4}, {abc, 5}, {abc, 6}}));
  ASSERT_TRUE(
      tables::cdx::decodeNodeInto(page, 2560, format, "x.cdx", {}, node, LeafKeys::kFirstOfEach));
  EXPECT_EQ(node.entries, (std::vector<KeyEntry>{{ab, 1}, {abc, 5}}));
  // The same node decoded whole again gets every entry back.
  ASSERT_TRUE(tables::cdx::decodeNodeInto(page, 2560, format, "x.cdx", {}, node, LeafKeys::kEvery));
  EXPECT_EQ(node.entries.size(), 6u);
}

TEST(CdxFormat, EntryWidthGrowsOnlyForTextIndexesPastTheTenBitMask) {
  for (uint32_t count : {1023u, 1024u}) {
    std::vector<Row> rows;
    for (uint32_t i = 1; i <= count; ++i) {
      rows.push_back({double(i), "20240101", "Efectivo", "Compra " + std::to_string(i)});
    }
    for (const auto& spec : cdx_test::kJournalIndexes) {
      SCOPED_TRACE(std::string(spec.file) + " with " + std::to_string(count));
      const std::string built = buildOne(rows, spec);
      const bool text = spec.field[0] == 'Q' || spec.field[0] == 'C';
      const int width = text && count > 1023 ? 4 : 3;
      const int recBits = text ? 8 * width - 14 : 16;
      // The first leaf starts right after the tag header.
      EXPECT_EQ(built[2560 + 23], width);
      EXPECT_EQ(built[2560 + 20], recBits);
      const std::map<std::string, KeyType> types = {{"00000001", KeyType::kNumeric},
                                                    {"00000002", KeyType::kDate}};
      const auto report = testing_support::verifyCdx(built, types);
      ASSERT_TRUE(report.ok()) << report.text();
      ASSERT_EQ(report.tags.size(), 1u);
      EXPECT_EQ(report.tags[0].entries.size(), count);
    }
  }
}

TEST(CdxFormat, TwoBuildsOfOneTableAreIdentical) {
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back({double(i % 97), "2024010" + std::to_string(1 + i % 9),
                    "Tarjeta " + std::to_string(i % 13), "Gasto " + std::to_string(i * 7 % 1001)});
  }
  for (const auto& spec : cdx_test::kJournalIndexes) {
    SCOPED_TRACE(spec.file);
    EXPECT_EQ(buildOne(rows, spec), buildOne(rows, spec));
  }
}

// Key order of character keys: every pair in the list sorts in the order written.
TEST(CdxCollation, SpanishOrderOfTheEdgeCases) {
  const std::pair<const char*, const char*> ordered[] = {
      {"NUEVO",
       "\xD1"
       "ANDU"},  // Ñ right after N
      {"\xD1"
       "ANDU",
       "OBRA"},
      {"AZUL", "\xC1RBOL"},  // every plain A first
      {"\xC1RBOL", "BANCO"},
      {"10 KM", "A PIE"},  // digits before letters
      {"ZORRO", "zeta"},   // upper case before lower case
      {" ", "0"},          // blank before digits
      {"(b)DIARIO", "(b)MAIN"},
      {"Z", "["},        // the six codes after the capitals
      {"`", "a"},        // and before the lower-case letters
      {"z", "{"},        // other bytes after every letter
      {"\xFC", "v"},     // ü after u, before v
      {"zz", "\xC3"},    // Ã is no listed letter: after all letters
      {"\xC3", "\xC5"},  // unlisted bytes in byte order
      {"\x01", " "},     // control codes in byte order
  };
  for (const auto& [low, high] : ordered) {
    SCOPED_TRACE(std::string(low) + " < " + high);
    EXPECT_LT(tables::compareKeys(low, high, KeyType::kCharacter), 0);
    EXPECT_GT(tables::compareKeys(high, low, KeyType::kCharacter), 0);
  }
  EXPECT_EQ(tables::compareKeys("ABC", "ABC", KeyType::kCharacter), 0);
  EXPECT_NE(tables::compareKeys("abc", "ABC", KeyType::kCharacter), 0);
  EXPECT_EQ(tables::compareKeyPrefix("ABCDEF", "ABC", KeyType::kCharacter), 0);
  EXPECT_GT(tables::compareKeyPrefix("ABD", "ABC", KeyType::kCharacter), 0);
  EXPECT_LT(tables::compareKeyPrefix("ABC   ", "ABCD", KeyType::kCharacter), 0);
}

TEST(CdxCollation, EveryByteHasItsOwnWeight) {
  std::vector<std::string> all;
  for (int b = 0; b < 256; ++b) all.push_back(std::string(1, static_cast<char>(b)));
  std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
    return tables::compareKeys(a, b, KeyType::kCharacter) < 0;
  });
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_LT(tables::compareKeys(all[i - 1], all[i], KeyType::kCharacter), 0);
  }
  const std::string letters =
      "A\xC1\xC0\xC4"
      "BC\xC7"
      "DE\xC9\xC8\xCB"
      "FGHI\xCD\xCC\xCF"
      "JKLMN\xD1"
      "O\xD3\xD2\xD6"
      "PQRSTU\xDA\xD9\xDC"
      "VWXYZ";
  // Bytes 0 to 64 keep their places; the 43 capitals follow in the listed order.
  for (int b = 0; b <= 64; ++b) EXPECT_EQ(all[b][0], static_cast<char>(b));
  for (size_t i = 0; i < letters.size(); ++i) EXPECT_EQ(all[65 + i][0], letters[i]);
}

TEST(CdxKeys, NumbersAndDatesSortAsTheirValues) {
  const double numbers[] = {-1e300, -5, -1, -0.5, 0, 0.5, 2, 1e15};
  for (size_t i = 1; i < std::size(numbers); ++i) {
    SCOPED_TRACE(numbers[i]);
    EXPECT_LT(tables::compareKeys(tables::numericKey(numbers[i - 1]),
                                  tables::numericKey(numbers[i]), KeyType::kNumeric),
              0);
  }
  EXPECT_EQ(tables::numericKey(-0.0), tables::numericKey(0.0));
  // 0 as a double is all zero bits; the sign bit flipped gives 0x80 first.
  EXPECT_EQ(tables::numericKey(0), std::string("\x80\0\0\0\0\0\0\0", 8));
  // 1.0 = 0x3FF0000000000000 -> 0xBFF0...; -1.0 = 0xBFF0... inverted -> 0x400F...
  EXPECT_EQ(tables::numericKey(1), std::string("\xBF\xF0\0\0\0\0\0\0", 8));
  EXPECT_EQ(tables::numericKey(-1), std::string("\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  // 1 January 2000 is Julian day 2451545.
  EXPECT_EQ(tables::dateKey(rt::Date{2451545}), tables::numericKey(2451545));
  EXPECT_EQ(tables::dateKey(rt::Date{}), tables::numericKey(0));
  EXPECT_LT(tables::compareKeys(tables::dateKey(rt::Date{}), tables::dateKey(rt::Date{1}),
                                KeyType::kDate),
            0);

  const std::string rec = cdx_test::record({-12, "20000101", "x", "y"});
  const auto span = std::span(reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
  EXPECT_EQ(tables::keyOfRecord(cdx_test::field("NUMERO"), span), tables::numericKey(-12));
  EXPECT_EQ(tables::keyOfRecord(cdx_test::field("FECHA"), span),
            tables::dateKey(rt::Date{2451545}));
  EXPECT_EQ(tables::keyOfRecord(cdx_test::field("QUE"), span), cdx_test::padded("y", 100));
  const std::string blank = cdx_test::record({0, "        ", "", ""});
  EXPECT_EQ(
      tables::keyOfRecord(cdx_test::field("FECHA"),
                          std::span(reinterpret_cast<const uint8_t*>(blank.data()), blank.size())),
      tables::numericKey(0));
}

}  // namespace

namespace {

TEST(CdxFormat, KeyTextLongerThan510IsRefused) {
  MemoryFile table(cdx_test::journalTableBytes({}));
  for (size_t length : {510u, 511u}) {
    MemoryFile index({});
    const auto s = tables::IndexFile::build(index, "00000003", std::string(length, 'Q'),
                                            cdx_test::source(table, 0, "QUE"));
    EXPECT_EQ(s.code(),
              length <= 510 ? tables::StatusCode::kOk : tables::StatusCode::kInvalidArgument);
  }
}

}  // namespace
